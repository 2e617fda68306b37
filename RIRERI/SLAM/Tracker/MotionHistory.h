#pragma once

#include <optional>
#include <vector>

#include "OKAVision/Geometry/SE3.h"
#include "RIRERI/SLAM/Common/ElementID.h"
#include "RIRERI/SLAM/Tracker/TrackResult.h"

namespace RIRERI {
namespace SLAM {

// How far one camera pose lies from another: camera-centre distance as a fraction of the scene
// depth, and the angle of the relative rotation in degrees.
struct PoseJump {
  double depthFraction = 0.0;
  double degrees = 0.0;
};

// Jump from `from` to `to` (world-to-camera poses) relative to `sceneDepth` (> 0).
PoseJump measurePoseJump(const OKAVision::SE3d& from, const OKAVision::SE3d& to,
                         double sceneDepth);

// Median depth, under `pose`, of the inlier correspondences' map points in front of the camera;
// empty when there are none.
std::optional<double> medianInlierDepth(const std::vector<MapPointCorrespondence>& correspondences,
                                        const OKAVision::SE3d& pose);

// The last two reported poses of one map, and the motion check of a new tracked pose against
// them. A camera moves smoothly: a pose far from both the last reported pose and its
// constant-velocity prediction is taken for a false convergence (a single frame fitted to a
// map's thin edge while the mapper lags) and is not reported. It is kept as a candidate: when
// the next frame's pose continues from it, the jump was real and that pose is reported (a camera
// set moving faster than the bound loses one frame).
class MotionHistory {
 public:
  // Largest plausible jump per frame from the nearer prediction, for a hand-held camera at
  // 30 frames/s: above what a camera set moving from rest moves in one frame and what a path
  // sampled three times coarser turns off the constant-velocity prediction, and below how far
  // most false single-frame fits on a map's thin edge lie off.
  static constexpr double kMaxJumpDepthFraction = 0.06;
  static constexpr double kMaxJumpDegrees = 4.0;
  // Frames after the last reported one in which the check still applies (the allowance grows
  // with the gap); later the motion is unknown and nothing is checked.
  static constexpr OKAVision::int64 kMaxFrameGap = 3;

  // Forgets the history.
  void reset();
  // Records the pose reported for `frameID`. A candidate of the frame before (which this pose
  // confirmed) becomes the previous pose; the candidate is dropped.
  void recordTracked(const ElementID& frameID, const OKAVision::SE3d& poseWorldToCamera);
  // Keeps a pose that was not reported as the candidate of `frameID`.
  void recordCandidate(const ElementID& frameID, const OKAVision::SE3d& poseWorldToCamera);
  // Smallest jump of `pose`, tracked in `frameID`, from the predictions (the last reported pose
  // and, with two consecutive reported frames, the constant-velocity prediction), divided by the
  // frame gap. Empty when no reported pose of the last kMaxFrameGap frames precedes `frameID`.
  std::optional<PoseJump> smallestJump(const ElementID& frameID,
                                       const OKAVision::SE3d& poseWorldToCamera,
                                       double sceneDepth) const;
  // True without a recent history, when smallestJump is within both bounds, or when the
  // previous frame's candidate is confirmed: the pose is within the bounds of the candidate or
  // of the candidate moved on by the candidate's own step from the last reported pose.
  bool isPlausible(const ElementID& frameID, const OKAVision::SE3d& poseWorldToCamera,
                   double sceneDepth) const;

  // The constant-velocity prediction for `frameID`: the last frame-to-frame motion repeated
  // over the gap since the last reported frame (at most kMaxFrameGap). Empty unless the last two
  // reported frames are consecutive and `frameID` follows them.
  std::optional<OKAVision::SE3d> predictedPose(const ElementID& frameID) const;

  bool hasLast() const { return mLastFrame.isValid(); }
  const ElementID& lastFrame() const { return mLastFrame; }
  const OKAVision::SE3d& lastPose() const { return mLastPose; }
  // Frame of the pose held back by the last failed check; invalid once a pose is reported.
  const ElementID& candidateFrame() const { return mCandidateFrame; }

 private:
  static bool withinBounds(const PoseJump& jump);

  ElementID mLastFrame;
  OKAVision::SE3d mLastPose;
  ElementID mPreviousFrame;
  OKAVision::SE3d mPreviousPose;
  ElementID mCandidateFrame;
  OKAVision::SE3d mCandidatePose;
};

}  // namespace SLAM
}  // namespace RIRERI
