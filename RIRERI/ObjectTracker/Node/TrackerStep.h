#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/ImagePyramid.h"
#include "RIRERI/ObjectTracker/Framework/FrameRecords.h"
#include "RIRERI/ObjectTracker/Framework/TargetFrameState.h"
#include "RIRERI/SLAM/Common/ElementID.h"

namespace RIRERI {

class Relocator;
class TargetManager;

// The choice of one kind of target for a frame: names to track and fresh detections by name.
struct TargetChoice {
  std::unordered_set<std::string> names;
  std::map<std::string, DetectionResult> handOver;
};

// The targets of `type` to track in frame `current`: those tracked (status 3) in the newest
// tracker output and those found in the newest detector output, leaving out excluded names.
// Image and CAD detections (types 1 and 3) count at any age, image ones only for a target not
// already tracked; other kinds' detections only when made on `current` or the frame before. A
// detection with status 0 is handed over only when it overrides the track of a tracked target
// (DetectionResult::mOverridesTrack) or, for a target not tracked, when it lets the tracker
// resume its lost track (DetectionResult::mMayResume; the target is then chosen as well).
TargetChoice ChooseTargetsToTrack(const TargetFrameState& state, const ElementID& current,
                                  OKAVision::int32 type);

// The most frames before the frame being tracked that a QR-code detection may be made: the
// QR-code tracker takes it as the start pose of that frame as it is.
constexpr OKAVision::int64 kFreshDetectionFrames = 1;

// The most frames a detection is carried through to reach the frame being tracked; with the
// frame being tracked, one more than this fits the frame histories.
constexpr OKAVision::int64 kMaxCatchUpFrames =
    static_cast<OKAVision::int64>(FrameHistory<CameraNodeData>::kCapacity) - 1;

// The camera data of the frames that a detection made on frame `detected` is carried through,
// oldest first, before the tracker takes it on frame `current`: `detected` up to the frame
// before `current`, each with its pyramid. Empty (the detection is taken on `current` as it is)
// when `detected` is not older than `current`, when it is more than `maxFrames` frames older,
// when either id is invalid, or when one of those frames is no longer buffered or has no
// pyramid.
std::vector<CameraNodeData> CatchUpFrames(const TargetFrameState& state, const ElementID& detected,
                                          const ElementID& current, OKAVision::int64 maxFrames);

// What a tracker step sees of the frame the tracker node accepted.
struct TrackerFrame {
  const TargetFrameState& state;  // reached only through its locked operations
  ElementID frameID;              // the accepted frame
  Relocator* relocator;           // not owned; null without one
};

// One target kind's part of the tracker node: the kind's tracker, its set-up and its step on
// each frame, switched on by one boolean configuration key. The per-frame flow is shared
// (track()): choose the targets, hand fresh detections over, track on the newest pyramid and
// publish; a kind supplies the pieces below, most of them through TrackerStepOf.
//
// Adding a kind: in its own file beside this one (`<Kind>TrackerStep.h/.cpp`) derive a class
// from TrackerStepOf<its tracker>, give the constructor the kind's target type and enabling key,
// implement initialize(), targetNames() and publish(), and declare a `Make<Kind>TrackerStep()`
// factory in the header. Then add one `addStep(Make<Kind>TrackerStep())` line to the
// registration in TrackerNode's constructor (TrackerNode.cpp). A kind whose tracker takes its
// hand-overs or frames differently derives from TrackerStep itself (as the CAD step does). Steps
// run in registration order; each writes only the records of its own kind.
//
// Threads: everything runs on the stepping thread.
class TrackerStep {
 public:
  // The configuration key that switches a kind's tracking on.
  using EnabledKey = TALVIQ::Parameter<bool> TALVIQ::FrameworkConfig::*;

  virtual ~TrackerStep() = default;

  // Called by TrackerNode::initialize() for every registered step, enabled or not, with a state
  // whose camera is set (its target manager may be null). Builds and configures the kind's
  // tracker and adds the kind's loaded targets.
  virtual void initialize(const TargetFrameState& state, const TALVIQ::FrameworkConfig& config) = 0;

  // Whether the node runs track() on frames under `config`: the kind's enabling key.
  bool enabled(const TALVIQ::FrameworkConfig& config) const { return (config.*mEnabledKey).value; }

  // The frame's step: nothing before initialize() or without a target manager. When no target
  // of the kind is to be tracked (ChooseTargetsToTrack, then reviseChoice()) or there is no
  // pyramid to track on,
  // recordNotTracked() writes the kind's records; otherwise the fresh detections go to the
  // tracker (handOver()), it tracks the chosen targets on the newest pyramid and publish()
  // records the results.
  void track(const TrackerFrame& frame, TrackerNodeData& out);

 protected:
  // `targetType` is the `mTargetType` of the kind's records; `enabledKey` a member of
  // FrameworkConfig.
  TrackerStep(OKAVision::int32 targetType, EnabledKey enabledKey)
      : mTargetType(targetType), mEnabledKey(enabledKey) {}

  // Names of the kind's targets in `manager`.
  virtual std::vector<std::string> targetNames(const TargetManager& manager) const = 0;

  // Called with the frame's choice before anything is tracked; may take hand-overs out of it
  // (and their names, for targets it will not track on the frame). Nothing by default.
  virtual void reviseChoice(const TrackerFrame& frame, TargetChoice& choice) {
    static_cast<void>(frame);
    static_cast<void>(choice);
  }

  // Records of a frame in which nothing of the kind is tracked: by default every target of
  // targetNames() with status 0.
  virtual void recordNotTracked(const TargetManager& manager, TrackerNodeData& out) const;

 private:
  // False until initialize() built the tracker.
  virtual bool ready() const = 0;
  // Hands the fresh detections of `choice` (frame `frameID` being tracked) to the tracker.
  virtual void handOver(const TargetChoice& choice, const ElementID& frameID) = 0;
  // Tracks `names` on `pyramid` as frame `frameID`.
  virtual void trackOn(const OKAVision::GrayImagePyramid& pyramid, const ElementID& frameID,
                       const std::unordered_set<std::string>& names) = 0;
  // Writes the records of the targets tracked on the frame into `out`; `camera` holds the
  // pyramid they were tracked on.
  virtual void publish(const TrackerFrame& frame, const CameraNodeData& camera,
                       TrackerNodeData& out) = 0;

  OKAVision::int32 mTargetType;
  EnabledKey mEnabledKey;
};

// A step holding its kind's tracker, which the kind creates in initialize(): the pieces that
// every tracker with setTargetPose(name, frame, pose) and track(pyramid, frame, names) provides
// alike.
template <typename Tracker>
class TrackerStepOf : public TrackerStep {
 public:
  // Null before the kind created it.
  const Tracker* tracker() const { return mTracker.get(); }

 protected:
  using TrackerStep::TrackerStep;

  std::unique_ptr<Tracker> mTracker;

 private:
  bool ready() const final { return mTracker != nullptr; }
  // Each detection's pose, made on its own frame.
  void handOver(const TargetChoice& choice, const ElementID&) final {
    for (const auto& [name, detection] : choice.handOver) {
      mTracker->setTargetPose(name, detection.mFrameID, detection.pose());
    }
  }
  void trackOn(const OKAVision::GrayImagePyramid& pyramid, const ElementID& frameID,
               const std::unordered_set<std::string>& names) final {
    // Each tracker takes the names in its own set type.
    mTracker->track(pyramid, frameID, {names.begin(), names.end()});
  }
};

// The tracker of `step` when it is a `Step`; null for another step.
template <typename Step>
auto TrackerOf(const TrackerStep& step) -> decltype(std::declval<const Step&>().tracker()) {
  const auto* found = dynamic_cast<const Step*>(&step);
  return found == nullptr ? nullptr : found->tracker();
}

}  // namespace RIRERI
