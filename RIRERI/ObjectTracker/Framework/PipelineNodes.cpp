#include "RIRERI/ObjectTracker/Framework/PipelineNodes.h"

#include <string>
#include <utility>

namespace RIRERI {

namespace {

// A node that takes its place in the graph and does nothing with a frame.
class IdleNode : public PipelineNode {
 public:
  IdleNode(std::string name, bool threaded) : PipelineNode(std::move(name), threaded) {}
  void process() override {}
};

template <typename Node>
std::unique_ptr<PipelineNode> Make(std::string name, bool threaded, TargetFrameState* state) {
  auto node = std::make_unique<Node>(std::move(name), threaded);
  node->setState(state);
  return node;
}

}  // namespace

std::unique_ptr<PipelineNode> CreateDetectorNode(bool threaded, const TALVIQ::FrameworkConfig&,
                                                 TargetFrameState* state) {
  return Make<IdleNode>("DetectorNode", threaded, state);
}

std::unique_ptr<PipelineNode> CreateTrackerNode(const TALVIQ::FrameworkConfig&,
                                                TargetFrameState* state) {
  return Make<IdleNode>("TrackerNode", false, state);
}

std::unique_ptr<PipelineNode> CreateSLAMNode(bool, const TALVIQ::FrameworkConfig&,
                                             TargetFrameState*) {
  return nullptr;
}

}  // namespace RIRERI
