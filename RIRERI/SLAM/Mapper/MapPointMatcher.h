#pragma once

#include <Eigen/Core>
#include <memory>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Feature/BinaryDescriptor.h"
#include "OKAVision/Geometry/Camera.h"
#include "RIRERI/ObjectTracker/Tracker/Patch8x8Matcher.h"
#include "RIRERI/SLAM/Common/ElementID.h"
#include "RIRERI/SLAM/Common/Keyframe.h"
#include "RIRERI/SLAM/Common/Map.h"

namespace RIRERI {
namespace SLAM {

// Outcome of one patch search between two keyframes. Success is a score above 0; a failed
// search has three invalid ids, score 0 and no descriptors (its positions mean nothing).
struct PatchMatch {
  ElementID mMapPointID;          // set by searchMapPoints
  ElementID mReferenceKeyframeID;
  ElementID mSearchedKeyframeID;
  Eigen::Vector2d mReferencePos = Eigen::Vector2d::Zero();  // level-0 pixels
  Eigen::Vector2d mFoundPos = Eigen::Vector2d::Zero();      // level-0 pixels, whole numbers
  double mScore = 0.0;
  std::vector<OKAVision::BinaryDescriptor> mDescriptors;       // filled by the keyframe creator
  std::vector<OKAVision::BinaryDescriptor> mOtherDescriptors;  // not filled here
};

// Finds a 3-D map point, or a corner of one keyframe, in another keyframe by warped 8 x 8 patch
// matching (normalised cross-correlation within 5 pixels of the predicted position).
//
// The camera is not owned and must outlive the matcher. Keyframes need image pyramids (at least
// level 0; level 1 too for searchRawCornerFast); searches with a missing pyramid or level fail.
// The matcher keeps search state: one thread at a time.
class MapPointMatcher {
 public:
  static constexpr OKAVision::uint8 kSearchRadius = 5;

  explicit MapPointMatcher(const OKAVision::CameraD* camera);

  // Searches the world point in `searched` around its projection, with the reference patch cut
  // at `referencePos` of `reference` through the viewpoint warp. Fails when the camera is
  // missing, the point lies at depth <= 0 in `searched`, its rounded projection is within 8
  // pixels of a border, the warp or patch cannot be made, or the score is not above
  // `minimumScore`.
  PatchMatch searchMapPoint(const Keyframe& searched, const Keyframe& reference,
                            const Eigen::Vector3d& worldPoint, const Eigen::Vector2d& referencePos,
                            double minimumScore);

  // Searches the corner at `cornerPos` of `reference`, assumed at `depth` along its ray, in
  // `searched`: first at pyramid level 1, then at level 0 around the level-1 result. Both levels
  // must score above `minimumScore`; the result carries the level-0 position and score.
  PatchMatch searchRawCornerFast(const Keyframe& searched, const Keyframe& reference,
                                 const Eigen::Vector2d& cornerPos, double depth,
                                 double minimumScore);

  // For each listed map point, in the set's order, searches it in `searched` from the keyframe
  // of its first indexed observation (minimum score 0.7). Points without observations, or whose
  // keyframe or observation is missing, are skipped. Returns the successful matches, each with
  // its map-point id. The caller holds the map's lock when other threads can change it.
  std::vector<PatchMatch> searchMapPoints(const Map& map, const IDSet& mapPointIDs,
                                          const Keyframe& searched);

  // Warp taking an offset around the point's position in `searched` to the offset around it in
  // `reference`; false when the warp is degenerate (see computePatchWarp).
  bool computeAffineWarp(const Eigen::Vector3d& worldPoint, const Keyframe& searched,
                         const Keyframe& reference, Eigen::Matrix2d& warp) const;

 private:
  // Pixel of a world point in a keyframe with lens distortion; false at depth <= 0.
  bool project(const Keyframe& keyframe, const Eigen::Vector3d& worldPoint,
               Eigen::Vector2d& pixel) const;

  Patch8x8Matcher mPatchMatcher;
  const OKAVision::CameraD* mCamera;
  OKAVision::uint8 mSearchRadius = kSearchRadius;
};

}  // namespace SLAM
}  // namespace RIRERI
