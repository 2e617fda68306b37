#include "RIRERI/ObjectTracker/Tracker/SmearedPatch.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "support/BilinearSample.h"
#include "support/SmoothTexture.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::GrayImage;

PatchWarp WarpAt(double cx, double cy) {
  PatchWarp warp;
  warp.cx = cx;
  warp.cy = cy;
  return warp;
}

// `image` smeared over `smear` pixels as a moving camera records it: the mean of 64 samples
// along the smear, centred on each pixel.
GrayImage Smeared(const GrayImage& image, const Eigen::Vector2d& smear) {
  GrayImage out;
  out.allocate(image.width(), image.height());
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      double sum = 0.0;
      for (int k = 0; k < 64; ++k) {
        const double s = (k + 0.5) / 64.0 - 0.5;
        sum += okaapi_test::BilinearSample(image, x + s * smear.x(), y + s * smear.y());
      }
      out.at(x, y)[0] = static_cast<OKAVision::uint8>(std::lround(sum / 64.0));
    }
  }
  return out;
}

TEST(SmearedPatchTest, ShortSmearGivesThePlainPatch) {
  const GrayImage texture = okaapi_test::RenderTexture(96, 96);
  Patch8x8 plain{};
  ASSERT_TRUE(Patch8x8Matcher::extractPatch(plain, texture, WarpAt(40.3, 50.7)));
  Patch8x8 smeared{};
  ASSERT_TRUE(ExtractSmearedPatch(smeared, texture, WarpAt(40.3, 50.7), {0.3, -0.2}));
  EXPECT_EQ(smeared, plain);
}

// The smeared patch is what a frame smeared alike shows there: a search of the smeared frame
// finds it at its true place with a high score, where the sharp patch scores lower.
TEST(SmearedPatchTest, SmearedPatchMatchesAFrameSmearedAlike) {
  const GrayImage texture = okaapi_test::RenderTexture(160, 160);
  const Eigen::Vector2d smears[] = {{6.0, 0.0}, {0.0, 10.0}, {14.0, 9.0}, {-24.0, 0.0}};
  Patch8x8Matcher matcher;
  matcher.initialize(6);
  for (const Eigen::Vector2d& smear : smears) {
    SCOPED_TRACE(testing::Message() << "smear " << smear.transpose());
    const GrayImage frame = Smeared(texture, smear);
    int found = 0;
    double smearedScore = 0.0;
    double sharpScore = 0.0;
    for (int i = 0; i < 16; ++i) {
      const double cx = 50.0 + 5.0 * (i % 4);
      const double cy = 50.0 + 5.0 * (i / 4);
      Patch8x8 smeared{};
      Patch8x8 sharp{};
      ASSERT_TRUE(ExtractSmearedPatch(smeared, texture, WarpAt(cx, cy), smear));
      ASSERT_TRUE(Patch8x8Matcher::extractPatch(sharp, texture, WarpAt(cx, cy)));
      // Patch centre (cx, cy) is the block whose top-left pixel is (cx - 4, cy - 4).
      const MatchResult match = matcher.run(smeared, frame, cx + 3.0, cy - 2.0, 1);
      if (match.found() && match.x == static_cast<int>(cx) && match.y == static_cast<int>(cy)) {
        ++found;
      }
      smearedScore += Patch8x8Matcher::correlationAt(smeared, frame, static_cast<int>(cx),
                                                     static_cast<int>(cy));
      sharpScore += Patch8x8Matcher::correlationAt(sharp, frame, static_cast<int>(cx),
                                                   static_cast<int>(cy));
    }
    EXPECT_GE(found, 14);
    EXPECT_GT(smearedScore / 16.0, 0.97);
    EXPECT_GT(smearedScore, sharpScore);
  }
}

TEST(SmearedPatchTest, NonFiniteOrOutsideSmearsLeaveThePatchUnchanged) {
  const GrayImage texture = okaapi_test::RenderTexture(64, 64);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Eigen::Vector2d bad[] = {{nan, 0.0}, {0.0, std::numeric_limits<double>::infinity()},
                                 {60.0, 0.0}, {0.0, -70.0}};
  for (const Eigen::Vector2d& smear : bad) {
    Patch8x8 patch{};
    patch.fill(7);
    const Patch8x8 before = patch;
    EXPECT_FALSE(ExtractSmearedPatch(patch, texture, WarpAt(32.0, 32.0), smear));
    EXPECT_EQ(patch, before);
  }
  Patch8x8 patch{};
  EXPECT_FALSE(ExtractSmearedPatch(patch, GrayImage(), WarpAt(32.0, 32.0), {4.0, 0.0}));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
