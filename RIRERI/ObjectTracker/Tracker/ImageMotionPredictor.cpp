#include "RIRERI/ObjectTracker/Tracker/ImageMotionPredictor.h"

#include <algorithm>
#include <cmath>

#include <Eigen/LU>

#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Geometry/HomographyEstimator.h"

namespace RIRERI {

using namespace OKAVision;

namespace {

// True when `frame` directly follows `templateFrame` (a valid id).
bool IsNextFrame(const ElementID& templateFrame, const ElementID& frame) {
  return templateFrame.mID != ElementID::kInvalidID && frame.mID != ElementID::kInvalidID &&
         templateFrame.mID + 1 == frame.mID;
}

Eigen::Matrix3d TranslationMatrix(const Point2i& origin) {
  Eigen::Matrix3d t = Eigen::Matrix3d::Identity();
  t(0, 2) = origin.x;
  t(1, 2) = origin.y;
  return t;
}

// The level image of the ESM level, or an empty image when the pyramid does not hold it.
GrayImage LevelImage(const ImageMotionPredictor::Pyramid& pyramid, uint8 level) {
  if (level >= pyramid.getNumBuiltLevels()) return GrayImage();
  return pyramid.getImage(level);
}

}  // namespace

Eigen::Matrix3d PlaneHomography(const SE3<double>& pose) {
  const Eigen::Matrix3d rotation = pose.rotationMatrix();
  Eigen::Matrix3d h;
  h.col(0) = rotation.col(0);
  h.col(1) = rotation.col(1);
  h.col(2) = pose.mTranslation;
  return h;
}

ImageMotionPredictor::ImageMotionPredictor(const Camera* camera) : mCamera(camera) {}

void ImageMotionPredictor::addTarget(const std::string& name) { registerTarget(name); }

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
  if (entry.mCorners.empty()) entry.mCorners = corners;

  const Eigen::Matrix3d& k = mLevelCamera->mIntrinsicMatrix;
  if (mSettings.velocityPrior && IsNextFrame(entry.mTemplateFrame, frameId)) {
    // A template pose seen edge-on has no plane homography to invert; keep the old velocity.
    const Eigen::FullPivLU<Eigen::Matrix3d> previous(PlaneHomography(entry.mTemplatePose));
    if (previous.isInvertible()) {
      const Eigen::Matrix3d velocity = k * PlaneHomography(pose) * previous.inverse() * k.inverse();
      if (velocity.allFinite()) entry.mVelocity = velocity;
    }
  }

  // Window around the projected target origin; an origin at or behind the camera has none.
  Eigen::Vector2d centre;
  if (!mLevelCamera->project(pose.mTranslation, centre)) return;
  if (!(std::fabs(centre.x()) < 1.0e9 && std::fabs(centre.y()) < 1.0e9)) return;
  const int32 originX = std::max(1, static_cast<int32>(centre.x()) - mSettings.windowWidth / 2);
  const int32 originY = std::max(1, static_cast<int32>(centre.y()) - mSettings.windowHeight / 2);
  const int32 w = std::min(mSettings.windowWidth, level.width() - originX - 2);
  const int32 h = std::min(mSettings.windowHeight, level.height() - originY - 2);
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
  if (!force && !IsNextFrame(entry.mTemplateFrame, frameId)) return false;
  const GrayImage level = LevelImage(pyramid, mSettings.esmLevel);
  if (level.empty()) return false;

  const Eigen::Matrix3d t = TranslationMatrix(entry.mTemplateOrigin);
  const Eigen::Matrix3d start = mSettings.velocityPrior ? Eigen::Matrix3d(entry.mVelocity * t) : t;
  runESM(*entry.mEsm, level, start);
  entry.mError = entry.mEsm->lastError();

  const Eigen::Matrix3d& k = mLevelCamera->mIntrinsicMatrix;
  entry.mMotionHomography = k.inverse() * (entry.mEsm->warp() * t.inverse()) * k;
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
