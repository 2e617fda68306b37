#include "OKAVision/Detection/Linemod/Detail/GradientRows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "OKAVision/Common/CpuFeatures.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::uint8;
using namespace OKAVision::Linemod::Detail;

// Bit-for-bit equality of two float rows (NaN and signed zero included).
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Rows of bytes with flat runs, steps between 0 and 255 and noise, so that derivatives reach
// both extremes of every weight.
std::vector<uint8> ByteRow(int width, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8> row(static_cast<std::size_t>(width));
  for (int x = 0; x < width; ++x) {
    const int zone = (x / 7) % 4;
    row[x] = zone == 0 ? 0 : zone == 1 ? 255 : static_cast<uint8>(byte(rng));
  }
  return row;
}

// Sobel and Scharr weights, whole weights at the 16-bit limit, and weights the AVX2 kernel
// leaves to the plain one, over widths around its 16-pixel steps.
TEST(GradientRowsTest, Avx2DerivativesEqualPlainOnes) {
  if (!OKAVision::CpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this CPU";
  struct Weights {
    float side, centre;
  };
  std::mt19937 rng(3);
  for (const Weights w : {Weights{1, 2}, Weights{3, 10}, Weights{16, -16}, Weights{0.5f, 2},
                          Weights{17, 2}}) {
    for (int width : {0, 1, 2, 3, 16, 17, 18, 19, 33, 34, 64, 640}) {
      const auto above = ByteRow(width, rng), here = ByteRow(width, rng),
                 below = ByteRow(width, rng);
      const float sentinel = -7.25f;  // pixels 0 and width - 1 stay unwritten
      std::vector<float> dx(width, sentinel), dy(width, sentinel);
      std::vector<float> dxSimd = dx, dySimd = dy;
      SobelRow(above.data(), here.data(), below.data(), width, w.side, w.centre, dx.data(),
               dy.data());
      SobelRowAvx2(above.data(), here.data(), below.data(), width, w.side, w.centre,
                   dxSimd.data(), dySimd.data());
      EXPECT_TRUE(SameBits(dx, dxSimd)) << w.side << "/" << w.centre << " width " << width;
      EXPECT_TRUE(SameBits(dy, dySimd)) << w.side << "/" << w.centre << " width " << width;
      if (width >= 3) {
        EXPECT_EQ(dx[0], sentinel);
        EXPECT_EQ(dy[width - 1], sentinel);
      }
    }
  }
}

// Squared magnitudes cut at thresholds whose square is a float, lies between two floats, is
// negative, huge, infinite or NaN; derivatives on and around each cut.
TEST(GradientRowsTest, Avx2SquaredMagnitudesEqualPlainOnes) {
  if (!OKAVision::CpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this CPU";
  const double inf = std::numeric_limits<double>::infinity();
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> derivative(-4080, 4080);
  for (double t : {0.0, 40.0, 40.3, 1e-3, 55.5, 1e30, -5.0, inf,
                   std::numeric_limits<double>::quiet_NaN()}) {
    const double t2 = t * t * (t < 0 ? -1 : 1);
    for (int count : {0, 1, 7, 8, 9, 31, 300}) {
      std::vector<float> dx(count), dy(count);
      for (int k = 0; k < count; ++k) {
        switch (k % 4) {
          case 0:  // on the cut where the square is whole
            dx[k] = std::isfinite(t) && t < 5000 ? static_cast<float>(std::floor(t)) : 1.0f;
            dy[k] = 0.0f;
            break;
          case 1:  // a float step either side of the cut
            dx[k] = std::isfinite(t) && t < 5000
                        ? std::nextafter(static_cast<float>(t), k % 8 == 1 ? 0.0f : 1e9f)
                        : 3.0f;
            dy[k] = 0.0f;
            break;
          default:
            dx[k] = static_cast<float>(derivative(rng));
            dy[k] = static_cast<float>(derivative(rng));
        }
      }
      std::vector<float> plain(count, -1.0f), simd(count, -2.0f);
      SquaredMagnitudeRow(dx.data(), dy.data(), count, t2, plain.data());
      SquaredMagnitudeRowAvx2(dx.data(), dy.data(), count, t2, simd.data());
      EXPECT_TRUE(SameBits(plain, simd)) << "threshold " << t << " count " << count;
    }
  }
}

// Bins of every whole derivative pair in a square around 0 (axes, diagonals and the zero
// gradient included), of random fractional pairs, and with zero, positive and NaN magnitudes.
TEST(GradientRowsTest, Avx2OrientationBinsEqualPlainOnes) {
  if (!OKAVision::CpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this CPU";
  std::vector<float> dx, dy, magnitude;
  for (int a = -80; a <= 80; ++a) {
    for (int b = -80; b <= 80; ++b) {
      dx.push_back(static_cast<float>(a));
      dy.push_back(static_cast<float>(b));
      magnitude.push_back(static_cast<float>(a * a + b * b));
    }
  }
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> value(-1e4f, 1e4f);
  for (int k = 0; k < 5000; ++k) {
    dx.push_back(value(rng));
    dy.push_back(value(rng));
    const int kind = k % 3;
    magnitude.push_back(kind == 0   ? 0.0f
                        : kind == 1 ? 1.0f
                                    : std::numeric_limits<float>::quiet_NaN());
  }
  for (std::size_t count : {std::size_t{0}, std::size_t{5}, std::size_t{8}, std::size_t{13},
                            dx.size()}) {
    std::vector<uint8> plain(count, 99), simd(count, 77);
    OrientationBinRow(magnitude.data(), dx.data(), dy.data(), static_cast<int>(count),
                      plain.data());
    OrientationBinRowAvx2(magnitude.data(), dx.data(), dy.data(), static_cast<int>(count),
                          simd.data());
    EXPECT_EQ(plain, simd) << count;
  }
}

// Directions near -pi + k pi / 8 fall in bin k mod 8: opposite gradients share a bin and
// the eight bins split the half circle evenly; no magnitude gives no bin.
TEST(GradientRowsTest, OrientationBinsOfKnownDirections) {
  const double pi = 3.14159265358979;
  const float magnitude = 1.0f;
  for (int k = 0; k < 16; ++k) {
    for (double offset : {-0.15, 0.0, 0.15}) {  // within pi / 16 of the bin's centre
      const double angle = -pi + k * pi / 8.0 + offset;
      const float dx = static_cast<float>(50.0 * std::cos(angle));
      const float dy = static_cast<float>(50.0 * std::sin(angle));
      uint8 bin = 99;
      OrientationBinRow(&magnitude, &dx, &dy, 1, &bin);
      EXPECT_EQ(bin, k % 8) << k << " " << offset;
    }
  }
  const float zero = 0.0f, one = 1.0f;
  uint8 none = 0;
  OrientationBinRow(&zero, &one, &one, 1, &none);
  EXPECT_EQ(none, 8);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
