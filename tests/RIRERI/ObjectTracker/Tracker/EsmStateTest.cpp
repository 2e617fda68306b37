/*
 * Tests an iterative template-alignment state: a 40 x 30 template is cut from a rendered smooth
 * texture at (60, 45), and the state aligns it to a second rendering moved by a known homography.
 * Accuracy is judged by how far the template's corners land from where the true warp sends them.
 * MakeState sets the template first and then the settings. run() takes the moved image and a
 * starting warp, and warp(), iterations(), errors(), updateNorms(), lastError() and warpedImage()
 * are read afterwards. Further cases cover the quarter-Sobel gradient, the stopping rules, pixels
 * outside the image, and an unknown model or missing template.
 */
#include "RIRERI/ObjectTracker/Tracker/EsmState.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>

#include "support/SmoothTexture.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::GrayImage;
using OKAVision::int32;

constexpr int32 kWidth = 160, kHeight = 120;
constexpr int32 kOriginX = 60, kOriginY = 45;  // template top-left in the first image

Eigen::Matrix3d Translation(double x, double y) {
  Eigen::Matrix3d t = Eigen::Matrix3d::Identity();
  t(0, 2) = x;
  t(1, 2) = y;
  return t;
}

// Motion of the first image into the second about the template centre: rotation (degrees),
// scale, translation and a small projective part.
Eigen::Matrix3d Motion(double degrees, double scale, double tx, double ty, double px = 0.0,
                       double py = 0.0) {
  const double a = degrees * M_PI / 180.0;
  Eigen::Matrix3d m = Eigen::Matrix3d::Identity();
  m(0, 0) = scale * std::cos(a);
  m(0, 1) = -scale * std::sin(a);
  m(1, 0) = scale * std::sin(a);
  m(1, 1) = scale * std::cos(a);
  m(2, 0) = px;
  m(2, 1) = py;
  // The template is 40 x 30, so (kOriginX + 20, kOriginY + 15) = (80, 60) is its centre.
  // Conjugating by this translation makes rotation, scale and the projective row act about that
  // centre, and the translation is applied last.
  const Eigen::Matrix3d centre = Translation(kOriginX + 20, kOriginY + 15);
  return Translation(tx, ty) * centre * m * centre.inverse();
}

// The texture seen through `motion` (first-image pixel -> second-image pixel).
GrayImage RenderMoved(const Eigen::Matrix3d& motion) {
  // Each output pixel of the second image is mapped back through the inverse motion to first-image
  // coordinates. Dividing by z handles the projective part.
  const Eigen::Matrix3d inverse = motion.inverse();
  return okaapi_test::RenderTexture(kWidth, kHeight, [&](double x, double y, double& u, double& v) {
    const Eigen::Vector3d p = inverse * Eigen::Vector3d(x, y, 1.0);
    u = p.x() / p.z();
    v = p.y() / p.z();
  });
}

// Largest distance between where two warps send the template's corners.
double CornerDistance(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
  double worst = 0.0;
  // These are the template's outermost pixel centres in template coordinates; hnormalized divides
  // by z, so projective warps compare correctly.
  for (const Eigen::Vector3d& corner : {Eigen::Vector3d(0, 0, 1), Eigen::Vector3d(39, 0, 1),
                                       Eigen::Vector3d(39, 29, 1), Eigen::Vector3d(0, 29, 1)}) {
    const Eigen::Vector3d pa = a * corner, pb = b * corner;
    worst = std::max(worst, (pa.hnormalized() - pb.hnormalized()).norm());
  }
  return worst;
}

// minimumErrorChange and updateThreshold are fixed small here; tests that need only the iteration
// limit to stop the run zero them afterwards.
EsmState MakeState(int32 model, int32 maxIterations = 20, double errorThreshold = 1.0) {
  const GrayImage first = okaapi_test::RenderTexture(kWidth, kHeight);
  EsmState state;
  state.setTemplate(first.getROI(kOriginX, kOriginY, 40, 30));
  state.settings().motionModel = model;
  state.settings().maxIterations = maxIterations;
  state.settings().errorThreshold = errorThreshold;
  state.settings().minimumErrorChange = 0.01;
  state.settings().updateThreshold = 1e-8;
  return state;
}

TEST(EsmStateTest, TemplateGradientIsQuarterSobelWithZeroBorder) {
  GrayImage ramp;
  ramp.allocate(6, 5);
  for (int32 y = 0; y < 5; ++y) {
    // The largest value is 10 * 5 + 3 * 4 = 62, so the cast to uint8 never wraps.
    for (int32 x = 0; x < 6; ++x) ramp.at(x, y)[0] = static_cast<OKAVision::uint8>(10 * x + 3 * y);
  }
  EsmState state;
  state.setTemplate(ramp);
  for (int32 y = 0; y < 5; ++y) {
    for (int32 x = 0; x < 6; ++x) {
      // Border pixels lack a full 3 x 3 neighbourhood, and the test expects zero there.
      const bool border = x == 0 || y == 0 || x == 5 || y == 4;
      // Sobel of a ramp: 8 x slope; quarter: 2 x slope (80 >> 2 = 20, 24 >> 2 = 6).
      EXPECT_EQ(state.templateGradient().at(x, y)[0], border ? 0 : 20) << x << "," << y;
      EXPECT_EQ(state.templateGradient().at(x, y)[1], border ? 0 : 6) << x << "," << y;
    }
  }
  // Negative responses shift arithmetically (round toward minus infinity).
  GrayImage falling(3, 3, {{0}});
  falling.at(0, 0)[0] = 1;
  // Only the top-left neighbour of (1, 1) is set, and both Sobel kernels weight it -1. That gives
  // -1, and -1 >> 2 stays -1 instead of rounding to 0.
  EXPECT_EQ(SobelQuarter(falling, 1, 1)[0], -1);
  EXPECT_EQ(SobelQuarter(falling, 1, 1)[1], -1);
}

// Each model recovers the motions it can express, starting from the template's translation.
TEST(EsmStateTest, RecoversKnownMotions) {
  struct Case {
    int32 model;
    Eigen::Matrix3d motion;
    const char* name;
  };
  const Case cases[] = {
      {2, Motion(0, 1, 2.6, -1.8), "translation / model 2"},
      {5, Motion(0, 1, -2.2, 1.5), "translation / model 5"},
      {8, Motion(0, 1, 2.4, 2.1), "translation / model 8"},
      {5, Motion(6, 1, 1.0, -1.0), "rotation / model 5"},
      {8, Motion(-7, 1, 0.5, 1.2), "rotation / model 8"},
      {8, Motion(0, 1.08, -1.0, 0.0), "scale / model 8"},
      {8, Motion(4, 0.94, 1.5, -0.8), "similarity / model 8"},
      {8, Motion(0, 1, 0.5, 0.5, 0.0006, -0.0004), "perspective / model 8"},
  };
  for (const Case& c : cases) {
    const GrayImage second = RenderMoved(c.motion);
    EsmState state = MakeState(c.model);
    // The start warp sends template pixel (0, 0) to the template's origin in the first image.
    // Since the motion maps first-image pixels into the second, motion * start is the exact
    // answer.
    const Eigen::Matrix3d start = Translation(kOriginX, kOriginY);
    const Eigen::Matrix3d truth = c.motion * start;
    const double before = CornerDistance(start, truth);
    state.run(second, start);
    // The recovered warp must place every template corner within 0.35 pixel of the true one.
    EXPECT_LT(CornerDistance(state.warp(), truth), 0.35) << c.name << " (start " << before << ")";
    EXPECT_GT(state.iterations(), 0) << c.name;
    // The test expects one error before the first update plus one after each update, and one
    // update norm per update.
    EXPECT_EQ(state.errors().size(), static_cast<std::size_t>(state.iterations() + 1)) << c.name;
    EXPECT_EQ(state.updateNorms().size(), static_cast<std::size_t>(state.iterations())) << c.name;
    EXPECT_LT(state.lastError(), 3.0) << c.name;
  }
}

TEST(EsmStateTest, StopsAfterMaxIterationsPlusOneUpdates) {
  const GrayImage second = RenderMoved(Motion(8, 1.1, 3.0, -2.0));
  // With errorThreshold, minimumErrorChange and updateThreshold all zero, only the limit of 5
  // iterations can end the run; the test allows up to 6 updates.
  EsmState state = MakeState(8, 5, 0.0);
  state.settings().minimumErrorChange = 0.0;
  state.settings().updateThreshold = 0.0;
  state.run(second, Translation(kOriginX, kOriginY));
  EXPECT_LE(state.iterations(), 6);
}

TEST(EsmStateTest, ErrorBelowThresholdMakesNoUpdate) {
  const GrayImage second = RenderMoved(Motion(0, 1, 0.3, 0.0));
  // A 0.3-pixel shift gives a starting error under the threshold of 10, so the run stops before
  // any update and leaves the warp as given.
  EsmState state = MakeState(8, 5, 10.0);
  const Eigen::Matrix3d start = Translation(kOriginX, kOriginY);
  state.run(second, start);
  EXPECT_EQ(state.iterations(), 0);
  EXPECT_EQ(state.errors().size(), 1u);
  EXPECT_LT(state.errors()[0], 10.0);
  EXPECT_EQ(state.warp(), start);
}

TEST(EsmStateTest, TooFewValidPixelsStopsAtCurrentWarp) {
  const GrayImage second = okaapi_test::RenderTexture(kWidth, kHeight);
  EsmState state = MakeState(8);
  // Only a 3 x 3 corner of the template overlaps the image: after erosion 1 pixel.
  const Eigen::Matrix3d start = Translation(kWidth - 3, kHeight - 3);
  state.run(second, start);
  EXPECT_EQ(state.iterations(), 0);
  EXPECT_EQ(state.warp(), start);
  // Entirely outside: no pixel to compare, the error is the "none" value.
  state.run(second, Translation(-100, -100));
  EXPECT_EQ(state.lastError(), std::numeric_limits<double>::max());
  EXPECT_EQ(state.iterations(), 0);
}

TEST(EsmStateTest, WarpedPixelsOutsideTheImageStayZero) {
  const GrayImage second = okaapi_test::RenderTexture(kWidth, kHeight);
  // Zero iterations and a huge threshold make run() only warp the image once, without updating.
  EsmState state = MakeState(2, 0, 1e9);
  state.run(second, Translation(-10.5, 100));
  const GrayImage& warped = state.warpedImage();
  for (int32 y = 0; y < 30; ++y) {
    for (int32 x = 0; x < 40; ++x) {
      // Template x maps to x - 10.5, so x = 10 lands at -0.5, outside the image. Template y maps
      // to y + 100, which stays inside up to row 119.
      const bool inside = x >= 11 && y + 100 <= kHeight - 1;
      if (!inside) {
        ASSERT_EQ(warped.at(x, y)[0], 0) << x << "," << y;
      }
    }
  }
  // (20, 5) maps to (9.5, 105), inside the image, where the texture is expected to be non-zero.
  EXPECT_NE(warped.at(20, 5)[0], 0);
}

TEST(EsmStateTest, UnknownModelOrNoTemplateAlignsNothing) {
  const GrayImage second = okaapi_test::RenderTexture(kWidth, kHeight);
  // Model 3 is not one of the models 2, 5 or 8 that the other tests align with; here no error is
  // recorded and the warp is kept.
  EsmState state = MakeState(3);
  const Eigen::Matrix3d start = Translation(kOriginX + 2, kOriginY);
  state.run(second, start);
  EXPECT_EQ(state.warp(), start);
  EXPECT_TRUE(state.errors().empty());
  EsmState empty;
  empty.run(second, start);
  EXPECT_EQ(empty.warp(), start);
  EXPECT_EQ(empty.lastError(), std::numeric_limits<double>::max());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
