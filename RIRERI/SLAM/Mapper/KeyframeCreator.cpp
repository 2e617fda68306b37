/*
 * Grows a map by keyframes: createAndAddFromKnownPoints seeds a new map, and createFromFrame turns
 * a tracked frame into a keyframe. createFromFrame adds the keyframe with its corners under the
 * lock, then calls addObservation, then addNewMapPointsFast. addObservation reads the map under
 * the lock, searches without it, and writes the found observations under it again. It then
 * rebuilds the occupancy mask and ties it to that keyframe and map. addNewMapPointsFast uses free
 * corners only when the mask belongs to its keyframe, so it must follow addObservation for the
 * same keyframe. The helpers in the anonymous namespace do the rounding, the validity checks, the
 * reprojection test and the final insertion.
 */
#include "RIRERI/SLAM/Mapper/KeyframeCreator.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "OKAVision/Common/Profiler.h"
#include "RIRERI/SLAM/Common/MapHelper.h"
#include "RIRERI/SLAM/Mapper/Triangulation.h"

namespace RIRERI {
namespace SLAM {

namespace {

// floor(value), or nothing when it is not finite or leaves the int32 range.
std::optional<OKAVision::int32> FloorToInt(double value) {
  // Comparisons with NaN are false, so NaN and infinities fail the negated test below. For
  // example, 2147483647.7 floors to 2147483647 and passes, while -2147483648.5 floors to
  // -2147483649 and fails.
  const double floored = std::floor(value);
  if (!(floored >= -2147483648.0 && floored <= 2147483647.0)) return std::nullopt;
  return static_cast<OKAVision::int32>(floored);
}

// Level 0 is needed for corners and descriptors, and level 1 for the occupancy mask, so both must
// be built and non-empty.
bool UsablePyramid(const std::shared_ptr<OKAVision::GrayImagePyramid>& pyramid) {
  return pyramid && pyramid->getNumBuiltLevels() >= 2 && !pyramid->getImage(0).empty() &&
         !pyramid->getImage(1).empty();
}

// A pose a keyframe can take: finite, with a non-zero quaternion.
bool UsablePose(const OKAVision::SE3d& pose) {
  // The quaternion need not have unit length; only a zero quaternion is rejected.
  return pose.mRotation.coeffs().allFinite() && pose.mTranslation.allFinite() &&
         pose.mRotation.squaredNorm() > 0.0;
}

// A new point found by addNewMapPointsFast, waiting to be added under the lock.
struct NewPoint {
  // Where a neighbouring keyframe sees the point.
  struct Sighting {
    // The partner keyframe that found the point.
    ElementID mKeyframeID;
    // Level-0 pixel position of the match in that partner.
    Eigen::Vector2d mFoundPos;
    // The normalised form of mFoundPos, as used for triangulation.
    Eigen::Vector2d mFoundObservation;
    // Computed in the partner's level-0 image; a sighting whose descriptor could not be computed
    // is never stored.
    OKAVision::BinaryDescriptor mFoundDescriptor;
  };
  // Triangulated world position.
  Eigen::Vector3d mPosition;
  // Level-0 pixel of the corner in the new keyframe, which becomes the point's reference.
  Eigen::Vector2d mReferencePos;
  Eigen::Vector2d mReferenceObservation;
  // The corner's own descriptors, moved into the reference observation.
  std::vector<OKAVision::BinaryDescriptor> mReferenceDescriptors;
  std::vector<Sighting> mSightings;
};

// An observation waiting to be added under the lock.
struct NewObservation {
  // The point to observe; it may already be gone from the map when the writes happen.
  ElementID mMapPointID;
  // Level-0 pixel position in the keyframe.
  Eigen::Vector2d mPosInImage;
  // Normalised camera position.
  Eigen::Vector2d mPosInCam;
  OKAVision::BinaryDescriptor mDescriptor;
};

// Plain division by z with no distortion, so the result is compared with normalised observations.
// Callers check z > 0 first.
Eigen::Vector2d PinholeProjection(const OKAVision::SE3d& pose, const Eigen::Vector3d& point) {
  const Eigen::Vector3d c = pose.transform(point);
  return Eigen::Vector2d(c.x() / c.z(), c.y() / c.z());
}

// True when `point` lies in front of every view and the mean reprojection error over the views
// is at most kMaxReprojectionErrorPixels (with a second partner, the error of each view too).
bool ViewsAgree(const std::vector<OKAVision::SE3d>& poses,
                const std::vector<Eigen::Vector2d>& observations, const Eigen::Vector3d& point,
                double fx) {
  // Errors are normalised distances scaled by fx into pixels.
  constexpr double kMaxError = KeyframeCreator::kMaxReprojectionErrorPixels;
  bool agrees = true;
  double errorSum = 0.0;
  // With two views (one partner) only the mean counts. Errors of 1.5 and 2.4 give a mean of 1.95
  // and pass. With three views the 2.4 alone rejects the point.
  for (std::size_t v = 0; v < poses.size() && agrees; ++v) {
    const Eigen::Vector3d inView = poses[v].transform(point);
    // Written as !(z > 0) so that a NaN depth is also rejected.
    if (!(inView.z() > 0.0)) {
      agrees = false;
      break;
    }
    const double error = (PinholeProjection(poses[v], point) - observations[v]).norm() * fx;
    errorSum += error;
    // !(error <= kMaxError) also rejects a NaN error.
    if (poses.size() > 2 && !(error <= kMaxError)) agrees = false;
  }
  return agrees && errorSum / static_cast<double>(poses.size()) <= kMaxError;
}

// Free corners of `keyframe` (keypoints the occupancy mask leaves free), at most
// kMaxCornerCandidates taken evenly from the whole free list. The detector's list is ordered by
// region, so its first free corners alone would all lie in one part of the image.
std::vector<CornerCandidate> SelectFreeCorners(const Keyframe& keyframe,
                                               const OKAVision::GrayImage& occupancyMask) {
  // Level-0 keypoint positions are scaled by the pyramid's down-sampling factor into the level-1
  // mask's coordinates.
  const double factor = keyframe.mImagePyramid->getDownSamplingFactor();
  std::vector<const Keypoint*> freeCorners;
  for (const Keypoint& keypoint : keyframe.mKeypoints) {
    const auto i = FloorToInt(keypoint.mPos.x() * factor + 0.5);
    const auto j = FloorToInt(keypoint.mPos.y() * factor + 0.5);
    // A value of 255 marks a pixel next to an observation added by addObservation. Positions that
    // cannot be rounded or that fall outside the mask are skipped.
    if (!i || !j || !occupancyMask.isInside(*i, *j) || occupancyMask.at(*i, *j)[0] == 255) continue;
    freeCorners.push_back(&keypoint);
  }
  const std::size_t count =
      std::min(freeCorners.size(), static_cast<std::size_t>(KeyframeCreator::kMaxCornerCandidates));
  std::vector<CornerCandidate> candidates;
  candidates.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    // Evenly spaced indices: with 1000 free corners and count 400 this picks 0, 2, 5, 7, and so
    // on. When there are no free corners count is 0 and the loop never divides.
    const Keypoint& keypoint = *freeCorners[k * freeCorners.size() / count];
    // Tries and matches start at zero and are counted by matchFreeCorners.
    candidates.push_back({keypoint.mPos, 0, 0, keypoint.mDescriptors});
  }
  return candidates;
}

// Adds the triangulated points to `map` with their two observations, `keyframeID` as reference.
// The caller holds the map lock. Returns the new points' ids.
std::vector<ElementID> AddNewPoints(Map& map, const ElementID& keyframeID,
                                    std::vector<NewPoint>& newPoints) {
  std::vector<ElementID> added;
  for (NewPoint& newPoint : newPoints) {
    // Passed false, unlike the true that marks the known points in createAndAddFromKnownPoints.
    const ElementID pointID = map.addMapPoint(newPoint.mPosition, false);
    const ElementID referenceID = map.addMapPointObservation(
        keyframeID, pointID, newPoint.mReferencePos, newPoint.mReferenceObservation);
    MapPoint& point = map.mMapPoints.at(pointID);
    point.mReferenceKeyframeID = keyframeID;
    point.mReferenceObservationID = referenceID;
    // The descriptors are moved out, so `newPoints` is left without reference descriptors
    // afterwards; that is why it is taken by non-const reference.
    map.mMapPointObservations.at(referenceID).mDescriptors = std::move(newPoint.mReferenceDescriptors);
    for (const NewPoint::Sighting& sighting : newPoint.mSightings) {
      const ElementID foundID = map.addMapPointObservation(
          sighting.mKeyframeID, pointID, sighting.mFoundPos, sighting.mFoundObservation);
      // Each sighting contributes the one descriptor computed in its partner's image.
      map.mMapPointObservations.at(foundID).mDescriptors.push_back(sighting.mFoundDescriptor);
    }
    added.push_back(pointID);
  }
  return added;
}

}  // namespace

// camera.get() is read before the parameter is moved into mCamera; this works because mMatcher is
// declared, and so initialised, before mCamera.
KeyframeCreator::KeyframeCreator(std::shared_ptr<const OKAVision::CameraD> camera,
                                 GuardedMaps* maps)
    : mMatcher(std::make_unique<MapPointMatcher>(camera.get())),
      mCamera(std::move(camera)),
      mGuardedMaps(maps) {}

KeyframeCreator::~KeyframeCreator() = default;

Eigen::Vector2d KeyframeCreator::normalize(const Eigen::Vector2d& pixel) const {
  return mCamera->unproject(pixel);
}

void KeyframeCreator::addKeypoints(Keyframe& keyframe,
                                   const std::vector<OKAVision::FeaturePoint>& corners) {
  // Appends the corners after any keypoints already present, with one reservation up front.
  keyframe.mKeypoints.reserve(keyframe.mKeypoints.size() + corners.size());
  for (const OKAVision::FeaturePoint& corner : corners) {
    Keypoint keypoint;
    keypoint.mPos = Eigen::Vector2d(corner.mCornerX, corner.mCornerY);
    keypoint.mCornerValue = static_cast<double>(corner.mScore);
    // False marks a plain corner; keypoints of known points are added with true instead.
    keypoint.mIsObservation = false;
    keypoint.mDescriptors = corner.mDescriptors;
    keyframe.mKeypoints.push_back(std::move(keypoint));
  }
}

bool KeyframeCreator::describe(const OKAVision::GrayImage& image, const Eigen::Vector2d& position,
                               OKAVision::BinaryDescriptor& descriptor) const {
  // Rounds to the nearest pixel the same way as the mask and projection checks do.
  const auto x = FloorToInt(position.x() + 0.5);
  const auto y = FloorToInt(position.y() + 0.5);
  if (!x || !y) return false;
  return mExtractor.compute(image, *x, *y, descriptor);
}

std::vector<OKAVision::FeaturePoint> KeyframeCreator::detectCorners(
    const OKAVision::GrayImagePyramid& pyramid) {
  OKA_PROFILE_BLOCK("RIRERI::SLAM::KeyframeCreator::detectCorners");
  // Checked before the detector is first set up, so an empty first pyramid does not fix the
  // detector's image size.
  if (pyramid.getNumBuiltLevels() == 0 || pyramid.getImage(0).empty()) return {};
  const OKAVision::GrayImage& image = pyramid.getImage(0);
  // Only the first image reaches initialize, so its width and height stay fixed for the detector's
  // lifetime.
  if (!mCornerDetector) {
    mCornerDetector = std::make_unique<OKAVision::FastCornerDetector>();
    OKAVision::FastCornerDetector::Settings& settings = mCornerDetector->settings();
    settings.mGridColumns = kGridColumns;
    settings.mGridRows = kGridRows;
    settings.mMaximumFeatures = static_cast<OKAVision::uint64>(kCornerBudget);
    settings.mSuppressionRadius = static_cast<OKAVision::int8>(kMinCornerDistance);
    mCornerDetector->initialize(image.width(), image.height());
  }
  if (!mCornerDetector->detect(image, 2, pyramid.getDownSamplingFactor(), false)) return {};
  return mCornerDetector->featurePoints();
}

ElementID KeyframeCreator::createAndAddFromKnownPoints(Map& map, const FrameData& frame,
                                                       const OKAVision::SE3d& poseWorldToCamera,
                                                       const std::vector<KnownPoint>& knownPoints) {
  OKA_PROFILE_BLOCK("RIRERI::SLAM::KeyframeCreator::createAndAddFromKnownPoints");
  // All checks come before any change, so a rejected call leaves the map as it was.
  if (!mCamera || !UsablePyramid(frame.mImagePyramid) || !UsablePose(poseWorldToCamera)) {
    return ElementID::Invalid();
  }
  // Corners are detected before the keyframe exists so they can be attached right after it is
  // added.
  const std::vector<OKAVision::FeaturePoint> corners = detectCorners(*frame.mImagePyramid);
  const ElementID keyframeID = map.addKeyframe(poseWorldToCamera, frame.mImagePyramid);
  Keyframe& keyframe = map.mKeyframes.at(keyframeID);
  addKeypoints(keyframe, corners);

  const OKAVision::GrayImage& image = frame.mImagePyramid->getImage(0);
  for (const KnownPoint& known : knownPoints) {
    const Eigen::Vector3d inCamera = poseWorldToCamera.transform(known.mPosition);
    // Points behind the camera or with a NaN depth are dropped before projecting.
    if (!(inCamera.z() > 0.0)) continue;
    Eigen::Vector2d pixel;
    if (!mCamera->project(inCamera, pixel)) continue;
    // Rounded to the nearest pixel with floor, so positions left of (or above) -0.5 are out.
    const auto x = FloorToInt(pixel.x() + 0.5);
    const auto y = FloorToInt(pixel.y() + 0.5);
    if (!x || !y || !image.isInside(*x, *y)) continue;
    const ElementID pointID = map.addMapPoint(known.mPosition, true);
    const ElementID observationID =
        map.addMapPointObservation(keyframeID, pointID, pixel, normalize(pixel));
    MapPoint& point = map.mMapPoints.at(pointID);
    point.mReferenceKeyframeID = keyframeID;
    point.mReferenceObservationID = observationID;
    // The observation and the new keypoint both carry copies of the known point's descriptors.
    map.mMapPointObservations.at(observationID).mDescriptors = known.mDescriptors;
    Keypoint keypoint;
    keypoint.mPos = pixel;
    // A fixed corner value of 1.0 together with mIsObservation = true distinguishes these
    // keypoints from detected corners.
    keypoint.mCornerValue = 1.0;
    keypoint.mIsObservation = true;
    keypoint.mDescriptors = known.mDescriptors;
    keyframe.mKeypoints.push_back(std::move(keypoint));
  }
  return keyframeID;
}

bool KeyframeCreator::createFromFrame(Map& map, const FrameData& frame, const TrackResult& result) {
  OKA_PROFILE_BLOCK("RIRERI::SLAM::KeyframeCreator::createFromFrame");
  // Checked before the busy flag is set, so a rejected call never shows as busy.
  if (!mCamera || mGuardedMaps == nullptr || !UsablePyramid(frame.mImagePyramid) ||
      !UsablePose(result.mPose)) {
    return false;
  }
  // The destructor clears the flag on every exit from the call, including exceptions.
  struct BusyScope {
    std::atomic<bool>& flag;
    explicit BusyScope(std::atomic<bool>& f) : flag(f) { flag.store(true); }
    ~BusyScope() { flag.store(false); }
  } busy(mBusy);
  // Detection runs without the lock; only the insertion below holds it.
  const std::vector<OKAVision::FeaturePoint> corners = detectCorners(*frame.mImagePyramid);
  ElementID keyframeID;
  {
    // The keyframe appears with its keypoints in one hold of the lock.
    const GuardedMaps::View lock = mGuardedMaps->lock();
    keyframeID = map.addKeyframe(result.mPose, frame.mImagePyramid);
    addKeypoints(map.mKeyframes.at(keyframeID), corners);
  }
  // This order is required: addObservation builds the occupancy mask for this keyframe, and
  // addNewMapPointsFast finds no free corners without it. True is returned even when neither step
  // adds anything.
  addObservation(map, keyframeID, result);
  addNewMapPointsFast(map, keyframeID);
  return true;
}

void KeyframeCreator::resetOccupancyMask(const Map& map, const Keyframe& keyframe) {
  mMaskMap = &map;
  mMaskKeyframeID = keyframe.mID;
  const OKAVision::GrayImage& level1 = keyframe.mImagePyramid->getImage(1);
  // The mask is reallocated only when the level-1 size changes; otherwise the existing buffer is
  // zeroed in place.
  if (mOccupancyMask.empty() || mOccupancyMask.width() != level1.width() ||
      mOccupancyMask.height() != level1.height()) {
    mOccupancyMask = OKAVision::GrayImage(level1.width(), level1.height(), OKAVision::PixelGray8{{0}});
    return;
  }
  mOccupancyMask.fill(OKAVision::PixelGray8{{0}});
}

std::vector<ElementID> KeyframeCreator::addObservation(Map& map, const ElementID& keyframeID,
                                                       const TrackResult& result) {
  OKA_PROFILE_BLOCK("RIRERI::SLAM::KeyframeCreator::addObservation");
  std::vector<ElementID> added;
  if (!mCamera) return added;
  const Keyframe* keyframe = nullptr;
  IDSet searchPoints;
  {
    // The lock is taken only when a GuardedMaps was given; it is released at the end of this
    // block.
    auto lock = GuardedMaps::lockIfGiven(mGuardedMaps);
    // Returns before the mask is reset, so the mask still belongs to an earlier keyframe and
    // addNewMapPointsFast then uses no candidates.
    if (map.mMapPoints.empty()) return added;
    const auto found = map.mKeyframes.find(keyframeID);
    if (found == map.mKeyframes.end() || !UsablePyramid(found->second.mImagePyramid)) return added;
    // The pointer is used after the lock is released, relying on this thread being the only one
    // that changes the map.
    keyframe = &found->second;
    std::vector<ElementID> neighbors = MapHelper::findNeighborKeyframes(
        map, keyframe->mPoseWorldToCamera, kNeighborAngleDegrees, kNeighborDistance);
    if (neighbors.size() > kObservationSearchLimit) neighbors.resize(kObservationSearchLimit);
    searchPoints = MapHelper::findNeighborMapPoints(map, neighbors, kObservationSearchLimit);
  }
  for (const MapPointCorrespondence& correspondence : result.mCorrespondences) {
    // Inliers are added from the correspondences below, so they are removed here to keep the patch
    // search from finding them a second time.
    if (correspondence.mInlier) searchPoints.erase(correspondence.mMapPoint.mID);
  }

  // Only this thread changes the map, so the searches read it without the lock.
  std::vector<PatchMatch> matches;
  {
    OKA_PROFILE_BLOCK("FindMatches");
    matches = mMatcher->searchMapPoints(map, searchPoints, *keyframe);
  }

  OKA_PROFILE_BLOCK("AddNewObservation");
  const OKAVision::GrayImage& image = keyframe->mImagePyramid->getImage(0);
  std::vector<NewObservation> observations;
  // Inlier observations are queued before patch matches. If both give the same point, the
  // duplicate check below keeps the inlier.
  for (const MapPointCorrespondence& correspondence : result.mCorrespondences) {
    if (!correspondence.mInlier) continue;
    NewObservation observation{correspondence.mMapPoint.mID, correspondence.mFoundPos,
                               correspondence.mNormalizedObservation, {}};
    // A correspondence too close to the border for a descriptor is dropped rather than stored
    // without one.
    if (!describe(image, observation.mPosInImage, observation.mDescriptor)) continue;
    observations.push_back(observation);
  }
  for (const PatchMatch& match : matches) {
    NewObservation observation{match.mMapPointID, match.mFoundPos, normalize(match.mFoundPos), {}};
    if (!describe(image, observation.mPosInImage, observation.mDescriptor)) continue;
    observations.push_back(observation);
  }

  std::vector<Eigen::Vector2d> addedPositions;
  auto lock = GuardedMaps::lockIfGiven(mGuardedMaps);
  for (const NewObservation& observation : observations) {
    // A correspondence of a point this map does not hold (or already seen by this keyframe)
    // cannot be observed.
    if (map.mMapPoints.count(observation.mMapPointID) == 0) continue;
    const auto observers = map.mMapPointToKeyframeObservations.find(observation.mMapPointID);
    // Keeps one observation per keyframe and point; later entries for a point already observed are
    // skipped.
    if (observers != map.mMapPointToKeyframeObservations.end() &&
        observers->second.count(keyframeID) != 0) {
      continue;
    }
    const ElementID id = map.addMapPointObservation(keyframeID, observation.mMapPointID,
                                                    observation.mPosInImage, observation.mPosInCam);
    map.mMapPointObservations.at(id).mDescriptors.push_back(observation.mDescriptor);
    added.push_back(id);
    addedPositions.push_back(observation.mPosInImage);
  }
  // Released before the mask is rebuilt, since the mask is this creator's own state.
  lock.reset();

  // The mask is reset even when nothing was added, which still ties it to this keyframe.
  resetOccupancyMask(map, *keyframe);
  const double factor = keyframe->mImagePyramid->getDownSamplingFactor();
  for (const Eigen::Vector2d& position : addedPositions) {
    const auto i = FloorToInt(position.x() * factor + 0.5);
    const auto j = FloorToInt(position.y() * factor + 0.5);
    // The 3 x 3 block must fit inside the mask: with width 320, i may range from 1 to 318.
    if (!i || !j || *i < 1 || *j < 1 || *i > mOccupancyMask.width() - 2 ||
        *j > mOccupancyMask.height() - 2) {
      continue;
    }
    for (OKAVision::int32 y = *j - 1; y <= *j + 1; ++y) {
      for (OKAVision::int32 x = *i - 1; x <= *i + 1; ++x) mOccupancyMask.at(x, y) = OKAVision::PixelGray8{{255}};
    }
  }
  return added;
}

double KeyframeCreator::sceneDepth(const Map& map, const Keyframe& keyframe) {
  // Falls back to kAssumedCornerDepth when medianPointDepth has no value.
  return MapHelper::medianPointDepth(map, keyframe).value_or(kAssumedCornerDepth);
}

std::size_t KeyframeCreator::matchFreeCorners(const Map& map, const Keyframe& keyframe,
                                             const ElementID& keyframeID,
                                             const std::vector<ElementID>& neighbors,
                                             double searchDepth,
                                             std::vector<CornerCandidate>& candidates,
                                             std::vector<std::vector<PatchMatch>>& matches) {
  std::size_t partners = 0;
  OKA_PROFILE_BLOCK("NewMapPointMatches");
  for (const ElementID& neighborID : neighbors) {
    // The neighbour search can return the keyframe itself, which is neither searched nor counted
    // as a partner.
    if (neighborID == keyframeID) continue;
    ++partners;
    const Keyframe& neighbor = map.mKeyframes.at(neighborID);
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      CornerCandidate& candidate = candidates[k];
      // Looks for the keyframe's corner at candidate.mPos in `neighbor`, assuming it lies at
      // searchDepth; the match must reach kMinNewPointScore.
      PatchMatch match = mMatcher->searchRawCornerFast(neighbor, keyframe, candidate.mPos,
                                                       searchDepth, kMinNewPointScore);
      ++candidate.mTries;
      // A positive score marks a found match; other results only count as a try.
      if (match.mScore > 0.0) {
        // The candidate's descriptors ride along so the point's reference observation can use them
        // later.
        match.mDescriptors = candidate.mDescriptors;
        matches[k].push_back(std::move(match));
        ++candidate.mMatches;
      }
    }
  }
  return partners;
}

std::vector<ElementID> KeyframeCreator::addNewMapPointsFast(Map& map, const ElementID& keyframeID) {
  OKA_PROFILE_BLOCK("RIRERI::SLAM::KeyframeCreator::addNewMapPointsFast");
  if (!mCamera) return {};
  const Keyframe* keyframe = nullptr;
  std::vector<ElementID> neighbors;
  double searchDepth = kAssumedCornerDepth;
  {
    auto lock = GuardedMaps::lockIfGiven(mGuardedMaps);
    const auto found = map.mKeyframes.find(keyframeID);
    if (found == map.mKeyframes.end() || !UsablePyramid(found->second.mImagePyramid)) return {};
    keyframe = &found->second;
    neighbors = MapHelper::findNeighborKeyframes(map, keyframe->mPoseWorldToCamera,
                                                 kNeighborAngleDegrees, kNeighborDistance);
    // Computed while the lock is held, as sceneDepth requires.
    searchDepth = sceneDepth(map, *keyframe);
  }
  // Tested before truncation. The keyframe itself can be one of the neighbours, so this may leave
  // a single partner.
  if (neighbors.size() < kMinNeighborKeyframes) return {};
  // After truncation at most three neighbours remain, that is, at most three partners, or two when
  // the keyframe itself is among them.
  if (neighbors.size() > kObservationSearchLimit) neighbors.resize(kObservationSearchLimit);

  // Free corners; the occupancy mask is only valid for the keyframe whose observations made it.
  std::vector<CornerCandidate> candidates;
  if (!mOccupancyMask.empty() && mMaskMap == &map && mMaskKeyframeID == keyframeID) {
    candidates = SelectFreeCorners(*keyframe, mOccupancyMask);
  }

  // Each free corner is searched in every neighbour: a match in one neighbour fixes the point
  // only across the epipolar line, and a second neighbour checks it along the line.
  std::vector<std::vector<PatchMatch>> matches(candidates.size());
  const std::size_t partners =
      matchFreeCorners(map, *keyframe, keyframeID, neighbors, searchDepth, candidates, matches);

  std::vector<NewPoint> newPoints;
  {
    OKA_PROFILE_BLOCK("NewMapPointTriangulation");
    const double fx = mCamera->mFocalLength.x();
    for (std::vector<PatchMatch>& found : matches) {
      // A corner must be found in min(partners, 2) partners: with one partner a single match is
      // enough, with two both must match.
      if (found.empty() || found.size() < std::min(partners, kMinNewPointSightings)) continue;
      // Every match of a candidate has the same reference position, so the first one stands for
      // all of them.
      const Eigen::Vector2d a = normalize(found.front().mReferencePos);
      std::vector<OKAVision::SE3d> poses{keyframe->mPoseWorldToCamera};
      std::vector<Eigen::Vector2d> observations{a};
      std::vector<const Keyframe*> seenBy;
      for (const PatchMatch& match : found) {
        const auto other = map.mKeyframes.find(match.mSearchedKeyframeID);
        // A partner keyframe missing from the map ends the loop, and the size check below then
        // drops the candidate.
        if (other == map.mKeyframes.end()) break;
        poses.push_back(other->second.mPoseWorldToCamera);
        observations.push_back(normalize(match.mFoundPos));
        seenBy.push_back(&other->second);
      }
      if (seenBy.size() != found.size()) continue;
      Eigen::Vector3d point;
      // The initial point comes from the new keyframe and its first partner only.
      if (!triangulate(mTriangulationSettings, poses[0], observations[0], poses[1],
                       observations[1], true, point)) {
        continue;
      }
      // Refinement over all views runs only with two or more partners. A point is dropped here
      // only when refinement fails and also leaves it non-finite; otherwise ViewsAgree decides.
      if (poses.size() > 2 &&
          !MapHelper::refinePoint(mTriangulationSettings, poses, observations, point,
                                  mTriangulationSettings.mMaxRefineIterations, 0.0) &&
          !point.allFinite()) {
        continue;
      }
      if (!ViewsAgree(poses, observations, point, fx)) continue;
      NewPoint newPoint{point, found.front().mReferencePos, a, found.front().mDescriptors, {}};
      for (std::size_t v = 0; v < found.size(); ++v) {
        // observations[v + 1] pairs with found[v], because index 0 holds the new keyframe's own
        // view.
        NewPoint::Sighting sighting{found[v].mSearchedKeyframeID, found[v].mFoundPos,
                                    observations[v + 1], {}};
        // A partner whose image gives no descriptor at this position loses only its own sighting,
        // not the point.
        if (!describe(seenBy[v]->mImagePyramid->getImage(0), found[v].mFoundPos,
                      sighting.mFoundDescriptor)) {
          continue;
        }
        newPoint.mSightings.push_back(std::move(sighting));
      }
      // A point needs at least one partner observation besides its reference, so a point with no
      // stored sightings is discarded.
      if (newPoint.mSightings.empty()) continue;
      newPoints.push_back(std::move(newPoint));
    }
  }

  // Held from here until the return, so all new points and their observations appear together
  // under one hold of the lock.
  auto lock = GuardedMaps::lockIfGiven(mGuardedMaps);
  return AddNewPoints(map, keyframeID, newPoints);
}

}  // namespace SLAM
}  // namespace RIRERI
