/*
 * Tests Relocator: its thumbnail similarity score, the settings it forces on its own tracker, how
 * it turns a pyramid into a small working image, which tracked frames it buffers, and how it
 * restores a lost target's pose from a buffered frame. The fixture builds a slow orbit of 20
 * camera poses around one target. pyramid(i) renders view i, and truth(i) is the target's pose in
 * that view. SetUp initialises the relocator before any buffering or restoring.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "RIRERI/ObjectTracker/Detector/Relocator/Relocator.h"
#include "RIRERI/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "support/TrackingScene.h"
#include "support/Trajectory.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::GrayImage;
using RIRERI::ElementID;
using RIRERI::Relocator;
using RIRERI::TrackingResult;

// Buffer entries and restore results are keyed by frame-keyed ElementIDs such as this one.
ElementID Frame(OKAVision::int64 id) { return ElementID(id, ElementID::kFrameKey); }

// Status 3 is what buffer accepts as tracked; passing 0 makes buffer refuse the frame.
std::map<std::string, TrackingResult> Tracked(const SE3d& pose, int status = 3) {
  TrackingResult result;
  result.mTargetName = "target0";
  result.mStatus = status;
  result.mOrientation = pose.mRotation;
  result.mPosition = pose.mTranslation;
  return {{"target0", result}};
}

// Each pixel is (5x + 3y + offset) mod 256, so (2, 1) with offset 0 gives 13. The image is not
// uniform, so mode 1 can score it.
GrayImage Ramp(int width, int height, int offset) {
  GrayImage image;
  image.allocate(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      image.at(x, y)[0] = static_cast<OKAVision::uint8>((x * 5 + y * 3 + offset) & 0xff);
  }
  return image;
}

// -2 means no score: a uniform image in mode 1, an unknown mode, a size mismatch or an empty
// image. Mode 0 runs from 0 (black against white) to 1 (identical images).
TEST(RelocatorSimilarityTest, KnownValues) {
  const GrayImage ramp = Ramp(40, 30, 0);
  const GrayImage black(40, 30, OKAVision::PixelGray8{{0}});
  const GrayImage white(40, 30, OKAVision::PixelGray8{{255}});
  EXPECT_DOUBLE_EQ(Relocator::computeSimilarity(ramp, ramp, 0), 1.0);
  EXPECT_NEAR(Relocator::computeSimilarity(ramp, ramp, 1), 1.0, 1e-12);
  EXPECT_DOUBLE_EQ(Relocator::computeSimilarity(black, white, 0), 0.0);
  EXPECT_DOUBLE_EQ(Relocator::computeSimilarity(white, white, 1), -2.0);  // uniform
  EXPECT_DOUBLE_EQ(Relocator::computeSimilarity(ramp, ramp, 2), -2.0);    // unknown mode
  // Thumbnails of different sizes are never compared.
  EXPECT_DOUBLE_EQ(Relocator::computeSimilarity(ramp, Ramp(40, 20, 0), 0), -2.0);
  EXPECT_DOUBLE_EQ(Relocator::computeSimilarity(ramp, GrayImage(), 1), -2.0);
}

class RelocatorTest : public TrackingSceneTest<1> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sScene->isValid());
    mCameras = MakeTrajectory(TrajectoryPreset::kSlowOrbit, 20, TrackingScene::kTargetWidth,
                              *sScene->camera());
    mRelocator.initialize(sScene->manager()->mImageTrackableData, sScene->camera(), 0.5);
  }
  std::shared_ptr<OKAVision::GrayImagePyramid> pyramid(std::size_t index) const {
    return TrackingScene::Pyramid(
        sScene->render(mCameras[index], static_cast<std::uint32_t>(index)));
  }
  SE3d truth(std::size_t index) const { return sScene->targetPose(mCameras[index], 0); }

  std::vector<SE3d> mCameras;
  Relocator mRelocator;
};


TEST_F(RelocatorTest, InitialisationOverridesTheTrackerSettings) {
  const auto& parameters = mRelocator.tracker()->parameters();
  // Each array has five levels; only the first three are set and the rest stay 0.
  EXPECT_EQ(parameters.mMaxPointsToTrack, (std::array<OKAVision::int32, 5>{80, 50, 40, 0, 0}));
  EXPECT_EQ(parameters.mMinInliersForGoodTrack,
            (std::array<OKAVision::int32, 5>{40, 20, 15, 0, 0}));
  EXPECT_EQ(parameters.mNCCSearchRange, (std::array<OKAVision::uint8, 5>{2, 4, 5, 0, 0}));
  EXPECT_NE(mRelocator.tracker()->runtimeData("target0"), nullptr);
  // The matchers were sized before the override.
  EXPECT_EQ(mRelocator.tracker()->matcher(0).radius(), 3);
}

TEST_F(RelocatorTest, WorkingImageOfAFortyPixelLevelIsItsCopy) {
  // Two halvings of 160 x 120 leave level 2 at 40 x 30, the thumbnail size, so with blur off it is
  // copied unchanged into a buffer of its own.
  OKAVision::GrayImagePyramid small(3, 0.5);
  ASSERT_TRUE(small.build(Ramp(160, 120, 7), false, 5, 1.0, false));
  ASSERT_EQ(small.getImage(2).width(), 40);
  mRelocator.mBlur = false;
  const GrayImage image = mRelocator.makeFrameImage(small);
  EXPECT_DOUBLE_EQ(Relocator::computeSimilarity(image, small.getImage(2), 0), 1.0);
  EXPECT_NE(image.data(), small.getImage(2).data());
  // From a 640 x 480 frame: 40 x 30.
  const GrayImage thumbnail = mRelocator.makeFrameImage(*pyramid(0));
  EXPECT_EQ(thumbnail.width(), 40);
  EXPECT_EQ(thumbnail.height(), 30);
  // Resize mode 0 still yields a 30-row thumbnail from the 640 x 480 frame.
  mRelocator.mResizeMode = 0;
  EXPECT_EQ(mRelocator.makeFrameImage(*pyramid(0)).height(), 30);
}

TEST_F(RelocatorTest, BufferKeepsOnlyChangedTrackedFrames) {
  const auto frame = pyramid(0);
  EXPECT_FALSE(mRelocator.buffer(Frame(0), frame, Tracked(truth(0), 0), false));  // not tracked
  EXPECT_FALSE(mRelocator.buffer(Frame(0), nullptr, Tracked(truth(0)), false));
  EXPECT_TRUE(mRelocator.buffer(Frame(0), frame, Tracked(truth(0)), false));
  // The pose matches the last buffered one, so the frame is refused even though its ID is new.
  EXPECT_FALSE(mRelocator.buffer(Frame(1), frame, Tracked(truth(0)), false));  // unchanged

  // A shift of 0.021 along x, and then a turn of 0.031 rad, each count as a changed pose.
  SE3d moved = truth(0);
  moved.mTranslation.x() += 0.021;
  EXPECT_TRUE(mRelocator.buffer(Frame(2), frame, Tracked(moved), false));
  SE3d turned = moved;
  turned.mRotation =
      Eigen::Quaterniond(Eigen::AngleAxisd(0.031, Eigen::Vector3d::UnitZ())) * moved.mRotation;
  EXPECT_TRUE(mRelocator.buffer(Frame(3), frame, Tracked(turned), false));
  EXPECT_EQ(mRelocator.bufferedFrames(), 3u);

  // Passing true keeps every one of these unchanged frames. That makes 159 frames (0, 2, 3 and 4
  // to 159). A front of Frame(10) means 9 were dropped oldest first, leaving kMaxFrames at 150.
  for (OKAVision::int64 id = 4; id < 160; ++id) {
    mRelocator.buffer(Frame(id), frame, Tracked(truth(0)), true);
  }
  EXPECT_EQ(mRelocator.bufferedFrames(), Relocator::kMaxFrames);
  EXPECT_EQ(mRelocator.frames().front().mKey, Frame(10));
}

// A lost target is found again from a buffered frame of a nearby view; the restored frame
// itself is not buffered afterwards, the next one is.
TEST_F(RelocatorTest, RestoresFromASimilarBufferedFrame) {
  // Nothing is buffered and the camera data is empty, so there are no results.
  EXPECT_TRUE(mRelocator.restorePosition(RIRERI::CameraNodeData(), {"target0"}).mResults.empty());
  ASSERT_TRUE(mRelocator.buffer(Frame(0), pyramid(0), Tracked(truth(0)), false));

  RIRERI::CameraNodeData camera;
  camera.mFrameID = Frame(7);
  camera.mImagePyramid = pyramid(3);
  // Only buffered target names can be restored.
  EXPECT_TRUE(mRelocator.restorePosition(camera, {"other"}).mResults.empty());
  const RIRERI::RelocationResult result = mRelocator.restorePosition(camera, {"target0"});
  EXPECT_EQ(result.mKey, Frame(0));
  ASSERT_EQ(result.mResults.count("target0"), 1u);
  const TrackingResult& restored = result.mResults.at("target0");
  EXPECT_LT(sScene->cornerError(SE3d(restored.mOrientation, restored.mPosition), truth(3)), 1.5);
  // The buffered frame keeps the refined pose.
  EXPECT_TRUE(
      mRelocator.frames().front().mResults.at("target0").mPosition.isApprox(restored.mPosition));

  // The frame just restored is refused unless the last argument is true.
  EXPECT_FALSE(mRelocator.buffer(Frame(7), pyramid(3), result.mResults, false));
  EXPECT_TRUE(mRelocator.buffer(Frame(7), pyramid(3), result.mResults, true));
}

TEST_F(RelocatorTest, DissimilarFramesRestoreNothing) {
  ASSERT_TRUE(mRelocator.buffer(Frame(0), pyramid(0), Tracked(truth(0)), false));
  // Turning the camera 1.2 rad about y gives a view far from the buffered one. The 0.99 threshold
  // then rejects it, and mKey stays the default ElementID.
  const SE3d away = SE3d(Eigen::Quaterniond(Eigen::AngleAxisd(1.2, Eigen::Vector3d::UnitY())),
                         Eigen::Vector3d::Zero()) *
                    mCameras[0];
  RIRERI::CameraNodeData camera;
  camera.mFrameID = Frame(5);
  camera.mImagePyramid = TrackingScene::Pyramid(sScene->render(away, 5));
  mRelocator.mRestoreSimilarityThreshold = 0.99;
  const RIRERI::RelocationResult result = mRelocator.restorePosition(camera, {"target0"});
  EXPECT_TRUE(result.mResults.empty());
  EXPECT_EQ(result.mKey, ElementID());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
