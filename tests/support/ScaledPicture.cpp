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
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double sum = 0.0;
      for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
          const Eigen::Vector2d p =
              A * Eigen::Vector2d(x - 0.5 + (i + 0.5) / nx, y - 0.5 + (j + 0.5) / ny) + b;
          const bool inside = p.x() >= -0.5 && p.y() >= -0.5 && p.x() <= maxX && p.y() <= maxY;
          sum += inside ? BilinearSample(picture, p.x(), p.y()) : outside;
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
