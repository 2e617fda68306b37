// ctest-labels: threaded
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OKAAPI/Private/CameraModel.h"
#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAAPI/Private/LogCatalogue.h"
#include "RIRERI/ObjectTracker/Framework/ObjectTrackerFramework.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "RIRERI/ObjectTracker/Node/CameraNode.h"
#include "RIRERI/ObjectTracker/PoseSmoother/SmoothingMethod.h"
#include "support/TestPaths.h"
#include "support/TrackingTestTargets.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;

// Writes two sample image targets, "poster" and "cover", and enables image detection and tracking
// with a threaded detector. Debug output goes to the temporary folder.
class ObjectTrackerFrameworkTest : public testing::Test {
 protected:
  void SetUp() override {
    mData = okaapi_test::MakeTempDir("otf");
    ASSERT_TRUE(okaapi_test::WriteSampleImageTarget(mData, "poster", 1));
    ASSERT_TRUE(okaapi_test::WriteSampleImageTarget(mData, "cover", 2));
    mConfig.mConfigTargetPath.value = mData.string();
    mConfig.mConfigTargetNames.value = {"poster", "cover"};
    mConfig.mConfigSequencePlayMode.value = "";
    mConfig.mDetectImageTargetEnabled.value = true;
    mConfig.mTrackerImageTargetEnabled.value = true;
    mConfig.mDetectThreadedMode.value = true;
    // The empty last component adds a trailing separator, so the sink files land inside mData,
    // where the execution-order test looks for them.
    mConfig.mConfigDebugOutputPath.value = (mData / "").string();
  }
  void TearDown() override {
    mFramework.reset();
    fs::remove_all(mData);
  }

  // Each call replaces the previous framework. With withCamera false no camera model is set, which
  // is how the camera check gets tested.
  ObjectTrackerFramework& Make(bool withCamera = true) {
    mFramework = std::make_unique<ObjectTrackerFramework>(&mConfig);
    if (withCamera) mFramework->frameState()->mCamera = TALVIQ::buildCameraModel({});
    return *mFramework;
  }

  // Pushes a uniform 64 by 48 frame in both gray and RGB and returns its frame id.
  ElementID Push(ObjectTrackerFramework& framework) {
    InputFrame frame;
    frame.mGrayImage = OKAVision::GrayImage(64, 48, OKAVision::PixelGray8{{9}});
    frame.mColorImage = OKAVision::RGBImage(64, 48, OKAVision::PixelRGB8{{9, 9, 9}});
    return ElementID::Frame(framework.pushFrame(frame));
  }

  // Returns the node names in the order the framework runs them.
  static std::vector<std::string> OrderNames(const ObjectTrackerFramework& framework) {
    std::vector<std::string> names;
    for (const BaseNode* node : framework.executionOrder()) names.push_back(node->name());
    return names;
  }

  fs::path mData;
  TALVIQ::FrameworkConfig mConfig;
  std::unique_ptr<ObjectTrackerFramework> mFramework;
};

TEST_F(ObjectTrackerFrameworkTest, CameraIsCheckedBeforeTargets) {
  // Without a camera, initialize fails before any target manager is created.
  EXPECT_FALSE(Make(false).initialize());
  EXPECT_EQ(mFramework->frameState()->mTargetManager, nullptr);
  TALVIQ::CameraCalibration zeroFocal;
  zeroFocal.fx = 0.0;
  // A focal length of zero is rejected just as early as a missing camera.
  Make(false).frameState()->mCamera = TALVIQ::buildCameraModel(zeroFocal);
  EXPECT_FALSE(mFramework->initialize());
  EXPECT_EQ(mFramework->frameState()->mTargetManager, nullptr);
  EXPECT_FALSE(mFramework->isInitialized());
}

TEST_F(ObjectTrackerFrameworkTest, TargetOfDisabledKindOrMissingFails) {
  namespace Messages = TALVIQ::Messages;
  struct Expected {
    const char* name;
    TALVIQ::LogMessage message;
  };
  // Each name that is not loaded has its load error, in list order.
  const auto expectErrors = [&](const std::vector<Expected>& expected) {
    const std::vector<TargetLoadError>& errors = mFramework->targetLoadErrors();
    ASSERT_EQ(errors.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(errors[i].mTargetName, expected[i].name);
      EXPECT_EQ(errors[i].mMessage.code, expected[i].message.code) << expected[i].name;
      EXPECT_EQ(errors[i].mMessage.text, expected[i].message.text) << expected[i].name;
      EXPECT_EQ(errors[i].mPath, mData) << expected[i].name;
      EXPECT_FALSE(errors[i].mReason.empty()) << expected[i].name;
    }
  };
  // With image detection off, neither image target can be loaded, so both names report
  // kTargetNotLoaded.
  mConfig.mDetectImageTargetEnabled.value = false;
  EXPECT_FALSE(Make().initialize());
  expectErrors({{"poster", Messages::kTargetNotLoaded}, {"cover", Messages::kTargetNotLoaded}});
  mConfig.mDetectImageTargetEnabled.value = true;
  mConfig.mConfigTargetNames.value = {"poster", "absent"};
  // Only the missing name fails here. Poster still loads, yet the initialisation as a whole fails.
  EXPECT_FALSE(Make().initialize());
  expectErrors({{"absent", Messages::kTargetDoesNotExist}});
  // A later failure before loading does not keep the earlier errors.
  mConfig.mTrackerImageTargetPyramidLevel.value = 0;
  // The same framework is initialised again, this time without calling Make.
  EXPECT_FALSE(mFramework->initialize());
  expectErrors({});
  mConfig.mTrackerImageTargetPyramidLevel.value = 4;
  mConfig.mConfigTargetNames.value = {"poster"};
  // With a single existing target, initialisation succeeds and exactly one image trackable is
  // held.
  EXPECT_TRUE(Make().initialize());
  expectErrors({});
  EXPECT_EQ(mFramework->frameState()->mTargetManager->mImageTrackableData.size(), 1u);
}

TEST_F(ObjectTrackerFrameworkTest, ImageSequenceResolutionIsChecked) {
  struct Case {
    const char* mode;
    const char* resolution;
    bool ok;
    bool set;
    OKAVision::int32 code;
  };
  // In ImageSeq mode, VGA gives resolution code 0 and P360 gives code 4, while HD fails to
  // initialise. In Camera mode, HD initialises but the resolution is not marked as set, and the
  // code reads 4.
  const Case cases[] = {{"ImageSeq", "VGA", true, true, 0},
                        {"ImageSeq", "P360", true, true, 4},
                        {"ImageSeq", "HD", false, false, 0},
                        {"Camera", "HD", true, false, 4}};
  for (const Case& c : cases) {
    mConfig.mConfigSequencePlayMode.value = c.mode;
    mConfig.mConfigSequenceImageResolution.value = c.resolution;
    EXPECT_EQ(Make().initialize(), c.ok) << c.mode << " " << c.resolution;
    // Cases that fail to initialise have no camera node state to check.
    if (!c.ok) continue;
    EXPECT_EQ(mFramework->cameraNode()->resolutionSet(), c.set);
    EXPECT_EQ(mFramework->cameraNode()->resolutionCode(), c.code);
  }
}

TEST_F(ObjectTrackerFrameworkTest, ExecutionOrderIsTheSameInBothDetectorModes) {
  mConfig.mDetectSinkNodeEnabled.value = true;
  mConfig.mTrackerSinkNodeEnabled.value = true;
  for (bool threaded : {true, false}) {
    mConfig.mDetectThreadedMode.value = threaded;
    ASSERT_TRUE(Make().initialize());
    // Both sink nodes follow the tracker, whether or not the detector runs on its own thread.
    EXPECT_EQ(OrderNames(*mFramework),
              (std::vector<std::string>{"CameraNode", "DetectorNode", "TrackerNode",
                                        "DetectorSinkNode", "PoseSinkNode"}));
    EXPECT_EQ(mFramework->detectorNode()->isThreaded(), threaded);
    Push(*mFramework);
    mFramework->run();
    // Destroying the framework is what writes the two sink files checked below.
    mFramework.reset();  // writes both sink files
    EXPECT_TRUE(fs::exists(mData / "pose_sink_data.csv"));
    EXPECT_TRUE(fs::exists(mData / "detector_sink_data.csv"));
  }
}

TEST_F(ObjectTrackerFrameworkTest, TrackerWithoutAnyKindIsInOrderButDisabled) {
  mConfig.mTrackerImageTargetEnabled.value = false;
  ASSERT_TRUE(Make().initialize());
  // The tracker node stays in the three-node order even though no tracking kind is enabled.
  EXPECT_EQ(OrderNames(*mFramework).size(), 3u);
  EXPECT_FALSE(mFramework->trackerNode()->isEnabled());
}

TEST_F(ObjectTrackerFrameworkTest, MergeTakesTrackerOverDetectorAndKeepsFiveFrames) {
  ObjectTrackerFramework& framework = Make();
  ASSERT_TRUE(framework.initialize());
  EXPECT_TRUE(framework.getTrackingResult().empty());
  TargetFrameState& state = *framework.frameState();

  const ElementID frame0 = Push(framework);
  DetectorNodeData detection;
  detection.mResults["poster"].mStatus = kTargetFound;
  detection.mResults["poster"].mPosition = Eigen::Vector3d(1, 2, 3);
  detection.mResults["cover"].mStatus = kTargetFound;
  detection.mResults["cover"].mPosition = Eigen::Vector3d(4, 5, 6);
  // Detection and tracking records are stored straight into the frame state for frame0, so run
  // only has to merge them.
  state.mDetectorNodeData.store(frame0, detection);
  TrackerNodeData tracking;
  tracking.mResults["poster"].mStatus = kTargetNotFound;  // the tracker's status wins
  tracking.mResults["poster"].mPosition = Eigen::Vector3d(7, 8, 9);
  state.mTrackerNodeData.store(frame0, tracking);
  framework.run();

  FrameResults results = framework.getTrackingResult();
  ASSERT_EQ(results.size(), 2u);
  // For poster, the tracker record replaces the detector's status and position. Cover comes only
  // from the detector.
  EXPECT_EQ(results["poster"].mStatus, kTargetNotFound);
  EXPECT_EQ(results["poster"].mPosition, Eigen::Vector3d(7, 8, 9));
  EXPECT_EQ(results["cover"].mPosition, Eigen::Vector3d(4, 5, 6));
  EXPECT_EQ(results["cover"].mFrameID, frame0);
  EXPECT_EQ(results["cover"].mTargetInformation.mName, "cover");

  Push(framework);  // between push and run: the previous frame's results
  // The results still hold the two targets from frame0 until the next run.
  EXPECT_EQ(framework.getTrackingResult().size(), 2u);
  framework.run();
  // Nothing detected or tracked: only the tracker node's untracked records.
  for (const auto& entry : framework.getTrackingResult()) {
    EXPECT_EQ(entry.second.mStatus, kTargetNotFound) << entry.first;
  }
  // Four more frames make six in all, with ids 0 to 5. Only the last five are kept, so the ids run
  // from 1 to 5.
  for (int i = 0; i < 4; ++i) {
    Push(framework);
    framework.run();
  }
  const std::vector<ElementID> ids = framework.resultFrameIDs();
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(ids.front().mID, 1);
  EXPECT_EQ(ids.back().mID, 5);
}

TEST_F(ObjectTrackerFrameworkTest, TrackedPosesAreSmoothedAndLostTargetsReset) {
  mConfig.mTrackerPoseSmootherEnabled.value = true;
  mConfig.mTrackerPoseSmootherMethod.value = "EMA";
  ObjectTrackerFramework& framework = Make();
  ASSERT_TRUE(framework.initialize());
  // One smoother is created per configured target, which makes two here.
  ASSERT_EQ(framework.poseSmoothers()->size(), 2u);
  TargetFrameState& state = *framework.frameState();
  const auto step = [&](double x, OKAVision::int32 status) {
    const ElementID frame = Push(framework);
    TrackerNodeData tracking;
    tracking.mResults["poster"].mStatus = status;
    tracking.mResults["poster"].mPosition = Eigen::Vector3d(x, 0, 1);
    DetectorNodeData detection;
    detection.mResults["cover"].mStatus = kTargetFound;
    detection.mResults["cover"].mPosition = Eigen::Vector3d(x, 0, 1);
    state.mTrackerNodeData.store(frame, tracking);
    state.mDetectorNodeData.store(frame, detection);
    framework.run();
    return framework.getTrackingResult();
  };
  // The first found pose passes through unchanged. The second, at x = 2, comes out between 1 and 2
  // because EMA blends it with the first.
  EXPECT_DOUBLE_EQ(step(1.0, kTargetFound)["poster"].mPosition.x(), 1.0);
  const double smoothed = step(2.0, kTargetFound)["poster"].mPosition.x();
  EXPECT_GT(smoothed, 1.0);
  EXPECT_LT(smoothed, 2.0);
  EXPECT_DOUBLE_EQ(step(2.0, kTargetFound)["cover"].mPosition.x(), 2.0);  // detections unsmoothed
  // A not-found status resets poster's smoother, so the next found pose starts again from its own
  // value.
  step(5.0, kTargetNotFound);
  EXPECT_FALSE(framework.poseSmoothers()->at("poster")->isInitialized());
  EXPECT_DOUBLE_EQ(step(3.0, kTargetFound)["poster"].mPosition.x(), 3.0);  // starts afresh
}

TEST_F(ObjectTrackerFrameworkTest, UnknownSmoothingMethodPassesPosesUnsmoothed) {
  mConfig.mTrackerPoseSmootherEnabled.value = true;
  // "Kalman" matches no known method, so no smoothers are created and tracked poses pass through
  // untouched.
  mConfig.mTrackerPoseSmootherMethod.value = "Kalman";
  ObjectTrackerFramework& framework = Make();
  ASSERT_TRUE(framework.initialize());
  EXPECT_TRUE(framework.poseSmoothers()->empty());
  for (double x : {1.0, 2.0, 3.0}) {
    const ElementID frame = Push(framework);
    TrackerNodeData tracking;
    tracking.mResults["poster"].mStatus = kTargetFound;
    tracking.mResults["poster"].mPosition = Eigen::Vector3d(x, 0, 1);
    framework.frameState()->mTrackerNodeData.store(frame, tracking);
    framework.run();
    EXPECT_DOUBLE_EQ(framework.getTrackingResult()["poster"].mPosition.x(), x);
  }
}

TEST_F(ObjectTrackerFrameworkTest, RetryAfterFailureReplacesThreadedNodes) {
  // Map-target recording starts from exactly one image target: with two the SLAM node refuses
  // to start, and the attempt fails after the threaded detector was created.
  mConfig.mConfigMapTargetRecorderEnabled.value = true;
  ObjectTrackerFramework& framework = Make();
  // This attempt fails after the threaded detector node was built. The next initialize must
  // replace that node.
  EXPECT_FALSE(framework.initialize());
  ASSERT_NE(framework.detectorNode(), nullptr);
  EXPECT_TRUE(framework.detectorNode()->isThreaded());
  mConfig.mConfigMapTargetRecorderEnabled.value = false;
  // Each retry must build the three-node order again and run a step without failing.
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_TRUE(framework.initialize());
    EXPECT_EQ(OrderNames(framework).size(), 3u);
    Push(framework);
    framework.run();
  }
}

TEST_F(ObjectTrackerFrameworkTest, StopEndsWorkersButStepsStillRun) {
  ObjectTrackerFramework& framework = Make();
  ASSERT_TRUE(framework.initialize());
  // stop ends the detector's worker, yet run still records camera data and merges results.
  framework.stop();
  EXPECT_EQ(framework.frameworkState(), kFrameworkStopped);
  EXPECT_FALSE(framework.detectorNode()->isRunning());
  const ElementID frame = Push(framework);
  TrackerNodeData tracking;
  tracking.mResults["poster"].mStatus = kTargetFound;
  framework.frameState()->mTrackerNodeData.store(frame, tracking);
  framework.run();
  EXPECT_EQ(framework.getTrackingResult().count("poster"), 1u);
  EXPECT_TRUE(framework.frameState()->mCameraNodeData.find(frame).has_value());
}

TEST_F(ObjectTrackerFrameworkTest, MapOperationsWithoutSLAMNodeAreEmpty) {
  ObjectTrackerFramework& framework = Make();
  ASSERT_TRUE(framework.initialize());
  // With no SLAM node, map queries give no points and version 0, and map-target creation returns
  // false.
  EXPECT_TRUE(framework.getMapPoints("poster", 1).empty());
  EXPECT_EQ(framework.getMapVersion("poster"), 0u);
  EXPECT_FALSE(framework.runMapTargetCreator());
}

TEST_F(ObjectTrackerFrameworkTest, ProcessWideInstanceIsCreatedOnceAndCleared) {
  // The first call creates the instance from the config. Later calls, even with nullptr, return
  // that same instance until destroyInstance clears it.
  ObjectTrackerFramework* first = ObjectTrackerFramework::getInstance(&mConfig);
  EXPECT_EQ(ObjectTrackerFramework::getInstance(nullptr), first);
  EXPECT_EQ(ObjectTrackerFramework::peekInstance(), first);
  ObjectTrackerFramework::destroyInstance();
  EXPECT_EQ(ObjectTrackerFramework::peekInstance(), nullptr);
}

TEST_F(ObjectTrackerFrameworkTest, UnusableConfigurationValueFailsBeforeAnythingIsBuilt) {
  // A downscale of 0.0 is rejected before anything is built. The offending key is reported and no
  // target manager or camera node exists.
  mConfig.mTrackerImageTargetPyramidDownScale.value = 0.0;
  EXPECT_FALSE(Make().initialize());
  ASSERT_TRUE(mFramework->configProblem().has_value());
  EXPECT_EQ(mFramework->configProblem()->mKey, "Tracker.ImageTarget.PyramidDownScale");
  EXPECT_EQ(mFramework->frameState()->mTargetManager, nullptr);
  EXPECT_EQ(mFramework->cameraNode(), nullptr);
  EXPECT_FALSE(mFramework->isInitialized());

  // Corrected, the same framework initialises and forgets the problem.
  mConfig.mTrackerImageTargetPyramidDownScale.value = 0.5;
  EXPECT_TRUE(mFramework->initialize());
  EXPECT_FALSE(mFramework->configProblem().has_value());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
