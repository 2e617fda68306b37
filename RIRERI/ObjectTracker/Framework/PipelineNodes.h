#pragma once

#include <memory>

#include "RIRERI/ObjectTracker/Framework/TargetFrameState.h"
#include "RIRERI/ObjectTracker/Node/ProcessNode.h"

namespace TALVIQ {
class FrameworkConfig;
}

namespace RIRERI {

// The object tracker's working nodes as the framework holds them.
using PipelineNode = ProcessNode<TargetFrameState>;

// Where the framework obtains its detector, tracker and SLAM nodes. Each function creates the
// node under its pipeline name ("DetectorNode", "TrackerNode", "SLAMNode"), gives it `state`
// and runs its own initialisation.
//
// This build has no detection, tracking or SLAM bodies yet: the detector and tracker are idle
// nodes that take part in the graph (the detector with its worker thread when `threaded`) and
// produce no records; no SLAM node can be made.

// Null when the detector node cannot be initialised.
std::unique_ptr<PipelineNode> CreateDetectorNode(bool threaded, const TALVIQ::FrameworkConfig& config,
                                                 TargetFrameState* state);

// Never null (the tracker's initialisation result is not used).
std::unique_ptr<PipelineNode> CreateTrackerNode(const TALVIQ::FrameworkConfig& config,
                                                TargetFrameState* state);

// `tracking` selects map-target tracking, else map-target recording. Null on failure.
std::unique_ptr<PipelineNode> CreateSLAMNode(bool tracking, const TALVIQ::FrameworkConfig& config,
                                             TargetFrameState* state);

}  // namespace RIRERI
