/*
 * Estimates the 2x2 affine map from pixel offsets in a searched view to pixel offsets in a
 * reference view, for a small planar patch around a 3-D point. The patch plane passes through the
 * point with its normal toward the reference camera centre, and two orthonormal axes are chosen in
 * it. A short step along each axis is projected with a distortion-free pinhole in both views. The
 * matrices of these pixel steps give the warp and the ratio of patch areas. On any degenerate case
 * the result is returned as first constructed.
 */
#include "RIRERI/SLAM/Common/PatchWarpGeometry.h"

#include <Eigen/Geometry>
#include <cmath>

namespace RIRERI {
namespace SLAM {

namespace {

// The same step is used in both views, so it cancels out of the warp and out of the determinant
// ratio.
constexpr double kAxisStep = 0.001;

// Pinhole pixel of a world point; false at depth <= 0.
bool pinhole(const OKAVision::SE3d& pose, const OKAVision::CameraD& camera,
             const Eigen::Vector3d& point, Eigen::Vector2d& pixel) {
  const Eigen::Vector3d p = pose.transform(point);
  if (!(p.z() > 0.0)) return false;
  pixel = Eigen::Vector2d(camera.mFocalLength.x() * p.x() / p.z() + camera.mPrincipalPoint.x(),
                          camera.mFocalLength.y() * p.y() / p.z() + camera.mPrincipalPoint.y());
  return true;
}

// The two projected axis steps as columns; false when a point is behind the camera.
bool axisColumns(const OKAVision::SE3d& pose, const OKAVision::CameraD& camera,
                 const Eigen::Vector3d& point, const Eigen::Vector3d& e1, const Eigen::Vector3d& e2,
                 Eigen::Matrix2d& columns) {
  Eigen::Vector2d p0, p1, p2;
  if (!pinhole(pose, camera, point, p0) || !pinhole(pose, camera, point + kAxisStep * e1, p1) ||
      !pinhole(pose, camera, point + kAxisStep * e2, p2)) {
    return false;
  }
  columns.col(0) = p1 - p0;
  columns.col(1) = p2 - p0;
  return true;
}

bool usableDeterminant(double determinant) {
  return std::isfinite(determinant) && determinant != 0.0;
}

}  // namespace

AffineWarpResult computePatchWarp(const Eigen::Vector3d& point,
                                  const Eigen::Vector3d& referenceCentre,
                                  const OKAVision::SE3d& referencePoseWorldToCamera,
                                  const OKAVision::SE3d& searchedPoseWorldToCamera,
                                  const OKAVision::CameraD& camera) {
  AffineWarpResult result;
  Eigen::Vector3d normal = referenceCentre - point;
  if (!(normal.squaredNorm() > 0.0)) return result;
  normal.normalize();
  if (normal.x() == 0.0) return result;
  // Where the plane meets the world x axis: with normal (1,0,0) and point (2,3,4), planePoint is
  // (2,0,0) and e1 becomes (0,-3,-4) before normalising.
  const Eigen::Vector3d planePoint(normal.dot(point) / normal.x(), 0.0, 0.0);
  Eigen::Vector3d e1 = planePoint - point;
  // e1 is zero when the point itself lies on the x axis.
  if (!(e1.squaredNorm() > 0.0) || !e1.allFinite()) return result;
  e1.normalize();
  Eigen::Vector3d e2 = normal.cross(e1);
  if (!(e2.squaredNorm() > 0.0)) return result;
  e2.normalize();

  Eigen::Matrix2d reference, searched;
  if (!axisColumns(referencePoseWorldToCamera, camera, point, e1, e2, reference) ||
      !axisColumns(searchedPoseWorldToCamera, camera, point, e1, e2, searched)) {
    return result;
  }
  const double referenceDeterminant = reference.determinant();
  const double searchedDeterminant = searched.determinant();
  if (!usableDeterminant(referenceDeterminant) || !usableDeterminant(searchedDeterminant)) {
    return result;
  }
  // The inverse of searched maps searched pixel steps back to plane coordinates, and reference
  // maps those into reference pixels.
  result.searchedToReference = reference * searched.inverse();
  // For example, a searched determinant of 2e-6 against a reference determinant of 1e-6 gives 2:
  // the patch covers twice as many pixels in the searched view.
  result.areaRatio = searchedDeterminant / referenceDeterminant;
  result.valid = result.searchedToReference.allFinite() && std::isfinite(result.areaRatio);
  return result;
}

}  // namespace SLAM
}  // namespace RIRERI
