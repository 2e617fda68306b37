#include "RIRERI/ObjectTracker/Tracker/Patch8x8Matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "OKAVision/Common/CpuFeatures.h"
#include "support/SmoothTexture.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::GrayImage;
using OKAVision::int32;
using OKAVision::uint8;

PatchWarp Translation(double cx, double cy) {
  PatchWarp warp;
  warp.cx = cx;
  warp.cy = cy;
  return warp;
}

Patch8x8 PatchAt(const GrayImage& image, const PatchWarp& warp) {
  Patch8x8 patch{};
  EXPECT_TRUE(Patch8x8Matcher::extractPatch(patch, image, warp));
  return patch;
}

TEST(SearchSpansTest, CircleRowsHoldFirstAndLastOffsetInsideRadius) {
  const SearchSpans zero = SearchSpans::Circle(0);
  ASSERT_EQ(zero.rows.size(), 1u);
  EXPECT_EQ(zero.rows[0][0], 0);
  EXPECT_EQ(zero.rows[0][1], 0);

  const SearchSpans three = SearchSpans::Circle(3);
  const std::array<int32, 2> expected[] = {{0, 0}, {-2, 2}, {-2, 2}, {-3, 3},
                                           {-2, 2}, {-2, 2}, {0, 0}};
  ASSERT_EQ(three.rows.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(three.rows[i], expected[i]) << "row " << i;

  // Large radii keep their sign (they do not wrap through a signed byte).
  Patch8x8Matcher matcher;
  matcher.initialize(200);
  EXPECT_EQ(matcher.radius(), 200);
}

TEST(Patch8x8MatcherTest, ExtractWithIdentityWarpCopiesTheBlockBeforeTheCentre) {
  const GrayImage image = okaapi_test::RenderTexture(40, 30);
  Patch8x8 patch{};
  ASSERT_TRUE(Patch8x8Matcher::extractPatch(patch, image, Translation(20.0, 15.0)));
  for (int32 j = 0; j < 8; ++j) {
    for (int32 i = 0; i < 8; ++i) {
      EXPECT_EQ(patch[j * 8 + i], image.at(16 + i, 11 + j)[0]) << i << "," << j;
    }
  }
}

TEST(Patch8x8MatcherTest, ExtractChecksTruncatedCornersAgainstOnePixelMargin) {
  const GrayImage image = okaapi_test::RenderTexture(20, 20);
  struct Case {
    double cx, cy;
    bool ok;
  };
  // Identity warp: corners are centre +- 4. Valid corner range is [1, 19).
  const Case cases[] = {
      {5.0, 10.0, true},     // left corner exactly 1
      {4.99, 10.0, false},   // left corner truncates to 0
      {14.99, 10.0, true},   // right corner 18.99 truncates to 18
      {15.0, 10.0, false},   // right corner truncates to width - 1
      {10.0, 5.0, true},    {10.0, 15.0, false}, {10.0, 4.5, false},
      {-1.0e300, 10.0, false}, {NAN, 10.0, false}, {10.0, INFINITY, false},
  };
  for (const Case& c : cases) {
    Patch8x8 patch;
    patch.fill(7);
    const bool ok = Patch8x8Matcher::extractPatch(patch, image, Translation(c.cx, c.cy));
    EXPECT_EQ(ok, c.ok) << c.cx << "," << c.cy;
    if (!ok) {
      for (uint8 value : patch) ASSERT_EQ(value, 7) << "failed extraction changed the patch";
    }
  }
}

TEST(Patch8x8MatcherTest, ExtractRejectsEmptyImagesAndSingularWarps) {
  Patch8x8 patch{};
  EXPECT_FALSE(Patch8x8Matcher::extractPatch(patch, GrayImage(), Translation(5, 5)));
  const GrayImage image = okaapi_test::RenderTexture(40, 40);
  PatchWarp parallel = Translation(20, 20);
  parallel.fx = 1.0;
  parallel.fy = 1.0;
  parallel.gx = 2.0;
  parallel.gy = 2.0;
  EXPECT_FALSE(Patch8x8Matcher::extractPatch(patch, image, parallel));
  PatchWarp zero = Translation(20, 20);
  zero.fx = zero.fy = zero.gx = zero.gy = 0.0;
  EXPECT_FALSE(Patch8x8Matcher::extractPatch(patch, image, zero));
}

// Finds the true position from every predicted offset inside the radius, on smooth and on
// saturated (0/255) textures. The saturated ones drive n^2 x v past 64 bits.
TEST(Patch8x8MatcherTest, FindsShiftedPatchFromAnyPredictionInsideRadius) {
  for (bool binary : {false, true}) {
    const GrayImage image = okaapi_test::RenderTexture(96, 80, binary);
    Patch8x8Matcher matcher;
    matcher.initialize(5);
    for (const auto& truth : {std::array<int32, 2>{40, 35}, {30, 50}, {60, 22}}) {
      const Patch8x8 patch = PatchAt(image, Translation(truth[0], truth[1]));
      for (int32 dy = -5; dy <= 5; ++dy) {
        for (int32 dx = -5; dx <= 5; ++dx) {
          if (dx * dx + dy * dy > 25) continue;
          const MatchResult result =
              matcher.run(patch, image, truth[0] - dx + 0.3, truth[1] - dy - 0.2, 100);
          ASSERT_EQ(result.x, truth[0]) << "binary " << binary << " shift " << dx << "," << dy;
          ASSERT_EQ(result.y, truth[1]) << "binary " << binary << " shift " << dx << "," << dy;
          EXPECT_GT(result.score, 0.98);
          EXPECT_LE(result.score, 1.0 + 1e-9);
        }
      }
    }
  }
}

// The second image is the first seen through an affine map; a patch cut from the first through
// the inverse map's columns is found where the map sends its centre.
TEST(Patch8x8MatcherTest, FindsAffinelyWarpedPatch) {
  struct Warp {
    double a, b, c, d;  // second-image offset = [a b; c d] x first-image offset
  };
  const Warp warps[] = {{1.0, 0.0, 0.0, 1.0},     {1.25, 0.0, 0.0, 1.25}, {0.8, 0.0, 0.0, 0.8},
                        {0.966, -0.259, 0.259, 0.966}, {1.1, 0.2, -0.1, 0.9}, {0.7, 0.0, 0.0, 1.2}};
  const double c1x = 48.0, c1y = 40.0;  // centre in the first image
  const int32 c2x = 52, c2y = 37;      // where it lies in the second image
  for (bool binary : {false, true}) {
    const GrayImage first = okaapi_test::RenderTexture(96, 80, binary);
    for (const Warp& w : warps) {
      const double det = w.a * w.d - w.b * w.c;
      const double ia = w.d / det, ib = -w.b / det, ic = -w.c / det, id = w.a / det;
      const GrayImage second = okaapi_test::RenderTexture(
          96, 80,
          [&](double x, double y, double& u, double& v) {
            const double ox = x - c2x, oy = y - c2y;
            u = c1x + ia * ox + ib * oy;
            v = c1y + ic * ox + id * oy;
          },
          binary);
      PatchWarp warp;
      warp.fx = ia;
      warp.fy = ic;
      warp.gx = ib;
      warp.gy = id;
      warp.cx = c1x;
      warp.cy = c1y;
      const Patch8x8 patch = PatchAt(first, warp);
      Patch8x8Matcher matcher;
      matcher.initialize(4);
      const MatchResult result = matcher.run(patch, second, c2x + 2.2, c2y - 1.9, 100);
      EXPECT_EQ(result.x, c2x) << "binary " << binary << " warp " << w.a << "," << w.b;
      EXPECT_EQ(result.y, c2y) << "binary " << binary << " warp " << w.a << "," << w.b;
      EXPECT_GT(result.score, binary ? 0.6 : 0.9);
    }
  }
}

TEST(Patch8x8MatcherTest, WindowTouchingTheBorderFailsWithoutSearching) {
  const GrayImage image = okaapi_test::RenderTexture(40, 40);
  Patch8x8Matcher matcher;
  matcher.initialize(3);
  struct Case {
    double x, y;
    bool ok;
  };
  // Window = rounded position +- 7 must lie in 0 .. 39.
  const Case cases[] = {{7.0, 20.0, true},  {6.49, 20.0, false}, {32.0, 20.0, true},
                        {32.5, 20.0, false}, {20.0, 6.0, false},  {20.0, 32.4, true},
                        {-0.4, 20.0, false}, {NAN, 20.0, false},  {1e300, 20.0, false}};
  for (const Case& c : cases) {
    // The patch that lies at the rounded position where that can be cut, else any patch.
    Patch8x8 patch = PatchAt(image, Translation(20, 20));
    if (c.ok) patch = PatchAt(image, Translation(std::floor(c.x + 0.5), std::floor(c.y + 0.5)));
    const MatchResult result = matcher.run(patch, image, c.x, c.y, 0);
    EXPECT_EQ(result.found(), c.ok) << c.x << "," << c.y;
    if (c.ok) {
      EXPECT_EQ(result.x, static_cast<int32>(c.x + 0.5));
      EXPECT_EQ(result.y, static_cast<int32>(c.y + 0.5));
    } else {
      EXPECT_EQ(result.x, -1);
      EXPECT_EQ(result.y, -1);
      EXPECT_EQ(result.score, -1.0);
    }
  }
  Patch8x8Matcher uninitialised;
  EXPECT_FALSE(uninitialised.run(PatchAt(image, Translation(20, 20)), image, 20, 20, 0).found());
}

TEST(Patch8x8MatcherTest, ConstantOrFlatPatchFails) {
  const GrayImage image = okaapi_test::RenderTexture(40, 40);
  Patch8x8Matcher matcher;
  matcher.initialize(3);
  Patch8x8 constant;
  constant.fill(90);
  EXPECT_FALSE(matcher.run(constant, image, 20, 20, 0).found());
  // Variance below one grey level would make the score infinite.
  Patch8x8 nearlyFlat;
  nearlyFlat.fill(90);
  nearlyFlat[0] = 91;
  const MatchResult result = matcher.run(nearlyFlat, image, 20, 20, 0);
  EXPECT_FALSE(result.found());
  EXPECT_EQ(result.score, -1.0);
}

// A field of constant grey with small islands: only the island blocks have variance.
GrayImage ImageWithIslands(uint8 background) { return GrayImage(40, 40, {background}); }

TEST(Patch8x8MatcherTest, LowVarianceBlocksAreNeverChosen) {
  const GrayImage texture = okaapi_test::RenderTexture(40, 40);
  const Patch8x8 patch = PatchAt(texture, Translation(20, 20));
  // Weak copy of the patch (contrast / 16) at the predicted position: best correlation, low
  // variance. Strong copy two pixels to the right.
  GrayImage image = ImageWithIslands(100);
  int64_t patchSum = 0;
  for (uint8 value : patch) patchSum += value;
  const int32 mean = static_cast<int32>(patchSum / 64);
  for (int32 j = 0; j < 8; ++j) {
    for (int32 i = 0; i < 8; ++i) {
      const int32 p = patch[j * 8 + i];
      const int32 noise = ((i * 7 + j * 13) % 5 - 2) * 12;
      image.at(16 + i, 16 + j)[0] = static_cast<uint8>(100 + (p - mean) / 8);
      image.at(24 + i, 16 + j)[0] = static_cast<uint8>(std::min(255, std::max(0, p + noise)));
    }
  }
  Patch8x8Matcher matcher;
  matcher.initialize(8);
  // Without a threshold the weak copy correlates at least as well; the threshold excludes it.
  const MatchResult loose = matcher.run(patch, image, 20, 20, 1);
  ASSERT_TRUE(loose.found());
  EXPECT_EQ(loose.x, 20);
  EXPECT_EQ(loose.y, 20);
  const MatchResult strict = matcher.run(patch, image, 20, 20, 100);
  ASSERT_TRUE(strict.found());
  EXPECT_EQ(strict.x, 28);
  EXPECT_EQ(strict.y, 20);
  // A threshold above every block's variance leaves nothing.
  EXPECT_FALSE(matcher.run(patch, image, 20, 20, 1000000).found());
}

TEST(Patch8x8MatcherTest, NegativelyCorrelatedBlockIsNotReturned) {
  const GrayImage texture = okaapi_test::RenderTexture(40, 40);
  const Patch8x8 patch = PatchAt(texture, Translation(20, 20));
  GrayImage image = ImageWithIslands(128);
  for (int32 j = 0; j < 8; ++j) {
    for (int32 i = 0; i < 8; ++i) image.at(16 + i, 16 + j)[0] = 255 - patch[j * 8 + i];
  }
  Patch8x8Matcher matcher;
  matcher.initialize(3);
  // Every block overlapping the inverted copy correlates negatively or weakly; the exact
  // inverse at (20, 20) must not be the answer.
  const MatchResult result = matcher.run(patch, image, 20, 20, 0);
  EXPECT_FALSE(result.found() && result.x == 20 && result.y == 20);
  if (result.found()) {
    EXPECT_GT(result.score, 0.0);
  }
}

TEST(Patch8x8MatcherTest, RadiusZeroScoresOnlyTheRoundedPosition) {
  const GrayImage image = okaapi_test::RenderTexture(40, 40);
  const Patch8x8 patch = PatchAt(image, Translation(20, 20));
  Patch8x8Matcher matcher;
  matcher.initialize(0);
  const MatchResult exact = matcher.run(patch, image, 19.6, 20.4, 0);
  EXPECT_EQ(exact.x, 20);
  EXPECT_EQ(exact.y, 20);
  const MatchResult off = matcher.run(patch, image, 21.2, 20.0, 0);
  if (off.found()) {
    EXPECT_EQ(off.x, 21);
    EXPECT_EQ(off.y, 20);
    EXPECT_LT(off.score, exact.score);
  }
}

TEST(Patch8x8MatcherTest, ReinitialisingChangesTheRadius) {
  const GrayImage image = okaapi_test::RenderTexture(60, 60);
  const Patch8x8 patch = PatchAt(image, Translation(30, 30));
  Patch8x8Matcher matcher;
  matcher.initialize(2);
  EXPECT_NE(matcher.run(patch, image, 34, 30, 0).x, 30);
  matcher.initialize(6);
  EXPECT_EQ(matcher.run(patch, image, 34, 30, 0).x, 30);
  matcher.initialize(2);
  EXPECT_NE(matcher.run(patch, image, 34, 30, 0).x, 30);
}

// The AVX2 and plain kernels give identical results, also on region views with a stride.
TEST(Patch8x8MatcherTest, Avx2AndPlainPathsAgree) {
  if (!OKAVision::CpuHasAvx2()) GTEST_SKIP() << "no AVX2";
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  GrayImage noise;
  noise.allocate(83, 71);
  for (int32 y = 0; y < 71; ++y) {
    for (int32 x = 0; x < 83; ++x) noise.at(x, y)[0] = static_cast<uint8>(byte(random));
  }
  const GrayImage images[] = {noise, okaapi_test::RenderTexture(83, 71, true),
                              noise.getROI(3, 2, 70, 60)};
  std::uniform_real_distribution<double> position(5.0, 75.0);
  for (int32 radius : {0, 1, 3, 5, 8}) {
    Patch8x8Matcher matcher;
    matcher.initialize(static_cast<uint8>(radius));
    for (const GrayImage& image : images) {
      for (int trial = 0; trial < 40; ++trial) {
        Patch8x8 patch;
        for (uint8& value : patch) value = static_cast<uint8>(byte(random));
        const double x = position(random), y = position(random);
        const int64_t minimumVariance = trial % 3 == 0 ? 0 : 100;
        OKAVision::SetSimdEnabled(false);
        const MatchResult plain = matcher.run(patch, image, x, y, minimumVariance);
        OKAVision::SetSimdEnabled(true);
        const MatchResult avx2 = matcher.run(patch, image, x, y, minimumVariance);
        ASSERT_EQ(plain.x, avx2.x);
        ASSERT_EQ(plain.y, avx2.y);
        ASSERT_EQ(plain.score, avx2.score);
        // The correlation at a block and the sub-pixel refinement, which score blocks alike.
        const int32 cx = static_cast<int32>(x), cy = static_cast<int32>(y);
        OKAVision::SetSimdEnabled(false);
        const double plainCorrelation = Patch8x8Matcher::correlationAt(patch, image, cx, cy);
        const Eigen::Vector2d plainRefined = Patch8x8Matcher::refineToSubpixel(patch, image, cx, cy);
        OKAVision::SetSimdEnabled(true);
        ASSERT_EQ(plainCorrelation, Patch8x8Matcher::correlationAt(patch, image, cx, cy));
        ASSERT_EQ(plainRefined, Patch8x8Matcher::refineToSubpixel(patch, image, cx, cy));
      }
    }
  }
}

// The correlation at the block run() scores, and the sub-pixel peak: over patches cut at
// fractional positions, the refined positions lie closer to the truth than the integer matches,
// never more than half a pixel from them.
TEST(Patch8x8MatcherTest, RefinesIntegerMatchesTowardsTheSubpixelPeak) {
  const GrayImage image = okaapi_test::RenderTexture(96, 80, false);
  const Patch8x8 exact = PatchAt(image, Translation(40, 35));
  EXPECT_NEAR(Patch8x8Matcher::correlationAt(exact, image, 40, 35), 1.0, 1e-9);
  EXPECT_LT(Patch8x8Matcher::correlationAt(exact, image, 41, 35), 1.0);
  EXPECT_EQ(Patch8x8Matcher::correlationAt(exact, image, 3, 35), -2.0);  // block leaves the image
  EXPECT_EQ(Patch8x8Matcher::correlationAt(exact, image, 40, 77), -2.0);

  Patch8x8Matcher matcher;
  matcher.initialize(3);
  double integerError = 0.0;
  double refinedError = 0.0;
  int count = 0;
  for (int centre = 0; centre < 6; ++centre) {
    for (int step = 0; step < 5; ++step) {
      const Eigen::Vector2d truth(25.0 + 9.0 * centre + 0.2 * step,
                                  30.0 + 4.0 * centre + 0.15 * step);
      const Patch8x8 patch = PatchAt(image, Translation(truth.x(), truth.y()));
      const MatchResult match = matcher.run(patch, image, truth.x() + 1.2, truth.y() - 0.8, 100);
      ASSERT_TRUE(match.found());
      const Eigen::Vector2d refined =
          Patch8x8Matcher::refineToSubpixel(patch, image, match.x, match.y);
      EXPECT_LE(std::fabs(refined.x() - match.x), 0.5);
      EXPECT_LE(std::fabs(refined.y() - match.y), 0.5);
      integerError += (Eigen::Vector2d(match.x, match.y) - truth).norm();
      refinedError += (refined - truth).norm();
      ++count;
    }
  }
  EXPECT_LT(refinedError / count, 0.8 * integerError / count);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
