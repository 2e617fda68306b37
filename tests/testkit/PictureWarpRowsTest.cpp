#include "support/PictureWarpRows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "OKAVision/Common/CpuFeatures.h"
#include "support/ImageTestUtils.h"
#include "support/ProceduralPicture.h"
#include "support/ScaledPicture.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::GrayImage;

// The AVX2 row gives the plain row's floats bit for bit: rows whose samples lie inside the
// picture, across its edges and last row and column, wholly off it, at its first pixels (where
// the gather would start before the picture), with many samples per pixel, on a region view
// (stride larger than its width), with widths that leave a tail, and with coordinates that are
// not numbers.
TEST(PictureWarpRows, Avx2RowMatchesThePlainRow) {
  if (!OKAVision::CpuHasAvx2()) GTEST_SKIP() << "the CPU has no AVX2";
  const GrayImage full = MakeCornerRichPicture(120, 90, 4);
  const GrayImage region =
      full.getROI(OKAVision::Point2i{7, 5}, OKAVision::Size2i{61, 47});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    const GrayImage* picture;
    int width;
    int samplesX;
    int samplesY;
    double startX;  // column x of sample i: startX + step x + i / samplesX
    double step;
    double rowX;
    double rowY;  // the row's offset: y of every sample, plus j / samplesY
  };
  const Case cases[] = {
      {"inside", &full, 37, 1, 1, 3.3, 1.7, 0.0, 40.25},
      {"across the edges", &full, 83, 2, 3, -4.1, 1.61, 0.2, 88.6},
      {"last row", &full, 29, 1, 1, 60.0, 2.03, 0.0, 88.999},
      {"last column", &full, 9, 1, 1, 117.5, 0.25, 0.0, 12.5},
      {"off the picture", &full, 16, 1, 2, -300.0, 3.0, 0.0, -50.0},
      {"first pixels", &full, 12, 1, 1, 0.0, 0.37, 0.0, 0.0},
      {"many samples", &full, 21, 7, 6, 1.1, 5.3, 0.3, 33.3},
      {"region view", &region, 45, 2, 2, -1.0, 1.41, 0.1, 44.9},
      {"short row", &full, 3, 1, 1, 10.0, 1.0, 0.0, 10.0},
      {"not a number", &full, 8, 1, 1, nan, 1.0, 0.0, 5.0},
  };
  for (const Case& c : cases) {
    const std::size_t width = static_cast<std::size_t>(c.width);
    std::vector<double> columnX(static_cast<std::size_t>(c.samplesX) * width);
    std::vector<double> columnY(columnX.size());
    for (int i = 0; i < c.samplesX; ++i) {
      for (std::size_t x = 0; x < width; ++x) {
        columnX[static_cast<std::size_t>(i) * width + x] =
            c.startX + c.step * static_cast<double>(x) + static_cast<double>(i) / c.samplesX;
        columnY[static_cast<std::size_t>(i) * width + x] = 0.05 * static_cast<double>(x % 5);
      }
    }
    std::vector<double> rowX(static_cast<std::size_t>(c.samplesY));
    std::vector<double> rowY(rowX.size());
    for (int j = 0; j < c.samplesY; ++j) {
      rowX[static_cast<std::size_t>(j)] = c.rowX;
      rowY[static_cast<std::size_t>(j)] = c.rowY + static_cast<double>(j) / c.samplesY;
    }
    PictureWarpRow row;
    row.picture = c.picture;
    row.width = c.width;
    row.samplesX = c.samplesX;
    row.samplesY = c.samplesY;
    row.columnX = columnX.data();
    row.columnY = columnY.data();
    row.rowX = rowX.data();
    row.rowY = rowY.data();
    row.shiftX = -0.25;
    row.shiftY = 0.125;
    row.outside = 97.0;
    std::vector<float> plain(width, -1.0f);
    std::vector<float> avx2(width, -2.0f);
    WarpPictureRowPlain(row, plain.data());
    WarpPictureRowAvx2(row, avx2.data());
    for (std::size_t x = 0; x < width; ++x) {
      ASSERT_EQ(std::memcmp(&plain[x], &avx2[x], sizeof(float)), 0)
          << c.what << " at " << x << ": " << plain[x] << " vs " << avx2[x];
    }
  }
}

// Whole warps, turned, squeezed, shrunk and enlarged, are the same with and without SIMD.
TEST(PictureWarpRows, WarpsAreTheSameWithAndWithoutSimd) {
  const GrayImage picture = MakeCornerRichPicture(150, 110, 8);
  const double turn = 0.6;
  const Eigen::Matrix2d rotation =
      (Eigen::Matrix2d() << std::cos(turn), -std::sin(turn), std::sin(turn), std::cos(turn))
          .finished();
  const Eigen::Matrix2d maps[] = {
      Eigen::Matrix2d::Identity(), 2.7 * rotation,
      0.45 * rotation * Eigen::Vector2d(0.7, 1.0).asDiagonal(),
      Eigen::Vector2d(1.3, 0.4).asDiagonal() * rotation.transpose()};
  for (const Eigen::Matrix2d& A : maps) {
    for (int minSamples : {1, 2}) {
      OKAVision::Image<OKAVision::PixelGrayF> light[2];
      for (int simd = 0; simd < 2; ++simd) {
        ScopedSimd setting(simd != 0);
        light[simd] = WarpPictureLight(picture, 97, 73, A, Eigen::Vector2d(-20.0, 15.5), 128.0,
                                       minSamples);
      }
      ASSERT_FALSE(light[0].empty());
      for (int y = 0; y < 73; ++y) {
        for (int x = 0; x < 97; ++x) {
          ASSERT_EQ(light[0].at(x, y)[0], light[1].at(x, y)[0]) << x << "," << y;
        }
      }
    }
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
