/*
 * Computes ladders of zoom factors and resamples pictures by affine warps that average bilinear
 * samples over each output pixel's footprint. ScaleSteps stands alone. ResamplePicture builds a
 * diagonal A and a shift b and calls WarpPictureLight, then rounds the result to bytes.
 * WarpPictureLight forms A's first column times each sample column once, and for each output row
 * A's second column times each sample row. It then passes the row to WarpPictureRow through a
 * PictureWarpRow record that points into those local buffers.
 */
#include "support/ScaledPicture.h"

#include <Eigen/LU>
#include <algorithm>
#include <cmath>

#include "support/PictureWarpRows.h"

namespace okaapi_test {

std::vector<double> ScaleSteps(double minScale, double maxScale, int perOctave) {
  std::vector<double> scales;
  // The negated test rejects zero and negative minima; an inverted range or perOctave below 1 also
  // yields the empty vector.
  if (!std::isfinite(minScale) || !std::isfinite(maxScale) || !(minScale > 0.0) ||
      maxScale < minScale || perOctave < 1) {
    return scales;
  }
  // The 1e-9 nudges keep bounds that are exact powers inside the range despite log2 rounding.
  // Example: min 0.5, max 2, perOctave 2 gives highest = floor(2) = 2 and lowest = ceil(-2) = -2,
  // so k runs 2, 1, -1, -2 and yields 2, 1.414, 0.707, 0.5.
  const int highest = static_cast<int>(std::floor(perOctave * std::log2(maxScale) + 1e-9));
  const int lowest = static_cast<int>(std::ceil(perOctave * std::log2(minScale) - 1e-9));
  for (int k = highest; k >= lowest; --k) {
    // k = 0 is scale 1, which is left out.
    if (k != 0) scales.push_back(std::exp2(static_cast<double>(k) / perOctave));
  }
  return scales;
}

OKAVision::Image<OKAVision::PixelGrayF> WarpPictureLight(const OKAVision::GrayImage& picture,
                                                         int width, int height,
                                                         const Eigen::Matrix2d& A,
                                                         const Eigen::Vector2d& b,
                                                         double outside, int minSamples) {
  OKAVision::Image<OKAVision::PixelGrayF> out;
  // A near-singular A would collapse the footprint, so it is rejected along with non-finite input.
  if (picture.empty() || width <= 0 || height <= 0 || !A.allFinite() || !b.allFinite() ||
      std::abs(A.determinant()) < 1e-12) {
    return out;
  }
  out.allocate(width, height);
  const int least = std::clamp(minSamples, 1, 64);
  // Samples per side follow the length of A's column, the picture distance one output pixel spans.
  // A column of length 3.2 gives 4 samples; an enlarging column of length 0.4 gives 1, raised to
  // `least` (2 by default).
  const int nx = std::clamp(static_cast<int>(std::ceil(A.col(0).norm())), least, 64);
  const int ny = std::clamp(static_cast<int>(std::ceil(A.col(1).norm())), least, 64);
  // Sample (i, j) of pixel (x, y) maps to A (u, v) + b with u = x - 0.5 + (i + 0.5) / nx and
  // v = y - 0.5 + (j + 0.5) / ny. The products of A with u and with v are formed once per column
  // and per row; each coordinate is then (A u + A v) + b as in the plain product.
  const std::size_t columns = static_cast<std::size_t>(nx);
  const std::size_t rows = static_cast<std::size_t>(ny);
  const std::size_t pixels = static_cast<std::size_t>(width);
  std::vector<double> offsetsX(columns);
  std::vector<double> offsetsY(rows);
  for (std::size_t i = 0; i < columns; ++i) offsetsX[i] = (static_cast<double>(i) + 0.5) / nx;
  for (std::size_t j = 0; j < rows; ++j) offsetsY[j] = (static_cast<double>(j) + 0.5) / ny;
  // Laid out as sample column i times width plus x, so each sample column holds a full output row
  // of products.
  std::vector<double> columnX(columns * pixels);
  std::vector<double> columnY(columns * pixels);
  for (std::size_t i = 0; i < columns; ++i) {
    for (int x = 0; x < width; ++x) {
      const Eigen::Vector2d u = A.col(0) * (x - 0.5 + offsetsX[i]);
      columnX[i * pixels + static_cast<std::size_t>(x)] = u.x();
      columnY[i * pixels + static_cast<std::size_t>(x)] = u.y();
    }
  }
  std::vector<double> rowX(rows);
  std::vector<double> rowY(rows);
  std::vector<float> line(pixels);
  PictureWarpRow row;
  row.picture = &picture;
  row.width = width;
  row.samplesX = nx;
  row.samplesY = ny;
  row.columnX = columnX.data();
  row.columnY = columnY.data();
  row.rowX = rowX.data();
  row.rowY = rowY.data();
  row.shiftX = b.x();
  row.shiftY = b.y();
  row.outside = outside;
  // rowX and rowY are refilled before each WarpPictureRow call, which reads them through row.rowX
  // and row.rowY.
  for (int y = 0; y < height; ++y) {
    for (std::size_t j = 0; j < rows; ++j) {
      const Eigen::Vector2d v = A.col(1) * (y - 0.5 + offsetsY[j]);
      rowX[j] = v.x();
      rowY[j] = v.y();
    }
    WarpPictureRow(row, line.data());
    OKAVision::PixelGrayF* target = out.row(y);
    for (std::size_t x = 0; x < pixels; ++x) target[x][0] = line[x];
  }
  return out;
}

OKAVision::GrayImage ResamplePicture(const OKAVision::GrayImage& picture, int width, int height) {
  OKAVision::GrayImage out;
  if (picture.empty() || width <= 0 || height <= 0) return out;
  // With W = 640 and width 320, stepX is 2 and b.x is 0.5. Output pixel 0 then centres on picture
  // x 0.5, which is (0 + 0.5) * 2 - 0.5.
  const double stepX = static_cast<double>(picture.width()) / width;  // picture pixels per output
  const double stepY = static_cast<double>(picture.height()) / height;
  const Eigen::Matrix2d A = Eigen::Vector2d(stepX, stepY).asDiagonal();
  const Eigen::Vector2d b(0.5 * stepX - 0.5, 0.5 * stepY - 0.5);
  const OKAVision::Image<OKAVision::PixelGrayF> light = WarpPictureLight(picture, width, height, A, b);
  out.allocate(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rounded, then clamped to 0..255 before narrowing, since averaged light is a float.
      out.at(x, y)[0] = static_cast<OKAVision::uint8>(
          std::clamp(std::lround(light.at(x, y)[0]), 0L, 255L));
    }
  }
  return out;
}

}  // namespace okaapi_test
