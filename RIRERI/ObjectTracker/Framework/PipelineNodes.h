#pragma once

#include <memory>

#include "RIRERI/ObjectTracker/Framework/TargetFrameState.h"
#include "RIRERI/ObjectTracker/Node/ProcessNode.h"

namespace TALVIQ {
class FrameworkConfig;
}

namespace RIRERI {

class Relocator;

// The object tracker's working nodes as the framework holds them.
using PipelineNode = ProcessNode<TargetFrameState>;

// Where the framework obtains its detector and tracker nodes. Each function creates the node
// under its pipeline name ("DetectorNode", "TrackerNode"), gives it `state` and runs its own
// initialisation.
//
// The detector node runs on its worker thread when `threaded`.

// Null when the detector node cannot be initialised.
std::unique_ptr<PipelineNode> CreateDetectorNode(bool threaded, const TALVIQ::FrameworkConfig& config,
                                                 TargetFrameState* state);

// Never null (the tracker's initialisation result is not used).
std::unique_ptr<PipelineNode> CreateTrackerNode(const TALVIQ::FrameworkConfig& config,
                                                TargetFrameState* state);

// Hands `relocator` to the detector node (which asks it before detecting) and to the tracker
// node (which feeds its buffer). A null node, or one of another kind, is passed over.
void ShareRelocator(const std::shared_ptr<Relocator>& relocator, PipelineNode* detector,
                    PipelineNode* tracker);

}  // namespace RIRERI
