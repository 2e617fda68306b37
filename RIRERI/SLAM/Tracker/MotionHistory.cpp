/*
 * Checks each newly tracked camera pose against one map's recent reported motion and keeps the
 * small history that check needs. measurePoseJump turns two world-to-camera poses into a centre
 * distance, scaled by scene depth, and a rotation angle. smallestJump compares the new pose with
 * both the last reported pose and the constant-velocity prediction from predictedPose. isPlausible
 * accepts the pose when that jump is within bounds, or when it confirms the candidate held back
 * for the frame before. recordTracked and recordCandidate update the history after the caller
 * decides, so the candidate checked for frame n must have been recorded for frame n-1.
 */
#include "RIRERI/SLAM/Tracker/MotionHistory.h"

#include <algorithm>
#include <cmath>

namespace RIRERI {
namespace SLAM {

PoseJump measurePoseJump(const OKAVision::SE3d& from, const OKAVision::SE3d& to,
                         double sceneDepth) {
  PoseJump jump;
  // A world-to-camera pose inverts to camera-to-world, whose translation is the camera centre in
  // world coordinates.
  const Eigen::Vector3d fromCentre = from.inverse().mTranslation;
  const Eigen::Vector3d toCentre = to.inverse().mTranslation;
  // For example, a 3 cm centre move at 0.5 m scene depth gives 0.06, exactly
  // kMaxJumpDepthFraction.
  jump.depthFraction = (toCentre - fromCentre).norm() / sceneDepth;
  const Eigen::Quaterniond relative =
      (to.mRotation.normalized() * from.mRotation.normalized().conjugate()).normalized();
  // Taking |w| picks the shorter of q and -q, so the angle lies in [0, 180] degrees; a 10 degree
  // turn has |vec| = sin 5° and w = cos 5°, giving 10.
  jump.degrees = 2.0 * std::atan2(relative.vec().norm(), std::abs(relative.w())) * 180.0 / M_PI;
  return jump;
}

std::optional<double> medianInlierDepth(const std::vector<MapPointCorrespondence>& correspondences,
                                        const OKAVision::SE3d& pose) {
  std::vector<double> depths;
  depths.reserve(correspondences.size());
  for (const MapPointCorrespondence& correspondence : correspondences) {
    if (!correspondence.mInlier) continue;
    const double z = pose.transform(correspondence.mMapPoint.mPos).z();
    // Points behind the camera or with non-finite depth are dropped so they cannot pull the
    // median.
    if (z > 0.0 && std::isfinite(z)) depths.push_back(z);
  }
  if (depths.empty()) return std::nullopt;
  const auto middle = depths.begin() + static_cast<std::ptrdiff_t>(depths.size() / 2);
  // nth_element places the value of index size/2 at middle without a full sort; with 4 depths the
  // third smallest is returned, not a mean of the two middle ones.
  std::nth_element(depths.begin(), middle, depths.end());
  return *middle;
}

void MotionHistory::reset() { *this = MotionHistory(); }

void MotionHistory::recordTracked(const ElementID& frameID,
                                  const OKAVision::SE3d& poseWorldToCamera) {
  // A candidate of the frame before, now confirmed, is the previous pose of the history.
  const bool confirmed = mCandidateFrame.isValid() && frameID.isValid() &&
                         mCandidateFrame.mID == frameID.mID - 1;
  // Without a confirmed candidate the old last pose becomes the previous one, and predictedPose
  // later uses it only if the two frames are consecutive.
  mPreviousFrame = confirmed ? mCandidateFrame : mLastFrame;
  mPreviousPose = confirmed ? mCandidatePose : mLastPose;
  mLastFrame = frameID;
  mLastPose = poseWorldToCamera;
  // Dropping the candidate means a held-back pose never outlives a reported one.
  mCandidateFrame = ElementID();
}

void MotionHistory::recordCandidate(const ElementID& frameID,
                                    const OKAVision::SE3d& poseWorldToCamera) {
  mCandidateFrame = frameID;
  mCandidatePose = poseWorldToCamera;
}

std::optional<PoseJump> MotionHistory::smallestJump(const ElementID& frameID,
                                                    const OKAVision::SE3d& poseWorldToCamera,
                                                    double sceneDepth) const {
  // The !(sceneDepth > 0.0) form also rejects a NaN depth.
  if (!mLastFrame.isValid() || !frameID.isValid() || !(sceneDepth > 0.0)) return std::nullopt;
  const OKAVision::int64 gap = frameID.mID - mLastFrame.mID;
  // A gap of zero or less (same or earlier frame) or over kMaxFrameGap leaves the pose unchecked.
  if (gap < 1 || gap > kMaxFrameGap) return std::nullopt;
  PoseJump best = measurePoseJump(mLastPose, poseWorldToCamera, sceneDepth);
  if (const std::optional<OKAVision::SE3d> predicted = predictedPose(frameID)) {
    const PoseJump constantVelocity = measurePoseJump(*predicted, poseWorldToCamera, sceneDepth);
    // One score weights degrees so that kMaxJumpDegrees counts like kMaxJumpDepthFraction (4
    // degrees scores 0.06); {0.03, 1°} scores 0.045 and beats {0.01, 3°} at 0.055.
    if (constantVelocity.depthFraction + constantVelocity.degrees * kMaxJumpDepthFraction /
                                              kMaxJumpDegrees <
        best.depthFraction + best.degrees * kMaxJumpDepthFraction / kMaxJumpDegrees) {
      best = constantVelocity;
    }
  }
  // Spreading the jump over the gap makes it per frame: with gap 3, a depth fraction of 0.15
  // becomes 0.05, within the 0.06 bound.
  const double perFrame = 1.0 / static_cast<double>(gap);
  best.depthFraction *= perFrame;
  best.degrees *= perFrame;
  return best;
}

std::optional<OKAVision::SE3d> MotionHistory::predictedPose(const ElementID& frameID) const {
  if (!mLastFrame.isValid() || !frameID.isValid() || !mPreviousFrame.isValid() ||
      mPreviousFrame.mID != mLastFrame.mID - 1) {
    return std::nullopt;
  }
  const OKAVision::int64 gap = frameID.mID - mLastFrame.mID;
  if (gap < 1 || gap > kMaxFrameGap) return std::nullopt;
  // step is the motion from the previous to the last pose; left-multiplying by it advances the
  // pose one more frame, at most three times here.
  const OKAVision::SE3d step = mLastPose * mPreviousPose.inverse();
  OKAVision::SE3d predicted = mLastPose;
  for (OKAVision::int64 k = 0; k < gap; ++k) predicted = step * predicted;
  return predicted;
}

bool MotionHistory::isPlausible(const ElementID& frameID, const OKAVision::SE3d& poseWorldToCamera,
                                double sceneDepth) const {
  const std::optional<PoseJump> jump = smallestJump(frameID, poseWorldToCamera, sceneDepth);
  // An empty jump (no recent history) accepts the pose, as does a jump within both bounds.
  if (!jump.has_value() || withinBounds(*jump)) return true;
  if (!mCandidateFrame.isValid() || !frameID.isValid() ||
      mCandidateFrame.mID != frameID.mID - 1) {
    return false;
  }
  // Confirmed when the pose stays near the candidate, or moves on from it as the candidate
  // moved from the last reported pose (a camera set moving quickly).
  if (withinBounds(measurePoseJump(mCandidatePose, poseWorldToCamera, sceneDepth))) return true;
  // Repeating the candidate's step needs a last reported frame exactly one before the candidate.
  if (!mLastFrame.isValid() || mLastFrame.mID >= mCandidateFrame.mID) return false;
  const OKAVision::int64 gap = mCandidateFrame.mID - mLastFrame.mID;
  if (gap != 1) return false;
  // Applies the candidate's own step (candidate times inverse last) once more to the candidate.
  const OKAVision::SE3d predicted = mCandidatePose * mLastPose.inverse() * mCandidatePose;
  return withinBounds(measurePoseJump(predicted, poseWorldToCamera, sceneDepth));
}

bool MotionHistory::withinBounds(const PoseJump& jump) {
  // Both bounds are inclusive.
  return jump.depthFraction <= kMaxJumpDepthFraction && jump.degrees <= kMaxJumpDegrees;
}

}  // namespace SLAM
}  // namespace RIRERI
