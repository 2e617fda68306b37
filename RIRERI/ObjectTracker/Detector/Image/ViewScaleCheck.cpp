#include "RIRERI/ObjectTracker/Detector/Image/ViewScaleCheck.h"

#include <cmath>

namespace RIRERI {

bool ViewScaleCheck::operator()(const Eigen::Matrix3d& homography,
                                const std::vector<OKAVision::uint64>& sample) const {
  const Eigen::Matrix3d& h = homography;
  double side = 0.0;
  for (const OKAVision::uint64 index : sample) {
    if (index >= mPlanePoints.size() || index >= mScales.size()) return false;
    const Eigen::Vector2d& plane = mPlanePoints[static_cast<std::size_t>(index)];
    const Eigen::Vector3d p = h * Eigen::Vector3d(plane.x(), plane.y(), 1.0);
    if (!p.allFinite() || p.z() == 0.0) return false;
    if (side == 0.0) side = p.z();
    if ((p.z() > 0.0) != (side > 0.0)) return false;
    const double scale = mScales[static_cast<std::size_t>(index)];
    if (!(scale > 0.0) || !std::isfinite(scale)) continue;
    // Jacobian of (u, v) = (p.x / p.z, p.y / p.z) in the plane point, in frame pixels.
    const double u = p.x() / p.z();
    const double v = p.y() / p.z();
    const double a = (h(0, 0) - u * h(2, 0)) / p.z();
    const double b = (h(0, 1) - u * h(2, 1)) / p.z();
    const double c = (h(1, 0) - v * h(2, 0)) / p.z();
    const double d = (h(1, 1) - v * h(2, 1)) / p.z();
    const double local = std::sqrt(std::abs(mFocalLength.x() * mFocalLength.y() * (a * d - b * c)));
    if (!(local < scale * mTolerance && local * mTolerance > scale)) return false;
  }
  return true;
}

}  // namespace RIRERI
