/*
 * Computes one output row of the supersampled picture warp: each pixel sums samplesY by samplesX
 * samples, each either bilinear or `outside`, then divides by their count. WarpPictureRow
 * dispatches to the AVX2 row or the plain row. The AVX2 row hands its last width % 4 pixels to
 * WarpPictureRowTail, which shares this scalar loop and its j-then-i order of additions.
 */
#include "support/PictureWarpRows.h"

#include "OKAVision/Common/CpuFeatures.h"
#include "support/BilinearSample.h"

namespace okaapi_test {

namespace {

// Pixels first .. last - 1 of the row by the plain formula.
void WarpPictureRowSpan(const PictureWarpRow& row, std::size_t first, std::size_t last,
                        float* out) {
  const OKAVision::GrayImage& picture = *row.picture;
  const double maxX = picture.width() - 0.5;
  const double maxY = picture.height() - 0.5;
  const std::size_t width = static_cast<std::size_t>(row.width);
  for (std::size_t x = first; x < last; ++x) {
    double sum = 0.0;
    for (int j = 0; j < row.samplesY; ++j) {
      for (int i = 0; i < row.samplesX; ++i) {
        // columnX and columnY hold samplesX blocks of `width` values, one block per i: with width
        // 100, sample i = 2 of pixel 5 is entry 205.
        const std::size_t at = static_cast<std::size_t>(i) * width + x;
        const double px = (row.columnX[at] + row.rowX[j]) + row.shiftX;
        const double py = (row.columnY[at] + row.rowY[j]) + row.shiftY;
        const bool inside = px >= -0.5 && py >= -0.5 && px <= maxX && py <= maxY;
        sum += inside ? BilinearSample(picture, px, py) : row.outside;
      }
    }
    out[x] = static_cast<float>(sum / (row.samplesX * row.samplesY));
  }
}

}  // namespace

void WarpPictureRowPlain(const PictureWarpRow& row, float* out) {
  WarpPictureRowSpan(row, 0, static_cast<std::size_t>(row.width), out);
}

void WarpPictureRowTail(const PictureWarpRow& row, std::size_t first, float* out) {
  WarpPictureRowSpan(row, first, static_cast<std::size_t>(row.width), out);
}

void WarpPictureRow(const PictureWarpRow& row, float* out) {
  if (OKAVision::UseAvx2()) {
    WarpPictureRowAvx2(row, out);
  } else {
    WarpPictureRowPlain(row, out);
  }
}

}  // namespace okaapi_test
