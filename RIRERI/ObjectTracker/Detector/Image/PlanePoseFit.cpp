/*
 * Refines a target plane's pose from plane-point/frame matches. FitPlanePose builds start
 * candidates: the given pose and its mirror about the points' centroid. It refines each with
 * RefitOnCloseMatches, which optimises again on the matches within the threshold, and keeps the
 * candidate with the lowest TruncatedCost among those InFront accepts. The helpers only read the
 * match lists, and no state is kept between calls.
 */
#include "RIRERI/ObjectTracker/Detector/Image/PlanePoseFit.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "OKAVision/Geometry/MirroredPlanePose.h"
#include "OKAVision/Geometry/PoseOptimizer.h"
#include "OKAVision/Geometry/ProjectionError.h"

namespace RIRERI {

namespace {

using Pose = OKAVision::SE3<double>;

// Refits on the matches close to the pose at most this many times after the first fit.
constexpr int kReselections = 3;
// Fewer close matches than this leave the pose as it is.
constexpr std::size_t kMinCloseMatches = 8;

// Also false for a non-finite pose, so a diverged optimisation never counts as in front. An empty
// point list passes.
bool InFront(const Pose& pose, const std::vector<Eigen::Vector3d>& points) {
  if (!pose.mRotation.coeffs().allFinite() || !pose.mTranslation.allFinite()) return false;
  return std::all_of(points.begin(), points.end(),
                     [&](const Eigen::Vector3d& p) { return pose.transform(p).z() > 0.0; });
}

Pose Optimized(const std::vector<Eigen::Vector3d>& points,
               const std::vector<Eigen::Vector2d>& observations, const Pose& start) {
  OKAVision::PoseOptimizer optimizer;
  // Steps below a micro-radian or micrometre move no projection by a measurable amount.
  optimizer.mOptions.mStepThreshold = 1e-6;
  optimizer.mOptions.mMaxIterations = 10;
  optimizer.optimize(points, observations, start);
  Pose pose = optimizer.pose();
  // Renormalises the rotation quaternion to unit length, whatever the optimiser returned.
  pose.mRotation.normalize();
  return pose;
}

// The pose refitted on the matches within `threshold` of it until that selection settles.
Pose RefitOnCloseMatches(const std::vector<Eigen::Vector3d>& points,
                         const std::vector<Eigen::Vector2d>& observations, const Pose& start,
                         double threshold) {
  const double squaredThreshold = threshold * threshold;
  Pose pose = Optimized(points, observations, start);
  // All matches start selected, as the first fit used all of them. So the first round changes
  // nothing only when every match is already close.
  std::vector<bool> selected(points.size(), true);
  for (int round = 0; round < kReselections; ++round) {
    std::vector<Eigen::Vector3d> closePoints;
    std::vector<Eigen::Vector2d> closeObservations;
    bool changed = false;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const bool close =
          OKAVision::SquaredProjectionError(pose, points[i], observations[i]) < squaredThreshold;
      changed = changed || close != selected[i];
      selected[i] = close;
      if (close) {
        closePoints.push_back(points[i]);
        closeObservations.push_back(observations[i]);
      }
    }
    // Stops when the selection repeats the last one, since the pose would not move, or when too
    // few matches remain. For example, 7 close matches out of 20 keep the current pose.
    if (!changed || closePoints.size() < kMinCloseMatches) break;
    pose = Optimized(closePoints, closeObservations, pose);
  }
  return pose;
}

// Each match adds its squared error capped at threshold^2, so a wrong match costs at most that
// however far off it lies. For example, threshold 0.01 caps each term at 1e-4.
double TruncatedCost(const Pose& pose, const std::vector<Eigen::Vector3d>& points,
                     const std::vector<Eigen::Vector2d>& observations, double threshold) {
  const double squaredThreshold = threshold * threshold;
  double cost = 0.0;
  for (std::size_t i = 0; i < points.size(); ++i)
    cost += std::min(OKAVision::SquaredProjectionError(pose, points[i], observations[i]),
                     squaredThreshold);
  return cost;
}

}  // namespace

std::optional<Pose> FitPlanePose(const std::vector<Eigen::Vector3d>& points,
                                 const std::vector<Eigen::Vector2d>& observations,
                                 const Pose& start, double threshold) {
  if (points.empty() || points.size() != observations.size()) return std::nullopt;
  // Centroid of the plane points, about which the mirrored start pose is formed.
  Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
  for (const Eigen::Vector3d& p : points) centroid += p;
  centroid /= static_cast<double>(points.size());

  std::vector<Pose> starts = {start};
  const Pose mirrored = OKAVision::MirroredPlanePose(start, centroid);
  // A start whose normal lies along the line of sight is its own mirror image.
  if (mirrored.mRotation.coeffs() != start.mRotation.coeffs() ||
      mirrored.mTranslation != start.mTranslation) {
    starts.push_back(mirrored);
  }
  std::optional<Pose> best;
  double bestCost = std::numeric_limits<double>::max();
  for (const Pose& from : starts) {
    const Pose fitted = RefitOnCloseMatches(points, observations, from, threshold);
    // A candidate that puts any point behind the camera is dropped, whatever its cost.
    if (!InFront(fitted, points)) continue;
    const double cost = TruncatedCost(fitted, points, observations, threshold);
    if (cost < bestCost) {
      best = fitted;
      bestCost = cost;
    }
  }
  // When no fitted candidate is in front, the unrefined start is returned if it qualifies. It is
  // never compared by cost.
  if (!best && InFront(start, points)) best = start;
  return best;
}

}  // namespace RIRERI
