/*
 * Answers neighbourhood queries on a map and refines a triangulated point over several views.
 * Keyframes are picked by viewing direction and camera distance, and the map points they observe
 * are gathered. extractTrackDataFromMap chains the keyframe search with makeTrackPoint, copying
 * each point once with its reference pose, pyramid and image position. refinePoint runs
 * Gauss-Newton on normalised projections, switching to Tukey weights from four views on. Every
 * function only reads the Map, and nothing is kept between calls.
 */
#include "RIRERI/SLAM/Common/MapHelper.h"

#include <Eigen/LU>
#include <algorithm>
#include <cmath>
#include <utility>

#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Geometry/MEstimator.h"

namespace RIRERI {
namespace SLAM {
namespace MapHelper {

// Only ids listed for the keyframe and still present in mMapPoints count. Points behind the camera
// or with non-finite depth are dropped before the median is taken.
std::optional<double> medianPointDepth(const Map& map, const Keyframe& keyframe) {
  const auto seen = map.mKeyframeToMapPoints.find(keyframe.mID);
  if (seen == map.mKeyframeToMapPoints.end()) return std::nullopt;
  std::vector<double> depths;
  depths.reserve(seen->second.size());
  for (const ElementID& pointID : seen->second) {
    const auto point = map.mMapPoints.find(pointID);
    if (point == map.mMapPoints.end()) continue;
    const double depth = keyframe.mPoseWorldToCamera.transform(point->second.mPos).z();
    if (depth > 0.0 && std::isfinite(depth)) depths.push_back(depth);
  }
  if (depths.empty()) return std::nullopt;
  // For an even count this picks the upper middle value, with no averaging: depths {1,2,3,4} give
  // index 2, so the result is 3.
  const auto middle = depths.begin() + static_cast<std::ptrdiff_t>(depths.size() / 2);
  std::nth_element(depths.begin(), middle, depths.end());
  return *middle;
}

namespace {

// Threshold used when the estimated robust scale is zero (a single-precision literal).
constexpr double kTinyThreshold = static_cast<double>(1e-31f);

}  // namespace

std::vector<ElementID> findNeighborKeyframes(const Map& map,
                                             const OKAVision::SE3d& poseWorldToCamera,
                                             double angleDegrees, double distance) {
  OKA_PROFILE_BLOCK("RIRERI::SLAM::MapHelper::findNeighborKeyframes");
  // A limit of 30 degrees gives a minimum cosine of about 0.866.
  const double minCosine = std::cos(angleDegrees * 3.141592653589793 / 180.0);
  const OKAVision::SE3d cameraToWorld = poseWorldToCamera.inverse();
  // Column 2 of the camera-to-world rotation is the camera's optical axis in world coordinates.
  const Eigen::Vector3d direction = cameraToWorld.rotationMatrix().col(2);
  const Eigen::Vector3d centre = cameraToWorld.mTranslation;
  std::vector<std::pair<double, ElementID>> kept;
  for (const auto& entry : map.mKeyframes) {
    const Keyframe& keyframe = entry.second;
    const Eigen::Vector3d keyframeDirection = keyframe.mPoseCameraToWorld.rotationMatrix().col(2);
    // Because of std::abs, a keyframe facing the opposite way also passes: one at 150 degrees has
    // a cosine of -0.866, and its absolute value passes a 30 degree limit.
    if (std::abs(direction.dot(keyframeDirection)) < minCosine) continue;
    const double squaredDistance =
        (centre - keyframe.mPoseCameraToWorld.mTranslation).squaredNorm();
    // Squared distances are compared, so no square root is needed, and the test is strict. A
    // keyframe at the query camera's own centre (distance 0) is kept.
    if (squaredDistance < distance * distance) kept.emplace_back(squaredDistance, entry.first);
  }
  // Equal distances are ordered by id, so the output order does not depend on the map's iteration
  // order.
  std::sort(kept.begin(), kept.end(),
            [](const auto& a, const auto& b) { return a.first < b.first || (a.first == b.first && a.second < b.second); });
  std::vector<ElementID> ids;
  ids.reserve(kept.size());
  for (const auto& entry : kept) ids.push_back(entry.second);
  return ids;
}

IDSet findNeighborMapPoints(const Map& map, const std::vector<ElementID>& keyframeIDs,
                            OKAVision::uint64 maximumCount) {
  OKA_PROFILE_BLOCK("RIRERI::SLAM::MapHelper::findNeighborMapPoints");
  IDSet ids;
  if (map.mMapPoints.empty() || keyframeIDs.empty()) return ids;
  for (const ElementID& keyframeID : keyframeIDs) {
    const auto points = map.mKeyframeToMapPoints.find(keyframeID);
    if (points == map.mKeyframeToMapPoints.end()) continue;
    for (const ElementID& pointID : points->second) {
      // The size is checked before each insert, so the result never exceeds maximumCount, and a
      // count of 0 gives an empty set. Ids seen from several keyframes are stored once.
      if (ids.size() >= maximumCount) return ids;
      ids.insert(pointID);
    }
  }
  return ids;
}

TrackPoint makeTrackPoint(const Map& map, const MapPoint& point) {
  TrackPoint trackPoint;
  trackPoint.mMapPoint = point;
  const auto reference = map.mKeyframes.find(point.mReferenceKeyframeID);
  // With no reference keyframe, the pose stays at its default, the pyramid stays null and
  // mHasReference stays false.
  if (reference == map.mKeyframes.end()) return trackPoint;
  trackPoint.mReferencePose = reference->second.mPoseWorldToCamera;
  trackPoint.mReferencePyramid = reference->second.mImagePyramid;
  const auto observation = map.mMapPointObservations.find(point.mReferenceObservationID);
  // A found keyframe with a missing observation still supplies its pose and pyramid, but
  // mHasReference stays false.
  if (observation != map.mMapPointObservations.end()) {
    trackPoint.mReferencePos = observation->second.mPosInImage;
    trackPoint.mHasReference = true;
  }
  return trackPoint;
}

TrackData extractTrackDataFromMap(const GuardedMaps::View& /*held*/, const Map& map,
                                  const OKAVision::SE3d& poseWorldToCamera, double angleDegrees,
                                  double distance, OKAVision::uint64 maximumCount) {
  OKA_PROFILE_BLOCK("RIRERI::SLAM::MapHelper::extractTrackDataFromMap");
  std::vector<ElementID> neighbours;
  {
    OKA_PROFILE_BLOCK("FindingNeighbor");
    neighbours = findNeighborKeyframes(map, poseWorldToCamera, angleDegrees, distance);
  }
  OKA_PROFILE_BLOCK("CopyNeighbor");
  TrackData data;
  for (const ElementID& keyframeID : neighbours) {
    const auto points = map.mKeyframeToMapPoints.find(keyframeID);
    if (points != map.mKeyframeToMapPoints.end()) {
      for (const ElementID& pointID : points->second) {
        const auto point = map.mMapPoints.find(pointID);
        // Points already copied from a nearer keyframe are skipped, so each id is built once.
        if (point == map.mMapPoints.end() || data.count(pointID) != 0) continue;
        data.emplace(pointID, makeTrackPoint(map, point->second));
      }
    }
    // The limit is checked only after a whole keyframe: with a limit of 100, 90 points held and 30
    // new ones, 120 are returned.
    if (data.size() > maximumCount) break;
  }
  return data;
}

bool refinePoint(const TriangulationSettings& settings,
                 const std::vector<OKAVision::SE3d>& posesWorldToCamera,
                 const std::vector<Eigen::Vector2d>& observations, Eigen::Vector3d& point,
                 OKAVision::uint8 maxIterations, double robustThreshold) {
  const std::size_t views = posesWorldToCamera.size();
  if (views == 0 || observations.size() != views) return false;
  const bool robust = views >= 4;
  const bool estimateThreshold = robust && robustThreshold == 0.0;
  std::vector<Eigen::Matrix3d> rotations(views);
  // Rotations are taken out once, because the poses do not change during the iterations.
  for (std::size_t i = 0; i < views; ++i) rotations[i] = posesWorldToCamera[i].rotationMatrix();
  std::vector<Eigen::Vector2d> residuals(views);
  std::vector<Eigen::Matrix<double, 2, 3>> jacobians(views);
  std::vector<double> squaredNorms(views);
  const double tolerance2 = settings.mConvergenceTolerance * settings.mConvergenceTolerance;
  for (int iteration = 0; iteration < maxIterations; ++iteration) {
    if (!point.allFinite()) return false;
    for (std::size_t i = 0; i < views; ++i) {
      const Eigen::Vector3d pc = posesWorldToCamera[i].transform(point);
      // The depth test comes before the divisions by z.
      if (!(pc.z() > 0.0)) return false;
      const Eigen::Vector2d projection(pc.x() / pc.z(), pc.y() / pc.z());
      residuals[i] = projection - observations[i];
      squaredNorms[i] = residuals[i].squaredNorm();
      const Eigen::Matrix3d& R = rotations[i];
      // These rows are the derivatives of x/z and y/z with respect to the world point: (R row -
      // projection * R row 2) / z.
      jacobians[i].row(0) = (R.row(0) - projection.x() * R.row(2)) / pc.z();
      jacobians[i].row(1) = (R.row(1) - projection.y() * R.row(2)) / pc.z();
    }
    double threshold = robustThreshold;
    if (estimateThreshold) {
      threshold = OKAVision::estimateRobustScale(squaredNorms, 3);
      // A zero scale is replaced by a tiny value, so the ratio e / threshold below does not divide
      // by zero.
      if (threshold == 0.0) threshold = kTinyThreshold;
    }
    Eigen::Matrix3d H = Eigen::Matrix3d::Zero();
    Eigen::Vector3d g = Eigen::Vector3d::Zero();
    double cost = 0.0;
    for (std::size_t i = 0; i < views; ++i) {
      const double e = std::sqrt(squaredNorms[i]);
      double weight = 1.0;
      if (robust) {
        const double k2 = threshold * threshold;
        const double ratio = e / threshold;
        // Tukey weight example: threshold 2 and error 1 give a ratio of 0.5 and a weight of 0.75²
        // = 0.5625. Errors at or beyond the threshold get weight 0.
        weight = e <= threshold ? (1.0 - ratio * ratio) * (1.0 - ratio * ratio) : 0.0;
        if (e < threshold) {
          const double inner = 1.0 - squaredNorms[i] / k2;
          // The Tukey cost is capped at k²/6, so an outlier adds a constant amount and no
          // gradient.
          cost += k2 / 6.0 * (1.0 - inner * inner * inner);
        } else {
          cost += k2 / 6.0;
        }
      } else {
        cost += e;
      }
      // These sums form the normal equations: H = Σ JᵀwJ and g = Σ Jᵀwr.
      H += jacobians[i].transpose() * weight * jacobians[i];
      g += jacobians[i].transpose() * weight * residuals[i];
    }
    // Convergence is checked before the step, so on success the point is the one whose cost
    // passed.
    if (cost / static_cast<double>(views) < tolerance2) return true;
    const Eigen::FullPivLU<Eigen::Matrix3d> lu(H);
    // A singular H, for example when every weight is zero, ends the refinement with false.
    if (lu.rank() != 3) return false;
    point -= lu.solve(g);
  }
  // Running out of iterations still returns true if the point is finite.
  return point.allFinite();
}

}  // namespace MapHelper
}  // namespace SLAM
}  // namespace RIRERI
