// End to end through the exported interface: authored image targets, rendered sequences read by
// the file-sequence source, tracked by the framework's detector and tracker nodes.
//
// The interface always runs the detector on its own thread, whose results then depend on timing.
// These checks re-initialise the framework with the detector inline, so that every frame is
// detected (when needed) before it is tracked and the outcome is the same on every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "OKAAPI/Private/InterfaceContext.h"
#include "OKAAPI/Tools.h"
#include "OKAAPI/TrackingFramework.h"
#include "RIRERI/ObjectTracker/Framework/ObjectTrackerFramework.h"
#include "support/SequenceWriter.h"
#include "support/TestPaths.h"
#include "support/TrackingScene.h"
#include "support/Trajectory.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;

// Per-frame outcome of target0 against the ground truth.
struct FrameOutcome {
  double visible = 0.0;  // share of the target inside the frame
  bool tracked = false;
  double cornerError = 0.0;       // pixels
  double translationError = 0.0;  // share of the camera distance
};

class ImageTargetEndToEndTest : public TrackingSceneTest<1, 640, 360> {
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
    request.imageExtension = ".pgm";  // quick to write and read
    std::vector<GroundTruthPose> truth;
    std::string error;
    EXPECT_TRUE(RenderSequence(sScene->scene(), request, mFolder, &truth, &error)) << error;

    std::vector<FrameOutcome> outcomes;
    TALVIQ::TrackingFramework framework;
    EXPECT_TRUE(framework.setCameraCalibration(request.calibration));
    EXPECT_TRUE(framework.setTargetDataPath(sScene->targetDataPath().string()));
    EXPECT_TRUE(framework.setTargetNames({"target0"}));
    if (!framework.initialize() || !useInlineDetector()) {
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
      outcome.visible = pose.visible;
      EXPECT_NE(it, results.end()) << "frame " << pose.frame;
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
    }
    EXPECT_EQ(outcomes.size(), truth.size());
    return outcomes;
  }

  // Rebuilds the interface's framework with the detector running inline.
  static bool useInlineDetector() {
    TALVIQ::InterfaceContext& context = TALVIQ::InterfaceContext::instance();
    if (context.framework == nullptr) return false;
    context.config.mDetectThreadedMode.value = false;
    return context.framework->initialize() && !context.framework->detectorNode()->isThreaded();
  }

  // A camera that looks at the target from the front and turns to aim at the points `aims`
  // (metres along the target's x axis), one frame each.
  std::vector<SE3d> panAcross(const std::vector<double>& aims) const {
    const double distance = viewingDistance();
    std::vector<SE3d> cameras;
    for (double aim : aims) {
      cameras.push_back(LookAt(Eigen::Vector3d(0.0, -0.05 * distance, -distance),
                               Eigen::Vector3d(aim, 0.0, 0.0)));
    }
    return cameras;
  }

  // The distance at which the target fills half the image width (as in MakeTrajectory).
  static double viewingDistance() {
    const OKAVision::CameraD& camera = *sScene->camera();
    return TrackingScene::kTargetWidth * camera.mFocalLength.x() / (0.5 * camera.width());
  }

  fs::path mFolder;
};

bool FullyVisible(const FrameOutcome& outcome) { return outcome.visible >= 0.999; }

TEST_F(ImageTargetEndToEndTest, SlowOrbitIsTrackedAccurately) {
  const std::vector<FrameOutcome> outcomes = run(MakeTrajectory(
      TrajectoryPreset::kSlowOrbit, 300, TrackingScene::kTargetWidth, *sScene->camera()));
  int visible = 0;
  int tracked = 0;
  std::vector<double> corners;
  std::vector<double> translations;
  for (const FrameOutcome& outcome : outcomes) {
    if (!FullyVisible(outcome)) continue;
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

// The camera swings away from the target in large steps until it is out of view, waits, and
// swings back: the target is lost and found again within 10 frames of being wholly in view.
TEST_F(ImageTargetEndToEndTest, FastPanLosesAndRedetectsTheTarget) {
  const double w = TrackingScene::kTargetWidth;
  std::vector<double> aims = {0.0, 0.0, 0.0, 0.7 * w, 1.4 * w, 2.1 * w, 2.8 * w, 2.8 * w,
                              2.1 * w, 1.4 * w, 0.7 * w};
  aims.resize(aims.size() + 12, 0.0);
  const std::vector<FrameOutcome> outcomes = run(panAcross(aims));
  ASSERT_EQ(outcomes.size(), aims.size());
  ASSERT_TRUE(outcomes[2].tracked) << "tracked before the pan";

  // The first frame after the target went out of view in which it is wholly visible again.
  std::size_t out = 0;
  while (out < outcomes.size() && outcomes[out].visible > 0.0) ++out;
  ASSERT_LT(out, outcomes.size()) << "the pan leaves the target";
  EXPECT_FALSE(outcomes[out].tracked);
  std::size_t back = out;
  while (back < outcomes.size() && !FullyVisible(outcomes[back])) ++back;
  ASSERT_LT(back + 10, outcomes.size());
  std::size_t found = back;
  while (found <= back + 10 && !outcomes[found].tracked) ++found;
  EXPECT_LE(found, back + 10) << "not found again within 10 frames of frame " << back;
  // Once found, it stays tracked while the camera holds still.
  for (std::size_t i = found; i < outcomes.size(); ++i) {
    EXPECT_TRUE(outcomes[i].tracked) << "frame " << i;
    EXPECT_LT(outcomes[i].cornerError, 2.0) << "frame " << i;
  }
}

// The camera slides sideways until the target is out of view, comes back and holds still: from
// the second frame out of view on, every frame reports the target not tracked until it is back;
// back in view it is found again within 10 frames.
TEST_F(ImageTargetEndToEndTest, TargetLeavingViewIsReportedLostWithinTwoFrames) {
  std::vector<SE3d> cameras = MakeTrajectory(TrajectoryPreset::kLeaveAndReenter, 80,
                                             TrackingScene::kTargetWidth, *sScene->camera());
  cameras.resize(cameras.size() + 12, cameras.back());
  const std::vector<FrameOutcome> outcomes = run(cameras);
  ASSERT_EQ(outcomes.size(), cameras.size());
  ASSERT_TRUE(outcomes[0].tracked);
  std::size_t out = 0;
  while (out < outcomes.size() && outcomes[out].visible > 0.0) ++out;
  ASSERT_LT(out, outcomes.size()) << "the target leaves view";
  int invisible = 0;
  for (std::size_t i = out; i < outcomes.size() && outcomes[i].visible == 0.0; ++i, ++invisible) {
    if (i >= out + 1) {
      EXPECT_FALSE(outcomes[i].tracked) << "frame " << i;
    }
  }
  EXPECT_GT(invisible, 4);
  std::size_t back = out + invisible;
  while (back < outcomes.size() && !FullyVisible(outcomes[back])) ++back;
  ASSERT_LT(back + 10, outcomes.size());
  bool found = false;
  for (std::size_t i = back; i <= back + 10; ++i) found = found || outcomes[i].tracked;
  EXPECT_TRUE(found) << "not found again within 10 frames of frame " << back;
  EXPECT_TRUE(outcomes.back().tracked);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
