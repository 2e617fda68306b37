#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeInnerOutlineMarker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "OKAVision/Geometry/HomographyEstimator.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeMarkerRefiner.h"

namespace RIRERI {

namespace {

constexpr double kCentreHalfSide = 1.5;  // modules, from the finder's centre
constexpr double kRingHalfSide = 2.5;
constexpr double kOuterHalfSide = 3.5;
constexpr double kTraceOffset = 0.5;  // pixels between a traced light pixel and the edge
constexpr int kFinderModules = 7;
constexpr int kMaxWrongModules = 3;

// Corner k of a square of half side h centred on the origin, clockwise from top-left (y down).
Eigen::Vector2d squareCorner(std::size_t k, double h) {
  const double x = k == 1 || k == 2 ? h : -h;
  const double y = k >= 2 ? h : -h;
  return Eigen::Vector2d(x, y);
}

bool apply(const Eigen::Matrix3d& homography, const Eigen::Vector2d& point, Eigen::Vector2d& pixel) {
  const Eigen::Vector3d p = homography * Eigen::Vector3d(point.x(), point.y(), 1.0);
  if (!(std::abs(p.z()) > 1e-12)) return false;
  pixel = p.head<2>() / p.z();
  return std::isfinite(pixel.x()) && std::isfinite(pixel.y());
}

// The finder's 7 x 7 modules read through `homography` (from module units about the finder's
// centre): true when at most kMaxWrongModules disagree with the pattern; `outer` then holds the
// outer ring's corners and the centre.
bool readFinder(const Eigen::Matrix3d& homography, const OKAVision::GrayImage& binary,
                QRCodeMarker& outer) {
  int wrong = 0;
  for (int row = 0; row < kFinderModules; ++row) {
    for (int column = 0; column < kFinderModules; ++column) {
      const int ring = std::max(std::abs(row - 3), std::abs(column - 3));
      const bool dark = ring != 2;
      Eigen::Vector2d pixel;
      if (!apply(homography, Eigen::Vector2d(column - 3.0, row - 3.0), pixel)) return false;
      const double x = std::floor(pixel.x() + 0.5);
      const double y = std::floor(pixel.y() + 0.5);
      if (!(x >= 0.0) || !(y >= 0.0) || x >= binary.width() || y >= binary.height()) return false;
      const bool readDark = binary.at(static_cast<int>(x), static_cast<int>(y))[0] == 0;
      if (readDark != dark && ++wrong > kMaxWrongModules) return false;
    }
  }
  for (std::size_t k = 0; k < 4; ++k) {
    if (!apply(homography, squareCorner(k, kOuterHalfSide), outer.mCorners[k])) return false;
  }
  return apply(homography, Eigen::Vector2d::Zero(), outer.mCenter);
}

// Homography from the square of half side `halfSide` (module units) to `corners`.
bool squareHomography(double halfSide, const std::array<Eigen::Vector2d, 4>& corners,
                      Eigen::Matrix3d& homography) {
  std::vector<Eigen::Vector2d> source;
  std::vector<Eigen::Vector2d> destination;
  for (std::size_t k = 0; k < 4; ++k) {
    source.push_back(squareCorner(k, halfSide));
    destination.push_back(corners[k]);
  }
  OKAVision::HomographyEstimator<double>::Options options;
  options.mNormalize = true;
  options.mMethod = 1;
  OKAVision::HomographyEstimator<double> estimator(options);
  return estimator.estimate(source, destination, homography);
}

// `corners` moved by `offset` pixels away from their centroid (inwards when negative).
std::array<Eigen::Vector2d, 4> grown(const std::array<Eigen::Vector2d, 4>& corners, double offset) {
  Eigen::Vector2d centroid = Eigen::Vector2d::Zero();
  for (const Eigen::Vector2d& c : corners) centroid += c;
  centroid /= 4.0;
  std::array<Eigen::Vector2d, 4> result = corners;
  for (Eigen::Vector2d& c : result) {
    const double distance = (c - centroid).norm();
    if (distance > 0.0) c += offset / distance * (c - centroid);
  }
  return result;
}

}  // namespace

bool MarkerFromInnerOutline(const OKAVision::GrayImage& grey, const OKAVision::GrayImage& binary,
                            QRCodeMarker& marker) {
  if (grey.empty() || binary.empty() || grey.width() != binary.width() ||
      grey.height() != binary.height()) {
    return false;
  }
  QRCodeMarker outer = marker;
  Eigen::Matrix3d homography;
  // The centre square: the traced light pixels lie half a pixel outside it. Only an outline
  // that reads as a finder is moved onto its grey edges (when they show and still read so).
  if (squareHomography(kCentreHalfSide, grown(marker.mCorners, -kTraceOffset), homography) &&
      readFinder(homography, binary, outer)) {
    QRCodeMarker centre = marker;
    QRCodeMarker refined = marker;
    if (RefineMarkerCorners(grey, centre) &&
        squareHomography(kCentreHalfSide, centre.mCorners, homography) &&
        readFinder(homography, binary, refined)) {
      outer = refined;
    }
    marker = outer;
    return true;
  }
  // The light ring's outer edge: the traced light pixels lie half a pixel inside it.
  if (squareHomography(kRingHalfSide, grown(marker.mCorners, kTraceOffset), homography) &&
      readFinder(homography, binary, outer)) {
    marker = outer;
    return true;
  }
  return false;
}

}  // namespace RIRERI
