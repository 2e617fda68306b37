/*
 * Tracks QR-code targets from frame to frame. initialize() must run first so the level cameras and
 * matcher radii exist, then addTarget() builds each record's corner blocks and registers it with
 * the lazily made motion predictor. track() hands each named target to trackTarget(), which may
 * take the predictor's pose and then refines it from coarse to fine level. On each level
 * searchBlocks() cuts 8 x 8 template patches around the blocks and finds them in the frame, the
 * matches feed the pose optimiser, and isTargetPoseVerifiedWithPattern() checks module colours on
 * level 0. The patch buffer, matchers, optimiser and shuffle engine are shared by all targets, so
 * calls must not overlap.
 */
#include "RIRERI/ObjectTracker/Tracker/QRCode/QRCodeTrackerImpl.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <Eigen/LU>

#include "OKAVision/Common/Profiler.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTargetTrackableData.h"

namespace RIRERI {

using OKAVision::int32;
using OKAVision::uint8;
using QRCodeTargetVer2::kModulesPerSide;

namespace {

// Motion-predictor settings of the QR-code tracker.
constexpr uint8 kPredictorEsmLevel = 3;
constexpr uint8 kPredictorEsmMaxIterations = 10;
constexpr int32 kPredictorMotionModel = 8;
constexpr int32 kOptimizerMaxIterations = 5;
constexpr float kMinPatternAgreement = 0.6f;

// A given seed makes the block shuffles reproducible; otherwise one value is drawn from the random
// device.
std::uint32_t seedFrom(std::optional<std::uint32_t> seed) {
  if (seed) return *seed;
  std::random_device device;
  return device();
}

}  // namespace

// Only the translation is scaled, by the x of the physical size; for example, translation (0.5, 0,
// 2) with width 0.1 becomes (0.05, 0, 0.2), and the rotation is unchanged.
OKAVision::SE3<double> PublishedQRCodePose(const QRCodeTargetRuntimeData& record) {
  OKAVision::SE3<double> pose = record.mPose;
  if (record.mTarget) pose.mTranslation *= record.mTarget->mPhysicalSize.x();
  return pose;
}

// The engine is seeded once and advances on every searchBlocks() call, so a fixed seed reproduces
// the whole sequence of orders, not one order per frame.
QRCodeTrackerImpl::QRCodeTrackerImpl(const Camera* camera,
                                     std::optional<std::uint32_t> blockOrderSeed)
    : mCamera(camera), mBlockOrderEngine(seedFrom(blockOrderSeed)) {}

QRCodeTrackerImpl::~QRCodeTrackerImpl() = default;

void QRCodeTrackerImpl::initialize(double downScale) {
  OKA_PROFILE_BLOCK("RIRERI::QRCodeTrackerImpl::initialize");
  if (mCamera == nullptr) return;
  // Example: mStartLevel 1 gives top 2, so levels 2, 1 and 0 get cameras; levels above top keep
  // default-constructed cameras.
  const std::size_t top = std::min<std::size_t>(mParameters.mStartLevel + 1u, kMaxLevels - 1);
  // Counts down from top to 0 inclusive; the test runs before the decrement, so the unsigned index
  // never wraps.
  for (std::size_t l = top + 1; l-- > 0;) {
    const double s = std::pow(downScale, static_cast<double>(l));
    // Sizes are truncated, e.g. downScale 0.5 at level 2 turns width 640 into 160.
    const int32 width = static_cast<int32>(static_cast<float>(s) * static_cast<float>(mCamera->width()));
    const int32 height = static_cast<int32>(static_cast<float>(s) * static_cast<float>(mCamera->height()));
    Camera& level = mLevelCameras[l];
    level = *mCamera;
    // Level 0 (scale 1) keeps the copied intrinsics exactly; other levels scale focal length and
    // principal point by the ratio of the truncated sizes rather than by s, e.g. width 641 at 0.5
    // gives 320 and sx = 320 / 641.
    if (width != mCamera->width() || height != mCamera->height()) {
      const double sx = static_cast<double>(width) / mCamera->width();
      const double sy = static_cast<double>(height) / mCamera->height();
      level.setIntrinsics(width, height, mCamera->mFocalLength.x() * sx,
                          mCamera->mFocalLength.y() * sy, mCamera->mPrincipalPoint.x() * sx,
                          mCamera->mPrincipalPoint.y() * sy);
    }
    const auto& d = mCamera->mDistortion;
    level.setDistortion(d.k1, d.k2, d.p1, d.p2, d.k3);
    if (mParameters.mUseLensDistortionLookup) level.buildUndistortionTable();
  }
  // All kMaxLevels matchers get their radius, including levels above top that have no level
  // camera.
  for (std::size_t l = 0; l < kMaxLevels; ++l) mMatchers[l].initialize(mParameters.mNCCSearchRange[l]);
  mPoseOptimizer.mOptions.mMaxIterations = kOptimizerMaxIterations;
}

std::vector<std::array<int32, 2>> QRCodeTrackerImpl::buildBlocks(
    const QRCodeTargetVer2::QRCodeTarget& model) {
  std::vector<std::array<int32, 2>> blocks;
  // A model without exactly kNumModules modules yields no blocks.
  if (model.mModules.size() != static_cast<std::size_t>(QRCodeTargetVer2::kNumModules)) return blocks;
  // i is the module row and j the column; stopping one short of the side keeps the 2 x 2 group
  // inside the code.
  for (int32 i = 0; i + 1 < kModulesPerSide; ++i) {
    for (int32 j = 0; j + 1 < kModulesPerSide; ++j) {
      const bool a = model.module(j, i).mIsDark != 0;          // top-left
      const bool b = model.module(j + 1, i).mIsDark != 0;      // top-right
      const bool c = model.module(j, i + 1).mIsDark != 0;      // bottom-left
      const bool d = model.module(j + 1, i + 1).mIsDark != 0;  // bottom-right
      const int dark = int(a) + int(b) + int(c) + int(d);
      const bool diagonal = dark == 2 && ((a && d) || (b && c));
      // Example: only the top-left dark gives 1 and is kept; top two dark is 2 side by side and is
      // left out; top-left and bottom-right dark is the diagonal case and is kept; 0 or 4 dark are
      // left out.
      if (dark == 1 || dark == 3 || diagonal) blocks.push_back({j, i});
    }
  }
  return blocks;
}

void QRCodeTrackerImpl::addTarget(const QRCodeTargetTrackableData* data) {
  OKA_PROFILE_BLOCK("RIRERI::QRCodeTrackerImpl::addTarget");
  if (data == nullptr || !data->mModel) return;
  // The name is checked before any work, so a second registration does not rebuild blocks or touch
  // the predictor.
  if (mTargets.count(data->mName) != 0) return;
  QRCodeTargetRuntimeData record;
  record.mName = data->mName;
  record.mTemplatePyramid = data->mTemplatePyramid;
  record.mTarget = data->mModel;
  record.mBlocks = buildBlocks(*data->mModel);
  record.mTrackableData = data;
  if (mParameters.mMotionPredictionEnabled) {
    // One predictor serves all targets; it is created on the first accepted target with the fixed
    // settings above.
    if (!mMotionPredictor) {
      mMotionPredictor = std::make_unique<ImageMotionPredictor>(mCamera);
      mMotionPredictor->settings().esmLevel = kPredictorEsmLevel;
      mMotionPredictor->settings().esmMaxIterations = kPredictorEsmMaxIterations;
      mMotionPredictor->settings().motionModel = kPredictorMotionModel;
    }
    mMotionPredictor->addTarget(record.mName);
  }
  // The key is read from the record before it is moved into the map.
  mTargets.emplace(record.mName, std::move(record));
}

void QRCodeTrackerImpl::setTargetPose(const std::string& name, ElementID frameId,
                                      const Pose& pose) {
  OKA_PROFILE_BLOCK("RIRERI::QRCodeTrackerImpl::setTargetPose");
  const auto it = mTargets.find(name);
  if (it == mTargets.end()) return;
  it->second.mPose = pose;
  it->second.mPoseFrameID = frameId;
}

const QRCodeTargetRuntimeData* QRCodeTrackerImpl::findTarget(const std::string& name) const {
  const auto it = mTargets.find(name);
  return it == mTargets.end() ? nullptr : &it->second;
}

void QRCodeTrackerImpl::track(const Pyramid& pyramid, ElementID frameId,
                              const std::set<std::string>& names) {
  OKA_PROFILE_BLOCK("RIRERI::QRCodeTrackerImpl::track");
  for (auto& [name, record] : mTargets) {
    // Unnamed targets become lost but keep their pose and counters; names that are not registered
    // are ignored.
    if (names.count(name) == 0) {
      record.mStatus = QRCodeTargetRuntimeData::kLost;
      continue;
    }
    trackTarget(record, pyramid, frameId);
  }
}

void QRCodeTrackerImpl::trackTarget(QRCodeTargetRuntimeData& record, const Pyramid& pyramid,
                                    ElementID frameId) {
  const std::size_t startLevel = std::min<std::size_t>(mParameters.mStartLevel, kMaxLevels - 1);
  // The pyramid needs startLevel + 1 built levels, e.g. 2 for start level 1; otherwise the target
  // is lost with its counter reset and the largest RMSE.
  if (mCamera == nullptr || pyramid.getNumBuiltLevels() <= startLevel) {
    record.mStatus = QRCodeTargetRuntimeData::kLost;
    record.mPredictedFrames = 0;
    record.mRMSE = std::numeric_limits<double>::max();
    return;
  }
  // The last argument is true only when exactly one frame has been kept on prediction alone; the
  // pose is replaced only when estimation succeeds.
  if (mMotionPredictor &&
      mMotionPredictor->estimate(pyramid, record.mName, record.mPose, frameId,
                                 record.mPredictedFrames == 1)) {
    record.mPose = mMotionPredictor->predictedPose(record.mName);
  }

  double rms = std::numeric_limits<double>::max();
  // Coarse to fine: each level searches around the pose the coarser level accepted.
  for (std::size_t l = startLevel + 1; l-- > 0;) {
    const std::vector<QRCodeBlockMatch> matches =
        searchBlocks(l, record, pyramid.getImage(l), record.mPose,
                     mParameters.mMaxPointsToTrack[l], mParameters.mNCCMinThreshold[l]);
    // A level with fewer matches than mMinInliersForGoodTrack (15 by default) is skipped and
    // leaves rms and the pose untouched.
    if (static_cast<int32>(matches.size()) < mParameters.mMinInliersForGoodTrack) continue;
    std::vector<Eigen::Vector3d> points;
    std::vector<Eigen::Vector2d> observations;
    points.reserve(matches.size());
    observations.reserve(matches.size());
    for (const QRCodeBlockMatch& match : matches) {
      points.push_back(match.mModelPoint);
      observations.push_back(mLevelCameras[l].unproject(match.mImagePosition));
    }
    mPoseOptimizer.optimize(points, observations, record.mPose);
    // The optimiser's RMS error times the level's x focal length gives level pixels, the unit of
    // mMaxRMSEInPixel.
    rms = mPoseOptimizer.problem()->mRMSError * mLevelCameras[l].mFocalLength.x();
    // A rejected refinement keeps the previous pose, but its rms still stands, so the final rms is
    // that of the finest level that ran.
    if (rms < mParameters.mMaxRMSEInPixel) record.mPose = mPoseOptimizer.pose();
  }

  // The check always runs on the full-resolution image with whatever pose the levels left, even
  // when no level was refined.
  const bool verified = isTargetPoseVerifiedWithPattern(record, pyramid.getImage(0));
  record.mRMSE = rms;
  if (rms < mParameters.mMaxRMSEInPixel && verified) {
    record.mStatus = QRCodeTargetRuntimeData::kTracked;
    if (mMotionPredictor) {
      const auto& corners = record.mTarget->mCorners;
      mMotionPredictor->updateTargetTemplate(
          pyramid, record.mName, record.mPose,
          std::vector<Eigen::Vector3d>(corners.begin(), corners.end()), frameId);
    }
    record.mPredictedFrames = 0;
  } else if (mMotionPredictor && verified) {
    record.mStatus = QRCodeTargetRuntimeData::kTracked;
    record.mPredictedFrames = static_cast<uint8>(record.mPredictedFrames + 1);
  } else {
    record.mStatus = QRCodeTargetRuntimeData::kLost;
    record.mPredictedFrames = 0;
    if (mMotionPredictor) {
      // Every stored template goes; a fresh predictor keeps the configured settings for the
      // templates that the next successful tracks make again.
      const MotionPredictorSettings settings = mMotionPredictor->settings();
      mMotionPredictor = std::make_unique<ImageMotionPredictor>(mCamera);
      mMotionPredictor->settings() = settings;
      // All registered targets, not only this one, are re-added, since the new predictor starts
      // empty.
      for (const auto& entry : mTargets) mMotionPredictor->addTarget(entry.first);
    }
  }
}

bool QRCodeTrackerImpl::projectToLevel(std::size_t level, const Pose& pose,
                                       const Eigen::Vector3d& point,
                                       Eigen::Vector2d& pixel) const {
  // The pose moves the model point into camera coordinates before the level camera projects it; a
  // failed projection returns false.
  return mLevelCameras[level].project(pose.transform(point), pixel);
}

std::vector<QRCodeBlockMatch> QRCodeTrackerImpl::searchBlocks(
    std::size_t level, const QRCodeTargetRuntimeData& record, const OKAVision::GrayImage& image,
    const Pose& pose, int32 maxMatches, double minNCC) {
  OKA_PROFILE_BLOCK("RIRERI::QRCodeTrackerImpl::searchBlocks");
  std::vector<QRCodeBlockMatch> matches;
  if (image.empty() || !record.mTarget || record.mTrackableData == nullptr ||
      !record.mTrackableData->mScales || record.mTemplatePyramid.empty()) {
    return matches;
  }
  const QRCodeTargetVer2::QRCodeTarget& model = *record.mTarget;
  const PyramidScales& scales = *record.mTrackableData->mScales;
  const std::size_t templateLevels =
      std::min(record.mTemplatePyramid.size(), scales.mSquaredScales.size());
  if (templateLevels == 0) return matches;

  // Shuffled so that, with the early stop below, a different subset of blocks is used each time
  // more blocks qualify than maxMatches.
  std::vector<std::size_t> order(record.mBlocks.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::shuffle(order.begin(), order.end(), mBlockOrderEngine);

  for (const std::size_t index : order) {
    const auto& block = record.mBlocks[index];
    // The block's reference point is corner 2 of its top-left module in code-picture coordinates;
    // toModel lifts it and its one-unit neighbours to model points.
    const Eigen::Vector2d corner = model.module(block[0], block[1]).mImageCorners[2];
    const Eigen::Vector3d modelPoint = model.toModel(corner);
    Eigen::Vector2d predicted, stepX, stepY;
    if (!projectToLevel(level, pose, modelPoint, predicted) ||
        !projectToLevel(level, pose, model.toModel(corner + Eigen::Vector2d(1.0, 0.0)), stepX) ||
        !projectToLevel(level, pose, model.toModel(corner + Eigen::Vector2d(0.0, 1.0)), stepY)) {
      continue;
    }
    // Each column is the level-pixel displacement of one code-picture unit along x or y, so the
    // determinant is the area in level pixels of one picture unit square.
    Eigen::Matrix2d forward;
    forward.col(0) = stepX - predicted;
    forward.col(1) = stepY - predicted;
    const double area = forward.determinant();
    if (area == 0.0 || !std::isfinite(area)) continue;
    // The inverse maps one level pixel back to picture units, so each patch column and row then
    // steps one level pixel in the frame.
    const Eigen::Matrix2d inverse = forward.inverse();

    // Picks the template level whose squared scale is nearest the area, comparing level 0 with
    // candidates up to the second-to-last; e.g. squared scales {1, 0.25, 0.0625} and area 0.3
    // choose k = 1.
    std::size_t k = 0;
    if (templateLevels > 1) {
      for (std::size_t candidate = 1; candidate + 1 < templateLevels; ++candidate) {
        if (std::abs(scales.mSquaredScales[candidate] - area) <
            std::abs(scales.mSquaredScales[k] - area)) {
          k = candidate;
        }
      }
    }
    const double scale = scales.mScales[k];
    // Scaling by the template's scale turns picture coordinates into pixels of template level k.
    const PatchWarp warp = PatchWarp::from(inverse * scale, corner * scale);
    if (!Patch8x8Matcher::extractPatch(mPatch, record.mTemplatePyramid[k], warp)) continue;
    // Minimum variance 0 rejects only flat blocks; the returned position is an integer pixel with
    // no subpixel refinement.
    const MatchResult result = mMatchers[level].run(mPatch, image, predicted.x(), predicted.y(), 0);
    if (result.score > minNCC) {
      matches.push_back(QRCodeBlockMatch{modelPoint, Eigen::Vector2d(result.x, result.y)});
      // The check follows the push, so up to maxMatches + 1 matches are returned, e.g. 101 for
      // 100.
      if (static_cast<int32>(matches.size()) > maxMatches) break;
    }
  }
  return matches;
}

bool QRCodeTrackerImpl::isTargetPoseVerifiedWithPattern(const QRCodeTargetRuntimeData& record,
                                                        const OKAVision::GrayImage& image) const {
  OKA_PROFILE_BLOCK("RIRERI::QRCodeTrackerImpl::isTargetPoseVerifiedWithPattern");
  if (mCamera == nullptr || !record.mTarget || image.empty()) return false;
  std::vector<std::pair<bool, uint8>> kept;  // (dark, grey value)
  kept.reserve(record.mTarget->mModules.size());
  for (const QRCodeTargetVer2::QRCodeModule& module : record.mTarget->mModules) {
    Eigen::Vector2d pixel;
    // Projection uses the full-resolution camera, matching the level-0 image passed in.
    if (!mCamera->project(record.mPose.transform(module.mCenter), pixel)) continue;
    // Rounds half up to the nearest pixel; modules falling outside the image are skipped, and none
    // in view fails the check.
    const double x = std::floor(pixel.x() + 0.5);
    const double y = std::floor(pixel.y() + 0.5);
    if (x < 0.0 || y < 0.0 || x >= image.width() || y >= image.height()) continue;
    kept.emplace_back(module.mIsDark != 0,
                      image.at(static_cast<int32>(x), static_cast<int32>(y))[0]);
  }
  if (kept.empty()) return false;
  float best = 0.0f;
  for (const uint8 threshold : mVerifyThresholds) {
    std::size_t disagreements = 0;
    for (const auto& [dark, value] : kept) {
      // A dark module disagrees when its pixel is at or above the threshold, a light one when
      // below it.
      if (dark ? value >= threshold : value < threshold) ++disagreements;
    }
    const float agreement = static_cast<float>(kept.size() - disagreements) /
                            static_cast<float>(kept.size());
    best = std::max(best, agreement);
  }
  // Example: 100 modules in view with 30 disagreements at the best threshold give 0.7, which
  // passes; exactly 0.6 fails.
  return best > kMinPatternAgreement;
}

}  // namespace RIRERI
