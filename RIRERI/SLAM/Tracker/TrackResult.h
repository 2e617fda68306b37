#pragma once

#include <Eigen/Core>
#include <limits>
#include <string>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/SE3.h"
#include "RIRERI/SLAM/Common/ElementID.h"
#include "RIRERI/SLAM/Common/MapPoint.h"

namespace RIRERI {
namespace SLAM {

// A map point found in a frame by the map-point tracker.
struct MapPointCorrespondence {
  MapPoint mMapPoint;                                    // copy of the map's point
  Eigen::Vector2d mFoundPos = Eigen::Vector2d::Zero();   // pixels of the level searched
  Eigen::Vector2d mNormalizedObservation = Eigen::Vector2d::Zero();  // undistorted x/z, y/z
  bool mInlier = false;
  double mScore = 0.0;  // correlation score of the search
  // Squared normalised reprojection error under the updated pose; the largest double until set.
  double mSquaredError = std::numeric_limits<double>::max();
};

// One map's tracking (or relocalisation) outcome in one frame. The default has an empty name,
// the invalid frame id, the identity pose, no correspondences, zeros and success false.
struct TrackResult {
  std::string mName;
  ElementID mFrameID;
  OKAVision::SE3d mPose;  // world to camera
  std::vector<MapPointCorrespondence> mCorrespondences;  // of the finest level processed
  double mInlierErrorSum = 0.0;
  OKAVision::uint64 mInlierCount = 0;
  bool mSuccess = false;  // level 0 succeeded
};

}  // namespace SLAM
}  // namespace RIRERI
