#pragma once

#include <memory>
#include <string>
#include <utility>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "RIRERI/ObjectTracker/Framework/FrameRecords.h"
#include "RIRERI/ObjectTracker/Framework/TargetFrameState.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "RIRERI/SLAM/Common/ElementID.h"

namespace RIRERI {

class Relocator;

// What a detector step sees of the frame the detector node accepted. All references outlive the
// step's detect() call.
struct DetectorFrame {
  const TargetFrameState& state;  // reached only through its locked operations
  const TALVIQ::FrameworkConfig& config;
  const CameraNodeData& camera;  // camera record of the accepted frame
  ElementID frameID;             // the accepted frame
  Relocator* relocator;          // not owned; null without one
};

// One target kind's part of the detector node: the kind's detector, its set-up and its search
// on each frame, switched on by one boolean configuration key.
//
// Adding a kind: in its own file beside this one (`<Kind>DetectorStep.h/.cpp`) derive a class
// from DetectorStepOf<its detector>, give the constructor the kind's enabling key, implement
// initialize(), search() and reach() (how late its tracker step still takes a detection), and
// declare a `Make<Kind>DetectorStep()` factory in the header. Then
// add one `addStep(Make<Kind>DetectorStep())` line to the registration in DetectorNode's
// constructor (DetectorNode.cpp). Steps run in registration order; each writes only the records
// of its own kind.
//
// Threads: initialize() runs on the framework's thread before any frame; prepare() on the
// detector node's worker, detect() there (or inline); neither concurrently with initialize().
class DetectorStep {
 public:
  // The configuration key that switches a kind's detection on.
  using EnabledKey = TALVIQ::Parameter<bool> TALVIQ::FrameworkConfig::*;

  virtual ~DetectorStep() = default;

  // Called by DetectorNode::initalize() for every registered step, enabled or not, with a state
  // whose camera is set (its target manager may be null). Builds and configures the kind's
  // detector and registers the kind's loaded targets. True when the kind is ready to detect
  // (targets registered with a usable configuration); false otherwise, also without a manager.
  virtual bool initialize(const TargetFrameState& state, const TALVIQ::FrameworkConfig& config) = 0;

  // The one-time work of the kind's first detection (tables, buffers, the renderer's first
  // draws), done after initialize() and before the first frame on the thread that runs
  // detect(); only for a threaded node (an inline detector does it on its first frame). The
  // default does nothing. Never throws.
  virtual void prepare() {}

  // Whether the node runs detect() on frames under `config`: the kind's enabling key.
  bool enabled(const TALVIQ::FrameworkConfig& config) const { return (config.*mEnabledKey).value; }

  // Runs search() on `frame`; nothing before initialize() built the detector or without a
  // target manager.
  void detect(const DetectorFrame& frame, DetectorNodeData& out);

  // The most frames a detection of the kind may be made before the frame the tracker node hands
  // it to and still be carried forward there (through the frames between) by the kind's
  // tracker step. The detector node keeps its searches within this reach (DetectionInFlight).
  virtual OKAVision::int64 reach() const = 0;

 protected:
  // `enabledKey` must be a member of FrameworkConfig.
  explicit DetectorStep(EnabledKey enabledKey) : mEnabledKey(enabledKey) {}

 private:
  // False until initialize() built the detector.
  virtual bool ready() const = 0;
  // Looks for the kind's untracked, not-excluded targets of `manager` on `frame` (SortTargets)
  // and writes their records into `out.mResults` (and the frame id into `out.mFrameID` once it
  // searched).
  virtual void search(const DetectorFrame& frame, const TargetManager& manager,
                      DetectorNodeData& out) = 0;

  EnabledKey mEnabledKey;
};

// A step holding its kind's detector, which the kind creates in initialize().
template <typename Detector>
class DetectorStepOf : public DetectorStep {
 public:
  // Null before the kind created it. Tests and tools may change settings through it, never
  // while the node's worker runs.
  Detector* detector() const { return mDetector.get(); }

 protected:
  using DetectorStep::DetectorStep;

  std::unique_ptr<Detector> mDetector;

 private:
  bool ready() const final { return mDetector != nullptr; }
};

// The detector of `step` when it is a `Step`; null for another step.
template <typename Step>
auto DetectorOf(const DetectorStep& step) -> decltype(std::declval<const Step&>().detector()) {
  const auto* found = dynamic_cast<const Step*>(&step);
  return found == nullptr ? nullptr : found->detector();
}

// Walks the names of one target table, passing over excluded names: a name without a result in
// `tracker` or with status 0 goes to `lookFor`, the others (being tracked) to `tracked`.
template <typename Table, typename LookFor, typename Tracked>
void SortTargets(const Table& table, const TargetManager& manager, const TrackerNodeData& tracker,
                 LookFor lookFor, Tracked tracked) {
  for (const auto& entry : table) {
    const std::string& name = entry.first;
    if (manager.isExcluded(name)) continue;
    const auto result = tracker.mResults.find(name);
    if (result == tracker.mResults.end() || result->second.mStatus == kTargetNotFound) {
      lookFor(name);
    } else {
      tracked(name, result->second);
    }
  }
}

}  // namespace RIRERI
