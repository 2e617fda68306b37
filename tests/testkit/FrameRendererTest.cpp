#include "support/FrameRenderer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/ProceduralPicture.h"
#include "support/Trajectory.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::CameraD;
using OKAVision::GrayImage;

CameraD DistortedCamera() {
  const double coefficients[5] = {-0.25, 0.08, 0.0012, -0.0008, -0.01};
  return CameraD(640, 480, 520.0, 515.0, 322.5, 236.0, coefficients);
}

constexpr int kMarker = 16;        // marker side in picture pixels
constexpr double kPaper = 230.0;   // picture background, also the scene background
constexpr double kInk = 20.0;

// A light picture with dark square markers in its four corners and at its centre; returns the
// markers' centres in picture pixels.
GrayImage MarkerPicture(int width, int height, std::vector<Eigen::Vector2d>& centres) {
  GrayImage picture(width, height, OKAVision::PixelGray8{{static_cast<OKAVision::uint8>(kPaper)}});
  const int cx = (width - kMarker) / 2;
  const int cy = (height - kMarker) / 2;
  const int origins[5][2] = {{0, 0}, {width - kMarker, 0}, {width - kMarker, height - kMarker},
                             {0, height - kMarker}, {cx, cy}};
  for (const auto& o : origins) {
    for (int y = o[1]; y < o[1] + kMarker; ++y) {
      for (int x = o[0]; x < o[0] + kMarker; ++x) {
        picture.at(x, y)[0] = static_cast<OKAVision::uint8>(kInk);
      }
    }
    centres.emplace_back(o[0] + 0.5 * (kMarker - 1), o[1] + 0.5 * (kMarker - 1));
  }
  return picture;
}

// Darkness-weighted centroid of the frame within `radius` of `around`.
Eigen::Vector2d DarkCentroid(const GrayImage& frame, const Eigen::Vector2d& around, int radius) {
  Eigen::Vector2d sum = Eigen::Vector2d::Zero();
  double mass = 0.0;
  const int x0 = static_cast<int>(std::lround(around.x()));
  const int y0 = static_cast<int>(std::lround(around.y()));
  for (int y = y0 - radius; y <= y0 + radius; ++y) {
    for (int x = x0 - radius; x <= x0 + radius; ++x) {
      if (!frame.isInside(x, y)) continue;
      const double w = kPaper - frame.at(x, y)[0];
      if (w <= 0.0) continue;
      sum += w * Eigen::Vector2d(x, y);
      mass += w;
    }
  }
  return mass > 0.0 ? Eigen::Vector2d(sum / mass) : Eigen::Vector2d(-1e9, -1e9);
}

// The target's corner and centre markers appear where the camera model projects them, through
// strong lens distortion and oblique views. The required accuracy is half a pixel; the bound is
// tighter so that a half-texel slip (about 0.45 px here) fails. What remains is the centroid's
// own bias under perspective and 8-bit rounding, about 0.1 px.
TEST(FrameRenderer, MarkersReprojectToTheAnalyticProjection) {
  constexpr double kTolerance = 0.2;
  std::vector<Eigen::Vector2d> centres;
  const GrayImage picture = MarkerPicture(400, 300, centres);
  const double width = 0.4;
  TexturedScene scene;
  scene.mBackground = kPaper;
  ASSERT_EQ(scene.addPlanarTarget("markers", picture, width, SE3d()), 0);
  const TargetPlaneGeometry geometry = scene.planes()[0].geometry;

  RenderOptions options;
  options.supersampling = 3;
  const FrameRenderer renderer(DistortedCamera(), options);
  ASSERT_TRUE(renderer.isValid());
  const SE3d poses[] = {LookAt(Eigen::Vector3d(0.0, 0.0, -0.5), Eigen::Vector3d::Zero()),
                        LookAt(Eigen::Vector3d(0.2, -0.12, -0.45), Eigen::Vector3d(0.02, 0, 0)),
                        LookAt(Eigen::Vector3d(-0.25, 0.1, -0.35), Eigen::Vector3d(-0.03, 0.02, 0))};
  for (const SE3d& T_camera_target : poses) {
    const GrayImage frame = renderer.render(scene, T_camera_target);
    ASSERT_FALSE(frame.empty());
    for (const Eigen::Vector2d& centre : centres) {
      const Eigen::Vector2d plane = geometry.planeOfPixel(centre);
      Eigen::Vector2d expected;
      ASSERT_TRUE(renderer.camera().project(
          T_camera_target.transform(Eigen::Vector3d(plane.x(), plane.y(), 0.0)), expected));
      const Eigen::Vector2d measured = DarkCentroid(frame, expected, 20);
      EXPECT_LT((measured - expected).norm(), kTolerance)
          << "marker at " << centre.transpose() << " expected " << expected.transpose()
          << " measured " << measured.transpose();
    }
  }
}

// Fronto-parallel at one texel per pixel, one sample per pixel and no distortion: the frame is
// the picture itself, which pins the pixel-centre convention of picture, plane and camera.
TEST(FrameRenderer, OneToOneViewReproducesThePicture) {
  const GrayImage picture = MakeCornerRichPicture(64, 48, 5);
  const double coefficients[5] = {0, 0, 0, 0, 0};
  const CameraD camera(96, 80, 100.0, 100.0, 47.5, 39.5, coefficients);
  TexturedScene scene;
  scene.mBackground = 7.0;
  // 64 texels 0.64 m wide at 1 m: 100 px/m * 0.64 m = 64 pixels.
  ASSERT_EQ(scene.addPlanarTarget("t", picture, 0.64, SE3d()), 0);
  RenderOptions options;
  options.supersampling = 1;
  const FrameRenderer renderer(camera, options);
  const SE3d T_camera_target(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0, 0, 1.0));
  const GrayImage frame = renderer.render(scene, T_camera_target);
  ASSERT_EQ(frame.width(), 96);
  // The picture's centre (31.5, 23.5) lands on the principal point (47.5, 39.5).
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      ASSERT_EQ(frame.at(x + 16, y + 16)[0], picture.at(x, y)[0]) << x << "," << y;
    }
  }
  EXPECT_EQ(frame.at(5, 5)[0], 7);
  EXPECT_EQ(frame.at(90, 70)[0], 7);
}

// The nearest plane hides the ones behind it; a plane behind the camera is never seen.
TEST(FrameRenderer, NearestPlaneWins) {
  const double coefficients[5] = {0, 0, 0, 0, 0};
  const CameraD camera(40, 30, 40.0, 40.0, 19.5, 14.5, coefficients);
  TexturedScene scene;
  scene.mBackground = 0.0;
  const GrayImage dark(8, 8, OKAVision::PixelGray8{{50}});
  const GrayImage light(8, 8, OKAVision::PixelGray8{{200}});
  const GrayImage behind(8, 8, OKAVision::PixelGray8{{120}});
  scene.addPlane("far", dark, 10.0, 10.0, SE3d(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0, 0, 2)));
  scene.addPlane("near", light, 0.2, 0.2, SE3d(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0, 0, 1)));
  scene.addPlane("behind", behind, 10.0, 10.0,
                 SE3d(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0, 0, -1)));
  RenderOptions options;
  options.supersampling = 2;
  const GrayImage frame = FrameRenderer(camera, options).render(scene, SE3d());
  EXPECT_EQ(frame.at(19, 14)[0], 200);  // the near plane covers the centre (8 x 8 pixels)
  EXPECT_EQ(frame.at(2, 2)[0], 50);     // the far plane fills the rest
}

TEST(FrameRenderer, GainBlurAndNoise) {
  const double coefficients[5] = {0, 0, 0, 0, 0};
  const CameraD camera(64, 64, 60.0, 60.0, 31.5, 31.5, coefficients);
  TexturedScene scene;
  scene.mBackground = 100.0;
  RenderOptions options;
  options.supersampling = 1;
  options.gain = 1.5;
  options.offset = 10.0;
  const GrayImage plain = FrameRenderer(camera, options).render(scene, SE3d());
  EXPECT_EQ(plain.at(10, 10)[0], 160);

  options.noiseSigma = 8.0;
  options.noiseSeed = 3;
  const FrameRenderer noisy(camera, options);
  const GrayImage a = noisy.render(scene, SE3d(), 0);
  const GrayImage b = noisy.render(scene, SE3d(), 0);
  const GrayImage c = noisy.render(scene, SE3d(), 1);
  double sum = 0.0;
  double sum2 = 0.0;
  bool sameAsB = true;
  bool sameAsC = true;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const double d = a.at(x, y)[0] - 160.0;
      sum += d;
      sum2 += d * d;
      sameAsB = sameAsB && a.at(x, y)[0] == b.at(x, y)[0];
      sameAsC = sameAsC && a.at(x, y)[0] == c.at(x, y)[0];
    }
  }
  EXPECT_TRUE(sameAsB);   // same seed and frame: same noise
  EXPECT_FALSE(sameAsC);  // next frame: new noise
  const double n = 64.0 * 64.0;
  EXPECT_NEAR(sum / n, 0.0, 0.6);
  EXPECT_NEAR(std::sqrt(sum2 / n), 8.0, 0.6);

  // Blur after noise would not smooth it; blur of the light does: a sharp edge spreads.
  TexturedScene edge;
  edge.mBackground = 0.0;
  edge.addPlane("half", GrayImage(4, 4, OKAVision::PixelGray8{{200}}), 10.0, 20.0,
                SE3d(Eigen::Quaterniond::Identity(), Eigen::Vector3d(5.0, 0, 1.0)));
  RenderOptions blurred;
  blurred.supersampling = 1;
  blurred.blurSigma = 1.5;
  const GrayImage soft = FrameRenderer(camera, blurred).render(edge, SE3d());
  EXPECT_GT(soft.at(30, 32)[0], 20);
  EXPECT_LT(soft.at(30, 32)[0], 100);
  EXPECT_EQ(soft.at(5, 32)[0], 0);
  EXPECT_EQ(soft.at(60, 32)[0], 200);
}

TEST(FrameRenderer, InvalidSetUpRendersNothing) {
  const double coefficients[5] = {0, 0, 0, 0, 0};
  const CameraD good(32, 32, 30.0, 30.0, 16.0, 16.0, coefficients);
  RenderOptions zeroSamples;
  zeroSamples.supersampling = 0;
  RenderOptions negativeBlur;
  negativeBlur.blurSigma = -1.0;
  RenderOptions nanNoise;
  nanNoise.noiseSigma = std::nan("");
  for (const RenderOptions& options : {zeroSamples, negativeBlur, nanNoise}) {
    const FrameRenderer renderer(good, options);
    EXPECT_FALSE(renderer.isValid());
    EXPECT_TRUE(renderer.render(TexturedScene(), SE3d()).empty());
  }
  EXPECT_FALSE(FrameRenderer(CameraD(), RenderOptions()).isValid());

  TexturedScene scene;
  EXPECT_EQ(scene.addPlanarTarget("empty", GrayImage(), 1.0, SE3d()), -1);
  EXPECT_EQ(scene.addPlanarTarget("flat", GrayImage(4, 4, {}), 0.0, SE3d()), -1);
  EXPECT_EQ(scene.addPlane("nan", GrayImage(4, 4, {}), std::nan(""), 1.0, SE3d()), -1);
  EXPECT_FALSE(scene.addBox("box", SE3d(), 1.0, -1.0, 1.0, 1));
  EXPECT_TRUE(scene.planes().empty());
}

// The six faces of a box close it: every face corner is one of the box's eight vertices.
TEST(TexturedScene, BoxFacesCloseTheBox) {
  TexturedScene scene;
  const SE3d T_world_box(Eigen::Quaterniond(Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized())),
                         Eigen::Vector3d(0.5, -0.2, 2.0));
  ASSERT_TRUE(scene.addBox("box", T_world_box, 0.3, 0.2, 0.1, 9, 100.0));
  ASSERT_EQ(scene.planes().size(), 6u);
  for (const TexturedPlane& face : scene.planes()) {
    EXPECT_EQ(face.name.rfind("box/", 0), 0u);
    for (const double sx : {-0.5, 0.5}) {
      for (const double sy : {-0.5, 0.5}) {
        const Eigen::Vector3d corner = T_world_box.inverse().transform(face.T_world_plane.transform(
            Eigen::Vector3d(sx * face.geometry.width, sy * face.geometry.height, 0.0)));
        EXPECT_NEAR(std::abs(corner.x()), 0.15, 1e-12);
        EXPECT_NEAR(std::abs(corner.y()), 0.10, 1e-12);
        EXPECT_NEAR(std::abs(corner.z()), 0.05, 1e-12);
      }
    }
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
