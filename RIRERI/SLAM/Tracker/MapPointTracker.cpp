/*
 * Tracks the camera against each named map once per frame. track() picks a start pose per map: the
 * constant-motion prediction, the pose given by setStartPose, or the last tracked one. It then
 * copies the map's track data under the map lock and widens the inlier bound for fast predicted
 * motion before calling trackSingleMapImpl. That pass runs from pyramid level 3 to level 0. On
 * each level collectCorrespondences projects the points and finds them with warped patches
 * (findCorrespondence), and updatePose refines the estimate and marks inliers. A level-0 success
 * must still pass acceptsTrack and the motion check in rejectImplausibleJump. Results and
 * statistics are kept per map name, while mInlierIDs is cleared for every map tried, so it only
 * holds the inliers of the last one.
 */
#include "RIRERI/SLAM/Tracker/MapPointTracker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "OKAVision/Common/Profiler.h"
#include "RIRERI/SLAM/Common/PatchWarpGeometry.h"
#include "RIRERI/SLAM/Common/TrackPointSelection.h"
#include "RIRERI/SLAM/Tracker/PoseConditioning.h"

namespace RIRERI {
namespace SLAM {

namespace {

// Negative scores record why no match was found. All of them lie below kMinScore, and
// collectCorrespondences counts -1 on its own and every other negative code as not set up.
constexpr double kScoreSearchFailed = -1.0;
constexpr double kScoreBadWarp = -2.0;
constexpr double kScoreNoReferenceLevel = -3.0;
constexpr double kScoreNoPatch = -4.0;

// Counters of TrackingStatistics as this tracker uses them.
constexpr std::size_t kCounterWeakScore = 0;
constexpr std::size_t kCounterNotSetUp = 1;
constexpr std::size_t kCounterSearchFailed = 2;
constexpr std::size_t kCounterBehind = 3;
constexpr std::size_t kCounterOutside = 4;

// Pyramids the tracker can use: enough built levels and the expected factor.
bool usablePyramid(const OKAVision::GrayImagePyramid& pyramid, std::size_t levels, double factor) {
  // The frame must have the levels that are tracked and exactly the factor the level cameras and
  // reference-level lookups were built for, compared within 1e-12 to absorb rounding.
  if (pyramid.getNumBuiltLevels() < levels) return false;
  if (std::abs(pyramid.getDownSamplingFactor() - factor) > 1e-12) return false;
  for (std::size_t level = 0; level < levels; ++level) {
    if (pyramid.getImage(level).empty()) return false;
  }
  return true;
}

// RMS distance of the inliers' found positions from their centroid (0 without inliers).
double inlierSpread(const std::vector<MapPointCorrespondence>& correspondences) {
  // Example: inliers at (0,0) and (10,0) give centroid (5,0), squared sum 25 + 25 = 50 and an RMS
  // of sqrt(50 / 2) = 5 pixels.
  Eigen::Vector2d sum = Eigen::Vector2d::Zero();
  std::size_t count = 0;
  for (const MapPointCorrespondence& correspondence : correspondences) {
    if (!correspondence.mInlier) continue;
    sum += correspondence.mFoundPos;
    ++count;
  }
  if (count == 0) return 0.0;
  const Eigen::Vector2d centroid = sum / static_cast<double>(count);
  double squared = 0.0;
  for (const MapPointCorrespondence& correspondence : correspondences) {
    if (correspondence.mInlier) squared += (correspondence.mFoundPos - centroid).squaredNorm();
  }
  return std::sqrt(squared / static_cast<double>(count));
}

}  // namespace

MapPointTracker::MapPointTracker(std::shared_ptr<const OKAVision::CameraD> camera,
                                 GuardedMaps* maps)
    : mCamera(std::move(camera)), mGuardedMaps(maps) {}

bool MapPointTracker::initialize(double downSamplingFactor, OKAVision::uint8 numLevels) {
  OKA_PROFILE_BLOCK("RIRERI::SLAM::MapPointTracker::initialize");
  // The negated comparisons also refuse a NaN factor, which fails both tests.
  if (mCamera == nullptr || !mCamera->isValid() || mGuardedMaps == nullptr ||
      numLevels < kRequiredLevels || numLevels > kNumLevels || !(downSamplingFactor > 0.0) ||
      !(downSamplingFactor < 1.0)) {
    return false;
  }
  // The scale table is built only once, so a later call keeps the first factor.
  // mDownSamplingFactor comes from the table's level 1, and that is the factor pyramids are
  // checked against.
  if (mScales == nullptr) mScales = makePyramidScales(downSamplingFactor, numLevels);
  mDownSamplingFactor = mScales->mScales.size() > 1 ? mScales->mScales[1] : downSamplingFactor;
  const OKAVision::CameraD& base = *mCamera;
  // Counts down from kCoarsestLevel to 0. Only these four slots of the five-slot arrays are set
  // up.
  for (std::size_t level = kRequiredLevels; level-- > 0;) {
    const double s = mScales->mScales[level];
    const auto width = static_cast<OKAVision::int32>(base.width() * s);
    const auto height = static_cast<OKAVision::int32>(base.height() * s);
    OKAVision::CameraD& camera = mLevelCameras[level];
    // Other levels scale intrinsics by the ratio of the truncated integer size to the base size.
    // For example, 641 wide at scale 0.125 gives 80 pixels, so sx = 80 / 641 ≈ 0.1248 rather than
    // 0.125.
    if (width == base.width() && height == base.height()) {
      camera.setIntrinsics(width, height, base.mFocalLength.x(), base.mFocalLength.y(),
                           base.mPrincipalPoint.x(), base.mPrincipalPoint.y());
    } else {
      const double sx = static_cast<double>(width) / base.width();
      const double sy = static_cast<double>(height) / base.height();
      camera.setIntrinsics(width, height, base.mFocalLength.x() * sx, base.mFocalLength.y() * sy,
                           base.mPrincipalPoint.x() * sx, base.mPrincipalPoint.y() * sy);
    }
    camera.setDistortion(base.mDistortion.k1, base.mDistortion.k2, base.mDistortion.p1,
                         base.mDistortion.p2, base.mDistortion.k3);
    mPatchMatchers[level].initialize(kSearchRadius[level]);
    OKAVision::PoseOptimizer::Options& options = mPoseOptimizers[level].mOptions;
    options.mMinIterations = 5;
    options.mMaxIterations = 10;
    // This is a tenth of the reprojection bound in normalised units: with fx = 250 on a level, 0.1
    // * 3 / 250 = 0.0012.
    options.mRMSThreshold = 0.1 * kMaxReprojectionError / camera.mFocalLength.x();
    options.mStepThreshold = 1e-9;
    options.mUseRobustKernel = true;
  }
  mInitialized = true;
  return true;
}

void MapPointTracker::addMap(const std::shared_ptr<Map>& map) {
  if (map == nullptr) return;
  // operator[] keeps an existing state, with its given pose and motion history, and only replaces
  // the map pointer.
  MapTrackState& state = mStates[map->mName];
  state.mName = map->mName;
  state.mMap = map;
}

void MapPointTracker::setStartPose(const std::string& name, const ElementID& frameID,
                                   const OKAVision::SE3d& poseWorldToCamera, bool trusted) {
  // Can create a state with no map. track() then reports failure for that name until addMap
  // supplies one.
  MapTrackState& state = mStates[name];
  state.mName = name;
  state.mGivenPose = poseWorldToCamera;
  state.mGivenPoseFrame = frameID;
  state.mGivenPoseTrusted = trusted;
}

void MapPointTracker::track(const std::vector<std::string>& names, const ElementID& frameID,
                            const std::shared_ptr<const OKAVision::GrayImagePyramid>& pyramid) {
  OKA_PROFILE_BLOCK("RIRERI::SLAM::MapPointTracker::track");
  // Judged once for all maps. An unusable pyramid fails every listed map that has a state.
  const bool usable = mInitialized && pyramid != nullptr &&
                      usablePyramid(*pyramid, kRequiredLevels, mDownSamplingFactor);
  for (const std::string& name : names) {
    OKA_PROFILE_BLOCK("PerMap");
    const auto found = mStates.find(name);
    if (found == mStates.end()) continue;
    MapTrackState& state = found->second;
    // The failure path resets success, frame and correspondences, but leaves the result's last
    // pose and the statistics as they were.
    if (!usable || state.mMap == nullptr) {
      TrackResult& result = mResults[name];
      result.mName = name;
      result.mFrameID = frameID;
      result.mSuccess = false;
      result.mCorrespondences.clear();
      mInlierIDs.clear();
      continue;
    }
    // Continuing only when the last success was exactly the previous frame id. Example: last
    // tracked 41, frame 42 continues; frame 43 is a gap.
    const bool continuing = state.mLastTrackedFrame.mKey == ElementID::kFrameKey &&
                            state.mLastTrackedFrame.mID != ElementID::kInvalidID &&
                            state.mLastTrackedFrame.mID == frameID.mID - 1;
    // After a gap the newer of the last tracked pose and the given one is nearer the camera: a
    // relocalisation often belongs to an older frame than the map's own last track.
    const bool lastTrackedIsNewer = state.mLastTrackedFrame.isValid() &&
                                    (!state.mGivenPoseFrame.isValid() ||
                                     state.mLastTrackedFrame.mID > state.mGivenPoseFrame.mID);
    // The strict > sends ties to the given pose. With neither frame valid, the given pose,
    // possibly a default one, is used. Example: last tracked 40 and given 38 start from the last
    // tracked pose.
    const bool fromGivenPose = !continuing && !lastTrackedIsNewer;
    // A map followed from frame to frame starts where its constant motion leads.
    const std::optional<OKAVision::SE3d> predicted =
        continuing ? state.mMotion.predictedPose(frameID) : std::nullopt;
    // A continuing map whose history gives no prediction starts from its last tracked pose.
    const OKAVision::SE3d startPose = fromGivenPose ? state.mGivenPose
                                      : predicted   ? *predicted
                                                    : state.mLastTrackedPose;
    // Every start from an untrusted given pose restarts the strict count at kStrictTracks, even if
    // an earlier count is still running.
    if (fromGivenPose && !state.mGivenPoseTrusted) state.mStrictTracksLeft = kStrictTracks;
    const TrackData trackData =
        mMapsGrowing
            ? MapHelper::extractTrackDataFromMap(mGuardedMaps->lock(), *state.mMap, startPose,
                                                 kNeighborAngleDegrees, kNeighborDistance,
                                                 kMaxTrackPoints)
            : selectVisibleTrackData(mGuardedMaps->lock(), *state.mMap, startPose,
                                     mLevelCameras[0], kMaxTrackPoints);
    // Strict wins over growing; a non-growing map that is not strict is judged as continuous.
    const TrackAcceptance acceptance = state.mStrictTracksLeft > 0 ? TrackAcceptance::kStrict
                                       : mMapsGrowing ? TrackAcceptance::kGrowing
                                                      : TrackAcceptance::kContinuous;
    // Strict tracks keep the plain bound: they guard against wrong relocalisations.
    const double motion = predicted && acceptance != TrackAcceptance::kStrict
                              ? predictedImageMotion(trackData, state.mLastTrackedPose, *predicted)
                              : 0.0;
    // Example: a predicted motion of 30 pixels gives 30 / 6 = 5 pixels, which widens the bound. 12
    // pixels gives 2, and the bound stays at 3.
    setInlierBound(std::max(kMaxReprojectionError, motion / kMotionPerInlierBound));
    trackSingleMapImpl(name, trackData, startPose, *pyramid, acceptance);
    // Restored so that direct calls to trackSingleMapImpl use the plain bound.
    setInlierBound(kMaxReprojectionError);
    TrackResult& result = mResults[name];
    result.mFrameID = frameID;
    if (result.mSuccess) rejectImplausibleJump(state, result);
    // The pose, frame and motion history advance only on success. A rejected jump is kept as a
    // candidate in rejectImplausibleJump instead.
    if (result.mSuccess) {
      if (state.mStrictTracksLeft > 0) --state.mStrictTracksLeft;
      state.mMotion.recordTracked(frameID, result.mPose);
      state.mLastTrackedFrame = frameID;
      state.mLastTrackedPose = result.mPose;
    }
  }
}

double MapPointTracker::predictedImageMotion(const TrackData& trackData,
                                            const OKAVision::SE3d& from,
                                            const OKAVision::SE3d& to) const {
  constexpr std::size_t kSampledPoints = 64;
  const OKAVision::CameraD& camera = mLevelCameras[0];
  // Example: 500 points give stride 7 and about 72 samples. Fewer than 128 points give stride 1,
  // so every point is sampled.
  const std::size_t stride = std::max<std::size_t>(1, trackData.size() / kSampledPoints);
  std::vector<double> motions;
  std::size_t index = 0;
  for (const auto& [id, point] : trackData) {
    if (index++ % stride != 0) continue;
    Eigen::Vector2d a;
    Eigen::Vector2d b;
    const Eigen::Vector3d inFrom = from.transform(point.mMapPoint.mPos);
    const Eigen::Vector3d inTo = to.transform(point.mMapPoint.mPos);
    // Points behind either camera or without a projection add no motion sample.
    if (!(inFrom.z() > 0.0) || !(inTo.z() > 0.0) || !camera.project(inFrom, a) ||
        !camera.project(inTo, b)) {
      continue;
    }
    motions.push_back((b - a).norm());
  }
  if (motions.empty()) return 0.0;
  // For an even count nth_element picks the upper middle value, e.g. index 2 of 4 motions.
  const auto middle = motions.begin() + static_cast<std::ptrdiff_t>(motions.size() / 2);
  std::nth_element(motions.begin(), middle, motions.end());
  return *middle;
}

void MapPointTracker::collectCorrespondences(std::size_t level,
                                             const OKAVision::GrayImage& image,
                                             const OKAVision::SE3d& estimate,
                                             TrackingStatistics::Counters& counters,
                                             std::vector<MapPointCorrespondence>& correspondences) {
  const OKAVision::CameraD& camera = mLevelCameras[level];
  const double w = image.width();
  const double h = image.height();
  correspondences.clear();
  for (const TrackPoint* point : mOrder) {
    const Eigen::Vector3d inCamera = estimate.transform(point->mMapPoint.mPos);
    Eigen::Vector2d predicted;
    if (!(inCamera.z() > 0.0) || !camera.project(inCamera, predicted)) {
      ++counters[kCounterBehind];
      continue;
    }
    // Adding 0.5 and truncating rounds positive coordinates to the nearest pixel: 11.6 becomes 12
    // and passes a margin of 12.
    const double xr = predicted.x() + 0.5;
    const double yr = predicted.y() + 0.5;
    // Truncation towards zero as integers would do; compared as doubles so that far-away
    // projections never overflow a cast.
    const double xi = std::trunc(xr);
    const double yi = std::trunc(yr);
    // The negated test also rejects NaN projections.
    if (!(xi >= kBorderMargin && xi < w - kBorderMargin && yi >= kBorderMargin &&
          yi < h - kBorderMargin)) {
      ++counters[kCounterOutside];
      continue;
    }
    const Correspondence found = findCorrespondence(*point, level, image, predicted, estimate);
    // Scores must exceed kMinScore strictly. Codes -2, -3 and -4 fall into the not-set-up counter,
    // and scores from 0 to 0.75 count as weak.
    if (found.score > kMinScore) {
      MapPointCorrespondence correspondence;
      correspondence.mMapPoint = point->mMapPoint;
      correspondence.mFoundPos = Eigen::Vector2d(found.x, found.y);
      correspondence.mScore = found.score;
      correspondences.push_back(correspondence);
    } else if (found.score == kScoreSearchFailed) {
      ++counters[kCounterSearchFailed];
    } else if (found.score < 0.0) {
      ++counters[kCounterNotSetUp];
    } else {
      ++counters[kCounterWeakScore];
    }
    // Tested after the push, so a level can keep one correspondence more than its cap, e.g. 51 on
    // level 3.
    if (correspondences.size() > kMaxCorrespondences[level]) break;
  }
}

void MapPointTracker::trackSingleMapImpl(const std::string& name, const TrackData& trackData,
                                         const OKAVision::SE3d& startPose,
                                         const OKAVision::GrayImagePyramid& pyramid,
                                         TrackAcceptance acceptance) {
  OKA_PROFILE_BLOCK("RIRERI::SLAM::MapPointTracker::trackSingleMapImpl");
  TrackResult& result = mResults[name];
  result.mName = name;
  TrackingStatistics& statistics = mStatistics[name];
  statistics.mName = name;
  // Statistics are reset per track, so they describe only this map's latest pass.
  statistics.reset();

  OKAVision::SE3d estimate = startPose;
  // mOrder points into trackData and is valid only during this call.
  mOrder.clear();
  mOrder.reserve(trackData.size());
  for (const auto& entry : trackData) mOrder.push_back(&entry.second);

  std::vector<MapPointCorrespondence> correspondences;
  // Each level starts from the estimate refined by the coarser levels. correspondences is rebuilt
  // on every level and ends holding level 0's.
  for (std::size_t level = kRequiredLevels; level-- > 0;) {
    collectCorrespondences(level, pyramid.getImage(level), estimate, statistics.mCounters[level],
                           correspondences);
    // A level with too few correspondences leaves the estimate unchanged and is marked failed.
    if (correspondences.size() >= kMinCorrespondences[level]) {
      const PoseUpdate update = updatePose(level, correspondences, estimate);
      statistics.mLevelSucceeded[level] = update.success;
      if (update.success) {
        // Overwritten by each successful level. When level 0 fails, these values are stale, but
        // the && below then skips acceptsTrack.
        result.mInlierErrorSum = update.errorSum;
        result.mInlierCount = update.inlierCount;
      }
    } else {
      statistics.mLevelSucceeded[level] = false;
    }
  }
  // The final estimate is stored even when the track fails.
  result.mPose = estimate;
  result.mSuccess = statistics.mLevelSucceeded[0] &&
                    acceptsTrack(result, correspondences, pyramid, acceptance);
  // Moved only after acceptsTrack has read the correspondences.
  result.mCorrespondences = std::move(correspondences);
  mInlierIDs.clear();
  if (result.mSuccess) {
    for (const MapPointCorrespondence& correspondence : result.mCorrespondences) {
      if (correspondence.mInlier) mInlierIDs.push_back(correspondence.mMapPoint.mID);
    }
  }
}

bool MapPointTracker::acceptsTrack(const TrackResult& result,
                                   const std::vector<MapPointCorrespondence>& correspondences,
                                   const OKAVision::GrayImagePyramid& pyramid,
                                   TrackAcceptance acceptance) const {
  // Example: 200 correspondences need at least 0.6 * 200 = 120 inliers.
  if (static_cast<double>(result.mInlierCount) <
      kMinInlierFraction * static_cast<double>(correspondences.size())) {
    return false;
  }
  std::size_t fixedInliers = 0;
  for (const MapPointCorrespondence& correspondence : correspondences) {
    fixedInliers += correspondence.mInlier && correspondence.mMapPoint.mFixed ? 1 : 0;
  }
  // Needs strictly more than half: 50 fixed of 100 inliers is not mostly fixed.
  const bool mostlyFixed = 2 * fixedInliers > result.mInlierCount;
  const double noise = mostlyFixed ? kFixedPointNoisePixels : kNoisePixels;
  const OKAVision::CameraD& camera = mLevelCameras[0];
  const std::optional<PoseConditioning> conditioning = measurePoseConditioning(
      correspondences, result.mPose, camera.mFocalLength.x(), camera.mFocalLength.y());
  // Strict tracks halve both bounds. With one pixel of noise, a centre fraction of 0.015 passes
  // the plain 0.02 but fails the strict 0.01.
  const double share = acceptance == TrackAcceptance::kStrict ? kStrictConditioningShare : 1.0;
  if (!conditioning || noise * conditioning->centreDepthFraction > share * kMaxCentreDeviation ||
      noise * conditioning->rotationDegrees > share * kMaxRotationDeviationDegrees) {
    return false;
  }
  if (acceptance == TrackAcceptance::kContinuous) return true;
  // A fit mostly to the image target's fixed points holds no mapping error that a bunched fit
  // could hide: its conditioning judges it alone.
  if (mostlyFixed) return true;
  const OKAVision::GrayImage& image = pyramid.getImage(0);
  const double smallerSide = std::min(image.width(), image.height());
  // Example: a 640 x 480 frame needs an inlier RMS spread of at least 0.2 * 480 = 96 pixels.
  return inlierSpread(correspondences) >= kMinInlierSpread * smallerSide;
}

void MapPointTracker::rejectImplausibleJump(MapTrackState& state, TrackResult& result) {
  const std::optional<double> depth = medianInlierDepth(result.mCorrespondences, result.mPose);
  // Without a median inlier depth the success stands unchecked.
  if (!depth.has_value()) return;
  if (state.mMotion.isPlausible(result.mFrameID, result.mPose, *depth)) return;
  result.mSuccess = false;
  mInlierIDs.clear();
  // The next frame starts from this pose; it is reported there if that frame confirms it.
  state.mMotion.recordCandidate(result.mFrameID, result.mPose);
  // The last tracked frame was not advanced, so the next frame is not continuing. Since the given
  // frame is then newer, it starts from this pose.
  state.mGivenPose = result.mPose;
  state.mGivenPoseFrame = result.mFrameID;
  // Judged by the motion check, not as a new relocalisation.
  state.mGivenPoseTrusted = true;
}

MapPointTracker::Correspondence MapPointTracker::findCorrespondence(
    const TrackPoint& point, std::size_t level, const OKAVision::GrayImage& levelImage,
    const Eigen::Vector2d& predicted, const OKAVision::SE3d& currentPose) {
  OKA_PROFILE_BLOCK("RIRERI::SLAM::MapPointTracker::findCorrespondence");
  Correspondence result;
  // A point without a reference patch cannot be searched at any level.
  if (!point.mHasReference || point.mReferencePyramid == nullptr) {
    result.score = kScoreNoReferenceLevel;
    return result;
  }
  const OKAVision::CameraD& camera = mLevelCameras[level];
  const AffineWarpResult warp =
      computePatchWarp(point.mMapPoint.mPos, point.mReferencePose.inverse().mTranslation,
                       point.mReferencePose, currentPose, camera);
  // A negative area ratio is treated like an invalid warp.
  if (!warp.valid || warp.areaRatio < 0.0) {
    result.score = kScoreBadWarp;
    return result;
  }
  const std::vector<double>& squared = mScales->mSquaredScales;
  const std::size_t g = closestLevel(*mScales, warp.areaRatio);
  // Coarser search levels cut from correspondingly coarser reference levels. Example: g = 1 on
  // level 2 uses reference level 3.
  const std::size_t referenceLevel = g + level;
  const OKAVision::GrayImagePyramid& reference = *point.mReferencePyramid;
  // The reference pyramid must hold that level and share the frame's factor, otherwise its scales
  // would not line up.
  if (referenceLevel >= squared.size() || referenceLevel >= reference.getNumBuiltLevels() ||
      std::abs(reference.getDownSamplingFactor() - mDownSamplingFactor) > 1e-12) {
    result.score = kScoreNoReferenceLevel;
    return result;
  }
  const Eigen::Matrix2d M = warp.searchedToReference * mScales->mScales[g];
  // The reference position is scaled into reference-level pixels: (100, 60) at scale 0.25 becomes
  // (25, 15).
  const Eigen::Vector2d centre = point.mReferencePos * mScales->mScales[referenceLevel];
  if (!Patch8x8Matcher::extractPatch(mPatch, reference.getImage(referenceLevel),
                                     PatchWarp::from(M, centre))) {
    result.score = kScoreNoPatch;
    return result;
  }
  // Searches around the prediction in level pixels, within the radius set in initialize.
  // kMinWindowVariance is handed to the matcher.
  const MatchResult match = mPatchMatchers[level].run(mPatch, levelImage, predicted.x(),
                                                      predicted.y(), kMinWindowVariance);
  if (!match.found()) {
    result.score = kScoreSearchFailed;
    return result;
  }
  result.x = match.x;
  result.y = match.y;
  result.score = match.score;
  return result;
}

MapPointTracker::PoseUpdate MapPointTracker::updatePose(
    std::size_t level, std::vector<MapPointCorrespondence>& correspondences,
    OKAVision::SE3d& currentPose) {
  OKA_PROFILE_BLOCK("RIRERI::SLAM::MapPointTracker::updatePose");
  const OKAVision::CameraD& camera = mLevelCameras[level];
  mPoints.clear();
  mObservations.clear();
  for (MapPointCorrespondence& correspondence : correspondences) {
    // Pixels become normalised, distorted coordinates and are then undistorted, so the optimiser
    // and the inlier test work in normalised image coordinates.
    const Eigen::Vector2d distorted(
        (correspondence.mFoundPos.x() - camera.mPrincipalPoint.x()) / camera.mFocalLength.x(),
        (correspondence.mFoundPos.y() - camera.mPrincipalPoint.y()) / camera.mFocalLength.y());
    correspondence.mNormalizedObservation =
        camera.mDistortion.undistort(distorted, nullptr, OKAVision::CameraD::kUndistortIterations,
                                     OKAVision::CameraD::kUndistortTolerance);
    mPoints.push_back(correspondence.mMapPoint.mPos);
    mObservations.push_back(correspondence.mNormalizedObservation);
  }
  OKAVision::PoseOptimizer& optimizer = mPoseOptimizers[level];
  // Starts from currentPose. The result is read back with pose() and adopted only after the checks
  // below.
  optimizer.optimize(mPoints, mObservations, currentPose);
  const OKAVision::SE3d optimized = optimizer.pose();
  PoseUpdate update;
  // A non-finite pose fails the level and leaves currentPose unchanged.
  if (!optimized.mTranslation.allFinite() || !optimized.mRotation.coeffs().allFinite()) {
    return update;
  }
  // Example: on level 2 (scale 0.25) a bound of 20 level-0 pixels gives 5 pixels, while 8 gives 2
  // and is raised to 3. With fx = 250 that is 3 / 250 = 0.012 in normalised units.
  const double levelBound =
      std::max(kMaxReprojectionError, mInlierBoundPixels * mScales->mScales[level]);
  const double maxError = levelBound / camera.mFocalLength.x();
  const double maxSquaredError = maxError * maxError;
  for (MapPointCorrespondence& correspondence : correspondences) {
    const Eigen::Vector3d p = optimized.transform(correspondence.mMapPoint.mPos);
    correspondence.mInlier = false;
    if (!(p.z() > 0.0)) {
      // Points behind the optimised camera get the largest error and stay outliers.
      correspondence.mSquaredError = std::numeric_limits<double>::max();
      continue;
    }
    const Eigen::Vector2d projection(p.x() / p.z(), p.y() / p.z());
    const double e2 = (projection - correspondence.mNormalizedObservation).squaredNorm();
    correspondence.mSquaredError = e2;
    if (e2 < maxSquaredError) {
      correspondence.mInlier = true;
      ++update.inlierCount;
      update.errorSum += e2;
    }
  }
  // Strictly more than the level minimum, e.g. at least 31 inliers on level 0.
  update.success = update.inlierCount > kMinCorrespondences[level];
  if (update.success) currentPose = optimized;
  return update;
}

}  // namespace SLAM
}  // namespace RIRERI
