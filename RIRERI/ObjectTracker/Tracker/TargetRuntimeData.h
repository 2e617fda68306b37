#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Geometry/SE3.h"
#include "RIRERI/ObjectTracker/Tracker/KeypointGrid.h"
#include "RIRERI/ObjectTracker/Framework/KeypointTrackRecord.h"
#include "RIRERI/ObjectTracker/Tracker/TrackingStatistics.h"
#include "RIRERI/SLAM/Common/ElementID.h"

namespace RIRERI {

class ImageTargetTrackableData;

// The state the image-target tracker keeps for one target between frames: current and externally
// supplied poses, per-level statistics, one record per trackable keypoint and, per pyramid level,
// the order in which keypoints are tried.
//
// At construction the keypoints are ordered over a coarse grid (KeypointGrid) and the first 1000
// of that order become the trackable keypoints and every level's candidate list. Each frame,
// prepare() reorders the lists: last frame's inliers of the level first, then untried keypoints,
// then rejected ones, each group in grid order.
//
// Owned by one tracker and used on its thread; the tracker node reads pose, statistics and
// records after the frame. Movable, not copyable.
template <typename T>
class TargetRuntimeData {
 public:
  using Camera = OKAVision::Camera<OKAVision::RadTanModel<5, T>, T>;
  using Pose = OKAVision::SE3<T>;
  using RecordMap = std::unordered_map<OKAVision::uint64, KeypointTrackRecord>;
  static constexpr std::size_t kNumLevels = TrackingStatistics::kNumLevels;
  static constexpr std::size_t kCandidateLimit = 1000;

  // `name`, `target` and `camera` are not owned and must outlive this object. `keypoints` are the
  // target's keypoints in its keypoint-map order (id, level-0 template position, score). A target
  // without keypoints gets empty candidate lists, which stay empty.
  TargetRuntimeData(const std::string* name, const ImageTargetTrackableData* target,
                    const Camera* camera, const std::vector<GridKeypoint>& keypoints);

  TargetRuntimeData(TargetRuntimeData&&) noexcept = default;
  TargetRuntimeData& operator=(TargetRuntimeData&&) noexcept = default;
  TargetRuntimeData(const TargetRuntimeData&) = delete;
  TargetRuntimeData& operator=(const TargetRuntimeData&) = delete;

  // Once per frame before tracking from `startLevel` (clamped to 0 .. 4): reorders the candidate
  // lists of levels 0 .. startLevel, resets every record that was tried on level 0 (on all
  // levels) and resets the statistics.
  void prepare(OKAVision::int32 startLevel);

  // Rebuilds the candidate list of `level` from the records' states on it: state 4, then 0, then
  // any other, each group in grid order. An empty list (or a level outside 0 .. 4) stays as is.
  void getCandidates(std::size_t level);

  const std::string* name() const { return mName; }
  const ImageTargetTrackableData* target() const { return mTarget; }
  const Camera* camera() const { return mCamera; }
  const KeypointGrid& grid() const { return *mGrid; }
  const std::vector<OKAVision::uint64>& candidates(std::size_t level) const {
    return mCandidates[level];
  }
  // The trackable keypoint ids (the record keys) in grid order.
  const std::vector<OKAVision::uint64>& trackableIds() const { return mTrackableIds; }

  // Written by the tracker.
  ElementID mLastFrame;
  TrackingStatistics mStatistics;
  RecordMap mRecords;
  Pose mPose;
  // The camera's motion between the last two tracked frames when they were consecutive
  // (T_last_beforeLast of the target's poses), for a constant-velocity prediction; empty else.
  std::optional<Pose> mFrameMotion;
  // The motion between the two tracked frames before those, when all three were consecutive:
  // with mFrameMotion, a constant-acceleration prediction; empty else.
  std::optional<Pose> mPreviousFrameMotion;
  // Written through the tracker's setTargetPose by the detector node or the relocator.
  ElementID mExternalFrame;
  Pose mExternalPose;

 private:
  const std::string* mName;
  const ImageTargetTrackableData* mTarget;
  const Camera* mCamera;
  std::unique_ptr<KeypointGrid> mGrid;
  std::vector<OKAVision::uint64> mTrackableIds;
  std::array<std::vector<OKAVision::uint64>, kNumLevels> mCandidates;
};

extern template class TargetRuntimeData<double>;

}  // namespace RIRERI
