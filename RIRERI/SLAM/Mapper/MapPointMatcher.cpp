/*
 * Matches warped patches between keyframes. A map point, or a corner lifted to a point at a given
 * depth, is projected into the searched keyframe. A reference patch is cut through the affine warp
 * given by the viewpoint change, and the patch matcher searches around the prediction.
 * searchMapPoints uses, for each map point, the keyframe of its first indexed observation as the
 * reference and collects the successes. Every search reuses mPatchMatcher, initialised once with
 * the search radius. Any failure returns a default PatchMatch with score 0.
 */
#include "RIRERI/SLAM/Mapper/MapPointMatcher.h"

#include "OKAVision/Common/Profiler.h"
#include "RIRERI/SLAM/Common/PatchWarpGeometry.h"

namespace RIRERI {
namespace SLAM {

namespace {

// Passed to every patch-matcher run as its minimum window variance.
constexpr OKAVision::int64 kMinimumWindowVariance = 5;
// The rounded projection must lie at least this many pixels inside each image edge.
constexpr OKAVision::int32 kBorder = 8;
// Used only by searchMapPoints; a score must be strictly above it.
constexpr double kMapPointMinimumScore = 0.7;

// The match of `reference`'s patch at `referencePos` found in `searched`.
PatchMatch foundMatch(const Keyframe& searched, const Keyframe& reference,
                      const Eigen::Vector2d& referencePos, const MatchResult& match) {
  PatchMatch result;
  result.mReferenceKeyframeID = reference.mID;
  result.mSearchedKeyframeID = searched.mID;
  result.mReferencePos = referencePos;
  // Taken from the matcher's x and y at level 0, so the caller sees a pixel position in the
  // searched image.
  result.mFoundPos = Eigen::Vector2d(match.x, match.y);
  result.mScore = match.score;
  return result;
}

bool hasLevel(const Keyframe& keyframe, std::size_t level) {
  // Checked in this order so a null pyramid or unbuilt level is never dereferenced.
  return keyframe.mImagePyramid != nullptr &&
         keyframe.mImagePyramid->getNumBuiltLevels() > level &&
         !keyframe.mImagePyramid->getImage(level).empty();
}

}  // namespace

MapPointMatcher::MapPointMatcher(const OKAVision::CameraD* camera) : mCamera(camera) {
  // The radius is set once here; later searches reuse this initialisation.
  mPatchMatcher.initialize(mSearchRadius);
}

bool MapPointMatcher::project(const Keyframe& keyframe, const Eigen::Vector3d& worldPoint,
                              Eigen::Vector2d& pixel) const {
  return mCamera->project(keyframe.mPoseWorldToCamera.transform(worldPoint), pixel);
}

bool MapPointMatcher::computeAffineWarp(const Eigen::Vector3d& worldPoint, const Keyframe& searched,
                                        const Keyframe& reference, Eigen::Matrix2d& warp) const {
  if (mCamera == nullptr) return false;
  // The reference camera's centre comes from mPoseCameraToWorld, so it is only right once that
  // pose has been recomputed after the last change of mPoseWorldToCamera, as
  // MapOptimizer::optimize does.
  const AffineWarpResult result =
      computePatchWarp(worldPoint, reference.mPoseCameraToWorld.mTranslation,
                       reference.mPoseWorldToCamera, searched.mPoseWorldToCamera, *mCamera);
  if (!result.valid) return false;
  warp = result.searchedToReference;
  return true;
}

PatchMatch MapPointMatcher::searchMapPoint(const Keyframe& searched, const Keyframe& reference,
                                           const Eigen::Vector3d& worldPoint,
                                           const Eigen::Vector2d& referencePos,
                                           double minimumScore) {
  OKA_PROFILE_BLOCK("RIRERI::SLAM::MapPointMatcher::searchMapPoint");
  PatchMatch failed;
  if (mCamera == nullptr || !hasLevel(searched, 0) || !hasLevel(reference, 0)) return failed;
  Eigen::Vector2d predicted;
  if (!project(searched, worldPoint, predicted)) return failed;
  const OKAVision::GrayImage& image = searched.mImagePyramid->getImage(0);
  // Adding 0.5 before truncation rounds non-negative coordinates to the nearest pixel: 12.6
  // becomes 13.1, then 13.
  const double xr = predicted.x() + 0.5;
  const double yr = predicted.y() + 0.5;
  // Compared as doubles first so that far-away projections never overflow the integer cast.
  if (!(xr >= kBorder && xr < image.width() - kBorder && yr >= kBorder &&
        yr < image.height() - kBorder)) {
    return failed;
  }
  const OKAVision::int32 xi = static_cast<OKAVision::int32>(xr);
  const OKAVision::int32 yi = static_cast<OKAVision::int32>(yr);
  if (!(xi >= kBorder && xi < image.width() - kBorder && yi >= kBorder &&
        yi < image.height() - kBorder)) {
    return failed;
  }
  Eigen::Matrix2d warp;
  if (!computeAffineWarp(worldPoint, searched, reference, warp)) return failed;
  Patch8x8 patch;
  if (!Patch8x8Matcher::extractPatch(patch, reference.mImagePyramid->getImage(0),
                                     PatchWarp::from(warp, referencePos))) {
    return failed;
  }
  const MatchResult match =
      mPatchMatcher.run(patch, image, predicted.x(), predicted.y(), kMinimumWindowVariance);
  // The negated comparison also rejects a NaN score.
  if (!(match.score > minimumScore) || !match.found()) return failed;
  return foundMatch(searched, reference, referencePos, match);
}

PatchMatch MapPointMatcher::searchRawCornerFast(const Keyframe& searched, const Keyframe& reference,
                                                const Eigen::Vector2d& cornerPos, double depth,
                                                double minimumScore) {
  OKA_PROFILE_BLOCK("RIRERI::SLAM::MapPointMatcher::searchRawCornerFast");
  PatchMatch failed;
  if (mCamera == nullptr || !hasLevel(searched, 1) || !hasLevel(reference, 1)) return failed;
  const Eigen::Vector2d ray = mCamera->unproject(cornerPos);
  // Scaling (x, y, 1) by the depth gives a point whose z equals the depth: ray (0.1, -0.2) at
  // depth 2 gives (0.2, -0.4, 2) in the reference camera.
  const Eigen::Vector3d inReference = depth * Eigen::Vector3d(ray.x(), ray.y(), 1.0);
  const Eigen::Vector3d worldPoint = reference.mPoseCameraToWorld.transform(inReference);
  Eigen::Vector2d predicted;
  if (!project(searched, worldPoint, predicted)) return failed;
  Eigen::Matrix2d warp;
  if (!computeAffineWarp(worldPoint, searched, reference, warp)) return failed;

  const OKAVision::GrayImagePyramid& searchedPyramid = *searched.mImagePyramid;
  const OKAVision::GrayImagePyramid& referencePyramid = *reference.mImagePyramid;
  // The level-0 prediction is scaled into level-1 pixels, where the coarse search starts.
  Eigen::Vector2d searchPos = predicted * searchedPyramid.getScaleBetween(0, 1);
  MatchResult match;
  // Coarse to fine: level 1 first, then level 0. A failure at either level ends the whole search.
  for (int level = 1; level >= 0; --level) {
    const Eigen::Vector2d referenceAtLevel =
        cornerPos * referencePyramid.getScaleBetween(0, static_cast<std::size_t>(level));
    Patch8x8 patch;
    if (!Patch8x8Matcher::extractPatch(patch, referencePyramid.getImage(level),
                                       PatchWarp::from(warp, referenceAtLevel))) {
      return failed;
    }
    match = mPatchMatcher.run(patch, searchedPyramid.getImage(level), searchPos.x(), searchPos.y(),
                              kMinimumWindowVariance);
    if (!(match.score > minimumScore) || !match.found()) return failed;
    // The level-1 result, scaled back to level 0, seeds the fine search; the level-0 match then
    // overwrites `match`, so the result carries level-0 position and score.
    if (level == 1) searchPos = Eigen::Vector2d(match.x, match.y) * searchedPyramid.getScaleBetween(1, 0);
  }
  return foundMatch(searched, reference, cornerPos, match);
}

std::vector<PatchMatch> MapPointMatcher::searchMapPoints(const Map& map, const IDSet& mapPointIDs,
                                                         const Keyframe& searched) {
  std::vector<PatchMatch> matches;
  for (const ElementID& pointID : mapPointIDs) {
    const auto point = map.mMapPoints.find(pointID);
    if (point == map.mMapPoints.end()) continue;
    const auto observers = map.mMapPointToKeyframeObservations.find(pointID);
    if (observers == map.mMapPointToKeyframeObservations.end() || observers->second.empty()) continue;
    // Takes the first pair in the container's order as (keyframe id, observation id), so that
    // keyframe's image and pixel serve as the reference.
    const auto& first = *observers->second.begin();
    const auto keyframe = map.mKeyframes.find(first.first);
    const auto observation = map.mMapPointObservations.find(first.second);
    if (keyframe == map.mKeyframes.end() || observation == map.mMapPointObservations.end()) continue;
    PatchMatch match = searchMapPoint(searched, keyframe->second, point->second.mPos,
                                      observation->second.mPosInImage, kMapPointMinimumScore);
    // A score above 0 marks success, since every failed search returns score 0.
    if (match.mScore > 0.0) {
      match.mMapPointID = pointID;
      matches.push_back(std::move(match));
    }
  }
  return matches;
}

}  // namespace SLAM
}  // namespace RIRERI
