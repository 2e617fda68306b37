/*
 * Tests the CPU ray caster on small generated solids, written to temporary OBJ files and loaded
 * back through ObjectModel. The checks compare rendered depth, extent, texture and grey values
 * with what the pinhole geometry predicts. They also check occlusion between parts of an L-shaped
 * block, and the spread and repeatability of the added noise.
 */
#include "support/CADRayCaster.h"

#include <gtest/gtest.h>

#include <cmath>

#include "OKAVision/Common/WidePath.h"
#include "OKAVision/Renderer/ObjectModel.h"
#include "support/CADModelWriter.h"
#include "support/CADSolids.h"
#include "support/TestPaths.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::SE3;
using okaapi_test::RayCastCamera;
using okaapi_test::RayCastFrame;

// Each call writes into a new temporary folder, textured only when textureSize is positive, and
// returns the mesh read back from the OBJ file.
std::shared_ptr<OKAVision::MeshModel> Load(const okaapi_test::CADSolid& solid, int textureSize) {
  const std::filesystem::path dir = okaapi_test::MakeTempDir("raycast");
  const std::filesystem::path obj = dir / (solid.mName + ".obj");
  EXPECT_TRUE(okaapi_test::WriteCADModelFiles(
      solid, obj,
      textureSize > 0 ? okaapi_test::MakeCADTexture(textureSize) : OKAVision::RGBImage()));
  const OKAVision::ObjectModel<float> model(OKAVision::WideFromPath(obj), solid.mName, "",
                                            Eigen::Vector3f(0, 1, 0), 0.001f);
  return model.getMeshModel(false);
}

// A box 80 x 50 x 30 mm seen straight on at 0.3 m: depth, extent and texture of the front face
// follow from the camera.
TEST(CADRayCasterTest, FrontalBoxHasItsAnalyticDepthExtentAndTexture) {
  const auto mesh = Load(okaapi_test::MakeBoxSolid(80, 50, 30), 64);
  const RayCastCamera camera;
  // Identity rotation, with the object 0.3 m in front of the camera.
  const SE3<double> pose(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0, 0, 0.3));
  const RayCastFrame frame = okaapi_test::RayCastMesh(*mesh, pose, camera);
  // The -z face (z = -0.015 in the object) is nearest: depth 0.285.
  EXPECT_NEAR(frame.depth.at(160, 120)[0], 0.285, 1e-6);
  int width = 0, height = 0;
  // Counts pixels with positive depth along the centre row and column. At focal 300, the 80 mm
  // width at 0.285 m spans 300 * 0.080 / 0.285, about 84 pixels, checked within 1.5.
  for (int x = 0; x < camera.width; ++x) width += frame.depth.at(x, 120)[0] > 0 ? 1 : 0;
  for (int y = 0; y < camera.height; ++y) height += frame.depth.at(160, y)[0] > 0 ? 1 : 0;
  EXPECT_NEAR(width, 300.0 * 0.080 / 0.285, 1.5);
  EXPECT_NEAR(height, 300.0 * 0.050 / 0.285, 1.5);
  // A corner pixel misses the box: zero depth, triangle index -1 and the background colour.
  EXPECT_EQ(frame.depth.at(5, 5)[0], 0.0f);
  EXPECT_EQ(frame.triangle.at(5, 5)[0], -1);
  EXPECT_EQ(frame.rgb.at(5, 5), (OKAVision::PixelRGB8{{25, 25, 25}}));
  // Facing the camera the shade is about 1: the pixel shows its texel.
  const auto texture = okaapi_test::MakeCADTexture(64);
  int matching = 0, inside = 0;
  // Every third pixel of a window around the centre must equal some texel of the 64 x 64 texture
  // within 2 per channel.
  for (int y = 100; y < 140; y += 3) {
    for (int x = 130; x < 190; x += 3) {
      ++inside;
      const OKAVision::PixelRGB8 p = frame.rgb.at(x, y);
      bool found = false;
      for (int ty = 0; ty < 64 && !found; ++ty) {
        for (int tx = 0; tx < 64 && !found; ++tx) {
          const auto& t = texture.at(tx, ty);
          found = std::abs(t[0] - p[0]) <= 2 && std::abs(t[1] - p[1]) <= 2 &&
                  std::abs(t[2] - p[2]) <= 2;
        }
      }
      matching += found ? 1 : 0;
    }
  }
  EXPECT_EQ(matching, inside);
  // Grey is the rounded weighted sum.
  const auto p = frame.rgb.at(160, 120);
  // Adding 500 before the integer division rounds to nearest. For example, RGB (100, 50, 200)
  // gives (29900 + 29350 + 22800 + 500) / 1000 = 82.
  EXPECT_EQ(frame.grey.at(160, 120)[0], (299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
}

// From beside the upright arm the arm hides part of the foot's top; from above nothing hides it.
TEST(CADRayCasterTest, LBlockArmHidesPartOfTheFoot) {
  const auto mesh = Load(okaapi_test::MakeLBlockSolid(), 0);
  const RayCastCamera camera;
  // Fixes the up direction passed to LookAtPose to object +z for both views.
  auto lookAt = [](const Eigen::Vector3d& eye, const Eigen::Vector3d& target) {
    return okaapi_test::LookAtPose(eye, target, Eigen::Vector3d::UnitZ());
  };
  const Eigen::Vector3d footTop(0.030, 0.020, 0.015);  // on the foot's top, beside the arm
  const Eigen::Vector3d centre(0.025, 0.025, 0.015);
  const struct {
    Eigen::Vector3d eye;
    bool hidden;
  } views[] = {{{-0.25, 0.035, 0.015}, true}, {{0.04, 0.3, 0.015}, false}};
  for (const auto& view : views) {
    const SE3<double> pose = lookAt(view.eye, centre);
    const RayCastFrame frame = okaapi_test::RayCastMesh(*mesh, pose, camera);
    const Eigen::Vector3d p = pose.transform(footTop);
    // Projects the foot point with focal 300 and principal point (160, 120) to find the pixel that
    // should show it.
    const int x = static_cast<int>(std::lround(300 * p.x() / p.z() + 160));
    const int y = static_cast<int>(std::lround(300 * p.y() / p.z() + 120));
    ASSERT_TRUE(frame.depth.isInside(x, y));
    const float depth = frame.depth.at(x, y)[0];
    ASSERT_GT(depth, 0.0f);
    if (view.hidden) {
      // When hidden, the surface seen there must be more than 5 mm nearer than the foot point.
      // When visible, the depth must be the point's own within 1 mm.
      EXPECT_LT(depth, p.z() - 0.005) << "the arm is in front of the foot";
    } else {
      EXPECT_NEAR(depth, p.z(), 1e-3);
    }
  }
}

TEST(CADRayCasterTest, NoiseHasItsStandardDeviationAndIsReproducible) {
  const auto mesh = Load(okaapi_test::MakeCylinderSolid(), 0);
  RayCastCamera camera;
  camera.width = 160;
  camera.height = 120;
  camera.cx = 80;
  camera.cy = 60;
  okaapi_test::RayCastOptions options;
  options.noiseSigma = 6.0;
  options.background = {{100, 100, 100}};
  // At 5 m the test expects the top-left 40 x 40 pixels to show only the background 100 with
  // noise.
  const SE3<double> far(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0, 0, 5.0));
  const RayCastFrame a = okaapi_test::RayCastMesh(*mesh, far, camera, options);
  const RayCastFrame b = okaapi_test::RayCastMesh(*mesh, far, camera, options);
  double sum = 0, sum2 = 0;
  int n = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      const double v = a.rgb.at(x, y)[0];
      sum += v, sum2 += v * v, ++n;
      // Two renders with the same inputs must agree pixel for pixel.
      ASSERT_EQ(a.rgb.at(x, y), b.rgb.at(x, y));
    }
  }
  const double mean = sum / n;
  EXPECT_NEAR(mean, 100.0, 0.6);
  // Population standard deviation from the running sums, sqrt(E[v^2] - mean^2).
  EXPECT_NEAR(std::sqrt(sum2 / n - mean * mean), 6.0, 0.4);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
