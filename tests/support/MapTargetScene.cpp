#include "support/MapTargetScene.h"

#include <algorithm>
#include <cmath>

#include "RIRERI/ObjectTracker/Framework/MapTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/MapTargetWriter.h"
#include "support/CameraEffects.h"
#include "support/ImageTargetAuthoring.h"
#include "support/Trajectory.h"

namespace okaapi_test {

namespace {

// Keyframes: the camera a little further back than the paths, aiming along the sweep from the
// target's centre to 0.3 m right of it.
std::vector<SE3d> KeyframePoses(int count) {
  std::vector<SE3d> poses;
  for (int k = 0; k < count; ++k) {
    const double x = count > 1 ? 0.3 * k / (count - 1) : 0.0;
    const double y = (k % 2 == 0) ? 0.02 : -0.02;
    const Eigen::Vector3d eye(x + 0.03, y + 0.03, -MapTargetScene::kSceneDepth - 0.02);
    poses.push_back(LookAt(eye, Eigen::Vector3d(x, y, 0.0)));
  }
  return poses;
}

}  // namespace

MapTargetScene::MapTargetScene(std::uint32_t seed, int keyframeCount, double focalLength)
    : mSeed(seed),
      mCamera(LensCamera(kWidth, kHeight, focalLength)),
      mScene(MakeSLAMDeskScene(seed)) {
  mSimulator = std::make_unique<CameraSimulator>(mCamera, 1);
  GroundTruthMapOptions options;
  options.cornersPerKeyframe = 400;
  mMap = BuildGroundTruthMap(*mSimulator, mScene, KeyframePoses(keyframeCount),
                             TypicalCameraEffects(9), options);
}

TALVIQ::CameraCalibration MapTargetScene::calibration() const {
  TALVIQ::CameraCalibration c;
  c.width = mCamera.width();
  c.height = mCamera.height();
  c.fx = mCamera.mFocalLength.x();
  c.fy = mCamera.mFocalLength.y();
  c.cx = mCamera.mPrincipalPoint.x();
  c.cy = mCamera.mPrincipalPoint.y();
  c.distortion = {mCamera.mDistortion.k1, mCamera.mDistortion.k2, 0.0, 0.0, 0.0};
  return c;
}

std::vector<SE3d> MapTargetScene::SweepPath(int frameCount) {
  std::vector<SE3d> poses;
  for (int i = 0; i < frameCount; ++i) {
    const double s = frameCount > 1 ? static_cast<double>(i) / (frameCount - 1) : 0.0;
    const double x = 0.12 + 0.18 * s;
    const double y = 0.03 * std::sin(3.0 * s);
    const Eigen::Vector3d eye(x - 0.03 * (1.0 - s) + 0.01 * std::sin(5.0 * s), y - 0.02,
                              -kSceneDepth + 0.015 * std::sin(4.0 * s));
    poses.push_back(LookAt(eye, Eigen::Vector3d(x, y, 0.0)));
  }
  return poses;
}

std::vector<SE3d> MapTargetScene::RecordingPath(int frameCount) {
  constexpr double kPi = 3.141592653589793;
  std::vector<SE3d> poses;
  for (int i = 0; i < frameCount; ++i) {
    const double s = frameCount > 1 ? static_cast<double>(i) / (frameCount - 1) : 0.0;
    const double x = 0.3 * s;
    const double swing = std::sin(2.0 * kPi * 1.5 * s);
    const Eigen::Vector3d eye(x + 0.07 * swing, 0.04 * std::cos(2.0 * kPi * s) - 0.02,
                              -kSceneDepth - 0.01 * swing);
    poses.push_back(LookAt(eye, Eigen::Vector3d(x, 0.01 * swing, 0.0)));
  }
  return poses;
}

std::vector<SE3d> MapTargetScene::TurnAwayRecordingPath(int frameCount, double reach, double follow) {
  constexpr double kPi = 3.141592653589793;
  std::vector<SE3d> poses;
  for (int i = 0; i < frameCount; ++i) {
    const double s = frameCount > 1 ? static_cast<double>(i) / (frameCount - 1) : 0.0;
    // Look-at point: at the target, then right to x = 0.31 over the middle third.
    const double move = std::clamp((s - 0.1) / 0.3, 0.0, 1.0);
    const double x = reach * (0.5 - 0.5 * std::cos(kPi * move));
    const double swing = std::sin(2.0 * kPi * 2.5 * s);
    const double bob = std::cos(2.0 * kPi * 1.5 * s);
    // The eye follows more slowly at first, so the view turns away as well as moving.
    const Eigen::Vector3d eye(follow * x + 0.04 * swing, 0.03 * bob - 0.01,
                              -kSceneDepth - 0.015 * swing);
    poses.push_back(LookAt(eye, Eigen::Vector3d(x, 0.015 * bob, 0.0)));
  }
  return poses;
}

std::vector<SE3d> MapTargetScene::OffTargetPath(int frameCount, double reach, double follow) {
  constexpr double kPi = 3.141592653589793;
  std::vector<SE3d> poses;
  for (int i = 0; i < frameCount; ++i) {
    const double s = frameCount > 1 ? static_cast<double>(i) / (frameCount - 1) : 0.0;
    const double move = std::clamp((s - 0.1) / 0.1, 0.0, 1.0);
    const double wander = std::clamp((s - 0.2) / 0.8, 0.0, 1.0);
    const double x = reach * (0.5 - 0.5 * std::cos(kPi * move)) +
                     0.02 * std::sin(2.0 * kPi * 1.3 * wander);
    const double y = 0.025 * std::sin(2.0 * kPi * 0.9 * wander);
    const Eigen::Vector3d eye(follow * x + 0.03 * std::sin(2.0 * kPi * 1.7 * wander),
                              y - 0.015 + 0.02 * std::cos(2.0 * kPi * 1.1 * wander),
                              -kSceneDepth + 0.02 * std::sin(2.0 * kPi * 0.7 * wander));
    poses.push_back(LookAt(eye, Eigen::Vector3d(x, y, 0.0)));
  }
  return poses;
}

bool MapTargetScene::writeImageTarget(const std::filesystem::path& targetDataPath,
                                      const std::string& name) const {
  ImageTargetOptions options = QuickImageTargetOptions();
  options.name = name;
  options.width = kSLAMDeskTargetWidth;
  return WriteImageTarget(targetDataPath, MakeSLAMDeskPicture(mSeed), options);
}

OKAVision::GrayImage MapTargetScene::renderGray(const SE3d& pose, std::uint32_t index) const {
  return mSimulator->render(mScene, pose, TypicalCameraEffects(21), index);
}

TALVIQ::Image<3> MapTargetScene::renderRGB(const SE3d& pose, std::uint32_t index) const {
  const OKAVision::GrayImage gray = renderGray(pose, index);
  TALVIQ::Image<3> image;
  image.width = gray.width();
  image.height = gray.height();
  image.channels = 3;
  image.step = image.width * 3;
  image.data.resize(static_cast<std::size_t>(image.step) * image.height);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t value = gray.at(x, y)[0];
      for (int c = 0; c < 3; ++c) {
        image.data[static_cast<std::size_t>(y) * image.step + 3 * x + c] = value;
      }
    }
  }
  return image;
}

bool MapTargetScene::writeMapTarget(const std::filesystem::path& targetDataPath,
                                    const std::string& name, std::uint64_t version) const {
  if (mMap == nullptr) return false;
  RIRERI::MapTargetDetectableData data;
  data.mTargetName = name;
  *data.mMap = *mMap;
  data.mMap->mName = name;
  data.mMap->mVersion.store(version);
  data.mVersion.store(version);
  return RIRERI::writeMapTarget(targetDataPath, data);
}

bool MapTargetScene::imageTargetInView(const SE3d& pose) const {
  const double half = kSLAMDeskTargetWidth / 2.0;
  const double halfHeight = half * 600.0 / 800.0;
  for (int i = 0; i <= 10; ++i) {
    for (int j = 0; j <= 10; ++j) {
      const double x = -half + 0.2 * half * i;
      const double y = -halfHeight + 0.2 * halfHeight * j;
      Eigen::Vector2d pixel;
      if (!mCamera.project(pose.transform(Eigen::Vector3d(x, y, 0.0)), pixel)) continue;
      if (pixel.x() >= 0 && pixel.y() >= 0 && pixel.x() < kWidth && pixel.y() < kHeight) return true;
    }
  }
  return false;
}

}  // namespace okaapi_test
