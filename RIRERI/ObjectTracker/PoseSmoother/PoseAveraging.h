#pragma once

#include <cmath>
#include <iterator>
#include <type_traits>
#include <vector>
#include <limits>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "OKAVision/Geometry/Rotation.h"
#include "OKAVision/Geometry/SE3.h"

// Rotation-vector conversions and pose means used by the pose smoothers.
namespace OKAVision {

// The quaternion of a rotation matrix (Eigen's conversion), after ProjectToSO3 when `project`.
template <typename T>
Eigen::Quaternion<T> quaternionFromRotationMatrix(const Eigen::Matrix<T, 3, 3>& rotation,
                                                  bool project) {
  if (project) return Eigen::Quaternion<T>(Eigen::Matrix<T, 3, 3>(ProjectToSO3(rotation)));
  return Eigen::Quaternion<T>(rotation);
}

// Rotation vector (angle times unit axis) of `q`. The quaternion is read through its rotation
// matrix first, which normalises it and picks the sign with w >= 0 for positive traces.
template <typename T>
Eigen::Matrix<T, 3, 1> logSO3(const Eigen::Quaternion<T>& rotation) {
  const Eigen::Quaternion<T> q(rotation.toRotationMatrix());
  const T e = std::numeric_limits<T>::epsilon();
  const T m = q.vec().squaredNorm();
  const T w = q.w();
  T f;
  if (m < e * e) {
    f = T(2) / w - (T(2) / T(3)) * m / (w * w * w);
  } else {
    const T n = std::sqrt(m);
    const T pi = T(3.14159265358979323846);
    if (std::abs(w) < e) {
      f = (w > T(0) ? pi : -pi) / n;
    } else {
      f = T(2) * std::atan(n / w) / n;
    }
  }
  return f * q.vec();
}

// Quaternion of a rotation vector; not normalised further.
template <typename T>
Eigen::Quaternion<T> expSO3(const Eigen::Matrix<T, 3, 1>& r) {
  const T e = std::numeric_limits<T>::epsilon();
  const T t2 = r.squaredNorm();
  T factor;
  T real;
  if (t2 < e * e) {
    factor = T(0.5) - t2 / T(48) + t2 * t2 / T(3840);
    real = T(1) - t2 / T(8) + t2 * t2 / T(384);
  } else {
    const T t = std::sqrt(t2);
    factor = std::sin(t / T(2)) / t;
    real = std::cos(t / T(2));
  }
  return Eigen::Quaternion<T>(real, factor * r.x(), factor * r.y(), factor * r.z());
}

// Mean rotation of the quaternions in [first, last): the entries of their rotation matrices are
// averaged and the mean is projected to the nearest rotation. None: identity; one: itself.
template <typename Iterator>
auto computeMeanRotation(Iterator first, Iterator last) {
  using Quaternion = std::decay_t<decltype(*first)>;
  using T = typename Quaternion::Scalar;
  const auto count = std::distance(first, last);
  if (count == 0) return Quaternion::Identity();
  if (count == 1) return Quaternion(*first);
  Eigen::Matrix<T, 3, 3> sum = Eigen::Matrix<T, 3, 3>::Zero();
  for (Iterator it = first; it != last; ++it) {
    const T x = it->x(), y = it->y(), z = it->z(), w = it->w();
    Eigen::Matrix<T, 3, 3> m;
    m << T(1) - T(2) * (y * y + z * z), T(2) * (x * y - z * w), T(2) * (x * z + y * w),
        T(2) * (x * y + z * w), T(1) - T(2) * (x * x + z * z), T(2) * (y * z - x * w),
        T(2) * (x * z - y * w), T(2) * (y * z + x * w), T(1) - T(2) * (x * x + y * y);
    sum += m;
  }
  const Eigen::Matrix<T, 3, 3> mean = sum / T(count);
  return quaternionFromRotationMatrix<T>(ProjectToSO3(mean), false);
}

// Mean pose of the poses in [first, last): mean translation and computeMeanRotation of the
// rotations (each first read through its rotation matrix). None: identity; one: itself.
template <typename Iterator>
auto computeMeanPose(Iterator first, Iterator last) {
  using Pose = std::decay_t<decltype(*first)>;
  using Quaternion = typename Pose::Quaternion;
  using Vector3 = typename Pose::Vector3;
  const auto count = std::distance(first, last);
  if (count == 0) return Pose();
  if (count == 1) return Pose(*first);
  Vector3 translation = Vector3::Zero();
  std::vector<Quaternion> rotations;
  rotations.reserve(static_cast<std::size_t>(count));
  for (Iterator it = first; it != last; ++it) {
    translation += it->mTranslation;
    rotations.emplace_back(it->mRotation.toRotationMatrix());
  }
  translation /= static_cast<typename Pose::Scalar>(count);
  return Pose(computeMeanRotation(rotations.begin(), rotations.end()), translation);
}

// The twist (t_x, t_y, t_z, r_x, r_y, r_z) of a pose: its translation and rotation vector.
template <typename T>
Eigen::Matrix<T, 6, 1> poseTwist(const SE3<T>& pose) {
  Eigen::Matrix<T, 6, 1> v;
  v.template head<3>() = pose.mTranslation;
  v.template tail<3>() = logSO3(pose.mRotation);
  return v;
}

// The pose of a twist made by poseTwist.
template <typename T>
SE3<T> poseFromTwist(const Eigen::Matrix<T, 6, 1>& v) {
  return SE3<T>(expSO3<T>(v.template tail<3>()), v.template head<3>());
}

}  // namespace OKAVision
