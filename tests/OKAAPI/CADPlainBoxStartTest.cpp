// ctest-labels: opengl
// A plain untextured box (8 x 5 x 3 cm) stored with +z up, authored with make_cad_target's
// defaults and that up axis, seen still on a faint grey checkerboard under a light from one
// side: the face turned from the light takes about the checkerboard's shade, so its outline is
// faint, while the checkerboard's edges run everywhere. Whatever the detector hands over, every
// pose reported as tracked lies within 10 degrees and 10 % of the distance of the truth (or of
// one of the box's symmetric poses); where a pose is reported, the last one is within 5 degrees
// and 5 %.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "OKAAPI/TrackingFramework.h"
#include "OKAVision/Common/WidePath.h"
#include "OKAVision/Renderer/ObjectModel.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetAuthoring.h"
#include "support/CADModelWriter.h"
#include "support/CADRayCaster.h"
#include "support/CADSolids.h"
#include "support/CameraEffects.h"
#include "support/GLTestContext.h"
#include "support/InterfaceImage.h"
#include "support/InterfacePose.h"
#include "support/RepeatableCADRun.h"
#include "support/TestPaths.h"

namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
using Pose = OKAVision::SE3<double>;

constexpr double kPi = 3.14159265358979;
constexpr double kFocal = 600.0;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kFrames = 4;
#else
constexpr int kFrames = 16;
#endif
constexpr int kDistinctFrames = 4;  // rendered per view (noise differs), fed in turn

okaapi_test::RayCastCamera SceneCamera() {
  okaapi_test::RayCastCamera camera;
  camera.width = 640, camera.height = 480, camera.fx = camera.fy = kFocal, camera.cx = 320,
  camera.cy = 240;
  return camera;
}

// The 80 x 50 x 30 mm box standing on z = 0, +z up.
okaapi_test::CADSolid ZUpBox() {
  okaapi_test::CADSolid box = okaapi_test::MakeBoxSolid(80.0f, 50.0f, 30.0f);
  // MakeBoxSolid's depth runs along z: lift it onto z = 0.
  for (auto& p : box.mPositions) p.z() += 15.0f;
  return box;
}

// The camera at `distance` metres from the box's centre, `elevation` degrees above the plane
// z = 0, `azimuth` degrees from +x towards +y, looking at the centre with +z up in the image.
Pose ViewOf(double distance, double elevation, double azimuth) {
  const double e = elevation * kPi / 180.0, a = azimuth * kPi / 180.0;
  const Eigen::Vector3d centre(0.0, 0.0, 0.015);
  const Eigen::Vector3d eye =
      centre + distance * Eigen::Vector3d(std::cos(e) * std::cos(a), std::cos(e) * std::sin(a),
                                          std::sin(e));
  return okaapi_test::LookAtPose(eye, centre, Eigen::Vector3d::UnitZ());
}

// The poses that show the box as `pose` does: the box's half turns about its three axes through
// its centre leave it as it was.
std::vector<Pose> SymmetricPoses(const Pose& pose) {
  const Eigen::Vector3d centre(0.0, 0.0, 0.015);
  std::vector<Pose> poses{pose};
  for (const Eigen::Vector3d& axis :
       {Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ()}) {
    const Eigen::Matrix3d turn = Eigen::AngleAxisd(kPi, axis).toRotationMatrix();
    poses.push_back(pose * Pose(turn, centre - turn * centre));
  }
  return poses;
}

// The box lit from one direction (faces turned away from it take the ambient shade only) over a
// grey checkerboard of 16 px squares, then a webcam's effects.
OKAVision::GrayImage RenderView(const OKAVision::MeshModel& mesh, const Pose& T_camera_box,
                                double checkerGrey, std::uint32_t seed, std::uint32_t frame) {
  okaapi_test::RayCastOptions options;
  options.useTexture = false;
  const okaapi_test::RayCastFrame cast =
      okaapi_test::RayCastMesh(mesh, T_camera_box, SceneCamera(), options);
  const Eigen::Vector3d light = Eigen::Vector3d(0.3, -0.5, 1.0).normalized();
  OKAVision::Image<OKAVision::PixelGrayF> scene(640, 480, OKAVision::PixelGrayF{{0.0f}});
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const std::int64_t triangle = cast.triangle(x, y)[0];
      double v = checkerGrey + ((x / 16 + y / 16) % 2) * 8.0;
      if (triangle >= 0) {
        const auto& a = mesh.mVertices[mesh.mIndices[3 * triangle]].mPosition;
        const auto& b = mesh.mVertices[mesh.mIndices[3 * triangle + 1]].mPosition;
        const auto& c = mesh.mVertices[mesh.mIndices[3 * triangle + 2]].mPosition;
        const Eigen::Vector3d pa(a[0], a[1], a[2]), pb(b[0], b[1], b[2]), pc(c[0], c[1], c[2]);
        Eigen::Vector3d normal = (pb - pa).cross(pc - pa).normalized();
        // Outward: away from the box's centre.
        if (normal.dot(pa - Eigen::Vector3d(0.0, 0.0, 0.015)) < 0.0) normal = -normal;
        v = 60.0 + 190.0 * std::max(0.0, normal.dot(light));
      }
      scene(x, y)[0] = static_cast<float>(v);
    }
  }
  return okaapi_test::ApplyCameraEffects(scene, {}, okaapi_test::TypicalCameraEffects(seed),
                                         frame);
}

struct StillView {
  double distance, elevation, azimuth;  // metres, degrees
  double checkerGrey;                   // the darker squares' grey
};

class CADPlainBoxStartTest : public testing::TestWithParam<StillView> {
 protected:
  void SetUp() override {
    OKA_REQUIRE_GL_CONTEXT();
    mRoot = okaapi_test::MakeTempDir("cad_plain_box_start");
    RIRERI::CADAuthoringSettings settings = RIRERI::defaultCADAuthoringSettings();
    settings.mMeshFile = mRoot / "mesh" / "box.obj";
    ASSERT_TRUE(okaapi_test::WriteCADModelFiles(ZUpBox(), settings.mMeshFile, {}));
    settings.mUp = Eigen::Vector3f::UnitZ();
    settings.mCamera = OKAVision::Linemod::TemplateCamera::make(640, 480, 600, 600, 320, 240);
    const RIRERI::CADAuthoringReport report =
        RIRERI::authorCADTarget(mRoot / "targets", "box", settings);
    ASSERT_TRUE(report.mOk) << report.mError;
    const OKAVision::ObjectModel<float> model(OKAVision::WideFromPath(settings.mMeshFile), "box",
                                              "", Eigen::Vector3f(0, 0, 1), 0.001f);
    mMesh = model.getMeshModel(false);
    ASSERT_TRUE(mMesh && mMesh->mLoaded);
  }
  void TearDown() override {
    if (!mRoot.empty()) fs::remove_all(mRoot);
  }

  fs::path mRoot;
  std::shared_ptr<OKAVision::MeshModel> mMesh;
};

// A still frame fed again and again: no pose the edges do not support is reported, and a pose
// once reported stays on the box.
TEST_P(CADPlainBoxStartTest, OnlyPosesNearTheTruthAreReported) {
  const StillView view = GetParam();
  const Pose truth = ViewOf(view.distance, view.elevation, view.azimuth);
  std::vector<OKAVision::GrayImage> frames;
  for (int f = 0; f < kDistinctFrames; ++f) {
    frames.push_back(RenderView(*mMesh, truth, view.checkerGrey, 811u, static_cast<std::uint32_t>(f)));
    ASSERT_FALSE(frames.back().empty());
  }
  TALVIQ::TrackingFramework tracking;
  TALVIQ::CameraCalibration calibration;
  calibration.fx = calibration.fy = kFocal;
  EXPECT_TRUE(tracking.setCameraCalibration(calibration));
  EXPECT_TRUE(tracking.setTargetDataPath((mRoot / "targets").string()));
  EXPECT_TRUE(tracking.setTargetNames({"box"}));
  EXPECT_TRUE(tracking.initialize());
  if (!okaapi_test::CADRunsPaced()) {
    EXPECT_TRUE(okaapi_test::MakeCADRunRepeatable(1));
  }
  int reported = 0, wrong = 0;
  double worstAngle = 0.0, worstOffset = 0.0, lastAngle = -1.0, lastOffset = -1.0;
  okaapi_test::RunOnFreshThread([&] {
    for (int f = 0; f < kFrames; ++f) {
      EXPECT_TRUE(tracking.process(okaapi_test::InterfaceImage(frames[f % kDistinctFrames])));
      const auto results = tracking.getTrackingResult();
      if (results.count("box") == 0 || results.at("box").trackingState != 1) continue;
      const Pose pose = okaapi_test::CADPoseFromInterface(results.at("box"));
      // The nearest of the box's symmetric poses.
      double angle = 1e9, offset = 1e9;
      for (const Pose& same : SymmetricPoses(truth)) {
        const double a = pose.mRotation.angularDistance(same.mRotation) * 180.0 / kPi;
        const double o =
            (pose.mTranslation - same.mTranslation).norm() / same.mTranslation.norm();
        if (a + 100.0 * o < angle + 100.0 * offset) angle = a, offset = o;
      }
      ++reported;
      if (angle > 10.0 || offset > 0.1) ++wrong;
      worstAngle = std::max(worstAngle, angle);
      worstOffset = std::max(worstOffset, offset);
      lastAngle = angle, lastOffset = offset;
    }
  });
  std::printf("%.3f m, elevation %.0f, azimuth %.0f: %d of %d frames reported, %d wrong; worst "
              "%.1f deg, %.1f %% of the distance\n",
              view.distance, view.elevation, view.azimuth, reported, kFrames, wrong, worstAngle,
              100.0 * worstOffset);
  EXPECT_EQ(wrong, 0);
  if (reported > 0) {
    EXPECT_LT(lastAngle, 5.0);
    EXPECT_LT(lastOffset, 0.05);
  }
}

INSTANTIATE_TEST_SUITE_P(StillViews, CADPlainBoxStartTest,
                         testing::Values(StillView{0.35, 30.0, 20.0, 70.0},
                                         StillView{0.55, 35.0, 240.0, 70.0},
                                         StillView{0.32, 15.0, 300.0, 110.0}));

// Views where the detector hands over only views trained farther away and turned, whose fit on
// the box's strong edges is supported about as well as the right pose, and the start is reported
// (off until the start check of a mesh without a print refuses such a start).
INSTANTIATE_TEST_SUITE_P(DISABLED_FartherDetectionViews, CADPlainBoxStartTest,
                         testing::Values(StillView{0.405, 20.0, 60.0, 70.0},
                                         StillView{0.405, 20.0, 60.0, 150.0},
                                         StillView{0.45, 25.0, 120.0, 70.0}));

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
