#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "OKAVision/Renderer/MeshModel.h"
#include "OKAVision/Tracking/SurfaceTextureSamples.h"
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
constexpr double kPi = 3.14159265358979;

struct PrintScene {
  std::shared_ptr<OKAVision::MeshModel> mesh;
  okaapi_test::RayCastCamera camera;
  OKAVision::CameraD lens;
  SE3<double> truth;

  PrintScene() {
    mesh = okaapi_test::LoadCADSolidMesh(okaapi_test::MakeBoxSolid(),
                                         okaapi_test::MakePhotoLikeTexture(256, 4));
    camera.width = 640, camera.height = 480, camera.fx = camera.fy = 600, camera.cx = 320,
    camera.cy = 240;
    lens.setIntrinsics(640, 480, 600.0, 600.0, 320.0, 240.0);
    lens.setDistortion(-0.08, 0.02, 0.0, 0.0, 0.0);
    truth = okaapi_test::LookAtPose({-0.08, 0.2, 0.3}, {0, 0, 0}, Eigen::Vector3d::UnitY());
  }

  // The printed box on a cluttered desk through the lens, with the webcam's blur, noise and
  // JPEG; `light` scales its shading.
  OKAVision::GrayImage render(double light, std::uint32_t frame) const {
    okaapi_test::CADSceneOptions scene;
    scene.seed = 5;
    scene.coasters = 2;
    scene.lens = lens;
    scene.effects = okaapi_test::TypicalCameraEffects(frame + 1);
    okaapi_test::SceneObject object{mesh.get(), truth};
    object.textured = true;
    object.light = light;
    return okaapi_test::RenderCADSceneFrame({object}, camera, scene, frame);
  }
};

// On realistic frames of a box printed with a photograph the print agrees with the frame at
// the true pose (0.85 .. 0.87 when this was written), in dim light as in full light (each face
// direction keeps its own mean), and far less at poses whose outline is as good or nearly so:
// the box turned half round its vertical axis (the same outline, the print upside down the other
// way: about -0.1), 8 mm aside (under 0.3), turned 20 degrees (under 0.5); turned 6 degrees it
// still agrees less (0.69 .. 0.74 against 0.85 .. 0.87).
TEST(SurfaceTextureSamplesTest, PrintAgreesAtTheTruePoseOnly) {
  const PrintScene scene;
  ASSERT_TRUE(scene.mesh && scene.mesh->mLoaded);
  const OKAVision::SurfaceTextureSamples print(*scene.mesh, 0.004f);
  ASSERT_FALSE(print.empty());
  const OKAVision::CameraF camera = OKAVision::SinglePrecisionCamera(scene.lens);
  const Eigen::Vector3d centre = scene.mesh->mCentroid.cast<double>();
  const Eigen::Matrix3d halfTurn(Eigen::AngleAxisd(kPi, Eigen::Vector3d::UnitY()));
  const SE3<double> turned = scene.truth * SE3<double>(halfTurn, centre - halfTurn * centre);
  const SE3<double> aside(scene.truth.mRotation,
                          scene.truth.mTranslation + Eigen::Vector3d(0.008, 0.0, 0.0));
  const SE3<double> tilted = okaapi_test::PerturbedPose(scene.truth, 6.0, 0.0);
  const SE3<double> turnedAway = okaapi_test::PerturbedPose(scene.truth, 20.0, 0.0);
  for (const double light : {1.0, 0.6}) {
    for (std::uint32_t frame = 0; frame < 3; ++frame) {
      SCOPED_TRACE(testing::Message() << "light " << light << " frame " << frame);
      const OKAVision::GrayImage image = scene.render(light, frame);
      ASSERT_FALSE(image.empty());
      const auto at = [&](const SE3<double>& pose) {
        const std::optional<float> value = print.agreement(image, camera, pose.cast<float>());
        EXPECT_TRUE(value.has_value());
        return value.value_or(-2.0f);
      };
      const float right = at(scene.truth);
      std::printf("light %.1f frame %u: true %.3f, half turn %.3f, aside %.3f, tilted %.3f, "
                  "turned away %.3f\n",
                  light, frame, right, at(turned), at(aside), at(tilted), at(turnedAway));
      EXPECT_GT(right, 0.7f);
      EXPECT_LT(at(turned), 0.3f);
      EXPECT_LT(at(aside), 0.3f);
      EXPECT_LT(at(tilted), right - 0.05f);
      EXPECT_LT(at(turnedAway), 0.5f);
    }
  }
}

// The samples that may face cameras near one: fewer points, and at every camera within reach
// (moved up to the reach, turned about the box) the same agreement bit for bit, of all points
// and of the quick look; a camera beyond reach may see points it left out.
TEST(SurfaceTextureSamplesTest, SamplesFacingNearbyCamerasAgreeAlikeThere) {
  const PrintScene scene;
  const OKAVision::SurfaceTextureSamples print(*scene.mesh, 0.004f);
  ASSERT_FALSE(print.empty());
  const OKAVision::CameraF camera = OKAVision::SinglePrecisionCamera(scene.lens);
  const OKAVision::GrayImage image = scene.render(1.0, 0);
  const SE3<float> truth = scene.truth.cast<float>();
  const Eigen::Vector3f centre = truth.inverse().mTranslation;
  const float reach = 0.05f;
  const OKAVision::SurfaceTextureSamples near = print.facingWithin(centre, reach);
  EXPECT_LT(near.size(), print.size() * 3 / 4);
  EXPECT_GT(near.size(), print.size() / 4);
  int compared = 0;
  for (int k = 0; k < 40; ++k) {
    // Camera centres within reach: the pose moved and turned about the box's centroid.
    const double degrees = 0.2 * k;
    const double move = 0.05 * (k % 7) / 7.0 * 0.5;
    const SE3<double> pose = okaapi_test::PerturbedPose(scene.truth, degrees, move);
    const float shift = (pose.cast<float>().inverse().mTranslation - centre).norm();
    if (shift > reach) continue;
    const SE3<float> at = pose.cast<float>();
    constexpr std::size_t kQuick = OKAVision::SurfaceTextureSamples::kQuickStride;
    for (const std::size_t stride : {std::size_t(1), kQuick}) {
      const std::optional<float> all = print.agreement(image, camera, at, 32, stride);
      const std::optional<float> fewer = near.agreement(image, camera, at, 32, stride);
      ASSERT_EQ(all.has_value(), fewer.has_value()) << k;
      if (all) {
        EXPECT_EQ(*all, *fewer) << "pose " << k << " stride " << stride;
      }
      ++compared;
    }
  }
  EXPECT_GT(compared, 30);
  // Cameras on the other side of the box keep the points left out here.
  const Eigen::Vector3f opposite = 2.0f * scene.mesh->mCentroid - centre;
  EXPECT_GE(print.facingWithin(opposite, reach).size() + near.size(), print.size());
}

// Nothing to judge: a mesh without texture has no samples; an empty frame, a pose behind the
// camera or one that puts the box outside the frame give no value, and a quick look at every
// fourth point gives nearly the full value.
TEST(SurfaceTextureSamplesTest, NoValueWithoutPrintOrView) {
  const PrintScene scene;
  ASSERT_TRUE(scene.mesh && scene.mesh->mLoaded);
  const auto plain = okaapi_test::LoadCADSolidMesh(okaapi_test::MakeBoxSolid());
  ASSERT_TRUE(plain && plain->mLoaded);
  EXPECT_TRUE(OKAVision::SurfaceTextureSamples(*plain, 0.004f).empty());
  EXPECT_TRUE(OKAVision::SurfaceTextureSamples(*scene.mesh, 0.0f).empty());
  EXPECT_TRUE(OKAVision::SurfaceTextureSamples(OKAVision::MeshModel(), 0.004f).empty());

  const OKAVision::SurfaceTextureSamples print(*scene.mesh, 0.004f);
  const OKAVision::CameraF camera = OKAVision::SinglePrecisionCamera(scene.lens);
  const OKAVision::GrayImage image = scene.render(1.0, 0);
  const SE3<float> truth = scene.truth.cast<float>();
  EXPECT_FALSE(print.agreement(OKAVision::GrayImage(), camera, truth).has_value());
  const SE3<float> behind(truth.mRotation, -truth.mTranslation);
  EXPECT_FALSE(print.agreement(image, camera, behind).has_value());
  const SE3<float> outside(truth.mRotation, truth.mTranslation + Eigen::Vector3f(2.0f, 0.0f, 0.0f));
  EXPECT_FALSE(print.agreement(image, camera, outside).has_value());
  const std::optional<float> full = print.agreement(image, camera, truth);
  const std::optional<float> quick = print.agreement(image, camera, truth, 8, 4);
  ASSERT_TRUE(full && quick);
  EXPECT_NEAR(*quick, *full, 0.05f);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
