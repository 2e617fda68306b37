// ctest-labels: threaded
#include <gtest/gtest.h>

#include <thread>

#include "RIRERI/ObjectTracker/Detector/Relocator/Relocator.h"
#include "support/TrackingScene.h"
#include "support/Trajectory.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

using RIRERI::ElementID;

// The host thread buffers frames while the detector thread restores: the buffer is guarded.
TEST(RelocatorThreadTest, BufferAndRestoreRunConcurrently) {
  TrackingScene scene(1, 320, 240);
  ASSERT_TRUE(scene.isValid());
  const auto cameras =
      MakeTrajectory(TrajectoryPreset::kSlowOrbit, 4, TrackingScene::kTargetWidth, *scene.camera());
  RIRERI::Relocator relocator;
  relocator.initialize(scene.manager()->mImageTrackableData, scene.camera(), 0.5);
  RIRERI::TrackingResult result;
  result.mStatus = 3;
  const SE3d pose = scene.targetPose(cameras[0], 0);
  result.mOrientation = pose.mRotation;
  result.mPosition = pose.mTranslation;
  const auto frame = TrackingScene::Pyramid(scene.render(cameras[0]));
  RIRERI::CameraNodeData camera;
  camera.mFrameID = ElementID(1000, ElementID::kFrameKey);
  camera.mImagePyramid = TrackingScene::Pyramid(scene.render(cameras[1]));

  // Twenty restores against frame 1000 run on this thread while the main thread buffers. A restore
  // writes the refined pose back into a buffered frame, so both threads change the buffer at the
  // same time.
  std::thread detector([&] {
    for (int i = 0; i < 20; ++i) relocator.restorePosition(camera, {"target0"});
  });
  // Passing true keeps every one of these 200 frames, so the buffer passes kMaxFrames and drops
  // frames while restores are still running.
  for (OKAVision::int64 id = 0; id < 200; ++id) {
    relocator.buffer(ElementID(id, ElementID::kFrameKey), frame, {{"target0", result}}, true);
  }
  detector.join();
  // However the calls interleave, 200 kept frames end with the buffer exactly full.
  EXPECT_EQ(relocator.bufferedFrames(), RIRERI::Relocator::kMaxFrames);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
