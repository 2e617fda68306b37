#pragma once

#include <Eigen/Core>

#include "OKAVision/Image/Image.h"

namespace RIRERI {

// Bilinear grey value of `image` at (x, y) in double arithmetic: the rows' values
// (1 - fx) a + fx b, then (1 - fy) top + fy bottom. False outside 0 <= x < width - 1,
// 0 <= y < height - 1 (NaN included), `value` then untouched.
inline bool QRCodeSampleGrey(const OKAVision::GrayImage& image, double x, double y, double& value) {
  if (!(x >= 0.0) || !(y >= 0.0) || x >= image.width() - 1 || y >= image.height() - 1) return false;
  const int xi = static_cast<int>(x);
  const int yi = static_cast<int>(y);
  const double fx = x - xi;
  const double fy = y - yi;
  const OKAVision::uint8* p = &image.at(xi, yi)[0];
  const OKAVision::uint8* below = &image.at(xi, yi + 1)[0];
  const double top = (1.0 - fx) * p[0] + fx * p[1];
  const double bottom = (1.0 - fx) * below[0] + fx * below[1];
  value = (1.0 - fy) * top + fy * bottom;
  return true;
}

// Samples of a grey profile across a marker side.
constexpr int kQRCodeEdgeProfileSamples = 11;

// profile[s] = QRCodeSampleGrey at base + (-2.5 + 0.5 s) * outward for s = 0 .. 10. False when
// any of them lies outside the image (profile then partly written). Runs the AVX2 kernel when
// UseAvx2(); both give the same values. Any thread; no state.
bool QRCodeEdgeProfile(const OKAVision::GrayImage& grey, const Eigen::Vector2d& base,
                       const Eigen::Vector2d& outward, double* profile);

namespace Detail {
// The plain and the AVX2 forms of QRCodeEdgeProfile (the AVX2 one only when UseAvx2()).
bool QRCodeEdgeProfilePlain(const OKAVision::GrayImage& grey, const Eigen::Vector2d& base,
                            const Eigen::Vector2d& outward, double* profile);
bool QRCodeEdgeProfileAvx2(const OKAVision::GrayImage& grey, const Eigen::Vector2d& base,
                           const Eigen::Vector2d& outward, double* profile);
}  // namespace Detail

}  // namespace RIRERI
