#pragma once

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Geometry/SE3.h"
#include "RIRERI/SLAM/Common/GuardedMaps.h"
#include "RIRERI/SLAM/Common/Map.h"
#include "RIRERI/SLAM/Common/MapHelper.h"

namespace RIRERI {
namespace SLAM {

// Which map points a camera is expected to see, for the map-point tracker.
struct TrackPointSelection {
  // Maps with at most this many points are searched whole; larger ones through the local map:
  // the nearest neighbour keyframes (MapHelper::findNeighborKeyframes) and every keyframe
  // sharing a point with them.
  static constexpr std::size_t kWholeMapPoints = 20000;
  static constexpr std::size_t kLocalSeedKeyframes = 5;
  // Predicted pixel at least this far inside the image (pixels of the camera).
  static constexpr double kBorderMargin = 12.0;
  // Largest angle between the rays to the point from the reference keyframe and from the camera.
  static constexpr double kMaxViewingAngleDegrees = 60.0;
  // Range of the camera's distance to the point over the reference keyframe's.
  static constexpr double kMinDistanceRatio = 0.5;
  static constexpr double kMaxDistanceRatio = 4.0;
  // The selection is spread over a grid of this many cells, taken cell by cell in turn.
  static constexpr int kGridColumns = 8;
  static constexpr int kGridRows = 6;
};

// While `held` (the caller's view of the maps that hold `map`) keeps their mutex, copies the
// track points of `map` that the camera `camera` at
// `poseWorldToCamera` should see: in front of it, projected inside the image with
// TrackPointSelection::kBorderMargin, and (where the point's reference keyframe exists) seen
// at a viewing angle and distance within range of the reference view. When more than
// `maximumCount` qualify, `maximumCount` are kept, spread evenly over the image's grid cells.
// Empty for an invalid camera.
TrackData selectVisibleTrackData(const GuardedMaps::View& held, const Map& map,
                                 const OKAVision::SE3d& poseWorldToCamera,
                                 const OKAVision::CameraD& camera,
                                 OKAVision::uint64 maximumCount);

}  // namespace SLAM
}  // namespace RIRERI
