/*
 * Tests the sequence writer, which renders a scene along camera poses into a folder of numbered
 * frames, a calibration file and ground-truth poses. A good request is checked by rendering each
 * frame again with the same renderer and frame index and by reading the files back through the
 * library's readers. Bad requests must fail with an error message and write no frame.
 */
#include "support/SequenceWriter.h"

#include <gtest/gtest.h>

#include "OKAAPI/Tools.h"
#include "OKAVision/Image/ImageFile.h"
#include "support/ImageTestUtils.h"
#include "support/ProceduralPicture.h"
#include "support/TestPaths.h"
#include "support/Trajectory.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;

// Three poses of the fast pan with a step of 0.2, built for the camera of this same calibration,
// with lens distortion and no supersampling.
SequenceRequest SmallRequest() {
  SequenceRequest request;
  request.calibration.distortion = {-0.12, 0.03, 0.0004, -0.0002, 0.0};
  request.render.supersampling = 1;
  request.T_camera_world = MakeTrajectory(TrajectoryPreset::kFastPan, 3, 0.2,
                                          CameraOfCalibration(request.calibration));
  return request;
}

// The folder holds what the library reads back: the frames as rendered, the calibration through
// the exported reader, and the true pose of the target per frame.
TEST(SequenceWriter, WritesFramesCalibrationAndGroundTruth) {
  TexturedScene scene;
  scene.addPlanarTarget("poster", MakeCornerRichPicture(200, 150, 4), 0.2, SE3d());
  // A wall 0.8 by 0.6, offset 0.01 along z from the poster, fills the frames around it.
  scene.addWall("wall", SE3d(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0, 0, 0.01)), 0.8,
                0.6, 5, 200.0);
  SequenceRequest request = SmallRequest();
  // Only the poster gets ground-truth rows; the wall is not reported.
  request.reportedPlanes = {"poster"};
  const fs::path folder = MakeTempDir("sequence") / "seq";
  std::vector<GroundTruthPose> rows;
  std::string error;
  ASSERT_TRUE(RenderSequence(scene, request, folder, &rows, &error)) << error;

  const FrameRenderer renderer(CameraOfCalibration(request.calibration), request.render);
  ASSERT_EQ(rows.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const GroundTruthPose& row = rows[static_cast<std::size_t>(i)];
    EXPECT_EQ(row.frame, i);
    // Frames are named by index padded to six digits, here 000000.png to 000002.png.
    EXPECT_EQ(row.image, "00000" + std::to_string(i) + ".png");
    EXPECT_EQ(row.target, "poster");
    EXPECT_GT(row.visible, 0.5);
    const SE3d& T_camera_world = request.T_camera_world[static_cast<std::size_t>(i)];
    // The poster has the identity pose in the world, so its pose in the camera equals the camera's
    // world pose.
    EXPECT_TRUE(row.T_camera_target.matrix().isApprox(T_camera_world.matrix(), 1e-12));
    const OKAVision::GrayImage frame = OKAVision::LoadImage((folder / row.image).string(), false);
    // Frame i is compared with a fresh render given i as its last argument, so the writer must
    // render each frame with its own index.
    EXPECT_TRUE(SamePixels(frame, renderer.render(scene, T_camera_world,
                                                  static_cast<std::uint32_t>(i))));
  }
  const auto read = ReadGroundTruthPoses(folder / kGroundTruthFileName);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->size(), 3u);

  TALVIQ::CameraCalibration calibration;
  // Set to 1 first so that the 640 checked below can only come from the file.
  calibration.width = 1;
  ASSERT_TRUE(TALVIQ::TOOLS::readCalibrationFile((folder / kCalibrationFileName).string(),
                                                 calibration));
  EXPECT_EQ(calibration.width, 640);
  EXPECT_EQ(calibration.height, 480);
  // 640 by 480 and fx 600 come from the request's defaults, since SmallRequest changes only the
  // distortion.
  EXPECT_EQ(calibration.fx, 600.0);
  EXPECT_EQ(calibration.distortion, request.calibration.distortion);
  fs::remove_all(folder.parent_path());
}

TEST(SequenceWriter, RefusesBadRequests) {
  TexturedScene scene;
  scene.addPlanarTarget("poster", MakeCornerRichPicture(100, 80, 4), 0.2, SE3d());
  const fs::path folder = MakeTempDir("sequence_bad");
  // Each case changes one field of the good request: an unsupported extension, no poses, zero
  // focal length, supersampling of 9, or a reported plane the scene lacks.
  std::vector<std::pair<const char*, SequenceRequest>> cases;
  SequenceRequest request = SmallRequest();
  request.imageExtension = ".tif";
  cases.emplace_back("extension", request);
  request = SmallRequest();
  request.T_camera_world.clear();
  cases.emplace_back("no poses", request);
  request = SmallRequest();
  request.calibration.fx = 0.0;
  cases.emplace_back("calibration", request);
  request = SmallRequest();
  request.render.supersampling = 9;
  cases.emplace_back("options", request);
  request = SmallRequest();
  request.reportedPlanes = {"nothing"};
  cases.emplace_back("unknown plane", request);
  for (const auto& [label, bad] : cases) {
    std::string error;
    // Null: no ground-truth rows are wanted here.
    EXPECT_FALSE(RenderSequence(scene, bad, folder / "out", nullptr, &error)) << label;
    EXPECT_FALSE(error.empty()) << label;
  }
  // A refused request must not leave even the first frame behind.
  EXPECT_FALSE(fs::exists(folder / "out" / "000000.png"));
  fs::remove_all(folder);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
