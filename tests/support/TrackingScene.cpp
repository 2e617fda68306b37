/*
 * Builds a scene of authored image targets for tracker tests: the constructor writes each
 * corner-rich picture as a target file, loads it through the TargetManager and places it in the
 * rendered scene, while mValid gathers every failure. render() draws frames through the
 * FrameRenderer, and cornerError() compares two poses using the target bounds that the manager
 * loaded. The destructor deletes the temporary folder.
 */
#include "support/TrackingScene.h"

#include <system_error>

#include "support/ImageTargetAuthoring.h"
#include "support/ProceduralPicture.h"
#include "support/TestPaths.h"

namespace okaapi_test {

namespace fs = std::filesystem;

TrackingScene::TrackingScene(int count, int width, int height)
    : mRoot(MakeTempDir("tracking_scene")), mCount(count) {
  // Focal length scales with width (640 px gives fx = fy = 576), and the principal point is the
  // pixel centre, (319.5, 239.5) at 640 x 480.
  const double fx = 0.9 * width;
  const double coefficients[5] = {0.02, -0.01, 0.0, 0.0, 0.0};
  mCamera = std::make_shared<OKAVision::CameraD>(width, height, fx, fx, (width - 1) * 0.5,
                                                 (height - 1) * 0.5, coefficients);
  mManager = std::make_shared<RIRERI::TargetManager>(mConfig);
  mValid = true;
  for (int i = 0; i < count; ++i) {
    const OKAVision::GrayImage picture =
        MakeCornerRichPicture(320, 240, static_cast<std::uint32_t>(11 + i));
    ImageTargetOptions options = QuickImageTargetOptions();
    options.name = name(i);
    options.width = kTargetWidth;
    // Because && short-circuits, once one target fails, later targets are neither written nor
    // loaded, yet they are still placed in the rendered scene.
    mValid = mValid && WriteImageTarget(mRoot, picture, options) &&
             mManager->loadImageTarget(options.name, mRoot);
    // Targets 0.2 m wide set 0.3 m apart leave a 0.1 m gap between neighbours.
    const SE3d placement(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0.3 * i, 0.0, 0.0));
    mWorldTargets.push_back(placement);
    mScene.addPlanarTarget(options.name, picture, kTargetWidth, placement);
  }
  RenderOptions render;
  render.supersampling = 2;
  render.noiseSigma = 1.0;
  mRenderer = std::make_unique<FrameRenderer>(*mCamera, render);
  mValid = mValid && mRenderer->isValid();
}

TrackingScene::~TrackingScene() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fs::remove_all(mRoot, ignored);
}

std::shared_ptr<const RIRERI::ImageTargetTrackableData> TrackingScene::target(int index) const {
  const auto it = mManager->mImageTrackableData.find(name(index));
  if (it == mManager->mImageTrackableData.end()) return nullptr;
  return it->second;
}

SE3d TrackingScene::targetPose(const SE3d& T_camera_world, int index) const {
  // The index is not checked, so it must be below count().
  return T_camera_world * mWorldTargets[static_cast<std::size_t>(index)];
}

OKAVision::GrayImage TrackingScene::render(const SE3d& T_camera_world,
                                           std::uint32_t frameIndex) const {
  return mRenderer->render(mScene, T_camera_world, frameIndex);
}

std::shared_ptr<OKAVision::GrayImagePyramid> TrackingScene::Pyramid(
    const OKAVision::GrayImage& frame) {
  auto pyramid = std::make_shared<OKAVision::GrayImagePyramid>(5, 0.5);
  pyramid->build(frame, false, 5, 1.0, false);
  return pyramid;
}

double TrackingScene::cornerError(const SE3d& pose, const SE3d& truth, int index) const {
  const auto data = target(index);
  // 1e9 marks a target with no loaded data, and also a corner that cannot be projected.
  if (!data) return 1e9;
  const Eigen::Vector2d lo = data->mBoundingBoxMin;
  const Eigen::Vector2d hi = data->mBoundingBoxMax;
  // Corners of the loaded bounding box on the target plane z = 0, taken in order around the
  // rectangle.
  const Eigen::Vector3d corners[4] = {
      {lo.x(), lo.y(), 0.0}, {hi.x(), lo.y(), 0.0}, {hi.x(), hi.y(), 0.0}, {lo.x(), hi.y(), 0.0}};
  double sum = 0.0;
  for (const Eigen::Vector3d& corner : corners) {
    Eigen::Vector2d a;
    Eigen::Vector2d b;
    if (!mCamera->project(pose.transform(corner), a) ||
        !mCamera->project(truth.transform(corner), b)) {
      return 1e9;
    }
    sum += (a - b).norm();
  }
  return sum / 4.0;
}

}  // namespace okaapi_test
