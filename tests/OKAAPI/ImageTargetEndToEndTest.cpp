// End to end through the exported interface: authored image targets, rendered sequences read by
// the file-sequence source, tracked by the framework's detector and tracker nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "OKAAPI/Tools.h"
#include "OKAAPI/TrackingFramework.h"
#include "support/SequenceWriter.h"
#include "support/TestPaths.h"
#include "support/TrackingScene.h"
#include "support/Trajectory.h"

namespace okaapi_test {
namespace {

namespace fs = std::filesystem;

// Per-frame outcome of target0 against the ground truth.
struct FrameOutcome {
  bool visible = false;  // the whole target inside the frame
  bool tracked = false;
  double cornerError = 0.0;       // pixels
  double translationError = 0.0;  // share of the camera distance
};

class ImageTargetEndToEndTest : public TrackingSceneTest<1> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sScene->isValid());
    mFolder = MakeTempDir("end_to_end");
  }
  void TearDown() override { fs::remove_all(mFolder); }

  TALVIQ::CameraCalibration calibration() const {
    const OKAVision::CameraD& camera = *sScene->camera();
    TALVIQ::CameraCalibration c;
    c.width = camera.width();
    c.height = camera.height();
    c.fx = camera.mFocalLength.x();
    c.fy = camera.mFocalLength.y();
    c.cx = camera.mPrincipalPoint.x();
    c.cy = camera.mPrincipalPoint.y();
    c.distortion = {camera.mDistortion.k1, camera.mDistortion.k2, 0.0, 0.0, 0.0};
    return c;
  }

  // Renders the poses, runs them through the interface and compares with the ground truth.
  std::vector<FrameOutcome> run(const std::vector<SE3d>& cameras) {
    SequenceRequest request;
    request.calibration = calibration();
    request.render.supersampling = 1;
    request.render.noiseSigma = 1.0;
    request.T_camera_world = cameras;
    request.reportedPlanes = {"target0"};
    std::vector<GroundTruthPose> truth;
    std::string error;
    EXPECT_TRUE(RenderSequence(sScene->scene(), request, mFolder, &truth, &error)) << error;

    std::vector<FrameOutcome> outcomes;
    TALVIQ::TrackingFramework framework;
    EXPECT_TRUE(framework.setCameraCalibration(request.calibration));
    EXPECT_TRUE(framework.setTargetDataPath(sScene->targetDataPath().string()));
    EXPECT_TRUE(framework.setTargetNames({"target0"}));
    if (!framework.initialize()) {
      ADD_FAILURE() << "initialize";
      return outcomes;
    }
    EXPECT_TRUE(TALVIQ::TOOLS::activateImageSourceFileSequence(mFolder.string(), false));
    const Eigen::Matrix3d flip = Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal();
    for (const GroundTruthPose& pose : truth) {
      if (!framework.process()) break;
      const auto results = framework.getTrackingResult();
      const auto it = results.find("target0");
      FrameOutcome outcome;
      outcome.visible = pose.visible >= 0.999;
      if (it != results.end() && it->second.trackingState == 1) {
        outcome.tracked = true;
        Eigen::Matrix3d rotation;
        for (int i = 0; i < 9; ++i) rotation(i / 3, i % 3) = it->second.rotation[i];
        const Eigen::Vector3d translation(it->second.translation[0], it->second.translation[1],
                                          it->second.translation[2]);
        const SE3d tracked(Eigen::Matrix3d(flip * rotation * flip), flip * translation);
        outcome.cornerError = sScene->cornerError(tracked, pose.T_camera_target);
        outcome.translationError =
            (tracked.mTranslation - pose.T_camera_target.mTranslation).norm() /
            pose.T_camera_target.mTranslation.norm();
      }
      outcomes.push_back(outcome);
      // The detector works on its own thread; while the target is not tracked, give it the time
      // of a camera frame so that its detections are still fresh when the tracker reads them.
      if (!outcome.tracked) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    EXPECT_EQ(outcomes.size(), truth.size());
    return outcomes;
  }

  fs::path mFolder;
};


TEST_F(ImageTargetEndToEndTest, SlowOrbitIsTrackedAccurately) {
  const std::vector<FrameOutcome> outcomes = run(MakeTrajectory(
      TrajectoryPreset::kSlowOrbit, 300, TrackingScene::kTargetWidth, *sScene->camera()));
  int visible = 0;
  int tracked = 0;
  std::vector<double> corners;
  std::vector<double> translations;
  for (const FrameOutcome& outcome : outcomes) {
    if (!outcome.visible) continue;
    ++visible;
    if (!outcome.tracked) continue;
    ++tracked;
    corners.push_back(outcome.cornerError);
    translations.push_back(outcome.translationError);
  }
  ASSERT_GT(visible, 250);
  EXPECT_GE(tracked, visible * 95 / 100);
  ASSERT_FALSE(corners.empty());
  std::sort(corners.begin(), corners.end());
  std::sort(translations.begin(), translations.end());
  EXPECT_LT(corners[corners.size() / 2], 1.5);
  EXPECT_LT(translations[translations.size() / 2], 0.02);
}

}  // namespace
}  // namespace okaapi_test
