/*
 * Checks the oriented binary descriptor extractor: the radius-15 disc whose intensity moments give
 * a point's orientation, the 256-pair sampling table, the FastAtan2 approximation, and the
 * whole-degree angle used by the cached path, along with the rules for which points can be
 * described. The plain, AVX2 and AVX-512 paths are compared bit for bit, with and without weak-bit
 * masks. Exact and cached descriptors are both checked against a direct restatement of the
 * definition. The constructor's flag decides whether computeCached can work.
 */
#include "OKAVision/Feature/BinaryDescriptorExtractor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Feature/FastAtan2.h"
#include "OKAVision/Feature/OrbPattern.h"
#include "support/SyntheticImages.h"

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

TEST(BinaryDescriptorExtractorTest, DiscRowExtentsAreTheSymmetricRadius15Disc) {
  const BinaryDescriptorExtractor extractor(false);
  const std::array<int32, 16> expected = {15, 15, 15, 15, 14, 14, 14, 13,
                                          13, 12, 11, 10, 9,  8,  6,  3};
  EXPECT_EQ(extractor.discRowExtents(), expected);
  // Row 0 contributes 2 * 15 + 1 = 31 pixels and each other row v appears at both +v and -v, so
  // the disc holds 31 + 2 * 359 = 749 pixels.
  int32 pixels = 2 * expected[0] + 1;
  for (int v = 1; v < 16; ++v) pixels += 2 * (2 * expected[v] + 1);
  EXPECT_EQ(pixels, 749);
}

TEST(BinaryDescriptorExtractorTest, PatternTableIsThePublishedOne) {
  // First, last and range of the committed table.
  EXPECT_EQ(kOrbPattern31[0][0], 8);
  EXPECT_EQ(kOrbPattern31[0][1], -3);
  EXPECT_EQ(kOrbPattern31[0][2], 9);
  EXPECT_EQ(kOrbPattern31[0][3], 5);
  for (int i = 0; i < 256; ++i) {
    for (int j = 0; j < 4; ++j) {
      EXPECT_GE(kOrbPattern31[i][j], -13);
      EXPECT_LE(kOrbPattern31[i][j], 12);
    }
  }
}

TEST(BinaryDescriptorExtractorTest, FastAtan2KnownAnswers) {
  // FastAtan2 takes y before x, as std::atan2 does, and returns exactly 0 for the zero vector,
  // which gives a flat patch orientation 0.
  EXPECT_EQ(FastAtan2(0.0f, 0.0f), 0.0f);
  EXPECT_NEAR(FastAtan2(1.0f, 1.0f), 0.7854f, 3e-4f);
  EXPECT_EQ(FastAtan2(0.0f, -1.0f), 3.1415927f);
  EXPECT_EQ(FastAtan2(-1.0f, 0.0f), -1.5707964f);
  // Across almost a full turn at radius 7, the error stays under 2e-4 radians.
  for (float a = -3.1f; a < 3.1f; a += 0.05f) {
    EXPECT_NEAR(FastAtan2(std::sin(a) * 7.0f, std::cos(a) * 7.0f), a, 2e-4f) << a;
  }
}

TEST(BinaryDescriptorExtractorTest, CacheDegreeEdgeCases) {
  // CacheDegree adds 2 pi to negative angles and truncates to whole degrees: -0.0001 becomes just
  // under 360 degrees, hence 359, and -pi/2 becomes 270.
  EXPECT_EQ(BinaryDescriptorExtractor::CacheDegree(0.0f), 0);
  EXPECT_EQ(BinaryDescriptorExtractor::CacheDegree(-0.0001f), 359);
  // So slightly below 0 that adding 2 pi rounds to 2 pi: degree 360 wraps to 0.
  EXPECT_EQ(BinaryDescriptorExtractor::CacheDegree(-1e-9f), 0);
  EXPECT_EQ(BinaryDescriptorExtractor::CacheDegree(3.1415927f / 2.0f), 90);
  EXPECT_EQ(BinaryDescriptorExtractor::CacheDegree(-3.1415927f / 2.0f), 270);
}

TEST(BinaryDescriptorExtractorTest, FlatPatchHasZeroOrientationAndZeroDescriptor) {
  const GrayImage flat(64, 64, PixelGray8{{90}});
  const BinaryDescriptorExtractor extractor(true);
  // Equal pixels give zero moments, hence angle 0, and every strict comparison is false, so both
  // paths overwrite the prefilled words with zeros.
  EXPECT_EQ(extractor.computeOrientation(flat, 32, 32), 0.0f);
  BinaryDescriptor d;
  d.words = {1, 2, 3, 4};
  ASSERT_TRUE(extractor.compute(flat, 32, 32, d));
  EXPECT_EQ(d, BinaryDescriptor{});
  d.words = {1, 2, 3, 4};
  ASSERT_TRUE(extractor.computeCached(flat, 32, 32, d));
  EXPECT_EQ(d, BinaryDescriptor{});
}

TEST(BinaryDescriptorExtractorTest, BorderRuleAndMissingInputs) {
  const GrayImage image = okaapi_test::MakeTexturedImage(80, 60, 3);
  const BinaryDescriptorExtractor cached(true);
  const BinaryDescriptorExtractor uncached(false);
  struct Case {
    int x, y;
    bool accepted;
  };
  // Describable centres run from 18 to size - 19 on each axis, here 18 to 61 across and 18 to 41
  // down; rejected calls return false and leave the descriptor as it was.
  const Case cases[] = {{17, 30, false}, {18, 30, true}, {80 - 19, 30, true}, {80 - 18, 30, false},
                        {40, 17, false}, {40, 18, true}, {40, 60 - 19, true}, {40, 60 - 18, false},
                        {-5, 30, false}, {40, 500, false}};
  for (const Case& c : cases) {
    BinaryDescriptor d;
    d.words = {7, 7, 7, 7};
    EXPECT_EQ(cached.compute(image, c.x, c.y, d), c.accepted) << c.x << "," << c.y;
    EXPECT_EQ(cached.computeCached(image, c.x, c.y, d), c.accepted) << c.x << "," << c.y;
    if (!c.accepted) {
      EXPECT_EQ(d.words[0], 7u);
    }
  }
  BinaryDescriptor d;
  // An extractor built with false has no angle cache, so computeCached refuses even a describable
  // point.
  EXPECT_FALSE(uncached.computeCached(image, 40, 30, d));  // no cache
  EXPECT_FALSE(cached.compute(GrayImage(), 40, 30, d));
}

TEST(BinaryDescriptorExtractorTest, Avx2MomentsEqualPlainMoments) {
  if (!CpuHasAvx2()) GTEST_SKIP() << "no AVX2";
  const BinaryDescriptorExtractor extractor(false);
  for (uint32 seed = 1; seed <= 3; ++seed) {
    const GrayImage image = okaapi_test::MakeTexturedImage(70, 50, seed, seed - 1);
    const GrayImage view = image.getROI(1, 1, 68, 48);  // stride differs from width
    for (int y = 16; y < view.height() - 16; y += 3) {
      for (int x = 16; x < view.width() - 16; x += 2) {
        int32 m10a, m01a, m10b, m01b;
        const uint8* centre = &view.at(x, y)[0];
        // Both routines take the centre pointer, the row step and the disc extents, and must give
        // identical integer moments.
        detail::DiscMomentsPlain(centre, view.stride(), extractor.discRowExtents(), m10a, m01a);
        detail::DiscMomentsAvx2(centre, view.stride(), extractor.discRowExtents(), m10b, m01b);
        ASSERT_EQ(m10a, m10b);
        ASSERT_EQ(m01a, m01b);
      }
    }
  }
}

TEST(BinaryDescriptorExtractorTest, OrientationFollowsTheBrightSide) {
  // Bright right half: centroid to the right (0); bright bottom half: +pi/2 (rows grow down).
  GrayImage right(64, 64, PixelGray8{{10}});
  GrayImage bottom(64, 64, PixelGray8{{10}});
  for (int y = 0; y < 64; ++y) {
    // Columns 33 to 63 are bright, so the disc's right side outweighs its left and m10 > 0, while
    // the rows balance and m01 = 0; the bottom image is the same with rows.
    for (int x = 33; x < 64; ++x) right.at(x, y)[0] = 200;
  }
  for (int y = 33; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) bottom.at(x, y)[0] = 200;
  }
  const BinaryDescriptorExtractor extractor(false);
  EXPECT_NEAR(extractor.computeOrientation(right, 32, 32), 0.0f, 1e-5f);
  EXPECT_NEAR(extractor.computeOrientation(bottom, 32, 32), 1.5707964f, 1e-5f);
}

TEST(BinaryDescriptorExtractorTest, RotatingTheImageChangesFewBits) {
  const GrayImage image = okaapi_test::MakeTexturedImage(120, 100, 11, 10);
  const GrayImage turned = okaapi_test::Rotate90Clockwise(image);
  const BinaryDescriptorExtractor extractor(true);
  std::mt19937 engine(5);
  std::uniform_int_distribution<int> px(20, 99), py(20, 79);
  uint64 sameTotal = 0;
  uint64 otherTotal = 0;
  const int trials = 40;
  for (int t = 0; t < trials; ++t) {
    const int x = px(engine);
    const int y = py(engine);
    // Rotate90Clockwise moves (x, y) to (height - 1 - y, x), so (xr, yr) is the same scene point
    // in the turned image.
    const int xr = image.height() - 1 - y;
    const int yr = x;
    BinaryDescriptor a, b, c, other;
    ASSERT_TRUE(extractor.compute(image, x, y, a));
    ASSERT_TRUE(extractor.compute(turned, xr, yr, b));
    ASSERT_TRUE(extractor.computeCached(turned, xr, yr, c));
    // A descriptor of another random point sets the scale of bit differences between unrelated
    // points.
    ASSERT_TRUE(extractor.compute(image, px(engine), py(engine), other));
    sameTotal += HammingDistance(a, b);
    EXPECT_LE(HammingDistance(b, c), 40u);  // cached degree vs exact angle
    otherTotal += HammingDistance(a, other);
  }
  // The pattern points are rounded as trunc(v + 0.5), which is not symmetric about 0, so a
  // quarter turn moves some samples by a pixel: far fewer bits change than between two points.
  EXPECT_LT(sameTotal / trials, 35u);
  EXPECT_GT(otherTotal / trials, 90u);
}

TEST(BinaryDescriptorExtractorTest, PlainAvx2AndAvx512DescriptorsAgree) {
  // Every describable point of odd-sized images, up to the last row and column a descriptor may
  // use: the vector path reads 4 bytes per sample, which must never leave the image (a view that
  // ends at its storage's last byte shows it) nor change a bit.
  const GrayImage large = okaapi_test::MakeTexturedImage(96, 71, 21);
  const GrayImage cases[] = {okaapi_test::MakeTexturedImage(91, 67, 22),
                             large.getROI(5, 4, 91, 67),  // ends at the storage's end
                             large.getROI(2, 1, 83, 59),  // stride larger than the width
                             okaapi_test::MakeTexturedImage(37, 37, 23)};
  const BinaryDescriptorExtractor extractor(true);
  for (const GrayImage& image : cases) {
    for (int y = 18; y < image.height() - 18; ++y) {
      for (int x = 18; x < image.width() - 18; ++x) {
        BinaryDescriptor plainCached, plainExact, simdCached, simdExact, avx2Cached, avx2Exact;
        // SIMD dispatch is switched globally. Each point is computed plain, with all SIMD, and
        // with AVX-512 off, and AVX-512 is switched back on before the comparisons so the next
        // point starts from the same state.
        SetSimdEnabled(false);
        ASSERT_TRUE(extractor.computeCached(image, x, y, plainCached));
        ASSERT_TRUE(extractor.compute(image, x, y, plainExact));
        SetSimdEnabled(true);
        ASSERT_TRUE(extractor.computeCached(image, x, y, simdCached));
        ASSERT_TRUE(extractor.compute(image, x, y, simdExact));
        SetAvx512Enabled(false);
        ASSERT_TRUE(extractor.computeCached(image, x, y, avx2Cached));
        ASSERT_TRUE(extractor.compute(image, x, y, avx2Exact));
        SetAvx512Enabled(true);
        ASSERT_EQ(plainCached, simdCached) << image.width() << ": " << x << ", " << y;
        ASSERT_EQ(plainExact, simdExact) << image.width() << ": " << x << ", " << y;
        ASSERT_EQ(plainCached, avx2Cached) << image.width() << ": " << x << ", " << y;
        ASSERT_EQ(plainExact, avx2Exact) << image.width() << ": " << x << ", " << y;
      }
    }
  }
}

// The weak-bit twins agree with each other and with the plain descriptor, and mark exactly the
// tests whose samples differ by less than the limit (none at 0, all past 255).
TEST(BinaryDescriptorExtractorTest, WeakBitsOfPlainAndAvx2Agree) {
  const GrayImage large = okaapi_test::MakeTexturedImage(96, 71, 24);
  const GrayImage cases[] = {large, large.getROI(5, 4, 91, 67)};
  const BinaryDescriptorExtractor extractor(true);
  for (const GrayImage& image : cases) {
    for (const int limit : {0, 1, 12, 40, 256, 300}) {
      std::size_t marked = 0;
      for (int y = 18; y < image.height() - 18; y += 3) {
        for (int x = 18; x < image.width() - 18; x += 2) {
          BinaryDescriptor reference, plain, plainWeak, simd, simdWeak;
          SetSimdEnabled(false);
          ASSERT_TRUE(extractor.computeCached(image, x, y, reference));
          // The weak-bit overload must give the same descriptor as the plain call, writing the
          // mask to its second output.
          ASSERT_TRUE(extractor.computeCached(image, x, y, plain, plainWeak, limit));
          SetSimdEnabled(true);
          ASSERT_TRUE(extractor.computeCached(image, x, y, simd, simdWeak, limit));
          ASSERT_EQ(plain, reference);
          ASSERT_EQ(simd, reference);
          ASSERT_EQ(plainWeak, simdWeak) << limit << ": " << x << ", " << y;
          // Marked bits are counted over all points so that each positive limit is shown to mark
          // something somewhere.
          for (int w = 0; w < 4; ++w) marked += __builtin_popcountll(plainWeak.words[w]);
          if (limit == 0) {
            ASSERT_EQ(plainWeak, BinaryDescriptor());
          }
          if (limit > 255) {
            ASSERT_EQ(~plainWeak.words[0], 0u);
          }
        }
      }
      if (limit > 0) {
        EXPECT_GT(marked, 0u) << limit;
      }
    }
  }
  BinaryDescriptor untouched, untouchedWeak;
  untouchedWeak.words[0] = 7;
  // (5, 5) lies outside the describable range, so the call fails and leaves the weak mask
  // untouched too.
  EXPECT_FALSE(extractor.computeCached(large, 5, 5, untouched, untouchedWeak, 12));
  EXPECT_EQ(untouchedWeak.words[0], 7u);
}

// Straightforward restatement of the descriptor: moments over the disc, FastAtan2, the pattern
// turned in single precision (cached: whole degree, + 0.5 in double), strict comparisons.
BinaryDescriptor ReferenceDescriptor(const GrayImage& image, int x, int y, bool cached) {
  // These are the same extents as discRowExtents; the moments sum intensity weighted by the
  // offsets u and v from the centre.
  const std::array<int, 16> umax = {15, 15, 15, 15, 14, 14, 14, 13, 13, 12, 11, 10, 9, 8, 6, 3};
  int m10 = 0, m01 = 0;
  for (int v = -15; v <= 15; ++v) {
    for (int u = -umax[std::abs(v)]; u <= umax[std::abs(v)]; ++u) {
      const int p = image.at(x + u, y + v)[0];
      m10 += u * p;
      m01 += v * p;
    }
  }
  float angle = FastAtan2(static_cast<float>(m01), static_cast<float>(m10));
  if (cached) {
    // On the cached path, negative angles gain 2 pi, the angle truncates to whole degrees, 360
    // wraps to 0, and that degree converts back to radians before turning.
    float a = angle < 0.0f ? angle + 6.2831855f : angle;
    int degree = static_cast<int>(a * 180.0f / 3.1415927f);
    if (degree >= 360) degree = 0;
    angle = static_cast<float>(degree) * 3.1415927f / 180.0f;
  }
  const float c = std::cos(angle), s = std::sin(angle);
  auto turn = [&](int px, int py, int& ox, int& oy) {
    const float rx = static_cast<float>(px) * c - static_cast<float>(py) * s;
    const float ry = static_cast<float>(px) * s + static_cast<float>(py) * c;
    if (cached) {
      // Cached offsets are rounded as trunc(v + 0.5) in double and exact ones in float; both round
      // toward zero for negative sums, so -1.7 + 0.5 = -1.2 gives -1.
      ox = static_cast<int>(static_cast<double>(rx) + 0.5);
      oy = static_cast<int>(static_cast<double>(ry) + 0.5);
    } else {
      ox = static_cast<int>(rx + 0.5f);
      oy = static_cast<int>(ry + 0.5f);
    }
  };
  BinaryDescriptor d;
  for (int i = 0; i < 256; ++i) {
    int ax, ay, bx, by;
    turn(kOrbPattern31[i][0], kOrbPattern31[i][1], ax, ay);
    turn(kOrbPattern31[i][2], kOrbPattern31[i][3], bx, by);
    // Bit i is set only when the first sample is strictly darker than the second.
    d.setBit(i, image.at(x + ax, y + ay)[0] < image.at(x + bx, y + by)[0]);
  }
  return d;
}

TEST(BinaryDescriptorExtractorTest, DescriptorsFollowTheirDefinitionBitForBit) {
  const GrayImage image = okaapi_test::MakeTexturedImage(100, 90, 31, 2);
  // On an offset view, the extractor must read through the row step while the reference reads
  // pixels one by one through at().
  const GrayImage view = image.getROI(3, 2, 90, 80);
  const BinaryDescriptorExtractor extractor(true);
  // Centres run 18 to 58 down and 18 to 70 across in steps of 4, inside the describable range of
  // the 90 x 80 view.
  for (int y = 18; y < 62; y += 4) {
    for (int x = 18; x < 72; x += 4) {
      BinaryDescriptor exact, cached;
      ASSERT_TRUE(extractor.compute(view, x, y, exact));
      ASSERT_TRUE(extractor.computeCached(view, x, y, cached));
      EXPECT_EQ(exact, ReferenceDescriptor(view, x, y, false)) << x << "," << y;
      EXPECT_EQ(cached, ReferenceDescriptor(view, x, y, true)) << x << "," << y;
    }
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
