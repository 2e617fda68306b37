#pragma once

#include <Eigen/Core>

#include <cmath>
#include <vector>

// Hartley normalisation of a 2-D point set: centroid at the origin, mean distance sqrt(2).
namespace OKAVision {

template <typename T>
struct PointNormalization {
  using Vector2 = Eigen::Matrix<T, 2, 1>;
  using Matrix3 = Eigen::Matrix<T, 3, 3>;

  Vector2 mCentroid = Vector2::Zero();
  T mScale = T(1);
  Matrix3 mTransform = Matrix3::Identity();  // [s 0 -s cx; 0 s -s cy; 0 0 1]

  // Normalises `points` in place and stores centroid, scale and transform. Returns false (points
  // unchanged) for an empty set, coincident points or non-finite values.
  bool normalize(std::vector<Vector2>& points) {
    if (points.empty()) return false;
    Vector2 centroid = Vector2::Zero();
    for (const Vector2& p : points) centroid += p;
    centroid /= T(points.size());
    T meanDistance = T(0);
    for (const Vector2& p : points) meanDistance += (p - centroid).norm();
    meanDistance /= T(points.size());
    if (!(meanDistance > T(0)) || !std::isfinite(meanDistance)) return false;
    const T scale = std::sqrt(T(2)) / meanDistance;
    if (!std::isfinite(scale)) return false;
    for (Vector2& p : points) p = scale * (p - centroid);
    mCentroid = centroid;
    mScale = scale;
    mTransform << scale, T(0), -scale * centroid.x(), T(0), scale, -scale * centroid.y(), T(0),
        T(0), T(1);
    return true;
  }
};

}  // namespace OKAVision
