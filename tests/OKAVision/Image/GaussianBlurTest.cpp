/*
 * Checks the Gaussian kernel taps and the separable GaussianBlur on 8-bit grey images. The blur
 * runs a horizontal pass over the kernel's interior columns, then a vertical pass over its
 * interior rows, either in doubles with a truncated result or with taps scaled by 2^16 and shifted
 * back. Expected pixels come from known numbers, from ReferenceFloatBlur (the formula written out
 * directly), or from a second blur call. Scoped SIMD settings make the plain, AVX2 and AVX-512
 * runs meet the same expectations. Refused sizes or sigmas, images too small for the kernel,
 * in-place calls, region views and a reused workspace must each leave or write exactly the
 * expected pixels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Image/Detail/ConvolutionRows.h"
#include "OKAVision/Image/GaussianBlur.h"
#include "OKAVision/Image/GaussianKernel.h"
#include "support/ImageTestUtils.h"

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::PlainAndSimd;
using okaapi_test::RandomImage;
using okaapi_test::RandomRegionView;
using okaapi_test::SamePixels;

TEST(GaussianKernelTest, TapsMatchKnownValues) {
  const GaussianKernel<3> k3(0.75, true);
  EXPECT_NEAR(k3.taps()[0], 0.2256, 5e-5);
  EXPECT_NEAR(k3.taps()[1], 0.5488, 5e-5);
  EXPECT_EQ(k3.taps()[0], k3.taps()[2]);
  // The fixed taps are the doubles scaled by 65536 (0.2256 × 65536 ≈ 14785) and sum to 65534, just
  // under 1.0 in that scale. That shortfall is why a flat 255 comes out as 254 in the fixed-point
  // tests below.
  EXPECT_EQ(k3.fixedTaps(), (std::array<int32, 3>{14785, 35964, 14785}));

  const GaussianKernel<5> k5(1.0, true);
  EXPECT_EQ(k5.fixedTaps(), (std::array<int32, 5>{3570, 16003, 26386, 16003, 3570}));

  // Every size is the normalised exp(-i^2 / 2 sigma^2).
  const GaussianKernel<7> k7(1.5, false);
  // With sigma 1.5 the exponent's divisor is 2 × 1.5² = 4.5, and the norm sums the seven unscaled
  // values for i = -3..3.
  double norm = 0.0;
  for (int i = -3; i <= 3; ++i) norm += std::exp(-i * i / 4.5);
  for (int j = 0; j < 7; ++j)
    EXPECT_NEAR(k7.taps()[j], std::exp(-(j - 3) * (j - 3) / 4.5) / norm, 1e-15);
}

TEST(GaussianKernelTest, NonPositiveOrNonFiniteSigmaGivesInvalidKernel) {
  // 1e-3 is positive and finite yet still refused. Whatever the sigma, an invalid kernel must hold
  // no NaN taps.
  for (double sigma : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity(), 1e-3}) {
    const GaussianKernel<5> kernel(sigma, false);
    EXPECT_FALSE(kernel.isValid()) << sigma;
    for (double tap : kernel.taps()) EXPECT_FALSE(std::isnan(tap));
  }
}

// One flat-image case: the kernel size and sigma, the grey it is filled with, and the expected
// value of every pixel at least kernel/2 from the border.
struct UniformCase {
  int32 kernel;
  double sigma;
  uint8 value;
  uint8 interior;
};

TEST(GaussianBlurTest, FloatBlurOfUniformImageGivesKnownInteriorAndZeroFrame) {
  // The interior need not equal the flat value, because a double sum a hair under an integer
  // truncates one lower. For example, 255 gives 254 with kernel 5 and sigma 1.0, while 100 stays
  // 100.
  const UniformCase cases[] = {
      {5, 1.0, 255, 254}, {5, 1.0, 100, 100}, {3, 0.75, 100, 99}, {3, 0.75, 255, 255}};
  for (const UniformCase& c : cases) {
    const GrayImage src(13, 11, PixelGray8{{c.value}});
    GrayImage dst;
    // dst starts empty, so the blur allocates it at the source size, and its unblurred frame is
    // expected to read 0.
    GaussianBlur(src, dst, c.kernel, c.sigma, false);
    ASSERT_EQ(dst.width(), 13);
    ASSERT_EQ(dst.height(), 11);
    const int32 r = c.kernel / 2;
    for (int32 y = 0; y < 11; ++y) {
      for (int32 x = 0; x < 13; ++x) {
        // For kernel 5, r is 2, so the interior is x in 2..10 and y in 2..8.
        const bool inside = x >= r && x < 13 - r && y >= r && y < 11 - r;
        ASSERT_EQ(dst.at(x, y)[0], inside ? c.interior : 0)
            << "kernel " << c.kernel << " value " << int(c.value) << " at " << x << "," << y;
      }
    }
  }
}

// A single 255 at the centre makes each output pixel 255 times the horizontal tap times the
// vertical tap, formed horizontal pass first.
TEST(GaussianBlurTest, ImpulseResponseIsTheOuterProductOfTheTaps) {
  GrayImage src(15, 15, PixelGray8{{0}});
  src.at(7, 7)[0] = 255;
  const GaussianKernel<7> taps(1.2, true);
  GrayImage floatDst;
  GaussianBlur(src, floatDst, 7, 1.2, false);
  GrayImage fixedDst;
  GaussianBlur(src, fixedDst, 7, 1.2, true);
  for (int32 dy = -3; dy <= 3; ++dy) {
    for (int32 dx = -3; dx <= 3; ++dx) {
      const double h = 255.0 * taps.taps()[dx + 3];
      // The float path multiplies in pass order and truncates through the int cast.
      EXPECT_EQ(floatDst.at(7 + dx, 7 + dy)[0], static_cast<int32>(h * taps.taps()[dy + 3]));
      // The fixed path truncates the horizontal result by >>16, then rounds the vertical one by
      // adding half of 65536 before shifting.
      const int32 work = (255 * taps.fixedTaps()[dx + 3]) >> 16;
      EXPECT_EQ(fixedDst.at(7 + dx, 7 + dy)[0], (work * taps.fixedTaps()[dy + 3] + 32768) >> 16);
    }
  }
}

// Into a destination of the right size, the fixed path rewrites every interior row in full,
// zeroing its first and last r columns, and leaves the r outer rows alone.
TEST(GaussianBlurTest, FixedPointBlurZeroesSideColumnsAndKeepsOuterRows) {
  const GrayImage src(9, 7, PixelGray8{{255}});
  GrayImage dst(9, 7, PixelGray8{{7}});
  GaussianBlur(src, dst, 3, 0.75, true);
  for (int32 y = 0; y < 7; ++y) {
    for (int32 x = 0; x < 9; ++x) {
      // With the taps summing to 65534: (255 × 65534) >> 16 = 254, then (254 × 65534 + 32768) >>
      // 16 = 254.
      uint8 expected = 254;
      if (y == 0 || y == 6) {
        expected = 7;
      } else if (x == 0 || x == 8) {
        expected = 0;
      }
      ASSERT_EQ(dst.at(x, y)[0], expected) << x << "," << y;
    }
  }
}

TEST(GaussianBlurTest, ReusedWorkspaceGivesTheSameResultAsAFreshOne) {
  ConvolutionWorkspace workspace;
  for (bool fixedPoint : {true, false}) {
    // Leave non-zero values in the workspace, then blur a differently shaped image with it.
    GrayImage scratch;
    // The first call uses the transposed shape with the reuse flag set, so the second call meets
    // workspace contents sized and filled for another image.
    GaussianBlur(RandomImage<PixelGray8>(41, 29, 1), scratch, 7, 2.0, fixedPoint, &workspace, true);
    const GrayImage src = RandomImage<PixelGray8>(29, 41, 2);
    GrayImage reused;
    GaussianBlur(src, reused, 7, 2.0, fixedPoint, &workspace, true);
    GrayImage fresh;
    GaussianBlur(src, fresh, 7, 2.0, fixedPoint);
    EXPECT_TRUE(SamePixels(reused, fresh)) << "fixed point " << fixedPoint;
  }
}

TEST(GaussianBlurTest, UnsupportedSizeOrSigmaLeavesDestinationUntouched) {
  const GrayImage src = RandomImage<PixelGray8>(20, 20, 3);
  const struct {
    int32 kernel;
    double sigma;
  } cases[] = {{4, 1.0}, {1, 1.0},  {9, 1.0},
               {5, 0.0}, {5, -2.0}, {3, std::numeric_limits<double>::quiet_NaN()}};
  for (const auto& c : cases) {
    for (bool fixedPoint : {false, true}) {
      GrayImage dst(6, 4, PixelGray8{{9}});
      const PixelGray8* before = dst.data();
      GaussianBlur(src, dst, c.kernel, c.sigma, fixedPoint);
      // An unchanged data pointer shows the 6x4 destination was not reallocated to the 20x20
      // source size.
      EXPECT_EQ(dst.data(), before);
      EXPECT_TRUE(SamePixels(dst, GrayImage(6, 4, PixelGray8{{9}})));
    }
  }
  GrayImage dst(6, 4, PixelGray8{{9}});
  // An empty source is refused in the same way.
  GaussianBlur(GrayImage(), dst, 5, 1.0, false);
  EXPECT_TRUE(SamePixels(dst, GrayImage(6, 4, PixelGray8{{9}})));
}

TEST(GaussianBlurTest, ImageTooLowForTheKernelGetsNoVerticalPass) {
  const GrayImage src = RandomImage<PixelGray8>(12, 4, 4);
  GrayImage dst(12, 4, PixelGray8{{33}});
  // With 4 rows under a 5-row kernel, no interior row exists, so every 33 survives even though a
  // horizontal pass has rows to filter.
  GaussianBlur(src, dst, 5, 1.0, false);
  EXPECT_TRUE(SamePixels(dst, GrayImage(12, 4, PixelGray8{{33}})));
}

TEST(GaussianBlurTest, InPlaceBlurEqualsBlurIntoCopyOfSource) {
  for (bool fixedPoint : {false, true}) {
    const GrayImage src = RandomImage<PixelGray8>(23, 17, 5);
    // expected starts as a copy of the source, so its frame (which the blur does not write) holds
    // the same pixels as the in-place result's.
    GrayImage expected = src.clone();
    GaussianBlur(src, expected, 5, 1.0, fixedPoint);
    GrayImage inPlace = src.clone();
    GaussianBlur(inPlace, inPlace, 5, 1.0, fixedPoint);
    EXPECT_TRUE(SamePixels(inPlace, expected)) << fixedPoint;
    // The corner lies outside the interior, so the in-place blur keeps the source pixel there.
    EXPECT_EQ(inPlace.at(0, 0), src.at(0, 0));
  }
}

TEST(GaussianBlurTest, RegionViewsBlurLikeTheirContiguousCopies) {
  for (bool fixedPoint : {false, true}) {
    const GrayImage view = RandomRegionView<PixelGray8>(21, 14, 6);
    GrayImage fromView;
    GaussianBlur(view, fromView, 3, 0.8, fixedPoint);
    GrayImage fromCopy;
    // The clone is a separate image with the view's pixels, so any difference would come from how
    // the view's rows are addressed.
    GaussianBlur(view.clone(), fromCopy, 3, 0.8, fixedPoint);
    EXPECT_TRUE(SamePixels(fromView, fromCopy));

    // A destination view of the right size is written in place, its surroundings untouched.
    GrayImage parent(27, 20, PixelGray8{{77}});
    // The region starts at column 2, row 3 and is 21 by 14, so it covers columns 2..22 and rows
    // 3..16 of the parent.
    GrayImage dstView = parent.getROI(2, 3, 21, 14);
    GaussianBlur(view, dstView, 3, 0.8, fixedPoint);
    EXPECT_EQ(dstView.data(), &parent.at(2, 3));
    // Filled with 77 like the parent, so the frame the float blur leaves unwritten compares equal.
    GrayImage expected(21, 14, PixelGray8{{77}});
    GaussianBlur(view, expected, 3, 0.8, fixedPoint);
    EXPECT_TRUE(SamePixels(dstView, expected));
    // These three pixels lie just left of, just right of and just below the region.
    EXPECT_EQ(parent.at(1, 3)[0], 77);
    EXPECT_EQ(parent.at(23, 16)[0], 77);
    EXPECT_EQ(parent.at(5, 17)[0], 77);
  }
}

TEST(GaussianBlurTest, Avx2FixedPointEqualsPlain) {
  // The sizes include widths under one vector step, 3-row and 3-column images, and images no
  // larger than the kernel.
  const int32 sizes[][2] = {{5, 5}, {8, 9}, {37, 23}, {101, 3}, {64, 64}, {3, 40}, {7, 7}};
  for (int32 kernel : {3, 5, 7}) {
    for (const auto& size : sizes) {
      for (bool view : {false, true}) {
        const GrayImage src = view ? RandomRegionView<PixelGray8>(size[0], size[1], 7)
                                   : RandomImage<PixelGray8>(size[0], size[1], 7);
        bool equal = false;
        PlainAndSimd(
            [&] {
              // A fresh destination filled with 5 on every call gives each run the same starting
              // pixels.
              GrayImage dst(size[0], size[1], PixelGray8{{5}});
              GaussianBlur(src, dst, kernel, 1.3, true);
              return dst;
            },
            &equal);
        EXPECT_TRUE(equal) << kernel << " " << size[0] << "x" << size[1] << " view " << view;
      }
    }
  }
}

// The kernels a blur may run on (the SIMD ones fall back to the plain ones on a CPU without them).
enum class BlurPath { kPlain, kAvx2, kAvx512 };
// kAvx2 runs with SIMD on and AVX-512 off, and kAvx512 with both on.
constexpr BlurPath kBlurPaths[] = {BlurPath::kPlain, BlurPath::kAvx2, BlurPath::kAvx512};

// The floating-point blur as its formula reads: a whole horizontally filtered image, then the
// vertical pass, each a sum of products in tap order from 0.0, the result truncated.
GrayImage ReferenceFloatBlur(const GrayImage& src, GrayImage dst, int32 k, double sigma) {
  // Seven entries fit the largest kernel. When MakeGaussianTaps refuses, dst comes back untouched,
  // as the blur leaves it.
  double taps[7];
  if (!MakeGaussianTaps(k, sigma, taps)) return dst;
  const int32 r = k / 2;
  const int32 w = src.width();
  const int32 h = src.height();
  // Columns outside [r, w - r) stay 0 and are never read, because the vertical pass visits only
  // those interior columns.
  std::vector<double> work(static_cast<std::size_t>(w) * h, 0.0);
  for (int32 y = 0; y < h; ++y) {
    // An image narrower or lower than the kernel gets no iterations and comes back as given. For
    // example, width 2 with k = 3 runs x from 1 while x < 1.
    for (int32 x = r; x < w - r; ++x) {
      double sum = 0.0;
      for (int32 j = 0; j < k; ++j) sum += static_cast<double>(src.at(x - r + j, y)[0]) * taps[j];
      work[static_cast<std::size_t>(y) * w + x] = sum;
    }
  }
  for (int32 y = r; y < h - r; ++y) {
    for (int32 x = r; x < w - r; ++x) {
      double sum = 0.0;
      for (int32 j = 0; j < k; ++j) sum += work[static_cast<std::size_t>(y - r + j) * w + x] * taps[j];
      // The sums are never negative, so the int cast truncates them downward.
      dst.at(x, y)[0] = static_cast<uint8>(static_cast<int32>(sum));
    }
  }
  return dst;
}

// Both paths of the floating-point blur give the formula's pixels on random images of edge sizes
// (narrower or lower than the kernel, shorter than a vector step, odd widths), on region views,
// in place, and on bright uniform images whose sums land next to an integer.
TEST(GaussianBlurTest, FloatBlurPathsEqualTheFormula) {
  const int32 sizes[][2] = {{1, 1},  {2, 9},   {3, 3},   {5, 5},    {7, 7},  {8, 9},
                            {11, 2}, {12, 13}, {15, 31}, {37, 23},  {64, 5}, {101, 3},
                            {3, 40}, {19, 64}, {640, 7}, {131, 67}};
  for (int32 kernel : {3, 5, 7}) {
    for (double sigma : {0.75, 1.3, 2.5}) {
      for (const auto& size : sizes) {
        for (int32 variant = 0; variant < 4; ++variant) {
          // For example, 37x23 with kernel 5 gives 37 × 131 + 23 + 5 = 4875. The seed is the same
          // for every sigma and variant of that size.
          const unsigned seed = static_cast<unsigned>(size[0] * 131 + size[1] + kernel);
          // Variant 0 is random, 1 a region view, 2 a random image blurred in place, and 3 flat
          // 255.
          const GrayImage src = variant == 1   ? RandomRegionView<PixelGray8>(size[0], size[1], seed)
                                : variant == 3 ? GrayImage(size[0], size[1], PixelGray8{{255}})
                                               : RandomImage<PixelGray8>(size[0], size[1], seed);
          const GrayImage initial(size[0], size[1], PixelGray8{{9}});
          // Blurring into a copy of the 9-filled initial image keeps 9 on the frame the blur must
          // not touch.
          const GrayImage expected = ReferenceFloatBlur(src, initial.clone(), kernel, sigma);
          for (const BlurPath path : kBlurPaths) {
            // Both settings are scoped to this iteration, so each path starts from the
            // configuration it names.
            okaapi_test::ScopedSimd setting(path != BlurPath::kPlain);
            okaapi_test::ScopedAvx512 avx512(path == BlurPath::kAvx512);
            GrayImage dst = initial.clone();
            if (variant == 2) {
              dst = src.clone();
              // For in-place runs the source is also the destination, so the expected frame keeps
              // the source pixels.
              const GrayImage inPlaceExpected = ReferenceFloatBlur(src, src.clone(), kernel, sigma);
              GaussianBlur(dst, dst, kernel, sigma, false);
              EXPECT_TRUE(SamePixels(dst, inPlaceExpected))
                  << "in place " << kernel << " " << sigma << " " << size[0] << "x" << size[1];
              continue;
            }
            GaussianBlur(src, dst, kernel, sigma, false);
            EXPECT_TRUE(SamePixels(dst, expected))
                << "kernel " << kernel << " sigma " << sigma << " " << size[0] << "x" << size[1]
                << " variant " << variant << " path " << static_cast<int>(path);
          }
        }
      }
    }
  }
}

// Images whose blurred sums land on or next to integers almost everywhere (flat areas of every
// grey, even ramps, two-level edges and checkers, sparse dots) and textured ones: the SIMD
// float blur, which settles most pixels by single-precision sums and computes the rest exactly
// (one by one, or whole rows when many), gives the formula's pixels, through a reused workspace
// too.
TEST(GaussianBlurTest, FloatBlurEqualsTheFormulaWhereSumsLandNextToIntegers) {
  struct Case {
    const char* what;
    // The captureless lambdas below convert to this plain function pointer.
    int32 (*value)(int32 x, int32 y);
  };
  const Case cases[] = {
      {"flat bands of every grey", [](int32, int32 y) { return y % 256; }},
      {"flat columns of every grey", [](int32 x, int32) { return (x * 7) % 256; }},
      {"ramp along x", [](int32 x, int32) { return x % 256; }},
      {"ramp along both", [](int32 x, int32 y) { return (x + 2 * y) % 256; }},
      {"two-level edges", [](int32 x, int32 y) { return ((x / 9 + y / 7) % 2) != 0 ? 255 : 17; }},
      {"checker", [](int32 x, int32 y) { return ((x + y) % 2) != 0 ? 200 : 40; }},
      {"sparse dots", [](int32 x, int32 y) { return (x * 31 + y * 17) % 97 == 0 ? 255 : 128; }},
      {"texture", [](int32 x, int32 y) { return (x * x * 13 + y * 7 + x * y * 5) % 251; }},
      {"half flat, half texture",
       [](int32 x, int32 y) { return x < 40 ? 255 : (x * 37 + y * y * 11) % 256; }},
  };
  const int32 sizes[][2] = {{9, 9}, {13, 11}, {16, 8}, {17, 300}, {83, 41}, {257, 33}, {640, 12}};
  // One workspace serves every case, size, kernel and path, so reused runs meet contents left by
  // larger or smaller images.
  ConvolutionWorkspace workspace;
  for (const Case& c : cases) {
    for (const auto& size : sizes) {
      GrayImage src(size[0], size[1], PixelGray8{{0}});
      for (int32 y = 0; y < size[1]; ++y)
        for (int32 x = 0; x < size[0]; ++x) src.at(x, y)[0] = static_cast<uint8>(c.value(x, y));
      for (int32 kernel : {3, 5, 7}) {
        for (double sigma : {0.6, 1.0, 1.2, 2.0}) {
          const GrayImage initial(size[0], size[1], PixelGray8{{3}});
          const GrayImage expected = ReferenceFloatBlur(src, initial.clone(), kernel, sigma);
          for (const BlurPath path : kBlurPaths) {
            okaapi_test::ScopedSimd setting(path != BlurPath::kPlain);
            okaapi_test::ScopedAvx512 avx512(path == BlurPath::kAvx512);
            for (bool reuse : {false, true}) {
              GrayImage dst = initial.clone();
              // Each path runs once without and once with the reuse flag on the shared workspace.
              GaussianBlur(src, dst, kernel, sigma, false, &workspace, reuse);
              EXPECT_TRUE(SamePixels(dst, expected))
                  << c.what << " " << size[0] << "x" << size[1] << " kernel " << kernel
                  << " sigma " << sigma << " path " << static_cast<int>(path) << " reuse " << reuse;
            }
          }
        }
      }
    }
  }
}

// The AVX-512 screening rows against the AVX2 ones on rows of random, flat and ramp pixels of
// widths around the vector sizes: the same single-precision sums, the same bytes wherever the
// screening settles a pixel, and the same columns left unsettled.
TEST(GaussianBlurTest, Avx512ScreeningRowsEqualTheAvx2Ones) {
  // The screening functions are called directly, so the test cannot run on a CPU lacking any of
  // these.
  if (!CpuHasAvx2() || !CpuHasFma() || !CpuHasAvx512()) GTEST_SKIP() << "no AVX2, FMA or AVX-512";
  std::mt19937 engine(11);
  for (int32 k : {3, 5, 7}) {
    const int32 r = k / 2;
    for (double sigma : {0.6, 1.0, 2.0}) {
      double exactTaps[7];
      ASSERT_TRUE(MakeGaussianTaps(k, sigma, exactTaps));
      float taps[7];
      // The screening works on the double taps rounded to float.
      for (int32 j = 0; j < k; ++j) taps[j] = static_cast<float>(exactTaps[j]);
      // 16 + 2r and 17 + 2r give 16 and 17 interior columns, one full step of 16 floats and one
      // column past it. The rest cover odd and large widths.
      for (int32 width : {16 + 2 * r, 17 + 2 * r, 31, 33, 47, 64, 101, 640}) {
        for (int32 pattern = 0; pattern < 3; ++pattern) {
          // k source rows; pattern 0 random, 1 flat (sums land on integers), 2 a ramp.
          std::vector<std::vector<uint8>> source(static_cast<std::size_t>(k), std::vector<uint8>(width));
          for (int32 j = 0; j < k; ++j) {
            for (int32 x = 0; x < width; ++x) {
              // Random values keep the low byte of each engine draw.
              source[j][x] = static_cast<uint8>(pattern == 0 ? engine() : pattern == 1 ? 200 : (x * 3 + j) % 256);
            }
          }
          std::vector<std::vector<float>> avx2Rows(static_cast<std::size_t>(k), std::vector<float>(width, 0.0f));
          std::vector<std::vector<float>> avx512Rows(static_cast<std::size_t>(k), std::vector<float>(width, 0.0f));
          const float* rows[7];
          for (int32 j = 0; j < k; ++j) {
            Detail::FloatScreenHorizontalRowAvx2(source[j].data(), avx2Rows[j].data(), width, taps, k);
            Detail::FloatScreenHorizontalRowAvx512(source[j].data(), avx512Rows[j].data(), width, taps, k);
            // Only interior columns are compared, since the outer r columns are not part of the
            // filtered result.
            for (int32 x = r; x < width - r; ++x) {
              ASSERT_EQ(avx512Rows[j][x], avx2Rows[j][x]) << k << " " << width << " " << x;
            }
            // Both vertical functions read the AVX2 rows, so any difference comes from the
            // vertical code alone.
            rows[j] = avx2Rows[j].data();
          }
          std::vector<uint8> avx2Out(width, 0);
          std::vector<uint8> avx512Out(width, 0);
          std::vector<int32> avx2Unclear(static_cast<std::size_t>(width) + 16);
          std::vector<int32> avx512Unclear(static_cast<std::size_t>(width) + 16);
          // Each call returns how many unsettled column indices it wrote into its list, which has
          // 16 spare entries beyond the width.
          const int32 avx2Count = Detail::FloatScreenVerticalRowAvx2(rows, avx2Out.data(), r, width - r, taps,
                                                                     k, avx2Unclear.data());
          const int32 avx512Count = Detail::FloatScreenVerticalRowAvx512(
              rows, avx512Out.data(), r, width - r, taps, k, avx512Unclear.data());
          // Compared as sets of the first count entries, so the order in which columns are listed
          // does not matter.
          const std::set<int32> avx2Set(avx2Unclear.begin(), avx2Unclear.begin() + avx2Count);
          const std::set<int32> avx512Set(avx512Unclear.begin(), avx512Unclear.begin() + avx512Count);
          EXPECT_EQ(avx512Set, avx2Set) << k << " " << sigma << " " << width << " " << pattern;
          for (int32 x = r; x < width - r; ++x) {
            // Unsettled columns are skipped because their bytes are left for the exact
            // computation.
            if (avx2Set.count(x) == 0) {
              ASSERT_EQ(avx512Out[x], avx2Out[x]) << k << " " << sigma << " " << width << " " << x;
            }
          }
          // Flat rows leave columns to the exact sums.
          if (pattern == 1) {
            EXPECT_FALSE(avx2Set.empty());
          }
        }
      }
    }
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
