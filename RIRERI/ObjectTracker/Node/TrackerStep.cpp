#include "RIRERI/ObjectTracker/Node/TrackerStep.h"

#include "OKAVision/Common/Profiler.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"

namespace RIRERI {

using namespace OKAVision;

namespace {

// A detection of frame `detected` seen while working on frame `current`: more than
// kFreshDetectionFrames before is too old for the QR-code tracker (low 32 bits, signed
// difference).
bool IsFreshDetection(const ElementID& current, const ElementID& detected) {
  const uint32 now = static_cast<uint32>(current.mID);
  const uint32 then = static_cast<uint32>(detected.mID);
  return static_cast<int32>(now - then) <= kFreshDetectionFrames;
}

}  // namespace

TargetChoice ChooseTargetsToTrack(const TargetFrameState& state, const ElementID& current,
                                  int32 type) {
  TargetChoice choice;
  const TargetManager* manager = state.mTargetManager.get();
  const auto excluded = [manager](const std::string& name) {
    return manager != nullptr && manager->isExcluded(name);
  };

  const TrackerNodeData tracked = state.getLatestTrackerData();
  for (const auto& entry : tracked.mResults) {
    const TrackingResult& result = entry.second;
    if (!excluded(entry.first) && result.mTargetType == type && result.mStatus == kTargetFound) {
      choice.names.insert(entry.first);
    }
  }

  // Image detections of any age start tracking: when detection takes longer than a frame, the
  // newest detection is always several frames old, and the tracker's own checks accept or
  // reject its pose on the current frame. A target already tracked keeps its tracked pose.
  const DetectorNodeData detected = state.getLatestDetectorData();
  const bool anyAge = type == kTargetCAD || type == kTargetImage;
  const std::unordered_set<std::string> tracking = choice.names;
  for (const auto& entry : detected.mResults) {
    const DetectionResult& result = entry.second;
    if (excluded(entry.first) || result.mTargetType != type) continue;
    if (result.mStatus != kTargetFound) {
      // A re-check that gives up a tracked target reaches its tracker.
      if (result.mOverridesTrack && tracking.count(entry.first) != 0) {
        choice.handOver[entry.first] = result;
      }
      // A CAD target not found while its tracker lost it may resume from its last pose.
      if (result.mMayResume && !result.mOverridesTrack && tracking.count(entry.first) == 0) {
        choice.names.insert(entry.first);
        choice.handOver[entry.first] = result;
      }
      continue;
    }
    if (!anyAge && !IsFreshDetection(current, result.mFrameID)) continue;
    if (type == kTargetImage && tracking.count(entry.first) != 0) continue;
    choice.names.insert(entry.first);
    choice.handOver[entry.first] = result;
  }
  return choice;
}

std::vector<CameraNodeData> CatchUpFrames(const TargetFrameState& state, const ElementID& detected,
                                          const ElementID& current, int64 maxFrames) {
  std::vector<CameraNodeData> frames;
  if (detected.mID == ElementID::kInvalidID || current.mID == ElementID::kInvalidID ||
      detected.mID >= current.mID || current.mID - detected.mID > maxFrames) {
    return frames;
  }
  for (int64 id = detected.mID; id < current.mID; ++id) {
    std::optional<CameraNodeData> camera =
        state.mCameraNodeData.find(ElementID(id, ElementID::kFrameKey));
    if (!camera || !camera->mImagePyramid) return {};
    frames.push_back(std::move(*camera));
  }
  return frames;
}

void TrackerStep::track(const TrackerFrame& frame, TrackerNodeData& out) {
  OKA_PROFILE_BLOCK("RIRERI::TrackerStep::track");
  const TargetManager* manager = frame.state.mTargetManager.get();
  if (!ready() || manager == nullptr) return;
  TargetChoice choice = ChooseTargetsToTrack(frame.state, frame.frameID, mTargetType);
  reviseChoice(frame, choice);
  // Nothing to track, or no frame to track on: nothing of the kind is tracked in this frame.
  const CameraNodeData camera =
      choice.names.empty() ? CameraNodeData() : frame.state.getLatestCameraData();
  if (!camera.mImagePyramid) {
    recordNotTracked(*manager, out);
    return;
  }
  handOver(choice, frame.frameID);
  trackOn(*camera.mImagePyramid, frame.frameID, choice.names);
  publish(frame, camera, out);
}

void TrackerStep::recordNotTracked(const TargetManager& manager, TrackerNodeData& out) const {
  for (const std::string& name : targetNames(manager)) {
    TrackingResult& result = out.mResults[name];
    result.mTargetType = mTargetType;
    result.mTargetName = name;
    result.mStatus = kTargetNotFound;
  }
}

}  // namespace RIRERI
