/*
 * Builds the concrete detector and tracker nodes behind the PipelineNode interface, attaching the
 * shared frame state before running each node's own initialisation, and passes a relocator to them
 * by recovering their concrete types.
 */
#include "RIRERI/ObjectTracker/Framework/PipelineNodes.h"

#include <string>
#include <utility>

#include "RIRERI/ObjectTracker/Node/DetectorNode.h"
#include "RIRERI/ObjectTracker/Node/TrackerNode.h"

namespace RIRERI {

std::unique_ptr<PipelineNode> CreateDetectorNode(bool threaded,
                                                 const TALVIQ::FrameworkConfig& config,
                                                 TargetFrameState* state) {
  auto node = std::make_unique<DetectorNode>("DetectorNode", threaded, &config);
  // The state is attached before initialisation so it is already in place while the node
  // initialises.
  node->setState(state);
  // Returning null drops the unique_ptr, so the node that failed initialisation is destroyed here.
  if (!node->initalize()) return nullptr;
  return node;
}

std::unique_ptr<PipelineNode> CreateTrackerNode(const TALVIQ::FrameworkConfig& config,
                                                TargetFrameState* state) {
  auto node = std::make_unique<TrackerNode>("TrackerNode", &config);
  node->setState(state);
  node->initialize();
  return node;
}

void ShareRelocator(const std::shared_ptr<Relocator>& relocator, PipelineNode* detector,
                    PipelineNode* tracker) {
  // dynamic_cast yields null for a null pointer or a node of another kind, which skips the call.
  if (auto* node = dynamic_cast<DetectorNode*>(detector)) node->setRelocator(relocator);
  if (auto* node = dynamic_cast<TrackerNode*>(tracker)) node->setRelocator(relocator);
}

}  // namespace RIRERI
