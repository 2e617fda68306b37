/*
 * Tests for CameraNode, which turns each frame pushed into the shared TargetFrameState into a
 * CameraNodeData record that holds an image pyramid. The fixture gives the state a default camera
 * model. MakeNode attaches a node to the fixture's config and state and initializes it, and Push
 * adds a flat gray and colour frame and returns its ID. The tests cover pyramid building, the
 * five-frame input history and record store, the delay from the configured time offset, and the
 * recorder's start, hand-over and stop cycle.
 */
#include <chrono>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "OKAAPI/Private/CameraModel.h"
#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAAPI/Private/Recorder/ImageSequenceRecorder.h"
#include "RIRERI/ObjectTracker/Framework/TargetFrameState.h"
#include "RIRERI/ObjectTracker/Node/CameraNode.h"
#include "support/TestPaths.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

class CameraNodeTest : public testing::Test {
 protected:
  void SetUp() override {
    // Starting before the first frame makes the first push frame 0, so six pushes give IDs 0 to 5,
    // which the eviction tests count on.
    mState.setCurrentFrameID(TargetFrameState::kBeforeFirstFrame);
    // A default calibration still yields a camera; NoCameraMeansNoRecording resets it to test the
    // camera-less path.
    mState.mCamera = TALVIQ::buildCameraModel(TALVIQ::CameraCalibration());
  }

  std::unique_ptr<CameraNode> MakeNode() {
    auto node = std::make_unique<CameraNode>("CameraNode", false, &mConfig);
    node->setState(&mState);
    node->initialize();
    return node;
  }

  // Frames are uniform (gray 50, colour {1,2,3}) and small by default; only the recording test
  // asks for 640x480.
  ElementID Push(int width = 64, int height = 48) {
    InputFrame frame;
    frame.mGrayImage = OKAVision::GrayImage(width, height, OKAVision::PixelGray8{{50}});
    frame.mColorImage = OKAVision::RGBImage(width, height, OKAVision::PixelRGB8{{1, 2, 3}});
    return ElementID::Frame(mState.pushFrame(frame));
  }

  TALVIQ::FrameworkConfig mConfig;
  TargetFrameState mState;
};

TEST_F(CameraNodeTest, BuildsOnePyramidPerFrameWithConfiguredLevels) {
  // Three levels at 0.75 per level: widths 64, 48, 36.
  mConfig.mTrackerImageTargetPyramidLevel.value = 3;
  mConfig.mTrackerImageTargetPyramidDownScale.value = 0.75;
  auto node = MakeNode();
  const ElementID frame = Push();
  node->visit();
  const std::optional<CameraNodeData> data = mState.mCameraNodeData.find(frame);
  ASSERT_TRUE(data.has_value());
  ASSERT_NE(data->mImagePyramid, nullptr);
  EXPECT_EQ(data->mImagePyramid->getNumBuiltLevels(), 3u);
  EXPECT_EQ(data->mImagePyramid->getImage(1).width(), 48);  // 64 * 0.75
  // Equal data pointers show level 0 reuses the gray image's buffer instead of a copy.
  EXPECT_EQ(data->mGrayImage.data(), data->mImagePyramid->getImage(0).data());  // shared pixels
  // No new frame was pushed, so the stored record must keep the very same pyramid pointer.
  node->visit();  // same frame: nothing rebuilt
  EXPECT_EQ(mState.mCameraNodeData.find(frame)->mImagePyramid, data->mImagePyramid);
}

TEST_F(CameraNodeTest, FrameDroppedFromInputHistoryIsSkippedForGood) {
  auto node = MakeNode();
  const ElementID first = Push();
  // After five more pushes the history holds frames 1 to 5.
  for (int i = 0; i < 5; ++i) Push();  // frame 0 leaves the five-frame input history
  // Pointing the current frame back at the dropped frame 0 leaves the node no input for it, so
  // nothing at all is stored.
  mState.setCurrentFrameID(first);
  node->visit();
  EXPECT_FALSE(mState.mCameraNodeData.find(first).has_value());
  EXPECT_EQ(mState.mCameraNodeData.size(), 0u);
}

TEST_F(CameraNodeTest, SixthFrameEvictsLowestKey) {
  auto node = MakeNode();
  // Visiting after every push stores six records into a store bounded at five; the lowest ID, 0,
  // goes, leaving 1 to 5 in ascending order.
  for (int i = 0; i < 6; ++i) {
    Push();
    node->visit();
  }
  const std::vector<ElementID> ids = mState.mCameraNodeData.frameIDs();
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(ids.front().mID, 1);
  EXPECT_EQ(ids.back().mID, 5);
}

TEST_F(CameraNodeTest, ConstantTimeOffsetDelaysEachNewFrame) {
  // A fresh node per offset: 30 ms must stall visit() by at least 30 ms, while 0 and a negative
  // offset must not delay it, with 30 ms of slack for scheduling.
  for (int offset : {30, 0, -5}) {
    mConfig.mConfigCameraConstantTimeOffsetInMS.value = offset;
    auto node = MakeNode();
    Push();
    const auto start = std::chrono::steady_clock::now();
    node->visit();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (offset > 0) {
      EXPECT_GE(elapsed, std::chrono::milliseconds(offset));
    } else {
      EXPECT_LT(elapsed, std::chrono::milliseconds(30));
    }
  }
}

TEST_F(CameraNodeTest, RecordingHandsFramesToRecorderOnce) {
  const std::filesystem::path root = okaapi_test::MakeTempDir("camera_node");
  // With Recorder.Enabled off the node starts with no recorder, and stopRecording() still reports
  // success.
  mConfig.mRecorderEnabled.value = false;
  auto node = MakeNode();
  EXPECT_EQ(node->recorder(), nullptr);
  EXPECT_TRUE(node->stopRecording());  // not recording: nothing happens
  mConfig.mRecorderOutputFolderPath.value = root.string();
  mConfig.mRecorderSaveGrayImage.value = true;
  mConfig.mRecorderSaveCSV.value = true;
  ASSERT_TRUE(node->startRecording());
  // Starting while recording succeeds and keeps the same recorder.
  ASSERT_TRUE(node->startRecording());  // already recording: the same recording
  ASSERT_NE(node->recorder(), nullptr);
  // The folder is read before stopRecording(), while the recorder still exists.
  const std::filesystem::path folder = node->recorder()->imageFolder();
  Push(640, 480);
  node->visit();  // "Recorder.Enabled" false: frames are not handed over
  mConfig.mRecorderEnabled.value = true;
  Push(640, 480);
  node->visit();
  EXPECT_TRUE(node->stopRecording());
  EXPECT_FALSE(node->isRecording());
  // Only the frame visited after Recorder.Enabled was switched on is written, and it is numbered
  // 000000, not 000001.
  EXPECT_TRUE(std::filesystem::exists(folder / "000000.pgm"));
  EXPECT_FALSE(std::filesystem::exists(folder / "000001.pgm"));
  std::filesystem::remove_all(root);
}

TEST_F(CameraNodeTest, NoCameraMeansNoRecording) {
  // Without a camera model startRecording() fails and no recording begins.
  mState.mCamera.reset();
  auto node = MakeNode();
  EXPECT_FALSE(node->startRecording());
  EXPECT_FALSE(node->isRecording());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
