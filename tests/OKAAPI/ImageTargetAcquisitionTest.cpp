// Acquisition of an image target through the exported interface with the threaded detector (as
// hosts run it), whatever the rate at which frames are fed: realistic frames (a photograph-like
// target on a cluttered desk, webcam noise, blur and JPEG) are rendered first and then fed at 30
// or 60 frames per second or without any pause, also with the process held to two cores; and a
// hand-held postcard on a plain table fed back to back with the process held to one core.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "OKAAPI/Private/InterfaceContext.h"
#include "OKAAPI/TrackingFramework.h"
#include "RIRERI/ObjectTracker/Framework/ObjectTrackerFramework.h"
#include "support/CameraSimulator.h"
#include "support/CoreLimit.h"
#include "support/DeskClutter.h"
#include "support/HandHeldCard.h"
#include "support/ImageTargetAuthoring.h"
#include "support/PhotoLikePicture.h"
#include "support/TestPaths.h"
#include "support/TrackingAccuracy.h"
#include "support/Trajectory.h"
#include "support/InterfaceImage.h"
#include "support/InterfacePose.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;

constexpr double kTargetWidth = 0.2;

// What feeding a sequence showed: the frame on which the detector's first result was there to
// read, and the first frame reported tracked (-1 for never).
struct Acquisition {
  int firstDetectorResult = -1;
  int firstTracked = -1;
};

// A target authored from a photograph-like picture, lying on a cluttered desk; `frames` views of
// a slow orbit around it.
class ImageTargetAcquisitionTest : public ::testing::Test {
 protected:
  static void Prepare(int frames) {
    sRoot = MakeTempDir("acquisition");
    const OKAVision::GrayImage picture = MakePhotoLikePicture(320, 256, 4);
    ImageTargetOptions options = QuickImageTargetOptions();
    options.name = "photo";
    options.width = kTargetWidth;
    sAuthored = WriteImageTarget(sRoot, picture, options);
    TexturedScene scene;
    scene.addPlanarTarget("photo", picture, kTargetWidth, SE3d());
    AddDeskClutter(scene, SE3d(), kTargetWidth, 0.16, 9, 3.0);
    const CameraSimulator camera(LensCamera(640, 480, 600.0), 1);
    const CameraEffects effects = TypicalCameraEffects(5);
    const std::vector<SE3d> orbit =
        MakeTrajectory(TrajectoryPreset::kSlowOrbit, kOrbitFrames, kTargetWidth, camera.camera());
    for (int i = 0; i < frames; ++i) {
      const SE3d& before = orbit[static_cast<std::size_t>(i == 0 ? 0 : i - 1)];
      sOrbit.push_back(okaapi_test::InterfaceImage(camera.render(scene, orbit[static_cast<std::size_t>(i)], before,
                                           effects, static_cast<std::uint32_t>(i))));
    }
  }
  static void TearDownTestSuite() {
    fs::remove_all(sRoot);
    sOrbit.clear();
  }

  void SetUp() override { ASSERT_TRUE(sAuthored); }

  // Initialises the interface and feeds `frames` at `fps` (0: without pause), then the last one
  // again (the camera holds still) up to `total` frames, stopping once the target is tracked.
  static Acquisition Feed(const std::vector<TALVIQ::Image<3>>& frames, double fps,
                          std::size_t total) {
    Acquisition outcome;
    TALVIQ::TrackingFramework framework;
    TALVIQ::CameraCalibration calibration;
    const OKAVision::CameraD lens = LensCamera(640, 480, 600.0);
    calibration.cx = lens.mPrincipalPoint.x();
    calibration.cy = lens.mPrincipalPoint.y();
    calibration.distortion = {lens.mDistortion.k1, lens.mDistortion.k2, 0.0, 0.0, 0.0};
    EXPECT_TRUE(framework.setCameraCalibration(calibration));
    EXPECT_TRUE(framework.setTargetDataPath(sRoot.string()));
    EXPECT_TRUE(framework.setTargetNames({"photo"}));
    if (!framework.initialize()) {
      ADD_FAILURE() << "initialize";
      return outcome;
    }
    const RIRERI::ObjectTrackerFramework* pipeline = TALVIQ::InterfaceContext::instance().framework;
    EXPECT_TRUE(pipeline != nullptr && pipeline->detectorNode()->isThreaded());
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < total && !frames.empty(); ++i) {
      if (fps > 0.0) {
        std::this_thread::sleep_until(start + std::chrono::duration<double>(i / fps));
      }
      EXPECT_TRUE(framework.process(frames[std::min(i, frames.size() - 1)]));
      if (outcome.firstDetectorResult < 0 && pipeline != nullptr &&
          !pipeline->frameState()->mDetectorNodeData.frameIDs().empty()) {
        outcome.firstDetectorResult = static_cast<int>(i);
      }
      const auto results = framework.getTrackingResult();
      const auto it = results.find("photo");
      if (it != results.end() && it->second.trackingState == 1) {
        outcome.firstTracked = static_cast<int>(i);
        break;
      }
    }
    return outcome;
  }

  static constexpr int kOrbitFrames = 40;  // the orbit's length; the first 20 are rendered
  static inline fs::path sRoot;
  static inline bool sAuthored = false;
  static inline std::vector<TALVIQ::Image<3>> sOrbit;
};

class OrbitAcquisitionTest : public ImageTargetAcquisitionTest {
 protected:
  static void SetUpTestSuite() { Prepare(kOrbitFrames / 2); }
};

class StillAcquisitionTest : public ImageTargetAcquisitionTest {
 protected:
  static void SetUpTestSuite() { Prepare(1); }
};

// A slow orbit is acquired within 10 frames of the detector's first result, at 30 and 60 frames
// per second, with all cores and with two. (On a slow machine the orbit may end before the first
// result; the camera then holds still on its last view.)
TEST_F(OrbitAcquisitionTest, SlowOrbitIsAcquiredSoonAfterTheFirstDetection) {
  struct Case {
    double fps;
    int cores;  // 0: all
  };
  for (const Case c : {Case{30.0, 0}, Case{60.0, 0}, Case{30.0, 2}, Case{60.0, 2}}) {
    SCOPED_TRACE(std::to_string(c.fps) + " fps, cores " + std::to_string(c.cores));
    const CoreLimit limit(c.cores);
    const Acquisition outcome = Feed(sOrbit, c.fps, 200);
    ASSERT_GE(outcome.firstDetectorResult, 0);
    ASSERT_GE(outcome.firstTracked, 0) << "never tracked";
    EXPECT_LE(outcome.firstTracked - outcome.firstDetectorResult, 10);
  }
}

// A still target is acquired when frames come without any pause: the detector's result is then
// always several frames old.
TEST_F(StillAcquisitionTest, StillTargetIsAcquiredWhenFramesComeWithoutPause) {
  const Acquisition outcome = Feed(sOrbit, 0.0, 300);
  ASSERT_GE(outcome.firstDetectorResult, 0);
  ASSERT_GE(outcome.firstTracked, 0) << "never tracked";
  EXPECT_LE(outcome.firstTracked - outcome.firstDetectorResult, 3);
}

// The hand-held card of the test kit (HandHeldCard), fed through the interface.
class HandHeldCardTest : public ::testing::Test {
 protected:
  static constexpr int kFrames = 67;

  // What one feed showed.
  struct Run {
    int tracked = 0;
    int firstTracked = -1;
    double worstError = 0.0;  // pixels, over the tracked frames
  };

  static void SetUpTestSuite() { sRoot = MakeTempDir("handheld"); }
  static void TearDownTestSuite() { fs::remove_all(sRoot); }

  // Feeds every frame of `film` without any pause to a fresh interface reading `folder`.
  static Run Feed(const HandHeldCard& film, const fs::path& folder) {
    Run run;
    TALVIQ::TrackingFramework framework;
    EXPECT_TRUE(framework.setCameraCalibration(HandHeldCard::Calibration()));
    EXPECT_TRUE(framework.setTargetDataPath(folder.string()));
    EXPECT_TRUE(framework.setTargetNames({HandHeldCard::kName}));
    if (!framework.initialize()) {
      ADD_FAILURE() << "initialize";
      return run;
    }
    const RIRERI::ObjectTrackerFramework* pipeline = TALVIQ::InterfaceContext::instance().framework;
    EXPECT_TRUE(pipeline != nullptr && pipeline->detectorNode()->isThreaded());
    for (std::size_t i = 0; i < film.frames.size(); ++i) {
      EXPECT_TRUE(framework.process(film.frames[i]));
      const auto results = framework.getTrackingResult();
      const auto it = results.find(HandHeldCard::kName);
      if (it == results.end() || it->second.trackingState != 1) continue;
      ++run.tracked;
      if (run.firstTracked < 0) run.firstTracked = static_cast<int>(i);
      run.worstError =
          std::max(run.worstError, AccuracyError(HandHeldCard::Lens(), film.geometry,
                                                 PoseFromInterface(it->second), film.truth[i]));
    }
    return run;
  }

  static inline fs::path sRoot;
};

// Frames read from a recording and fed back to back, with the process held to one core where
// the detector's worker runs below the feeding thread: every run, on every card, tracks at least
// nine frames in ten, all of them right. The detector's first search lands within its reach
// however the core is shared, and is carried forward to the frame that takes it.
TEST_F(HandHeldCardTest, BackToBackOnOneCoreTracksNearlyEveryFrame) {
  constexpr int kRuns = 5;
  for (const std::uint32_t seed : {11u, 29u}) {
    SCOPED_TRACE("card " + std::to_string(seed));
    const fs::path folder = sRoot / std::to_string(seed);
    std::string error;
    const HandHeldCard film = HandHeldCard::Film(seed, kFrames, folder, &error);
    ASSERT_EQ(film.frames.size(), static_cast<std::size_t>(kFrames)) << error;
    const CoreLimit limit(1);
    for (int r = 0; r < kRuns; ++r) {
      const Run run = Feed(film, folder);
      SCOPED_TRACE("run " + std::to_string(r) + ": " + std::to_string(run.tracked) +
                   " tracked, first " + std::to_string(run.firstTracked));
      EXPECT_GE(run.tracked, (9 * kFrames + 9) / 10);
      // A wrong pose is off by far more than the corners' few pixels of tracking error.
      EXPECT_LT(run.worstError, 8.0);
    }
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
