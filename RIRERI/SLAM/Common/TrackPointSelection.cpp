/*
 * Picks the map points a camera at a given pose should see and copies them as track points.
 * selectVisibleTrackData gathers candidates: every map point for a small map, otherwise the points
 * of the local map built by localMapPoints. It passes each candidate through visibleCell, which
 * projects the point, applies the border, distance-ratio and viewing-angle tests and returns its
 * grid cell. It then takes points from the cells in turn, in id order within each cell, until
 * maximumCount or every visible point is taken. The caller's view keeps the map locked for the
 * whole call.
 */
#include "RIRERI/SLAM/Common/TrackPointSelection.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "OKAVision/Common/Profiler.h"

namespace RIRERI {
namespace SLAM {

namespace {

// Neighbour search of the local map's seed keyframes (as the tracker's default track data).
constexpr double kSelectionNeighborAngleDegrees = 90.0;
constexpr double kSelectionNeighborDistance = 5.0;

// The points of the local map around the camera: those of its nearest keyframes and of every
// keyframe sharing a point with them.
IDSet localMapPoints(const Map& map, const OKAVision::SE3d& poseWorldToCamera) {
  // Only the first kLocalSeedKeyframes (5) neighbours, in the order the helper returns them, seed
  // the local map.
  std::vector<ElementID> seeds = MapHelper::findNeighborKeyframes(
      map, poseWorldToCamera, kSelectionNeighborAngleDegrees, kSelectionNeighborDistance);
  if (seeds.size() > TrackPointSelection::kLocalSeedKeyframes) {
    seeds.resize(TrackPointSelection::kLocalSeedKeyframes);
  }
  // The seeds are included even when none of their points has an observation entry; the set drops
  // keyframes reached again through other shared points.
  IDSet keyframes(seeds.begin(), seeds.end());
  for (const ElementID& seed : seeds) {
    const auto points = map.mKeyframeToMapPoints.find(seed);
    if (points == map.mKeyframeToMapPoints.end()) continue;
    for (const ElementID& pointID : points->second) {
      const auto observers = map.mMapPointToKeyframeObservations.find(pointID);
      if (observers == map.mMapPointToKeyframeObservations.end()) continue;
      for (const auto& entry : observers->second) keyframes.insert(entry.first);
    }
  }
  // A point observed by several keyframes of the set is collected once.
  IDSet ids;
  for (const ElementID& keyframeID : keyframes) {
    const auto points = map.mKeyframeToMapPoints.find(keyframeID);
    if (points != map.mKeyframeToMapPoints.end()) ids.insert(points->second.begin(), points->second.end());
  }
  return ids;
}

// The grid cell of `point` when the camera should see it there, -1 otherwise.
int visibleCell(const Map& map, const MapPoint& point, const OKAVision::SE3d& poseWorldToCamera,
                const Eigen::Vector3d& centre, const OKAVision::CameraD& camera) {
  const Eigen::Vector3d inCamera = poseWorldToCamera.transform(point.mPos);
  Eigen::Vector2d pixel;
  // The negated test also rejects a NaN depth, so a point at, behind or undefined relative to the
  // camera is never projected.
  if (!(inCamera.z() > 0.0) || !camera.project(inCamera, pixel)) return -1;
  const double margin = TrackPointSelection::kBorderMargin;
  // With the 12-pixel margin and a 640-pixel-wide image, x must lie in [12, 628).
  if (!(pixel.x() >= margin && pixel.x() < camera.width() - margin && pixel.y() >= margin &&
        pixel.y() < camera.height() - margin)) {
    return -1;
  }
  // Without its reference keyframe in the map, a point passes on the projection and border tests
  // alone.
  const auto reference = map.mKeyframes.find(point.mReferenceKeyframeID);
  if (reference != map.mKeyframes.end()) {
    const Eigen::Vector3d fromReference =
        reference->second.mPoseCameraToWorld.mTranslation - point.mPos;
    const Eigen::Vector3d fromCamera = centre - point.mPos;
    const double referenceDistance = fromReference.norm();
    const double distance = fromCamera.norm();
    // Guards the ratio and angle test against a point lying at either camera centre.
    if (!(referenceDistance > 0.0) || !(distance > 0.0)) return -1;
    // Example: 2 units from the reference and 6 from the camera gives 3, kept; 9 from the camera
    // gives 4.5, rejected.
    const double ratio = distance / referenceDistance;
    if (ratio < TrackPointSelection::kMinDistanceRatio ||
        ratio > TrackPointSelection::kMaxDistanceRatio) {
      return -1;
    }
    const double minCosine =
        std::cos(TrackPointSelection::kMaxViewingAngleDegrees * 3.141592653589793 / 180.0);
    // Compares the dot product with cos(60°) = 0.5 times both lengths, rejecting angles above 60°
    // without calling acos; exactly 60° passes.
    if (fromReference.dot(fromCamera) < minCosine * referenceDistance * distance) return -1;
  }
  // Example: 640 wide, x = 500 gives 500·8/640 = 6.25, column 6; min keeps a pixel at the far edge
  // inside the grid.
  const int column = std::min(TrackPointSelection::kGridColumns - 1,
                              static_cast<int>(pixel.x() * TrackPointSelection::kGridColumns /
                                               camera.width()));
  const int row = std::min(TrackPointSelection::kGridRows - 1,
                           static_cast<int>(pixel.y() * TrackPointSelection::kGridRows /
                                            camera.height()));
  // Continuing with a 480-high image and y = 470: row 5, cell 5·8 + 6 = 46.
  return row * TrackPointSelection::kGridColumns + column;
}

}  // namespace

TrackData selectVisibleTrackData(const GuardedMaps::View& /*held*/, const Map& map,
                                 const OKAVision::SE3d& poseWorldToCamera,
                                 const OKAVision::CameraD& camera,
                                 OKAVision::uint64 maximumCount) {
  OKA_PROFILE_BLOCK("RIRERI::SLAM::selectVisibleTrackData");
  TrackData data;
  // Returns an empty selection without touching the map.
  if (!camera.isValid() || maximumCount == 0) return data;
  // The camera centre is the translation of the inverse pose.
  const Eigen::Vector3d centre = poseWorldToCamera.inverse().mTranslation;
  std::vector<std::vector<const MapPoint*>> cells(
      static_cast<std::size_t>(TrackPointSelection::kGridColumns * TrackPointSelection::kGridRows));
  std::size_t visible = 0;
  const auto consider = [&](const MapPoint& point) {
    const int cell = visibleCell(map, point, poseWorldToCamera, centre, camera);
    if (cell < 0) return;
    cells[static_cast<std::size_t>(cell)].push_back(&point);
    ++visible;
  };
  // Small maps are scanned whole; larger ones only through the local map.
  if (map.mMapPoints.size() <= TrackPointSelection::kWholeMapPoints) {
    for (const auto& entry : map.mMapPoints) consider(entry.second);
  } else {
    for (const ElementID& id : localMapPoints(map, poseWorldToCamera)) {
      const auto point = map.mMapPoints.find(id);
      if (point != map.mMapPoints.end()) consider(point->second);
    }
  }
  // Cell by cell in turn, each cell's points in id order, until the count is reached.
  const std::size_t wanted = static_cast<std::size_t>(std::min<OKAVision::uint64>(maximumCount, visible));
  for (std::vector<const MapPoint*>& cell : cells) {
    std::sort(cell.begin(), cell.end(),
              [](const MapPoint* a, const MapPoint* b) { return a->mID < b->mID; });
  }
  // wanted is at most the number of visible points, so the round loop always fills up and ends.
  data.reserve(wanted);
  // Round r takes the r-th point of each cell. Example: cells holding 3, 1 and 0 points with
  // wanted 3: round 0 takes one point from each of the first two cells, and round 1 takes the
  // second point of the first.
  for (std::size_t round = 0; data.size() < wanted; ++round) {
    for (const std::vector<const MapPoint*>& cell : cells) {
      if (round < cell.size() && data.size() < wanted) {
        data.emplace(cell[round]->mID, MapHelper::makeTrackPoint(map, *cell[round]));
      }
    }
  }
  return data;
}

}  // namespace SLAM
}  // namespace RIRERI
