#pragma once

#include <Eigen/Core>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/ImagePyramid.h"
#include "RIRERI/SLAM/Common/ElementID.h"
#include "RIRERI/SLAM/Common/GuardedMaps.h"
#include "RIRERI/SLAM/Common/Map.h"
#include "RIRERI/SLAM/Common/MapPoint.h"
#include "RIRERI/SLAM/Common/TriangulationSettings.h"

namespace RIRERI {
namespace SLAM {

// What the map-point tracker needs of one map point, copied out of the map.
struct TrackPoint {
  MapPoint mMapPoint;
  Eigen::Vector2d mReserved0 = Eigen::Vector2d::Zero();  // not filled
  // mPosInImage of the point's reference observation (level-0 pixels of the reference keyframe).
  Eigen::Vector2d mReferencePos = Eigen::Vector2d::Zero();
  Eigen::Vector2d mReserved1 = Eigen::Vector2d::Zero();  // not filled
  OKAVision::SE3d mReferencePose;  // world to camera of the reference keyframe
  std::shared_ptr<OKAVision::GrayImagePyramid> mReferencePyramid;  // null when unknown
  // True when both the reference keyframe and the reference observation were found, so the
  // reference members above describe where the point was first seen.
  bool mHasReference = false;
};

// Map-point id -> its track point.
using TrackData = std::unordered_map<ElementID, TrackPoint>;

// Neighbourhood queries on a map and the multi-view refinement of a point. Stateless.
//
// Threads: findNeighborKeyframes and findNeighborMapPoints read the map and take no lock (their
// callers hold the map mutex); extractTrackDataFromMap locks the mutex it is given.
namespace MapHelper {

// Ids of the keyframes whose viewing direction is within `angleDegrees` of the camera's (or of
// its opposite) and whose camera centre lies strictly closer than `distance` to the camera's;
// nearest first. `poseWorldToCamera` is the query camera.
std::vector<ElementID> findNeighborKeyframes(const Map& map,
                                             const OKAVision::SE3d& poseWorldToCamera,
                                             double angleDegrees, double distance);

// The median depth (camera z) in `keyframe` of the map points it observes, counting only points
// in front of it; nothing when it observes none there. The caller holds the map lock.
std::optional<double> medianPointDepth(const Map& map, const Keyframe& keyframe);

// Ids of the map points that the listed keyframes observe, taken keyframe by keyframe in list
// order until `maximumCount` ids are held (never more). Empty for a map without points.
IDSet findNeighborMapPoints(const Map& map, const std::vector<ElementID>& keyframeIDs,
                            OKAVision::uint64 maximumCount);

// The track point of `point` of `map`: the point with its reference keyframe's
// pose and pyramid and its reference observation's position, where these exist. The caller
// holds the map lock.
TrackPoint makeTrackPoint(const Map& map, const MapPoint& point);

// While `held` (the caller's view of the maps that hold `map`) keeps their mutex, copies the
// points seen by the neighbour keyframes of the camera
// (findNeighborKeyframes), nearest keyframe first, with their reference observation position,
// reference keyframe pose and pyramid (left at their defaults when the reference keyframe or
// observation is missing). Stops after the keyframe whose points take the count above
// `maximumCount`.
TrackData extractTrackDataFromMap(const GuardedMaps::View& held, const Map& map,
                                  const OKAVision::SE3d& poseWorldToCamera, double angleDegrees,
                                  double distance, OKAVision::uint64 maximumCount);

// Gauss-Newton refinement of `point` so that it projects onto `observations` (normalised x/z,
// y/z) in the cameras `posesWorldToCamera`, at most `maxIterations` steps. With 4 or more views
// Tukey weights apply (threshold `robustThreshold`, or estimated per step when it is 0); with
// fewer views the steps are unweighted. Stops with success once the mean cost is below the
// square of the settings' convergence tolerance. Returns false (point possibly moved by earlier
// steps) when the lists differ in size or are empty, when the point lies at depth <= 0 in a view
// or is not finite, or when the normal matrix is rank-deficient.
bool refinePoint(const TriangulationSettings& settings,
                 const std::vector<OKAVision::SE3d>& posesWorldToCamera,
                 const std::vector<Eigen::Vector2d>& observations, Eigen::Vector3d& point,
                 OKAVision::uint8 maxIterations, double robustThreshold);

}  // namespace MapHelper
}  // namespace SLAM
}  // namespace RIRERI
