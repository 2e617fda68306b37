/*
 * Predicts a target's pose in the next frame by aligning an image window cut around it on one
 * pyramid level (the ESM level). After a frame is tracked, updateTargetTemplate() cuts the window
 * around the projected target origin, stores that frame's id and pose, and derives a velocity
 * homography when the previous template frame came directly before. estimate() aligns the stored
 * window to the next frame, starting from that velocity, or from a whole-pixel SAD shift search
 * when no velocity is known. It then turns the alignment into a plane motion, applies it to the
 * last pose and decomposes the result into the predicted pose. updateTargetTemplate() must run
 * first: it creates the level camera, and estimate() returns false without one.
 */
#include "RIRERI/ObjectTracker/Tracker/ImageMotionPredictor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <Eigen/LU>

#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Geometry/HomographyEstimator.h"

namespace RIRERI {

using namespace OKAVision;

namespace {

// True when `frame` directly follows `templateFrame` (a valid id).
bool IsNextFrame(const ElementID& templateFrame, const ElementID& frame) {
  // Both ids must be valid and consecutive; any gap, even of one frame, breaks the chain.
  return templateFrame.mID != ElementID::kInvalidID && frame.mID != ElementID::kInvalidID &&
         templateFrame.mID + 1 == frame.mID;
}

// Homography that puts template pixel (0, 0) at `origin` of the level image.
Eigen::Matrix3d TranslationMatrix(const Point2i& origin) {
  Eigen::Matrix3d t = Eigen::Matrix3d::Identity();
  t(0, 2) = origin.x;
  t(1, 2) = origin.y;
  return t;
}

// The level image of the ESM level, or an empty image when the pyramid does not hold it.
GrayImage LevelImage(const ImageMotionPredictor::Pyramid& pyramid, uint8 level) {
  // A level the pyramid did not build gives an empty image; both callers then return early.
  if (level >= pyramid.getNumBuiltLevels()) return GrayImage();
  return pyramid.getImage(level);
}

// Sum of absolute differences of `templ` (every `step`-th pixel from 0) placed at (x, y) of
// `image`; the caller keeps the placement inside.
uint64 TemplateSad(const GrayImage& templ, const GrayImage& image, int32 x, int32 y, int32 step) {
  // With `step` 2 only every other row and column are compared, a quarter of the pixels.
  uint64 sum = 0;
  for (int32 v = 0; v < templ.height(); v += step) {
    const PixelGray8* t = templ.row(v);
    const PixelGray8* i = image.row(y + v) + x;
    uint32 rowSum = 0;
    for (int32 u = 0; u < templ.width(); u += step) {
      rowSum += static_cast<uint32>(std::abs(static_cast<int32>(t[u][0]) - static_cast<int32>(i[u][0])));
    }
    sum += rowSum;
  }
  return sum;
}

}  // namespace

// Coarse-to-fine search. It first tries every second shift over the square with subsampled pixels,
// then every shift of the 3 x 3 neighbourhood around the coarse best at full resolution, clamped
// to the radius. For example, radius 40 gives 41 x 41 coarse placements; a coarse best of (10, -6)
// is then refined over x 9..11 and y -7..-5.
Point2i FindTemplateShift(const GrayImage& templ, Point2i origin, const GrayImage& image,
                          int32 radius) {
  Point2i best{0, 0};
  if (templ.empty() || image.empty() || radius < 0) return best;
  // The sum is formed in 64 bits so that a large origin plus a shift cannot overflow before the
  // bounds test.
  const auto fits = [&](int32 dx, int32 dy) {
    const int64 x = static_cast<int64>(origin.x) + dx;
    const int64 y = static_cast<int64>(origin.y) + dy;
    return x >= 0 && y >= 0 && x + templ.width() <= image.width() &&
           y + templ.height() <= image.height();
  };
  const auto search = [&](int32 x0, int32 x1, int32 y0, int32 y1, int32 shiftStep,
                           int32 pixelStep, Point2i& found) {
    bool any = false;
    uint64 bestSum = 0;
    for (int32 dy = y0; dy <= y1; dy += shiftStep) {
      for (int32 dx = x0; dx <= x1; dx += shiftStep) {
        if (!fits(dx, dy)) continue;
        const uint64 sum = TemplateSad(templ, image, origin.x + dx, origin.y + dy, pixelStep);
        // Strict less-than keeps the first minimum in row-major scan order on ties.
        if (!any || sum < bestSum) {
          any = true;
          bestSum = sum;
          found = {dx, dy};
        }
      }
    }
    return any;
  };
  Point2i coarse{0, 0};
  // When no placement lies fully inside the image, the zero shift is returned.
  if (!search(-radius, radius, -radius, radius, 2, 2, coarse)) return best;
  if (!search(std::max(coarse.x - 1, -radius), std::min(coarse.x + 1, radius),
              std::max(coarse.y - 1, -radius), std::min(coarse.y + 1, radius), 1, 1, best)) {
    return coarse;
  }
  return best;
}

ImageMotionPredictor::ImageMotionPredictor(const Camera* camera) : mCamera(camera) {}

void ImageMotionPredictor::addTarget(const std::string& name) { registerTarget(name); }

// operator[] creates a missing entry. The ESM settings are copied on every call, so registering a
// name again refreshes them.
MotionTemplate& ImageMotionPredictor::registerTarget(const std::string& name) {
  MotionTemplate& entry = mTemplates[name];
  EsmSettings& esm = entry.mEsm->settings();
  esm.maxIterations = mSettings.esmMaxIterations;
  esm.errorThreshold = mSettings.esmErrorThreshold;
  esm.motionModel = mSettings.motionModel;
  return entry;
}

const MotionTemplate* ImageMotionPredictor::findTemplate(const std::string& name) const {
  const auto it = mTemplates.find(name);
  return it == mTemplates.end() ? nullptr : &it->second;
}

SE3<double> ImageMotionPredictor::predictedPose(const std::string& name) const {
  const MotionTemplate* entry = findTemplate(name);
  return entry != nullptr ? entry->mPredictedPose : SE3<double>();
}

void ImageMotionPredictor::runESM(EsmState& state, const GrayImage& image,
                                  const Eigen::Matrix3d& initialWarp) {
  state.run(image, initialWarp);
}

// Intrinsics are scaled by the level-to-camera size ratio. For example, a 640-wide camera and a
// 160-wide level give sx = 0.25, so a focal length of 500 becomes 125. This runs once, so later
// pyramids keep the first level's camera.
void ImageMotionPredictor::makeLevelCamera(const GrayImage& level) {
  mLevelCamera = std::make_unique<Camera>(*mCamera);
  if (level.width() == mCamera->width() && level.height() == mCamera->height()) return;
  const double sx = static_cast<double>(level.width()) / mCamera->width();
  const double sy = static_cast<double>(level.height()) / mCamera->height();
  mLevelCamera->setIntrinsics(level.width(), level.height(), mCamera->mFocalLength.x() * sx,
                              mCamera->mFocalLength.y() * sy, mCamera->mPrincipalPoint.x() * sx,
                              mCamera->mPrincipalPoint.y() * sy);
}

void ImageMotionPredictor::updateTargetTemplate(const Pyramid& pyramid, const std::string& name,
                                                const SE3<double>& pose,
                                                const std::vector<Eigen::Vector3d>& corners,
                                                ElementID frameId) {
  OKA_PROFILE_BLOCK("RIRERI::ImageMotionPredictor::updateTargetTemplate");
  const GrayImage level = LevelImage(pyramid, mSettings.esmLevel);
  if (level.empty() || mCamera == nullptr || mCamera->width() <= 0 || mCamera->height() <= 0) {
    return;
  }
  if (!mLevelCamera) makeLevelCamera(level);

  // A target first seen here gets the predictor's settings as if it had been added.
  const auto found = mTemplates.find(name);
  MotionTemplate& entry = found != mTemplates.end() ? found->second : registerTarget(name);
  // Corners are kept from the first call only.
  if (entry.mCorners.empty()) entry.mCorners = corners;

  const Eigen::Matrix3d& k = mLevelCamera->mIntrinsicMatrix;
  const bool consecutive = IsNextFrame(entry.mTemplateFrame, frameId);
  // The velocity maps the previous template pose's projection of the plane to the current one in
  // level pixels, with the intrinsics applied on both sides.
  if (mSettings.velocityPrior && consecutive) {
    // A template pose seen edge-on has no plane homography to invert; keep the old velocity.
    const Eigen::FullPivLU<Eigen::Matrix3d> previous(PlaneHomography(entry.mTemplatePose));
    if (previous.isInvertible()) {
      const Eigen::Matrix3d velocity = k * PlaneHomography(pose) * previous.inverse() * k.inverse();
      if (velocity.allFinite()) entry.mVelocity = velocity;
    }
  }
  // When frames are not consecutive the old mVelocity stays stored but is marked unknown, which
  // lets estimate() use the shift search instead.
  entry.mVelocityKnown = consecutive;

  // Window around the projected target origin; an origin at or behind the camera has none.
  Eigen::Vector2d centre;
  if (!mLevelCamera->project(pose.mTranslation, centre)) return;
  // Rejects huge or non-finite projections before they are cast to int32.
  if (!(std::fabs(centre.x()) < 1.0e9 && std::fabs(centre.y()) < 1.0e9)) return;
  // The window is centred on the origin with its corner at least at 1, and it is cut to leave a
  // 2-pixel margin on the right and bottom. For example, with a 64-wide window on a 160-wide
  // level, centre x 150 gives originX 118 and w = min(64, 40) = 40, which is kept because it is at
  // least 32.
  const int32 originX = std::max(1, static_cast<int32>(centre.x()) - mSettings.windowWidth / 2);
  const int32 originY = std::max(1, static_cast<int32>(centre.y()) - mSettings.windowHeight / 2);
  const int32 w = std::min(mSettings.windowWidth, level.width() - originX - 2);
  const int32 h = std::min(mSettings.windowHeight, level.height() - originY - 2);
  // A window cut below half size is dropped. The old template, frame and pose then stay, so the
  // next estimate() fails unless forced.
  if (w < mSettings.windowWidth / 2 || h < mSettings.windowHeight / 2) return;
  const GrayImage region = level.getROI(originX, originY, w, h);
  if (region.empty()) return;

  entry.mEsm->setTemplate(region);
  entry.mTemplateOrigin = {originX, originY};
  entry.mTemplateFrame = frameId;
  entry.mTemplatePose = pose;
}

bool ImageMotionPredictor::estimate(const Pyramid& pyramid, const std::string& name,
                                    const SE3<double>& lastPose, ElementID frameId, bool force) {
  OKA_PROFILE_BLOCK("RIRERI::ImageMotionPredictor::estimate");
  if (!mLevelCamera) return false;
  const auto it = mTemplates.find(name);
  if (it == mTemplates.end()) return false;
  MotionTemplate& entry = it->second;
  if (!entry.mEsm->hasTemplate()) return false;
  // `force` lets a template older than the previous frame be aligned.
  if (!force && !IsNextFrame(entry.mTemplateFrame, frameId)) return false;
  const GrayImage level = LevelImage(pyramid, mSettings.esmLevel);
  if (level.empty()) return false;

  const Eigen::Matrix3d t = TranslationMatrix(entry.mTemplateOrigin);
  // The start warp maps template pixels into the level image. With the velocity prior, the last
  // measured motion is applied again, which assumes constant velocity.
  Eigen::Matrix3d start = mSettings.velocityPrior ? Eigen::Matrix3d(entry.mVelocity * t) : t;
  if (mSettings.velocityPrior && !entry.mVelocityKnown && mSettings.shiftSearchRadius > 0) {
    // No motion measured yet (first frame after a hand-over): a fast motion would leave the
    // alignment's basin, so start from where the template fits best.
    const Point2i shift = FindTemplateShift(entry.mEsm->templateImage(), entry.mTemplateOrigin,
                                            level, mSettings.shiftSearchRadius);
    start = TranslationMatrix({entry.mTemplateOrigin.x + shift.x, entry.mTemplateOrigin.y + shift.y});
  }
  runESM(*entry.mEsm, level, start);
  entry.mError = entry.mEsm->lastError();

  const Eigen::Matrix3d& k = mLevelCamera->mIntrinsicMatrix;
  // Removing the template offset leaves a level-image motion; conjugating it by K expresses that
  // motion in the coordinates PlaneHomography() uses.
  entry.mMotionHomography = k.inverse() * (entry.mEsm->warp() * t.inverse()) * k;
  // An alignment error at or above the limit, or a non-finite decomposition, falls back to the
  // last pose and returns false.
  if (entry.mError < mSettings.maxAcceptedError) {
    const Eigen::Matrix3d planeToImage = entry.mMotionHomography * PlaneHomography(lastPose);
    const SE3<double> predicted = PoseFromHomography(planeToImage);
    if (predicted.mRotation.coeffs().allFinite() && predicted.mTranslation.allFinite()) {
      entry.mPredictedPose = predicted;
      return true;
    }
  }
  entry.mPredictedPose = lastPose;
  return false;
}

}  // namespace RIRERI
