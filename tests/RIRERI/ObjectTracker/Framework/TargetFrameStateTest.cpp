// ctest-labels: threaded
#include "RIRERI/ObjectTracker/Framework/TargetFrameState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {
namespace OKAAPI_TEST_UNIT {

using RIRERI::CameraNodeData;
using RIRERI::DetectionResult;
using RIRERI::DetectorNodeData;
using RIRERI::ElementID;
using RIRERI::InputFrame;
using RIRERI::TargetFrameState;
using RIRERI::TargetResult;
using RIRERI::TrackerNodeData;
using RIRERI::TrackingResult;

// A 4×3 image filled with one value, so that frames pushed with different values can be told
// apart.
InputFrame GrayFrame(OKAVision::uint8 value) {
  InputFrame frame;
  frame.mGrayImage = OKAVision::GrayImage(4, 3, OKAVision::PixelGray8{{value}});
  return frame;
}

// Ids count up from zero and always carry key 255. A frame with no timestamp is stored with -1.
TEST(TargetFrameStateTest, FramesAreNumberedFromZeroWithTheFrameKey) {
  TargetFrameState state;
  EXPECT_FALSE(state.getCurrentFrameID().isValid());
  // kBeforeFirstFrame makes the first push return 0.
  state.setCurrentFrameID(TargetFrameState::kBeforeFirstFrame);
  for (OKAVision::int64 expected = 0; expected < 10; ++expected) {
    EXPECT_EQ(state.pushFrame(GrayFrame(static_cast<OKAVision::uint8>(expected))), expected);
    EXPECT_EQ(state.getCurrentFrameID(), ElementID(expected, 255));
  }
  const auto stored = state.mInputFrames.find(ElementID::Frame(9));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->mFrameID, ElementID(9, 255));
  EXPECT_EQ(stored->mTimestamp, -1.0);
}

// With the current id still invalid, the first push also returns 0 rather than continuing from
// some earlier value.
TEST(TargetFrameStateTest, FirstFrameIsZeroEvenWithoutAStartId) {
  TargetFrameState state;  // current id still invalid
  EXPECT_EQ(state.pushFrame(GrayFrame(1)), 0);
  EXPECT_EQ(state.pushFrame(GrayFrame(2)), 1);
}

// The input history holds five frames: after pushes 0 to 5, frame 0 has been dropped.
TEST(TargetFrameStateTest, InputHistoryKeepsFramesOneToFiveAfterSixPushes) {
  TargetFrameState state;
  state.setCurrentFrameID(TargetFrameState::kBeforeFirstFrame);
  std::vector<InputFrame> pushed;
  for (int i = 0; i < 6; ++i) {
    pushed.push_back(GrayFrame(static_cast<OKAVision::uint8>(10 * i)));
    state.pushFrame(pushed.back());
  }
  std::vector<OKAVision::int64> ids;
  for (const ElementID& id : state.mInputFrames.frameIDs()) ids.push_back(id.mID);
  EXPECT_EQ(ids, (std::vector<OKAVision::int64>{1, 2, 3, 4, 5}));
  // Stored frames share the pushed pixels.
  const auto frame3 = state.mInputFrames.find(ElementID::Frame(3));
  ASSERT_TRUE(frame3.has_value());
  // The data pointers match, so the history holds the pushed image's pixels rather than a deep
  // copy.
  EXPECT_EQ(frame3->mGrayImage.data(), pushed[3].mGrayImage.data());
}

// Before anything is stored, each getter returns a default record with an invalid id, no results,
// a null pyramid and an empty image.
TEST(TargetFrameStateTest, LatestRecordsAreNewestOrDefault) {
  TargetFrameState state;
  const DetectorNodeData emptyDetector = state.getLatestDetectorData();
  EXPECT_FALSE(emptyDetector.mFrameID.isValid());
  EXPECT_TRUE(emptyDetector.mResults.empty());
  EXPECT_FALSE(state.getLatestTrackerData().mFrameID.isValid());
  const CameraNodeData emptyCamera = state.getLatestCameraData();
  EXPECT_FALSE(emptyCamera.mFrameID.isValid());
  EXPECT_EQ(emptyCamera.mImagePyramid, nullptr);
  EXPECT_TRUE(emptyCamera.mGrayImage.empty());

  // The records are stored in the order 4, 6, 5, so "latest" must mean the highest frame id (6),
  // not the last one stored (5).
  for (OKAVision::int64 id : {4, 6, 5}) {
    DetectorNodeData detector;
    detector.mFrameID = ElementID::Frame(id);
    detector.mResults["target"].mNumInliers = static_cast<OKAVision::uint64>(id);
    state.mDetectorNodeData.store(detector.mFrameID, detector);
    TrackerNodeData tracker;
    tracker.mFrameID = ElementID::Frame(id);
    state.mTrackerNodeData.store(tracker.mFrameID, tracker);
  }
  EXPECT_EQ(state.getLatestDetectorData().mFrameID.mID, 6);
  EXPECT_EQ(state.getLatestDetectorData().mResults.at("target").mNumInliers, 6u);
  EXPECT_EQ(state.getLatestTrackerData().mFrameID.mID, 6);
}

// Camera records keep the shared pyramid pointer and the image they were given.
TEST(TargetFrameStateTest, CameraRecordsShareThePyramidAndImages) {
  TargetFrameState state;
  state.setCurrentFrameID(TargetFrameState::kBeforeFirstFrame);
  const InputFrame input = GrayFrame(80);
  CameraNodeData camera;
  camera.mFrameID = ElementID::Frame(state.pushFrame(input));
  camera.mGrayImage = input.mGrayImage;
  auto pyramid = std::make_shared<OKAVision::GrayImagePyramid>(1, 0.5);
  // The pyramid is built with one level at scale 0.5; level 0 is expected to reuse the input's
  // pixels, as checked below.
  ASSERT_TRUE(pyramid->build(input.mGrayImage, false, 0, 0.0, false));
  camera.mImagePyramid = pyramid;
  ASSERT_TRUE(state.mCameraNodeData.store(camera.mFrameID, camera));

  const CameraNodeData latest = state.getLatestCameraData();
  EXPECT_EQ(latest.mFrameID, ElementID::Frame(0));
  EXPECT_EQ(latest.mImagePyramid, pyramid);
  EXPECT_EQ(latest.mImagePyramid->getImage(0).data(), input.mGrayImage.data());
  EXPECT_EQ(latest.mGrayImage.data(), input.mGrayImage.data());
}

TEST(TargetFrameStateTest, FreshRecordsHoldTheDocumentedDefaults) {
  const TargetResult result;
  EXPECT_EQ(result.mTargetType, 0);
  EXPECT_EQ(result.mStatus, 0);
  EXPECT_FALSE(result.mFrameID.isValid());
  // Eigen stores the coefficients as x, y, z, w, so (0, 0, 0, 1) is the identity rotation.
  EXPECT_EQ(result.mOrientation.coeffs(), Eigen::Vector4d(0, 0, 0, 1));  // x, y, z, w
  EXPECT_EQ(result.mPosition, Eigen::Vector3d::Zero());
  EXPECT_TRUE(result.mTargetInformation.mName.empty());
  EXPECT_TRUE(result.mExtraData.empty());

  const DetectionResult detection;
  // Detection and tracking results default to target type 1, whereas a plain TargetResult defaults
  // to 0.
  EXPECT_EQ(detection.mTargetType, 1);
  EXPECT_EQ(detection.mHomography, Eigen::Matrix3d::Zero());
  EXPECT_EQ(detection.mOrientation.w(), 1.0);
  EXPECT_TRUE(detection.mCandidates.empty());

  const TrackingResult tracking;
  EXPECT_EQ(tracking.mTargetType, 1);
  EXPECT_EQ(tracking.mStatus, 0);
  EXPECT_FALSE(tracking.mFrameID.isValid());

  const RIRERI::KeypointTrackRecord record;
  // Per-level arrays start at "not tried", with a score of -1 and a position of (-1, -1).
  EXPECT_EQ(record.mScore[4], -1.0);
  EXPECT_EQ(record.mState[0], RIRERI::KeypointTrackRecord::kNotTried);
  EXPECT_EQ(record.mPosition[2], Eigen::Vector2d(-1.0, -1.0));
}

TEST(TargetFrameStateTest, ConcurrentPushesAndReadsSeeConsistentIds) {
  // The interface thread pushes frames and stores camera data while a worker (as a threaded
  // detector does) reads the current id and the latest camera data and stores its own records.
  TargetFrameState state;
  state.setCurrentFrameID(TargetFrameState::kBeforeFirstFrame);
  constexpr OKAVision::int64 kFrames = 400;
  std::atomic<bool> done{false};
  std::atomic<bool> inconsistent{false};

  std::thread worker([&] {
    OKAVision::int64 previous = -1;
    while (!done.load()) {
      const ElementID current = state.getCurrentFrameID();
      // The key must stay 255, and ids must never go backwards, while the other thread pushes
      // frames.
      if (current.mKey != 255 || current.mID < previous) inconsistent = true;
      previous = current.mID;
      const CameraNodeData camera = state.getLatestCameraData();
      if (camera.mFrameID.isValid()) {
        DetectorNodeData detector;
        detector.mFrameID = camera.mFrameID;
        // Stores from the worker compete with the main thread's camera stores; every store goes
        // through the state's own containers.
        state.mDetectorNodeData.store(detector.mFrameID, detector);
      }
    }
  });

  for (OKAVision::int64 i = 0; i < kFrames; ++i) {
    InputFrame frame = GrayFrame(static_cast<OKAVision::uint8>(i));
    const OKAVision::int64 id = state.pushFrame(frame);
    CameraNodeData camera;
    camera.mFrameID = ElementID::Frame(id);
    camera.mGrayImage = frame.mGrayImage;
    state.mCameraNodeData.store(camera.mFrameID, camera);
  }
  done = true;
  worker.join();

  EXPECT_FALSE(inconsistent.load());
  // 400 pushes starting from kBeforeFirstFrame end at id 399.
  EXPECT_EQ(state.getCurrentFrameID().mID, kFrames - 1);
  // The input history is still capped at five after 400 pushes.
  EXPECT_EQ(state.mInputFrames.size(), 5u);
  // LE rather than EQ, because the worker may not have seen every frame before done was set.
  EXPECT_LE(state.mDetectorNodeData.size(), 5u);
  EXPECT_EQ(state.getLatestCameraData().mFrameID.mID, kFrames - 1);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
