#include "RIRERI/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"

#include <Eigen/LU>
#include <algorithm>
#include <cmath>
#include <limits>

#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Geometry/CameraRotationFit.h"
#include "OKAVision/Geometry/PoseOptimizer.h"
#include "OKAVision/Geometry/ProjectionError.h"
#include "RIRERI/ObjectTracker/Tracker/SmearedPatch.h"

namespace RIRERI {

using namespace OKAVision;

namespace {

constexpr std::size_t kBehindCamera = 3;
constexpr std::size_t kOutsideImage = 4;
constexpr std::size_t kLowScore = 0;
constexpr std::size_t kPatchOutside = 1;

std::vector<GridKeypoint> GridKeypointsOf(const ImageTargetTrackableData& target) {
  std::vector<GridKeypoint> keypoints;
  keypoints.reserve(target.mTrackingPoints.size());
  for (const auto& entry : target.mTrackingPoints) {
    const TrackingPoint& point = entry.second;
    GridKeypoint keypoint;
    keypoint.id = static_cast<uint64>(point.mID.mID);
    if (!point.mLevelPositions.empty()) keypoint.position = point.mLevelPositions[0];
    keypoint.score = point.mValue;
    keypoints.push_back(keypoint);
  }
  return keypoints;
}

const TrackingPoint* FindPoint(const ImageTargetTrackableData& target, uint64 id) {
  const auto it =
      target.mTrackingPoints.find(ElementID(static_cast<int64>(id), ElementID::kFrameKey));
  return it == target.mTrackingPoints.end() ? nullptr : &it->second;
}

// The level camera: the system camera resized to the level, same lens coefficients.
CameraD MakeLevelCamera(const CameraD& camera, double scale) {
  const int32 width =
      static_cast<int32>(static_cast<float>(scale) * static_cast<float>(camera.width()));
  const int32 height =
      static_cast<int32>(static_cast<float>(scale) * static_cast<float>(camera.height()));
  if (width == camera.width() && height == camera.height()) {
    CameraD copy = camera;
    copy.clearUndistortionTable();
    return copy;
  }
  const double sx = camera.width() > 0 ? static_cast<double>(width) / camera.width() : 0.0;
  const double sy = camera.height() > 0 ? static_cast<double>(height) / camera.height() : 0.0;
  // Pixel centres: level pixel i covers level-0 pixels around (i + 0.5) / s - 0.5.
  CameraD level;
  level.setIntrinsics(width, height, camera.mFocalLength.x() * sx, camera.mFocalLength.y() * sy,
                      (camera.mPrincipalPoint.x() + 0.5) * sx - 0.5,
                      (camera.mPrincipalPoint.y() + 0.5) * sy - 0.5);
  const auto& d = camera.mDistortion;
  level.setDistortion(d.k1, d.k2, d.p1, d.p2, d.k3);
  return level;
}

}  // namespace

ImageTargetTrackerImpl::ImageTargetTrackerImpl(std::shared_ptr<const Camera> camera)
    : mCamera(std::move(camera)) {}

ImageTargetTrackerImpl::~ImageTargetTrackerImpl() = default;

void ImageTargetTrackerImpl::addTarget(std::shared_ptr<const ImageTargetTrackableData> target) {
  OKA_PROFILE_BLOCK("RIRERI::ImageTargetTrackerImpl::addTarget");
  if (!target) return;
  const std::string& name = target->mName;
  if (mRuntimeData.find(name) == mRuntimeData.end()) {
    mRuntimeData.emplace(
        name, Runtime(&target->mName, target.get(), mCamera.get(), GridKeypointsOf(*target)));
    std::vector<PointGeometry>& geometry = mGeometry[target.get()];
    geometry.resize(target->mTrackingPoints.size());
    for (const auto& entry : target->mTrackingPoints) {
      const TrackingPoint& point = entry.second;
      const int64 id = point.mID.mID;
      if (id < 0 || static_cast<std::size_t>(id) >= geometry.size()) continue;
      PointGeometry& item = geometry[static_cast<std::size_t>(id)];
      item.point = &point;
      if (point.mLevelPositions.empty()) continue;
      item.hasSteps = true;
      item.right = TemplatePlanePoint(*target, point.mLevelPositions[0] + Eigen::Vector2d(1.0, 0.0));
      item.down = TemplatePlanePoint(*target, point.mLevelPositions[0] + Eigen::Vector2d(0.0, 1.0));
    }
    mTargets.push_back(target);
  }
  if (mParameters.mMotionPrediction) {
    if (!mPredictor) {
      mPredictor = std::make_unique<ImageMotionPredictor>(mCamera.get());
      // A wrong shift is caught by the full pass's checks here (unlike for look-alike codes).
      mPredictor->settings().shiftSearchRadius = kPredictorShiftSearchRadius;
    }
    mPredictor->addTarget(name);
  }
}

void ImageTargetTrackerImpl::initialize(double downScale) {
  OKA_PROFILE_BLOCK("RIRERI::ImageTargetTrackerImpl::initialize");
  if (!mCamera) return;
  const int32 start = std::min<int32>(mParameters.mStartLevel, kNumLevels - 1);
  for (int32 level = start; level >= 0; --level) {
    const double scale = std::pow(downScale, level);
    Camera& camera = mLevelCameras[static_cast<std::size_t>(level)];
    camera = MakeLevelCamera(*mCamera, scale);
    if (mParameters.mUseLensDistortionLookup) camera.buildUndistortionTable();
    mMatchers[static_cast<std::size_t>(level)].initialize(
        mParameters.mNCCSearchRange[static_cast<std::size_t>(level)]);
  }
  mWideMatcher.initialize(mParameters.mVelocitySearchRange);
}

void ImageTargetTrackerImpl::setTargetPose(const std::string& name, ElementID frameId,
                                           const Pose& pose) {
  const auto it = mRuntimeData.find(name);
  if (it == mRuntimeData.end()) return;
  it->second.mExternalFrame = frameId;
  it->second.mExternalPose = pose;
}

void ImageTargetTrackerImpl::forgetTrack(const std::string& name) {
  const auto it = mRuntimeData.find(name);
  if (it != mRuntimeData.end()) it->second.mStatistics.reset();
}

const ImageTargetTrackerImpl::Runtime* ImageTargetTrackerImpl::runtimeData(
    const std::string& name) const {
  const auto it = mRuntimeData.find(name);
  return it == mRuntimeData.end() ? nullptr : &it->second;
}

void ImageTargetTrackerImpl::track(const Pyramid& pyramid, ElementID frameId,
                                   const std::unordered_set<std::string>& names) {
  OKA_PROFILE_BLOCK("RIRERI::ImageTargetTrackerImpl::track");
  // Read once per call; a target's own lowering never reaches the next target.
  const int32 startLevel = clampedStartLevel();
  for (auto& entry : mRuntimeData) {
    Runtime& data = entry.second;
    if (names.count(entry.first) == 0) {
      data.mStatistics.reset();
      continue;
    }
    applyPendingRecords(data);
    trackTarget(pyramid, frameId, data, startLevel);
  }
}

bool ImageTargetTrackerImpl::trackOne(const Pyramid& pyramid, ElementID frameId,
                                      const std::string& name) {
  OKA_PROFILE_BLOCK("RIRERI::ImageTargetTrackerImpl::trackOne");
  const auto it = mRuntimeData.find(name);
  if (it == mRuntimeData.end()) return false;
  Runtime& data = it->second;
  applyPendingRecords(data);
  trackTarget(pyramid, frameId, data, clampedStartLevel());
  return data.mStatistics.mLevelSucceeded[0];
}

int32 ImageTargetTrackerImpl::clampedStartLevel() const {
  return std::max<int32>(0, std::min<int32>(mParameters.mStartLevel, kNumLevels - 1));
}

void ImageTargetTrackerImpl::applyPendingRecords(Runtime& data) {
  if (mPendingRecords.empty()) return;
  for (auto& record : data.mRecords) {
    const auto it = mPendingRecords.find(record.first);
    record.second = it != mPendingRecords.end() ? it->second : KeypointTrackRecord();
  }
  mPendingRecords.clear();
}

void ImageTargetTrackerImpl::trackTarget(const Pyramid& pyramid, ElementID frameId, Runtime& data,
                                         int32 startLevel) {
  const ImageTargetTrackableData& target = *data.target();
  const bool handOver = !data.mStatistics.mLevelSucceeded[0];
  const auto precedes = [&frameId](const ElementID& earlier) {
    return earlier.mID != ElementID::kInvalidID && frameId.mID != ElementID::kInvalidID &&
           earlier.mID + 1 == frameId.mID;
  };
  const bool followsTrack = !handOver && precedes(data.mLastFrame);
  const Pose lastPose = data.mPose;
  // The pose in the previous frame, tracked or handed over from it, tells how far each point
  // moved and so how the frame smears it.
  mBlurFromPose.reset();
  if (followsTrack) mBlurFromPose = lastPose;
  if (handOver && precedes(data.mExternalFrame)) mBlurFromPose = data.mExternalPose;

  if (!followsTrack) {
    data.mFrameMotion.reset();
    data.mPreviousFrameMotion.reset();
  }
  Pose pose;
  trackFrame(pyramid, frameId, data, startLevel, handOver, pose);
  mExtrapolationChecked = false;
  data.mLastFrame = frameId;

  mBlurFromPose.reset();
  if (data.mStatistics.mLevelSucceeded[0]) {
    data.mPose = pose;
    data.mPreviousFrameMotion = data.mFrameMotion;
    data.mFrameMotion.reset();
    if (followsTrack) data.mFrameMotion = pose * lastPose.inverse();
    if (mParameters.mMotionPrediction && mPredictor) {
      const Eigen::Vector2d& lo = target.mBoundingBoxMin;
      const Eigen::Vector2d& hi = target.mBoundingBoxMax;
      const std::vector<Eigen::Vector3d> corners = {{lo.x(), lo.y(), 0.0},
                                                    {hi.x(), lo.y(), 0.0},
                                                    {hi.x(), hi.y(), 0.0},
                                                    {lo.x(), hi.y(), 0.0}};
      mPredictor->updateTargetTemplate(pyramid, target.mName, pose, corners, frameId);
    }
  } else {
    data.mPose = Pose();
    data.mFrameMotion.reset();
    data.mPreviousFrameMotion.reset();
    data.mStatistics.reset();
    data.mStatistics.mRMSE[0] = mParameters.mMaxRMSEInPixel / mLevelCameras[0].mFocalLength.x();
  }
}

bool ImageTargetTrackerImpl::trackFrame(const Pyramid& pyramid, ElementID frameId, Runtime& data,
                                        int32 startLevel, bool handOver, Pose& pose) {
  Pose startPose;
  std::optional<Pose> fallback;
  mSweeping = false;
  mExtrapolationChecked = false;
  const bool predicted = predictPose(pyramid, frameId, data, startPose, &fallback);
  mSweeping = false;
  int32 levelStart = startLevel;
  if (mParameters.mMotionPrediction && predicted &&
      levelStart == mParameters.mPredictionCheckLevel && levelStart > 0) {
    --levelStart;
  }

  const std::optional<Pose> extrapolatedStart = mExtrapolatedStart;
  mExtrapolatedStart.reset();
  pose = startPose;
  bool secondStart = false;
  if (handOver && levelStart < startLevel) {
    trackHandOver(pyramid, data, startLevel, levelStart, pose);
  } else if (!trackPass(pyramid, data, startLevel, levelStart, pose) && fallback.has_value()) {
    mExtrapolationChecked = false;
    pose = *fallback;
    secondStart = true;
    trackPass(pyramid, data, startLevel, levelStart, pose);
  }
  // The first start failed: the second one (the last pose, a prediction that failed its check)
  // can settle along the smear of a fast motion, and is reported only when the frame pins it.
  // A fast frame predicted from one known motion (constant velocity): a sweep speeding up outruns
  // that extrapolation, and under a long exposure the first pass can stop short along the smear
  // on as many level-0 inliers as a still frame's. A pose far from the extrapolation is reported
  // only when the frame pins it; one on fewer inliers has passed the settle check of trackPass().
  bool unpredicted = false;
  if (data.mStatistics.mLevelSucceeded[0] && !secondStart && extrapolatedStart.has_value() &&
      !data.mPreviousFrameMotion.has_value() && isFastMotion(pose, mParameters.mTurnOnlyPixels) &&
      data.mStatistics.mNumInliers[0] >
          static_cast<uint64>(std::max<int32>(0, mParameters.mMinInliersForGoodTrack[0]))) {
    const Camera& camera = mLevelCameras[0];
    Eigen::Vector2d predictedCentre;
    Eigen::Vector2d trackedCentre;
    unpredicted = !camera.project(extrapolatedStart->mTranslation, predictedCentre) ||
                  !camera.project(pose.mTranslation, trackedCentre) ||
                  !((trackedCentre - predictedCentre).norm() <= mParameters.mUnpredictedPixels);
  }
  if (data.mStatistics.mLevelSucceeded[0] && (secondStart || unpredicted) &&
      !poseIsPinned(pyramid, data, startLevel, pose)) {
    data.mStatistics.mLevelSucceeded[0] = false;
  }
  mExtrapolationChecked = false;
  return data.mStatistics.mLevelSucceeded[0];
}

bool ImageTargetTrackerImpl::trackPass(const Pyramid& pyramid, Runtime& data, int32 startLevel,
                                       int32 fromLevel, Pose& pose) {
  data.prepare(startLevel);
  bool coarserTracked = false;
  for (int32 level = fromLevel; level >= 0; --level) {
    const std::size_t l = static_cast<std::size_t>(level);
    coarserTracked = data.mStatistics.mLevelSucceeded[l] =
        trackLevel(data, l, pyramid.getImage(l), pose, nullptr, coarserTracked);
  }
  // Templates smeared by a fast motion locate points poorly along the smear: level 0 alone can
  // fit a pose slid along it. Such a frame is tracked only when the next coarser level (less
  // smeared) tracked it in the same pass.
  if (data.mStatistics.mLevelSucceeded[0] && fromLevel >= 1 &&
      !data.mStatistics.mLevelSucceeded[1] && isFastMotion(pose, mParameters.mTurnOnlyPixels)) {
    data.mStatistics.mLevelSucceeded[0] = false;
  }
  // A pass that needed the fast-motion minimum of inliers there (fewer than a still frame's on
  // level 0 or 1): a pose still on its way along the smear is not supported by the frame, level
  // 0 refined once more must stay put.
  const auto belowOwnMinimum = [&](std::size_t level) {
    return data.mStatistics.mNumInliers[level] <=
           static_cast<uint64>(std::max<int32>(0, mParameters.mMinInliersForGoodTrack[level]));
  };
  if (data.mStatistics.mLevelSucceeded[0] && mExtrapolationChecked &&
      (belowOwnMinimum(0) || belowOwnMinimum(1)) &&
      isFastMotion(pose, mParameters.mTurnOnlyPixels)) {
    Pose again = pose;
    const Camera& camera = mLevelCameras[0];
    Eigen::Vector2d before;
    Eigen::Vector2d after;
    data.mStatistics.mLevelSucceeded[0] =
        trackLevel(data, 0, pyramid.getImage(0), again, nullptr, true) &&
        camera.project(pose.mTranslation, before) && camera.project(again.mTranslation, after) &&
        (after - before).norm() <= mParameters.mFastMotionSettledPixels;
  }
  return data.mStatistics.mLevelSucceeded[0];
}

std::optional<Eigen::Vector2d> ImageTargetTrackerImpl::motionSinceLastFrame(
    const Runtime& data, const Pose& pose) const {
  if (!mBlurFromPose.has_value()) return std::nullopt;
  const Camera& camera = mLevelCameras[0];
  const ImageTargetTrackableData& target = *data.target();
  const Eigen::Vector2d centre = 0.5 * (target.mBoundingBoxMin + target.mBoundingBoxMax);
  const Eigen::Vector3d point(centre.x(), centre.y(), 0.0);
  Eigen::Vector2d from;
  Eigen::Vector2d to;
  if (!camera.project(mBlurFromPose->transform(point), from) ||
      !camera.project(pose.transform(point), to)) {
    return std::nullopt;
  }
  const Eigen::Vector2d motion = to - from;
  if (!motion.allFinite()) return std::nullopt;
  return motion;
}

double ImageTargetTrackerImpl::meanDistance(const std::vector<Eigen::Vector3d>& points,
                                            const Pose& a, const Pose& b) const {
  const Camera& camera = mLevelCameras[0];
  double sum = 0.0;
  for (const Eigen::Vector3d& point : points) {
    Eigen::Vector2d pa;
    Eigen::Vector2d pb;
    if (!camera.project(a.transform(point), pa) || !camera.project(b.transform(point), pb)) {
      return std::numeric_limits<double>::infinity();
    }
    sum += (pa - pb).norm();
  }
  const double mean = points.empty() ? 0.0 : sum / static_cast<double>(points.size());
  return std::isfinite(mean) ? mean : std::numeric_limits<double>::infinity();
}

bool ImageTargetTrackerImpl::poseIsPinned(const Pyramid& pyramid, Runtime& data,
                                          int32 startLevel, const Pose& pose) {
  const std::optional<Eigen::Vector2d> motion = motionSinceLastFrame(data, pose);
  if (!motion.has_value()) return true;
  const Camera& camera = mLevelCameras[0];
  const ImageTargetTrackableData& target = *data.target();
  const Eigen::Vector2d centre = 0.5 * (target.mBoundingBoxMin + target.mBoundingBoxMax);
  Eigen::Vector2d pixel;
  if (!camera.project(pose.transform(Eigen::Vector3d(centre.x(), centre.y(), 0.0)), pixel)) {
    return true;
  }
  const Eigen::Vector3d ray = camera.unproject(pixel).homogeneous().normalized();
  // A pose that stayed behind a fast motion barely moved: its shift goes along the image rows.
  const Eigen::Vector2d along =
      motion->norm() > 1.0 ? motion->normalized() : Eigen::Vector2d(1.0, 0.0);
  const double shift = mParameters.mPinShiftPixels;

  // The pose's level-0 inliers: the part of the target the frame shows.
  std::vector<Eigen::Vector3d> inliers;
  for (const auto& entry : data.mRecords) {
    if (entry.second.mState[0] != KeypointTrackRecord::kInlier) continue;
    const TrackingPoint* point = findPoint(target, entry.first);
    if (point != nullptr) inliers.emplace_back(point->mObjPos.x(), point->mObjPos.y(), 0.0);
  }
  if (inliers.empty()) return true;
  const TrackingStatistics keptStatistics = data.mStatistics;
  RecordMap keptRecords = data.mRecords;
  bool pinned = true;
  for (const double side : {1.0, -1.0}) {
    // The camera turned so that the target's centre moves `shift` pixels along the motion.
    const Eigen::Vector3d moved =
        camera.unproject(pixel + side * shift * along).homogeneous().normalized();
    if (!moved.allFinite() || !ray.allFinite()) continue;
    const Eigen::Quaterniond turn = Eigen::Quaterniond::FromTwoVectors(ray, moved);
    Pose shifted = Pose(turn, Eigen::Vector3d::Zero()) * pose;
    // The displaced start must come back to the pose, or find little of the target where it
    // stays: a pass that tracks it elsewhere, or matches nearly as many level-0 inliers there,
    // shows that the frame holds poses apart along the smear.
    const bool tracked = trackPass(pyramid, data, startLevel, 1, shifted);
    if (meanDistance(inliers, shifted, pose) <= mParameters.mPinReturnFraction * shift) continue;
    if (tracked || static_cast<double>(data.mStatistics.mNumInliers[0]) >=
                       mParameters.mPinRivalShare *
                           static_cast<double>(keptStatistics.mNumInliers[0])) {
      pinned = false;
      break;
    }
  }
  data.mStatistics = keptStatistics;
  data.mRecords.swap(keptRecords);
  return pinned;
}

void ImageTargetTrackerImpl::trackHandOver(const Pyramid& pyramid, Runtime& data, int32 startLevel,
                                           int32 finerLevel, Pose& pose) {
  const Pose handedOver = pose;
  const RecordMap records = data.mRecords;
  const bool finerTracked = trackPass(pyramid, data, startLevel, finerLevel, pose);
  const TrackingStatistics finerStatistics = data.mStatistics;
  RecordMap finerRecords;
  if (finerTracked) finerRecords.swap(data.mRecords);
  data.mRecords = records;
  Pose coarse = handedOver;
  const bool coarseTracked = trackPass(pyramid, data, startLevel, startLevel, coarse);
  if (coarseTracked && (!finerTracked || data.mStatistics.mRMSE[0] < finerStatistics.mRMSE[0])) {
    pose = coarse;
  } else if (finerTracked) {
    data.mStatistics = finerStatistics;
    data.mRecords.swap(finerRecords);
  }
  if (data.mStatistics.mLevelSucceeded[0] && mParameters.mHandOverWideRefit) {
    refitHandOverWide(pyramid, data, startLevel, records, pose);
  }
}

void ImageTargetTrackerImpl::refitHandOverWide(const Pyramid& pyramid, Runtime& data,
                                               int32 startLevel, const RecordMap& records,
                                               Pose& pose) {
  const TrackingStatistics keptStatistics = data.mStatistics;
  RecordMap keptRecords = data.mRecords;
  const auto keepPass = [&]() {
    data.mStatistics = keptStatistics;
    data.mRecords.swap(keptRecords);
  };
  mWideSearch = true;
  const LevelMatches found = collectCorrespondences(data, 0, pyramid.getImage(0), pose);
  mWideSearch = false;
  // The wide search finds more false peaks than a short one: its fit needs the level's minimum of
  // inliers and a third of the matches, and it only starts the pass that decides.
  Pose wide = pose;
  if (!updatePose(data, 0, found.mIds, found.mPositions, mParameters.mMinInliersForGoodTrack[0],
                  wide, nullptr, false) ||
      3 * data.mStatistics.mNumInliers[0] <= found.mIds.size()) {
    keepPass();
    return;
  }
  data.mRecords = records;
  if (trackPass(pyramid, data, startLevel, 0, wide) &&
      data.mStatistics.mRMSE[0] < keptStatistics.mRMSE[0] &&
      10 * data.mStatistics.mNumInliers[0] >= 9 * keptStatistics.mNumInliers[0]) {
    pose = wide;
    return;
  }
  keepPass();
}

bool ImageTargetTrackerImpl::predictPose(const Pyramid& pyramid, ElementID frameId, Runtime& data,
                                         Pose& startPose, std::optional<Pose>* fallback) {
  if (!data.mStatistics.mLevelSucceeded[0]) {
    startPose = data.mExternalPose;
    return true;
  }
  const int32 checkLevel = mParameters.mPredictionCheckLevel;
  if (checkLevel < 0 || checkLevel >= static_cast<int32>(kNumLevels)) return false;
  const std::size_t l = static_cast<std::size_t>(checkLevel);

  const auto check = [&](Pose& pose, StartFit* fit) {
    return checkPose(data, l, pyramid.getImage(l), pose, fit, false);
  };

  std::optional<Pose> extrapolated;
  if (checkExtrapolatedPose(pyramid, data, startPose, extrapolated)) {
    mExtrapolationChecked = true;
    if (fallback != nullptr) *fallback = data.mPose;
    return true;
  }
  startPose = data.mPose;
  StartFit lastFit;
  if (check(startPose, &lastFit)) {
    if (enoughInliers(l, lastFit.closeMatches, lastFit.matches)) {
      if (fallback != nullptr) *fallback = startPose;
      startPose = data.mPose;
    }
    return true;
  }
  // Through a sweep the extrapolation stays the second try: its check's coarse patches can miss
  // in a smeared frame where the full pass does not.
  if (fallback != nullptr && extrapolated.has_value()) *fallback = *extrapolated;
  if (!mParameters.mMotionPrediction || !mPredictor) return false;
  if (!mPredictor->estimate(pyramid, *data.name(), data.mPose, frameId, false)) return false;
  startPose = mPredictor->predictedPose(*data.name());
  if (check(startPose, nullptr)) return true;
  // A prediction that fails the check is no better a start than the last tracked pose, and it
  // can be far off (an occluder over the motion template, a reversed motion): start from the
  // last pose, and keep the prediction (the extrapolation through a sweep) for a second try.
  if (fallback != nullptr && !extrapolated.has_value()) *fallback = startPose;
  startPose = data.mPose;
  return false;
}

bool ImageTargetTrackerImpl::checkExtrapolatedPose(const Pyramid& pyramid, Runtime& data,
                                                   Pose& startPose,
                                                   std::optional<Pose>& extrapolatedPose) {
  if (!data.mFrameMotion.has_value() || !mBlurFromPose.has_value()) return false;
  const int32 checkLevel = mParameters.mPredictionCheckLevel;
  if (checkLevel < 0 || checkLevel >= static_cast<int32>(kNumLevels) ||
      mWideMatcher.radius() <= 0) {
    return false;
  }
  // Constant acceleration when the motion before is known (a sweep turning back, speeding up):
  // the next motion differs from the last as the last from the one before.
  // Only while the target moves across the view: a zoom keeps its centre in place and the last
  // motion alone.
  const Camera& camera = mLevelCameras[0];
  const auto movesAcross = [&](const Pose& motion, const Pose& from) {
    Eigen::Vector2d a;
    Eigen::Vector2d b;
    return camera.project(from.mTranslation, a) &&
           camera.project((motion * from).mTranslation, b) &&
           (b - a).norm() > mParameters.mFastMotionPixels;
  };
  Pose motion = *data.mFrameMotion;
  if (data.mPreviousFrameMotion.has_value() &&
      (movesAcross(motion, data.mPose) ||
       movesAcross(*data.mPreviousFrameMotion, data.mFrameMotion->inverse() * data.mPose))) {
    motion = motion * data.mPreviousFrameMotion->inverse() * motion;
  }
  const Pose extrapolated = motion * data.mPose;
  Eigen::Vector2d from;
  Eigen::Vector2d to;
  if (!camera.project(data.mPose.mTranslation, from) ||
      !camera.project(extrapolated.mTranslation, to) ||
      !((to - from).norm() > mParameters.mFastMotionPixels)) {
    return false;
  }
  mSweeping = true;
  extrapolatedPose = extrapolated;
  mExtrapolatedStart = extrapolated;
  const std::size_t l = static_cast<std::size_t>(checkLevel);
  Pose pose = extrapolated;
  const bool ok = checkPose(data, l, pyramid.getImage(l), pose, nullptr, true);
  if (ok) startPose = pose;
  return ok;
}

bool ImageTargetTrackerImpl::checkPose(Runtime& data, std::size_t level, const GrayImage& image,
                                       Pose& pose, StartFit* startFit, bool wide) {
  // The check runs with fewer attempts; the factor and the flags are restored on every exit.
  const uint8 savedFactor = mParameters.mAttemptFactor;
  mParameters.mAttemptFactor = mParameters.mPredictionAttemptFactor;
  mWideSearch = wide;
  mFastCheck = isFastMotion(
      pose, mSweeping ? mParameters.mFastMotionPixels : mParameters.mTurnOnlyPixels);
  const bool ok = trackLevel(data, level, image, pose, startFit);
  mFastCheck = false;
  mWideSearch = false;
  mParameters.mAttemptFactor = savedFactor;
  return ok;
}

bool ImageTargetTrackerImpl::isFastMotion(const Pose& pose, double pixels) const {
  if (!mBlurFromPose.has_value()) return false;
  const Camera& camera = mLevelCameras[0];
  Eigen::Vector2d from;
  Eigen::Vector2d to;
  return camera.project(mBlurFromPose->mTranslation, from) &&
         camera.project(pose.mTranslation, to) &&
         (to - from).norm() > pixels;
}

Eigen::Vector2d ImageTargetTrackerImpl::pointSmear(std::size_t level,
                                                   const Eigen::Vector3d& planePoint,
                                                   const Eigen::Vector2d& projected) const {
  const double exposure = mParameters.mMotionBlurExposure;
  if (!mBlurFromPose.has_value() || !(exposure > 0.0)) return Eigen::Vector2d::Zero();
  Eigen::Vector2d before;
  if (!mLevelCameras[level].project(mBlurFromPose->transform(planePoint), before)) {
    return Eigen::Vector2d::Zero();
  }
  const Eigen::Vector2d smear = exposure * (projected - before);
  return smear.allFinite() ? smear : Eigen::Vector2d::Zero();
}

ImageTargetTrackerImpl::LevelMatches ImageTargetTrackerImpl::collectCorrespondences(
    Runtime& data, std::size_t level, const GrayImage& image, const Pose& pose) {
  const ImageTargetTrackableData& target = *data.target();
  const Camera& camera = mLevelCameras[level];
  TrackingStatistics::Counters& counters = data.mStatistics.mCounters[level];

  int32 maxPoints = mParameters.mMaxPointsToTrack[level];
  if (mFastCheck) maxPoints = std::max(maxPoints, mParameters.mFastCheckMaxPoints);
  const int32 maxAttempts = maxPoints * mParameters.mAttemptFactor;
  const int32 maxFailures = maxAttempts / 2;
  const int32 minMatches = static_cast<int32>(maxPoints * mParameters.mMinMatchFraction);
  const int32 radius =
      mWideSearch ? mWideMatcher.radius() : static_cast<int32>(mParameters.mNCCSearchRange[level]);
  const int32 margin = radius + 5;

  LevelMatches found;
  std::vector<uint64>& ids = found.mIds;
  std::vector<Eigen::Vector2d>& positions = found.mPositions;
  int32 attempts = 0;
  int32 failures = 0;
  for (const uint64 id : data.candidates(level)) {
    const int32 matches = static_cast<int32>(ids.size());
    if (failures > maxFailures || attempts > maxAttempts || matches >= maxPoints) break;
    if (failures + attempts > maxPoints && matches < minMatches) break;

    const TrackingPoint* point = findPoint(target, id);
    if (point == nullptr) continue;
    const Eigen::Vector3d cameraPoint =
        pose.transform(Eigen::Vector3d(point->mObjPos.x(), point->mObjPos.y(), 0.0));
    // Points at or behind the camera are never projected.
    if (!(cameraPoint.z() > 0.0)) {
      ++counters[kBehindCamera];
      ++failures;
      continue;
    }
    Eigen::Vector2d projected;
    const bool projects = camera.project(cameraPoint, projected);
    // Points out of view and points without a template patch at their scale cost no search
    // and say nothing about the pose: they are counted but do not end the walk, so a target
    // partly out of view (close up, leaving the view) is tracked from the part in view.
    if (!projects || !(projected.x() >= margin && projected.x() < image.width() - margin &&
                       projected.y() >= margin && projected.y() < image.height() - margin)) {
      ++counters[kOutsideImage];
      continue;
    }

    const Correspondence match = findCorrespondence(data, level, image, *point, projected, pose);
    KeypointTrackRecord& record = data.mRecords[id];
    if (!match.searched) {
      record.mState[level] = KeypointTrackRecord::kLowScore;
      continue;
    }
    ++attempts;
    if (match.score < mParameters.mNCCMinThreshold) {
      ++counters[kLowScore];
      record.mState[level] = KeypointTrackRecord::kLowScore;
      continue;
    }
    ids.push_back(id);
    positions.emplace_back(match.x, match.y);
    if (match.magnified) ++found.mMagnified;
    record.mPosition[level] = positions.back();
    record.mScore[level] = match.score;
  }
  return found;
}

bool ImageTargetTrackerImpl::trackLevel(Runtime& data, std::size_t level, const GrayImage& image,
                                        Pose& pose, StartFit* startFit, bool coarserTracked) {
  OKA_PROFILE_BLOCK("RIRERI::ImageTargetTrackerImpl::trackLevel");
  if (startFit != nullptr) *startFit = StartFit();
  if (level >= kNumLevels) return false;
  const LevelMatches found = collectCorrespondences(data, level, image, pose);
  const std::vector<uint64>& ids = found.mIds;
  const std::vector<Eigen::Vector2d>& positions = found.mPositions;
  const std::size_t magnified = found.mMagnified;
  // A close-up whose templates are magnified well beyond the picture's resolution offers this
  // level little more texture than the coarser level saw: once that level tracked the target,
  // its minimum of inliers is enough here, from inliers that fit closely (few inliers of a false
  // fit spread over the whole inlier distance). Slightly magnified views keep the level's own
  // minimum: there the level still sees finer detail, and a false fit can gather as many.
  int32 ownMinimum = mParameters.mMinInliersForGoodTrack[level];
  if (mFastCheck) {
    ownMinimum = std::min(ownMinimum, mParameters.mFastCheckMinInliers);
  } else if (mExtrapolationChecked && isFastMotion(pose, mParameters.mTurnOnlyPixels)) {
    ownMinimum = std::min(ownMinimum, mParameters.mFastMotionMinInliers[level]);
  }
  int32 minInliers = ownMinimum;
  if (coarserTracked && level + 1 < kNumLevels && 2 * magnified > ids.size()) {
    minInliers = std::min(minInliers, mParameters.mMinInliersForGoodTrack[level + 1]);
  }
  if (static_cast<int32>(ids.size()) <= minInliers) return false;
  Pose refined = pose;
  if (!updatePose(data, level, ids, positions, minInliers, refined, startFit)) return false;
  const double rmsePixels = data.mStatistics.mRMSE[level] * mLevelCameras[level].mFocalLength.x();
  if (static_cast<int32>(data.mStatistics.mNumInliers[level]) <= ownMinimum &&
      rmsePixels > mParameters.mMaxCloseUpRMSEFraction * mParameters.mMaxRMSEInPixel) {
    return false;
  }
  pose = refined;
  return true;
}

ImageTargetTrackerImpl::Correspondence ImageTargetTrackerImpl::findCorrespondence(
    Runtime& data, std::size_t level, const GrayImage& image, const TrackingPoint& point,
    const Eigen::Vector2d& projected, const Pose& pose) {
  OKA_PROFILE_BLOCK("RIRERI::ImageTargetTrackerImpl::findCorrespondence");
  const Correspondence failure;
  const ImageTargetTrackableData& target = *data.target();
  Eigen::Matrix2d warp;
  double areaRatio = 0.0;
  if (!computeAffineWarp(target, level, point, projected, pose, warp, areaRatio)) return failure;
  if (areaRatio < 0.0) return failure;  // mirrored view

  if (!target.mScales || target.mScales->mSquaredScales.empty()) return failure;
  const std::size_t templateLevel = closestLevel(*target.mScales, areaRatio);
  if (templateLevel >= target.mTemplatePyramid.size() ||
      templateLevel >= point.mLevelPositions.size() ||
      templateLevel >= target.mScales->mScales.size()) {
    return failure;
  }
  const Eigen::Matrix2d levelWarp = warp * target.mScales->mScales[templateLevel];
  // A pixel of a halved level covers two pixels of the level above: level-0 position p lies at
  // (p + 0.5) s - 0.5 on a level of scale s, not at p s.
  const double templateScale = target.mScales->mScales[templateLevel];
  const PatchWarp patchWarp = PatchWarp::from(
      levelWarp, Eigen::Vector2d((point.mLevelPositions[0].x() + 0.5) * templateScale - 0.5,
                                 (point.mLevelPositions[0].y() + 0.5) * templateScale - 0.5));
  // Under fast motion the frame smears the point along its motion: the template patch is
  // smeared alike (image pixels to template pixels through the level warp).
  const Eigen::Vector2d smear = levelWarp * pointSmear(level,
                                                       Eigen::Vector3d(point.mObjPos.x(),
                                                                       point.mObjPos.y(), 0.0),
                                                       projected);
  if (!ExtractSmearedPatch(mPatch, target.mTemplatePyramid[templateLevel], patchWarp, smear)) {
    ++data.mStatistics.mCounters[level][kPatchOutside];
    Correspondence unsearched;
    unsearched.searched = false;
    return unsearched;
  }

  Patch8x8Matcher& matcher = mWideSearch ? mWideMatcher : mMatchers[level];
  const MatchResult match = matcher.run(mPatch, image, projected.x(), projected.y(),
                                        static_cast<int64>(mParameters.mMinBlockVariance));
  if (!match.found()) return failure;
  // Integer matches quantise every point by up to half a pixel, which the pose carries as
  // jitter; the correlation's peak between the offsets takes most of it out.
  const Eigen::Vector2d position =
      Patch8x8Matcher::refineToSubpixel(mPatch, image, match.x, match.y);
  Correspondence found{position.x(), position.y(), match.score};
  const double magnification = mParameters.mCloseUpMagnification;
  found.magnified = areaRatio > magnification * magnification * target.mScales->mSquaredScales[0];
  return found;
}

Eigen::Vector3d ImageTargetTrackerImpl::TemplatePlanePoint(const ImageTargetTrackableData& target,
                                                           const Eigen::Vector2d& templatePixel) {
  const Eigen::Vector2d normalized = target.mCamera.unproject(templatePixel);
  return Eigen::Vector3d((normalized.x() - target.mPlaneOffset.x()) * target.mPlaneScale.x(),
                         (normalized.y() - target.mPlaneOffset.y()) * target.mPlaneScale.y(), 0.0);
}

const ImageTargetTrackerImpl::PointGeometry* ImageTargetTrackerImpl::pointGeometry(
    const ImageTargetTrackableData& target, uint64 id) const {
  const auto it = mGeometry.find(&target);
  if (it == mGeometry.end() || id >= it->second.size()) return nullptr;
  const PointGeometry& geometry = it->second[static_cast<std::size_t>(id)];
  return geometry.point != nullptr && static_cast<uint64>(geometry.point->mID.mID) == id
             ? &geometry
             : nullptr;
}

const TrackingPoint* ImageTargetTrackerImpl::findPoint(const ImageTargetTrackableData& target,
                                                       uint64 id) const {
  const PointGeometry* geometry = pointGeometry(target, id);
  return geometry != nullptr ? geometry->point : FindPoint(target, id);
}

bool ImageTargetTrackerImpl::computeAffineWarp(const ImageTargetTrackableData& target,
                                               std::size_t level, const TrackingPoint& point,
                                               const Eigen::Vector2d& projected, const Pose& pose,
                                               Eigen::Matrix2d& warp, double& areaRatio) const {
  if (point.mLevelPositions.empty()) return false;
  const Camera& camera = mLevelCameras[level];
  const Eigen::Vector2d& origin = point.mLevelPositions[0];
  const PointGeometry* geometry =
      point.mID.mID >= 0 ? pointGeometry(target, static_cast<uint64>(point.mID.mID)) : nullptr;
  const bool cached = geometry != nullptr && geometry->point == &point && geometry->hasSteps;
  Eigen::Matrix2d forward;
  for (int axis = 0; axis < 2; ++axis) {
    Eigen::Vector3d planePoint;
    if (cached) {
      planePoint = axis == 0 ? geometry->right : geometry->down;
    } else {
      Eigen::Vector2d templatePixel = origin;
      templatePixel[axis] += 1.0;
      planePoint = TemplatePlanePoint(target, templatePixel);
    }
    Eigen::Vector2d pixel;
    if (!camera.project(pose.transform(planePoint), pixel)) return false;
    forward.col(axis) = pixel - projected;
  }
  areaRatio = forward.determinant();
  if (!std::isfinite(areaRatio) || areaRatio == 0.0) return false;
  warp = forward.inverse();
  return warp.allFinite();
}

bool ImageTargetTrackerImpl::updatePose(Runtime& data, std::size_t level,
                                        const std::vector<uint64>& ids,
                                        const std::vector<Eigen::Vector2d>& positions,
                                        int32 minInliers, Pose& pose, StartFit* startFit,
                                        bool majority) {
  OKA_PROFILE_BLOCK("RIRERI::ImageTargetTrackerImpl::updatePose");
  const ImageTargetTrackableData& target = *data.target();
  const Camera& camera = mLevelCameras[level];
  std::vector<Eigen::Vector3d> points;
  std::vector<Eigen::Vector2d> observations;
  std::vector<uint64> used;
  points.reserve(ids.size());
  observations.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size() && i < positions.size(); ++i) {
    const TrackingPoint* point = findPoint(target, ids[i]);
    if (point == nullptr) continue;
    points.emplace_back(point->mObjPos.x(), point->mObjPos.y(), 0.0);
    observations.push_back(camera.unproject(positions[i]));
    used.push_back(ids[i]);
  }

  const double fx = camera.mFocalLength.x();
  const double threshold = (mParameters.mMaxRMSEInPixel / fx) * (mParameters.mMaxRMSEInPixel / fx);
  const auto squaredError = [&](const Pose& p, std::size_t i) {
    return OKAVision::SquaredProjectionError(p, points[i], observations[i]);
  };
  if (startFit != nullptr) {
    startFit->matches = used.size();
    for (std::size_t i = 0; i < used.size(); ++i) {
      if (squaredError(pose, i) < 0.25 * threshold) ++startFit->closeMatches;
    }
  }

  // A frame smeared by a fast sweep locates points poorly along the smear, and a full pose can
  // drift in the directions the smear hides: the last frame's pose turned about the camera
  // centre is kept unless the full pose fits the matches clearly better (a sliding camera).
  std::optional<Pose> turned;
  if (isFastMotion(pose, mParameters.mTurnOnlyPixels)) {
    turned = FitCameraRotation(*mBlurFromPose, pose, points, observations, std::sqrt(threshold));
  }
  PoseOptimizer optimizer;
  optimizer.mOptions.mMinIterations = 5;
  optimizer.mOptions.mMaxIterations = 10;
  optimizer.mOptions.mRMSThreshold = mParameters.mMaxRMSEInPixel * 0.1 / fx;
  optimizer.mOptions.mStepThreshold = 1e-9;
  optimizer.mOptions.mUseRobustKernel = true;
  optimizer.optimize(points, observations, turned.has_value() ? *turned : pose);
  const auto truncatedCost = [&](const Pose& p) {
    double cost = 0.0;
    for (std::size_t i = 0; i < used.size(); ++i) cost += std::min(squaredError(p, i), threshold);
    return cost;
  };
  const bool keepTurn =
      turned.has_value() &&
      !(truncatedCost(optimizer.pose()) < mParameters.mTurnOnlyCostRatio * truncatedCost(*turned));
  const Pose& optimized = keepTurn ? *turned : optimizer.pose();

  uint64 inliers = 0;
  double sum = 0.0;
  for (std::size_t i = 0; i < used.size(); ++i) {
    const double error = squaredError(optimized, i);
    KeypointTrackRecord& record = data.mRecords[used[i]];
    record.mResidual[level] = error;
    if (error < threshold) {
      record.mState[level] = KeypointTrackRecord::kInlier;
      ++inliers;
      sum += error;
    } else {
      record.mState[level] = KeypointTrackRecord::kOutlier;
    }
  }
  data.mStatistics.mNumInliers[level] = inliers;
  data.mStatistics.mRMSE[level] = inliers > 0 ? std::sqrt(sum / static_cast<double>(inliers))
                                              : std::numeric_limits<double>::max();
  if (!enoughInliers(minInliers, inliers, majority ? used.size() : 0)) return false;
  pose = optimized;
  return true;
}

bool ImageTargetTrackerImpl::enoughInliers(int32 minInliers, uint64 inliers, uint64 matches) {
  if (minInliers >= 0 && inliers <= static_cast<uint64>(minInliers)) return false;
  // A pose that explains no more than half of its own matches does not fit the frame (an
  // occluder or a blurred, repetitive view pulled it away).
  return 2 * inliers > matches;
}

}  // namespace RIRERI
