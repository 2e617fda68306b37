/*
 * Compares how widely frame points spread across their narrowest direction with how wide the
 * visible target region is in its own narrowest direction. LeastDeviation turns a 2x2 covariance
 * into a standard deviation along the weakest axis. NarrowSpread samples a grid over the plane
 * box, keeps the nodes that project into the frame, and returns the ratio of the two deviations.
 */
#include "RIRERI/ObjectTracker/Detector/Image/NarrowSpread.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>

namespace RIRERI {

namespace {

// Standard deviation of `points` along their least spread direction; -1 for fewer than 3.
double LeastDeviation(const std::vector<Eigen::Vector2d>& points) {
  // Returns -1 rather than 0, so callers can tell too few points apart from points on one line.
  if (points.size() < 3) return -1.0;
  Eigen::Vector2d mean = Eigen::Vector2d::Zero();
  for (const Eigen::Vector2d& p : points) mean += p;
  mean /= static_cast<double>(points.size());
  Eigen::Matrix2d covariance = Eigen::Matrix2d::Zero();
  for (const Eigen::Vector2d& p : points) covariance += (p - mean) * (p - mean).transpose();
  // Population covariance, divided by n.
  covariance /= static_cast<double>(points.size());
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> solver(covariance,
                                                              Eigen::EigenvaluesOnly);
  // SelfAdjointEigenSolver sorts eigenvalues in ascending order, so (0) is the smallest. The clamp
  // absorbs small negative values from rounding.
  return std::sqrt(std::max(solver.eigenvalues()(0), 0.0));
}

}  // namespace

double NarrowSpread(const std::vector<Eigen::Vector2d>& pixels, const Eigen::Matrix3d& homography,
                    const Eigen::Vector2d& boxMin, const Eigen::Vector2d& boxMax,
                    const OKAVision::CameraD& camera) {
  if (pixels.size() < 3 || !homography.allFinite()) return 0.0;
  std::vector<Eigen::Vector2d> visible;
  // A grid of 33 x 33 = 1089 nodes.
  visible.reserve((kNarrowSpreadSteps + 1) * (kNarrowSpreadSteps + 1));
  const Eigen::Vector2d step = (boxMax - boxMin) / kNarrowSpreadSteps;
  for (int row = 0; row <= kNarrowSpreadSteps; ++row) {
    for (int column = 0; column <= kNarrowSpreadSteps; ++column) {
      const Eigen::Vector2d plane = boxMin + Eigen::Vector2d(column * step.x(), row * step.y());
      const Eigen::Vector3d image = homography * plane.homogeneous();
      // Skips nodes on or behind the camera plane, as well as NaN depths.
      if (!(image.z() > 0.0)) continue;
      const Eigen::Vector2d pixel = camera.normalizedToPixel(image.hnormalized());
      if (pixel.allFinite() && pixel.x() >= 0.0 && pixel.y() >= 0.0 &&
          pixel.x() < camera.width() && pixel.y() < camera.height()) {
        visible.push_back(pixel);
      }
    }
  }
  const double area = LeastDeviation(visible);
  const double spread = LeastDeviation(pixels);
  // Returns 0 when fewer than 3 nodes are visible or the visible nodes are collinear. Example: a
  // point spread of 10 pixels over a visible area of 40 pixels gives 0.25.
  if (!(area > 0.0) || spread < 0.0) return 0.0;
  return spread / area;
}

}  // namespace RIRERI
