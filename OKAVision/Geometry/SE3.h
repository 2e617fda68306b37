#pragma once

#include "OKAVision/Geometry/Rotation.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/QR>

#include <cmath>
#include <limits>

// Rigid-body pose X -> R(q) X + t. A pose named T_a_b maps b coordinates into a; the system's
// poses map target or world points into the camera frame.
namespace OKAVision {

template <typename T>
class SE3 {
 public:
  using Scalar = T;
  using Quaternion = Eigen::Quaternion<T>;
  using Vector3 = Eigen::Matrix<T, 3, 1>;
  using Vector6 = Eigen::Matrix<T, 6, 1>;
  using Matrix3 = Eigen::Matrix<T, 3, 3>;
  using Matrix4 = Eigen::Matrix<T, 4, 4>;

  // Identity: quaternion (0, 0, 0, 1), zero translation.
  SE3() = default;

  // The quaternion is stored as given (not normalised).
  SE3(const Quaternion& rotation, const Vector3& translation)
      : mRotation(rotation), mTranslation(translation) {}

  // Quaternion by Eigen's matrix-to-quaternion conversion, not renormalised; `rotation` should
  // be a rotation matrix (no check).
  SE3(const Matrix3& rotation, const Vector3& translation)
      : mRotation(rotation), mTranslation(translation) {}

  // From the upper 3 x 4 block of a homogeneous matrix (bottom row ignored).
  static SE3 fromMatrix(const Matrix4& matrix) {
    return SE3(Matrix3(matrix.template topLeftCorner<3, 3>()),
               Vector3(matrix.template topRightCorner<3, 1>()));
  }

  // R(q) v by the unit-quaternion form v + w c + u x c with c = 2 (u x v); q is not
  // normalised first.
  static Vector3 rotate(const Quaternion& q, const Vector3& v) {
    const Vector3 u = q.vec();
    const Vector3 c = T(2) * u.cross(v);
    return v + q.w() * c + u.cross(c);
  }

  // R(q) X + t.
  Vector3 transform(const Vector3& point) const { return rotate(mRotation, point) + mTranslation; }

  // Composition: (*this) * other applies `other` first.
  SE3 operator*(const SE3& other) const {
    return SE3(mRotation * other.mRotation, rotate(mRotation, other.mTranslation) + mTranslation);
  }

  // Inverse pose: q' = conjugate / |q|^2, t' = -(R(q') t). A zero quaternion has no inverse:
  // the result is then the zero quaternion with zero translation.
  SE3 inverse() const {
    const T norm2 = mRotation.squaredNorm();
    if (!(norm2 > T(0))) {
      return SE3(Quaternion(T(0), T(0), T(0), T(0)), Vector3::Zero());
    }
    const Quaternion conjugate = mRotation.conjugate();
    const Quaternion q(conjugate.w() / norm2, conjugate.x() / norm2, conjugate.y() / norm2,
                       conjugate.z() / norm2);
    return SE3(q, -rotate(q, mTranslation));
  }

  // Pose of a twist (upsilon, omega): translational part first, rotational part last.
  static SE3 exp(const Vector6& twist) {
    const Vector3 upsilon = twist.template head<3>();
    const Vector3 omega = twist.template tail<3>();
    const T epsilon = std::numeric_limits<T>::epsilon();
    const T theta2 = omega.squaredNorm();
    T theta;
    T imaginary;
    T real;
    if (theta2 < epsilon * epsilon) {
      const T theta4 = theta2 * theta2;
      theta = T(0);
      imaginary = T(0.5) - theta2 / T(48) + theta4 / T(3840);
      real = T(1) - theta2 / T(8) + theta4 / T(384);
    } else {
      theta = std::sqrt(theta2);
      const T half = T(0.5) * theta;
      imaginary = std::sin(half) / theta;
      real = std::cos(half);
    }
    const Quaternion q(real, imaginary * omega.x(), imaginary * omega.y(), imaginary * omega.z());
    Matrix3 v;
    if (theta < epsilon) {
      v = q.toRotationMatrix();
    } else {
      const Matrix3 omegaHat = SkewSymmetric(omega);
      v = Matrix3::Identity() + ((T(1) - std::cos(theta)) / theta2) * omegaHat +
          ((theta - std::sin(theta)) / (theta2 * theta)) * (omegaHat * omegaHat);
    }
    return SE3(q, v * upsilon);
  }

  // Twist (upsilon, omega) of the pose; inverse of exp for rotations below pi. The rotation is
  // read through the rotation matrix, so a non-unit quaternion is normalised on the way.
  Vector6 log() const {
    const T epsilon = std::numeric_limits<T>::epsilon();
    const Quaternion q(rotationMatrix());
    const Vector3 u = q.vec();
    const T n2 = u.squaredNorm();
    const T n = std::sqrt(n2);
    const T w = q.w();
    T factor;
    T theta;
    if (n2 < epsilon * epsilon) {
      factor = T(2) / w - (T(2) / T(3)) * n2 / (w * w * w);
      theta = T(2) * n2 / w;
    } else if (std::abs(w) < epsilon) {
      const T pi = T(3.14159265358979323846);
      factor = (w > T(0) ? pi : -pi) / n;
      theta = w > T(0) ? pi : -pi;
    } else {
      theta = T(2) * std::atan(n / w);
      factor = theta / n;
    }
    const Vector3 omega = factor * u;
    Vector6 twist;
    twist.template tail<3>() = omega;
    if (std::abs(theta) >= epsilon) {
      const T theta2 = theta * theta;
      const Matrix3 omegaHat = SkewSymmetric(omega);
      const Matrix3 v = Matrix3::Identity() + ((T(1) - std::cos(theta)) / theta2) * omegaHat +
                        ((theta - std::sin(theta)) / (theta2 * theta)) * (omegaHat * omegaHat);
      twist.template head<3>() = v.colPivHouseholderQr().solve(mTranslation);
    } else {
      twist.template head<3>() = mTranslation;
    }
    return twist;
  }

  Matrix3 rotationMatrix() const { return mRotation.toRotationMatrix(); }

  Matrix4 matrix() const {
    Matrix4 m = Matrix4::Identity();
    m.template topLeftCorner<3, 3>() = rotationMatrix();
    m.template topRightCorner<3, 1>() = mTranslation;
    return m;
  }

  template <typename U>
  SE3<U> cast() const {
    return SE3<U>(mRotation.template cast<U>(), mTranslation.template cast<U>());
  }

  // Coefficients x, y, z, w.
  Quaternion mRotation = Quaternion::Identity();
  Vector3 mTranslation = Vector3::Zero();
};

using SE3d = SE3<double>;
using SE3f = SE3<float>;

}  // namespace OKAVision
