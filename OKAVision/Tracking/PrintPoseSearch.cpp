#include "OKAVision/Tracking/PrintPoseSearch.h"

#include <cmath>

#include <Eigen/Geometry>

namespace OKAVision {

namespace {

// `pose` moved by `amount` along search axis `axis`: 0 and 1 across the line of sight to the
// object's centre `centre` (object coordinates), 2 .. 4 turns about that centre's camera axes,
// 5 along the line of sight.
SE3<float> MovedAlongPrintAxis(const SE3<float>& pose, const Eigen::Vector3f& centre, int axis,
                               float amount) {
  const Eigen::Vector3f c = pose.transform(centre);
  const Eigen::Vector3f ray = c.normalized();
  if (axis == 5) return SE3<float>(pose.mRotation, pose.mTranslation + amount * ray);
  if (axis < 2) {
    Eigen::Vector3f across = ray.cross(Eigen::Vector3f::UnitY());
    if (!(across.norm() > 1e-3f)) across = ray.cross(Eigen::Vector3f::UnitX());
    across.normalize();
    const Eigen::Vector3f direction = axis == 0 ? across : Eigen::Vector3f(ray.cross(across));
    return SE3<float>(pose.mRotation, pose.mTranslation + amount * direction);
  }
  const Eigen::Quaternionf turn(Eigen::AngleAxisf(amount, Eigen::Vector3f::Unit(axis - 2)));
  // X -> turn (X - c) + c applied after the pose.
  return SE3<float>(turn * pose.mRotation, turn * (pose.mTranslation - c) + c);
}

// How far the search from `start` can take the camera's centre in the object frame: each level
// moves at most mRoundsPerLevel steps and looks one step further, a move shifts the centre by
// its length, and a turn by angle a about the object's centre c (camera frame, never farther
// than |c| at the start plus the moves) by at most a |c|.
float SearchReach(const PrintPoseSearchSteps& steps, const SE3<float>& start,
                  const Eigen::Vector3f& centre) {
  float moves = 0.0f, turns = 0.0f;
  float translation = steps.mTranslation, rotation = steps.mRotation;
  const float perLevel = float(steps.mRoundsPerLevel) + 1.0f;
  for (int level = 0; level < steps.mLevels; ++level) {
    moves += perLevel * translation;
    turns += perLevel * rotation;
    translation *= 0.5f;
    rotation *= 0.5f;
  }
  return moves + turns * (start.transform(centre).norm() + moves);
}

}  // namespace

bool PrintPoseSearchSteps::valid() const {
  return std::isfinite(mTranslation) && mTranslation > 0.0f && std::isfinite(mRotation) &&
         mRotation > 0.0f && mLevels >= 1 && mRoundsPerLevel >= 1 && mStride >= 1;
}

std::optional<PrintPoseSearchResult> SearchPoseOnPrint(const SurfaceTextureSamples& samples,
                                                       const GrayImage& frame,
                                                       const CameraF& camera,
                                                       const SE3<float>& start,
                                                       const Eigen::Vector3f& centre,
                                                       const PrintPoseSearchSteps& steps) {
  if (!steps.valid() || !start.mRotation.coeffs().allFinite() || !start.mTranslation.allFinite()) {
    return std::nullopt;
  }
  const std::size_t stride = static_cast<std::size_t>(steps.mStride);
  // The points that may face the camera anywhere the search can go: the same agreements.
  std::optional<SurfaceTextureSamples> near;
  const float reach = SearchReach(steps, start, centre);
  if ((stride == 1 || stride == SurfaceTextureSamples::kQuickStride) && std::isfinite(reach)) {
    near = samples.facingWithin(start.inverse().mTranslation, reach);
  }
  const SurfaceTextureSamples& print = near ? *near : samples;
  const auto quick = [&](const SE3<float>& pose) {
    return print.agreement(frame, camera, pose, 32, stride);
  };
  const std::optional<float> first = quick(start);
  if (!first) return std::nullopt;
  SE3<float> best = start;
  float bestQuick = *first;
  bool moved = false;
  float translation = steps.mTranslation, rotation = steps.mRotation;
  for (int level = 0; level < steps.mLevels; ++level) {
    for (int round = 0; round < steps.mRoundsPerLevel; ++round) {
      SE3<float> roundBest = best;
      float roundQuick = bestQuick;
      for (int axis = 0; axis < (steps.mAlongSight ? 6 : 5); ++axis) {
        const float step = axis < 2 || axis == 5 ? translation : rotation;
        for (const float sign : {1.0f, -1.0f}) {
          const SE3<float> candidate = MovedAlongPrintAxis(best, centre, axis, sign * step);
          const std::optional<float> value = quick(candidate);
          if (value && *value > roundQuick) {
            roundQuick = *value;
            roundBest = candidate;
          }
        }
      }
      if (!(roundQuick > bestQuick)) break;
      best = roundBest;
      bestQuick = roundQuick;
      moved = true;
    }
    translation *= 0.5f;
    rotation *= 0.5f;
  }
  PrintPoseSearchResult result;
  const std::optional<float> atStart = print.agreement(frame, camera, start);
  const std::optional<float> full = moved ? print.agreement(frame, camera, best) : atStart;
  // The quick look can favour a pose the whole print does not: keep the start then.
  if (!full || (atStart && *atStart >= *full)) {
    if (!atStart) return std::nullopt;
    result.mPose = start;
    result.mAgreement = *atStart;
    return result;
  }
  result.mPose = best;
  result.mAgreement = *full;
  result.mMoved = moved;
  return result;
}

}  // namespace OKAVision
