#pragma once

#include "OKAVision/Common/Types.h"

#include <Eigen/Core>

#include <cmath>

// Radial-tangential lens distortion on normalised image coordinates.
namespace OKAVision {

template <int NumCoefficients, typename T>
struct RadTanModel;

// Five coefficients in calibration order: k1, k2 (radial r^2, r^4), p1, p2 (tangential),
// k3 (radial r^6). A plain value; all zero means no distortion.
template <typename T>
struct RadTanModel<5, T> {
  using Scalar = T;
  using Vector2 = Eigen::Matrix<T, 2, 1>;
  using Matrix2 = Eigen::Matrix<T, 2, 2>;

  T k1 = T(0);
  T k2 = T(0);
  T p1 = T(0);
  T p2 = T(0);
  T k3 = T(0);

  // Distorted normalised point of an undistorted one. When `jacobian` is not null it receives
  // d(distorted)/d(point) at `point` (symmetric). Never fails.
  Vector2 distort(const Vector2& point, Matrix2* jacobian = nullptr) const {
    const T x = point.x();
    const T y = point.y();
    const T xx = x * x;
    const T yy = y * y;
    const T xy = x * y;
    const T r2 = xx + yy;
    const T r4 = r2 * r2;
    const T r6 = r4 * r2;
    const T radial = T(1) + k1 * r2 + k2 * r4 + k3 * r6;
    const Vector2 distorted(x * radial + T(2) * p1 * xy + p2 * (r2 + T(2) * xx),
                            y * radial + p1 * (r2 + T(2) * yy) + T(2) * p2 * xy);
    if (jacobian != nullptr) {
      const T s = T(2) * k1 + T(4) * k2 * r2 + T(6) * k3 * r4;
      const T j12 = s * xy + T(2) * p1 * x + T(2) * p2 * y;
      (*jacobian)(0, 0) = radial + s * xx + T(2) * p1 * y + T(6) * p2 * x;
      (*jacobian)(0, 1) = j12;
      (*jacobian)(1, 0) = j12;
      (*jacobian)(1, 1) = radial + s * yy + T(6) * p1 * y + T(2) * p2 * x;
    }
    return distorted;
  }

  // Undistorted point whose distortion is `distorted`, by Newton steps from `start` (or from
  // `distorted` when `start` is null). Stops before a step once |residual| < tolerance, after
  // `iterations` steps, or when the Jacobian is singular; returns the last estimate either way.
  Vector2 undistort(const Vector2& distorted, const Vector2* start, uint8 iterations,
                    T tolerance) const {
    Vector2 estimate = start != nullptr ? *start : distorted;
    const T toleranceSquared = tolerance * tolerance;
    for (uint8 i = 0; i < iterations; ++i) {
      Matrix2 j;
      const Vector2 error = distorted - distort(estimate, &j);
      if (error.squaredNorm() < toleranceSquared) break;
      const T det = j(0, 0) * j(1, 1) - j(0, 1) * j(0, 1);
      if (det == T(0) || !std::isfinite(det)) break;  // Singular lens model here: keep the last estimate.
      estimate.x() += (j(1, 1) * error.x() - j(0, 1) * error.y()) / det;
      estimate.y() += (j(0, 0) * error.y() - j(0, 1) * error.x()) / det;
    }
    return estimate;
  }
};

}  // namespace OKAVision
