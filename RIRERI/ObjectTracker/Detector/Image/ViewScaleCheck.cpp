/*
 * Checks a RANSAC homography against each sampled match. The mapped point must exist and share the
 * sign of the first point's third coordinate. Where the view scale is known, the local scale in
 * pixels must lie within the tolerance of it.
 */
#include "RIRERI/ObjectTracker/Detector/Image/ViewScaleCheck.h"

#include <cmath>
#include <optional>

#include "RIRERI/ObjectTracker/Detector/Image/PlaneImage.h"

namespace RIRERI {

bool ViewScaleCheck::operator()(const Eigen::Matrix3d& homography,
                                const std::vector<OKAVision::uint64>& sample) const {
  double side = 0.0;
  for (const OKAVision::uint64 index : sample) {
    if (index >= mPlanePoints.size() || index >= mScales.size()) return false;
    const std::optional<PlaneImage> image =
        MapPlanePoint(homography, mPlanePoints[static_cast<std::size_t>(index)]);
    if (!image) return false;
    if (side == 0.0) side = image->mW;
    if ((image->mW > 0.0) != (side > 0.0)) return false;
    const double scale = mScales[static_cast<std::size_t>(index)];
    if (!(scale > 0.0) || !std::isfinite(scale)) continue;
    // The map's local scale in frame pixels.
    const double local = image->mScale * std::sqrt(mFocalLength.x() * mFocalLength.y());
    // Passes only local in (scale / tolerance, scale * tolerance). For example, scale 40 and
    // tolerance 2 pass 20 < local < 80.
    if (!(local < scale * mTolerance && local * mTolerance > scale)) return false;
  }
  return true;
}

}  // namespace RIRERI
