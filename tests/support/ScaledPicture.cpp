#include "support/ScaledPicture.h"

#include <Eigen/LU>
#include <algorithm>
#include <cmath>

#include "support/BilinearSample.h"

namespace okaapi_test {

std::vector<double> ScaleSteps(double minScale, double maxScale, int perOctave) {
  std::vector<double> scales;
  if (!std::isfinite(minScale) || !std::isfinite(maxScale) || !(minScale > 0.0) ||
      maxScale < minScale || perOctave < 1) {
    return scales;
  }
  const int highest = static_cast<int>(std::floor(perOctave * std::log2(maxScale) + 1e-9));
  const int lowest = static_cast<int>(std::ceil(perOctave * std::log2(minScale) - 1e-9));
  for (int k = highest; k >= lowest; --k) {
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
  if (picture.empty() || width <= 0 || height <= 0 || !A.allFinite() || !b.allFinite() ||
      std::abs(A.determinant()) < 1e-12) {
    return out;
  }
  out.allocate(width, height);
  const int least = std::clamp(minSamples, 1, 64);
  const int nx = std::clamp(static_cast<int>(std::ceil(A.col(0).norm())), least, 64);
  const int ny = std::clamp(static_cast<int>(std::ceil(A.col(1).norm())), least, 64);
  const double maxX = picture.width() - 0.5;
  const double maxY = picture.height() - 0.5;
  // Sample (i, j) of pixel (x, y) maps to A (u, v) + b with u = x - 0.5 + (i + 0.5) / nx and
  // v = y - 0.5 + (j + 0.5) / ny. The products of A with u and with v are formed once per column
  // and per row; each coordinate is then (A u + A v) + b as in the plain product.
  const std::size_t columns = static_cast<std::size_t>(nx);
  const std::size_t rows = static_cast<std::size_t>(ny);
  std::vector<double> offsetsX(columns);
  std::vector<double> offsetsY(rows);
  for (std::size_t i = 0; i < columns; ++i) offsetsX[i] = (static_cast<double>(i) + 0.5) / nx;
  for (std::size_t j = 0; j < rows; ++j) offsetsY[j] = (static_cast<double>(j) + 0.5) / ny;
  std::vector<Eigen::Vector2d> fromU(columns);
  std::vector<Eigen::Vector2d> fromV(rows);
  for (int y = 0; y < height; ++y) {
    for (std::size_t j = 0; j < rows; ++j) fromV[j] = A.col(1) * (y - 0.5 + offsetsY[j]);
    for (int x = 0; x < width; ++x) {
      for (std::size_t i = 0; i < columns; ++i) fromU[i] = A.col(0) * (x - 0.5 + offsetsX[i]);
      double sum = 0.0;
      for (const Eigen::Vector2d& v : fromV) {
        for (const Eigen::Vector2d& u : fromU) {
          const double px = (u.x() + v.x()) + b.x();
          const double py = (u.y() + v.y()) + b.y();
          const bool inside = px >= -0.5 && py >= -0.5 && px <= maxX && py <= maxY;
          sum += inside ? BilinearSample(picture, px, py) : outside;
        }
      }
      out.at(x, y)[0] = static_cast<float>(sum / (nx * ny));
    }
  }
  return out;
}

OKAVision::GrayImage ResamplePicture(const OKAVision::GrayImage& picture, int width, int height) {
  OKAVision::GrayImage out;
  if (picture.empty() || width <= 0 || height <= 0) return out;
  const double stepX = static_cast<double>(picture.width()) / width;  // picture pixels per output
  const double stepY = static_cast<double>(picture.height()) / height;
  const Eigen::Matrix2d A = Eigen::Vector2d(stepX, stepY).asDiagonal();
  const Eigen::Vector2d b(0.5 * stepX - 0.5, 0.5 * stepY - 0.5);
  const OKAVision::Image<OKAVision::PixelGrayF> light = WarpPictureLight(picture, width, height, A, b);
  out.allocate(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      out.at(x, y)[0] = static_cast<OKAVision::uint8>(
          std::clamp(std::lround(light.at(x, y)[0]), 0L, 255L));
    }
  }
  return out;
}

}  // namespace okaapi_test
