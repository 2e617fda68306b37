/*
 * Fits a pure rotation of the camera about its own centre. The points are mapped into the `from`
 * camera frame once, then up to eight Gauss-Newton steps refine a rotation `turn` applied on the
 * left, starting from `start`'s rotation relative to `from`. Each step builds 3 x 3 normal
 * equations from the Huber-weighted projection residuals of the points in front of the camera,
 * solves them by full-pivot LU and applies the step as an axis-angle rotation. The result turns
 * both `from`'s rotation and its translation, so the camera centre -R^T t stays where `from` put
 * it.
 */
#include "OKAVision/Geometry/CameraRotationFit.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <cmath>

#include "OKAVision/Geometry/Rotation.h"

namespace OKAVision {

std::optional<SE3<double>> FitCameraRotation(const SE3<double>& from, const SE3<double>& start,
                                             const std::vector<Eigen::Vector3d>& points,
                                             const std::vector<Eigen::Vector2d>& observations,
                                             double huberDistance) {
  // Written as !(huberDistance > 0.0) so that a NaN distance is rejected as well.
  if (points.size() != observations.size() || points.size() < 3 || !(huberDistance > 0.0)) {
    return std::nullopt;
  }
  const Eigen::Matrix3d fromRotation = from.rotationMatrix();
  const Eigen::Matrix3d startTurn = start.rotationMatrix() * fromRotation.transpose();
  if (!startTurn.allFinite() || !from.mTranslation.allFinite()) return std::nullopt;
  Eigen::Matrix3d turn = ProjectToSO3(startTurn);
  std::vector<Eigen::Vector3d> inFrom(points.size());
  // `from`'s translation is applied here once, so inside the loop `turn` alone moves the points.
  for (std::size_t i = 0; i < points.size(); ++i) inFrom[i] = from.transform(points[i]);

  constexpr int kIterations = 8;
  for (int iteration = 0; iteration < kIterations; ++iteration) {
    Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
    Eigen::Vector3d gradient = Eigen::Vector3d::Zero();
    int inFront = 0;
    for (std::size_t i = 0; i < inFrom.size(); ++i) {
      const Eigen::Vector3d p = turn * inFrom[i];
      // Points at or behind the camera, and NaN depths, are left out of the sums.
      if (!(p.z() > 0.0)) continue;
      ++inFront;
      const double iz = 1.0 / p.z();
      const Eigen::Vector2d residual =
          observations[i] - Eigen::Vector2d(p.x() * iz, p.y() * iz);
      Eigen::Matrix<double, 2, 3> projection;
      projection << iz, 0.0, -p.x() * iz * iz, 0.0, iz, -p.y() * iz * iz;
      // A small turn w moves p by w x p = -[p]x w.
      const Eigen::Matrix<double, 2, 3> jacobian = -projection * SkewSymmetric(p);
      const double norm = residual.norm();
      // Huber weight, for example huberDistance 0.01 and a residual of norm 0.04 give weight 0.25.
      const double weight = norm > huberDistance ? huberDistance / norm : 1.0;
      normal += weight * jacobian.transpose() * jacobian;
      gradient += weight * jacobian.transpose() * residual;
    }
    // Counted again on every iteration, because a turn can move points behind the camera.
    if (inFront < 3) return std::nullopt;
    const Eigen::FullPivLU<Eigen::Matrix3d> lu(normal);
    if (!lu.isInvertible()) return std::nullopt;
    // The residual is observation minus projection and the Jacobian is that of the projection, so
    // solving normal * step = gradient moves the projections towards the observations.
    const Eigen::Vector3d step = lu.solve(gradient);
    if (!step.allFinite()) return std::nullopt;
    const double angle = step.norm();
    if (angle > 0.0) turn = Eigen::AngleAxisd(angle, step / angle).toRotationMatrix() * turn;
    // The tiny step has already been applied; a step below 1e-9 rad counts as converged.
    if (angle < 1e-9) break;
  }
  // New rotation is turn * R and new translation turn * t, so the centre -R^T turn^T turn t is
  // unchanged.
  const Eigen::Matrix3d rotation = ProjectToSO3(Eigen::Matrix3d(turn * fromRotation));
  const Eigen::Vector3d translation = turn * from.mTranslation;
  if (!rotation.allFinite() || !translation.allFinite()) return std::nullopt;
  return SE3<double>(rotation, translation);
}

}  // namespace OKAVision
