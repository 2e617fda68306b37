#include "OKAVision/Tracking/PrintPoseSearch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "OKAVision/Renderer/MeshModel.h"
#include "support/CADMeshLoading.h"
#include "support/CADRayCaster.h"
#include "support/CADSceneFrame.h"
#include "support/CADSolids.h"
#include "support/CADTrackingScene.h"
#include "support/CameraEffects.h"
#include "support/PhotoLikePicture.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::SE3;
using okaapi_test::MeanVertexOffset;
constexpr double kPi = 3.14159265358979;

// A can printed with a photograph on a cluttered desk, seen from 37 cm and 30 degrees above
// through a lens with barrel distortion, with a webcam's blur, noise and JPEG.
struct PrintedCanScene {
  std::shared_ptr<OKAVision::MeshModel> mesh;
  okaapi_test::RayCastCamera camera;
  OKAVision::CameraD lens;
  SE3<double> truth;

  PrintedCanScene() {
    mesh = okaapi_test::LoadCADSolidMesh(okaapi_test::MakeCanSolid(),
                                         okaapi_test::MakePhotoLikeTexture(256, 4));
    camera.width = 640, camera.height = 480, camera.fx = camera.fy = 600, camera.cx = 320,
    camera.cy = 240;
    lens.setIntrinsics(640, 480, 600.0, 600.0, 320.0, 240.0);
    lens.setDistortion(-0.08, 0.02, 0.0, 0.0, 0.0);
    const double e = 30.0 * kPi / 180.0, a = -0.3;
    truth = okaapi_test::LookAtPose(
        {0.37 * std::cos(e) * std::sin(a), 0.37 * std::sin(e), 0.37 * std::cos(e) * std::cos(a)},
        {0, 0, 0}, Eigen::Vector3d::UnitY());
  }

  OKAVision::GrayImage render(std::uint32_t frame) const {
    okaapi_test::CADSceneOptions scene;
    scene.seed = 21;
    scene.coasters = 2;
    scene.lens = lens;
    scene.effects = okaapi_test::TypicalCameraEffects(frame + 1);
    okaapi_test::SceneObject object{mesh.get(), truth};
    object.textured = true;
    return okaapi_test::RenderCADSceneFrame({object}, camera, scene, frame);
  }
};

// `pose` moved in camera coordinates by `shift` (metres) and turned by `degrees` about the
// camera's x axis through the object's centre `centre`: nearer and tilted towards the camera,
// as an outline alone leaves a can.
SE3<double> MovedInCamera(const SE3<double>& pose, const Eigen::Vector3d& centre,
                          const Eigen::Vector3d& shift, double degrees) {
  const Eigen::Vector3d c = pose.transform(centre);
  const Eigen::Matrix3d turn(Eigen::AngleAxisd(degrees * kPi / 180.0, Eigen::Vector3d::UnitX()));
  return SE3<double>(turn * pose.mRotation.toRotationMatrix(),
                     turn * (pose.mTranslation - c) + c + shift);
}

// From poses a few millimetres and degrees off the truth, the search lands where the print
// agrees far better. Searching across the line of sight only, the vertices end within 3 mm of
// the truth on average (3 % of the can's diameter; 1.1 .. 1.7 mm when this was written, the
// print's best about 2 degrees off the truth in tilt) and a start nearer along the line of sight
// keeps its distance. Searching along it too, every start ends within 8 mm (a tracked pose may be
// off by 10 % of the can's 108 mm diagonal): the print's best lies some 4 mm farther than the
// truth, as the samples average the print over more than a pixel's footprint (3.8 .. 6.8 mm).
TEST(PrintPoseSearch, MovesOffsetPosesOfAPrintedCanBackToTheTruth) {
  const PrintedCanScene scene;
  ASSERT_TRUE(scene.mesh && scene.mesh->mLoaded);
  const OKAVision::SurfaceTextureSamples print(*scene.mesh, 0.004f);
  ASSERT_FALSE(print.empty());
  const OKAVision::CameraF camera = OKAVision::SinglePrecisionCamera(scene.lens);
  const Eigen::Vector3d centre = scene.mesh->mCentroid.cast<double>();
  struct OffsetCase {
    const char* name;
    Eigen::Vector3d shift;  // metres, camera coordinates
    double degrees;         // about the camera's x axis
    bool across;            // the shift lies across the line of sight
  };
  const OffsetCase cases[] = {
      {"true pose", {0, 0, 0}, 0.0, true},
      {"4 mm aside", {0.004, 0, 0}, 0.0, true},
      {"3 mm up, 2 degrees", {0, -0.003, 0}, 2.0, true},
      {"4 mm aside and down, -2 degrees", {-0.003, 0.003, 0}, -2.0, true},
      {"6 mm nearer, 4 degrees", {0, 0, -0.006}, 4.0, false},
  };
  const OKAVision::GrayImage image = scene.render(0);
  ASSERT_FALSE(image.empty());
  for (const bool alongSight : {false, true}) {
    OKAVision::PrintPoseSearchSteps steps;
    steps.mAlongSight = alongSight;
    for (const OffsetCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (alongSight ? ", along the sight too" : ""));
      const SE3<double> start = MovedInCamera(scene.truth, centre, c.shift, c.degrees);
      const std::optional<float> before = print.agreement(image, camera, start.cast<float>());
      const auto found = OKAVision::SearchPoseOnPrint(print, image, camera, start.cast<float>(),
                                                      centre.cast<float>(), steps);
      ASSERT_TRUE(found.has_value() && before.has_value());
      const SE3<double> pose = found->mPose.cast<double>();
      const double offsetBefore = MeanVertexOffset(*scene.mesh, start, scene.truth);
      const double offsetAfter = MeanVertexOffset(*scene.mesh, pose, scene.truth);
      std::printf("%s%s: agreement %.3f -> %.3f, vertices %.1f -> %.1f mm off\n", c.name,
                  alongSight ? " (along the sight too)" : "", *before, found->mAgreement,
                  1000.0 * offsetBefore, 1000.0 * offsetAfter);
      EXPECT_GE(found->mAgreement, *before);
      if (alongSight) {
        EXPECT_GT(found->mAgreement, 0.7f);
        EXPECT_LT(offsetAfter, 0.008);
        continue;
      }
      EXPECT_NEAR(pose.transform(centre).norm(), start.transform(centre).norm(), 0.0005);
      if (c.across) {
        EXPECT_GT(found->mAgreement, 0.7f);
        EXPECT_LT(offsetAfter, 0.003);
      }
    }
  }
}

// Nothing to search: invalid steps, a pose that is not finite, an empty frame or a pose that
// shows none of the print give no result; a mesh without print has no samples to search with.
TEST(PrintPoseSearch, NoResultWithoutStepsPoseFrameOrPrint) {
  const PrintedCanScene scene;
  ASSERT_TRUE(scene.mesh && scene.mesh->mLoaded);
  const OKAVision::SurfaceTextureSamples print(*scene.mesh, 0.004f);
  const OKAVision::CameraF camera = OKAVision::SinglePrecisionCamera(scene.lens);
  const OKAVision::GrayImage image = scene.render(0);
  const SE3<float> truth = scene.truth.cast<float>();
  const Eigen::Vector3f centre = scene.mesh->mCentroid;
  const OKAVision::PrintPoseSearchSteps steps;
  ASSERT_TRUE(steps.valid());
  OKAVision::PrintPoseSearchSteps zero = steps, nan = steps, noLevels = steps, noStride = steps;
  zero.mTranslation = 0.0f;
  nan.mRotation = std::numeric_limits<float>::quiet_NaN();
  noLevels.mLevels = 0;
  noStride.mStride = 0;
  for (const auto& bad : {zero, nan, noLevels, noStride}) {
    EXPECT_FALSE(bad.valid());
    EXPECT_FALSE(OKAVision::SearchPoseOnPrint(print, image, camera, truth, centre, bad));
  }
  SE3<float> notFinite = truth;
  notFinite.mTranslation.x() = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(OKAVision::SearchPoseOnPrint(print, image, camera, notFinite, centre, steps));
  EXPECT_FALSE(
      OKAVision::SearchPoseOnPrint(print, OKAVision::GrayImage(), camera, truth, centre, steps));
  const SE3<float> behind(truth.mRotation, -truth.mTranslation);
  EXPECT_FALSE(OKAVision::SearchPoseOnPrint(print, image, camera, behind, centre, steps));
  const auto plain = okaapi_test::LoadCADSolidMesh(okaapi_test::MakeCanSolid());
  ASSERT_TRUE(plain && plain->mLoaded);
  const OKAVision::SurfaceTextureSamples none(*plain, 0.004f);
  EXPECT_FALSE(OKAVision::SearchPoseOnPrint(none, image, camera, truth, centre, steps));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
