#pragma once

#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/RadTanModel.h"

#include <Eigen/Core>

#include <cmath>
#include <cstddef>
#include <vector>

// Pinhole camera with lens distortion: camera-frame points, normalised image coordinates and
// pixels. Pixel (0, 0) is the centre of the first pixel: u = fx * xd + cx, v = fy * yd + cy
// for the distorted normalised point (xd, yd).
namespace OKAVision {

template <typename Distortion, typename T>
class Camera {
 public:
  using Scalar = T;
  using Vector2 = Eigen::Matrix<T, 2, 1>;
  using Vector3 = Eigen::Matrix<T, 3, 1>;
  using Matrix3 = Eigen::Matrix<T, 3, 3>;

  // Newton tolerance used by every unprojection.
  static constexpr T kUndistortTolerance = T(1e-8);
  // Newton steps without a table start point.
  static constexpr uint8 kUndistortIterations = 8;

  // Empty camera: zero size and intrinsics, K = identity, no distortion, no table.
  Camera() = default;

  // Camera of a calibration; `coefficients` are k1, k2, p1, p2, k3. No validation: check
  // isValid() before use when the values come from outside.
  Camera(int32 width, int32 height, T fx, T fy, T cx, T cy, const T (&coefficients)[5]) {
    setIntrinsics(width, height, fx, fy, cx, cy);
    setDistortion(coefficients[0], coefficients[1], coefficients[2], coefficients[3],
                  coefficients[4]);
  }

  // Writes size, focal lengths, their inverses, principal point and K. Drops the
  // undistortion table (it belongs to the old intrinsics).
  void setIntrinsics(int32 width, int32 height, T fx, T fy, T cx, T cy) {
    mResolution = Eigen::Matrix<int32, 2, 1>(width, height);
    mFocalLength = Vector2(fx, fy);
    mInverseFocalLength = Vector2(T(1) / fx, T(1) / fy);
    mPrincipalPoint = Vector2(cx, cy);
    mIntrinsicMatrix << fx, T(0), cx, T(0), fy, cy, T(0), T(0), T(1);
    clearUndistortionTable();
  }

  // Stores the lens coefficients and the inverse radial series (-k1, 3 k1^2 - k2, 0).
  void setDistortion(T k1, T k2, T p1, T p2, T k3) {
    mDistortion.k1 = k1;
    mDistortion.k2 = k2;
    mDistortion.p1 = p1;
    mDistortion.p2 = p2;
    mDistortion.k3 = k3;
    mInverseDistortion = Vector3(-k1, T(3) * k1 * k1 - k2, T(0));
  }

  // True for a positive size and finite, positive focal lengths and finite principal point.
  bool isValid() const {
    return mResolution.x() > 0 && mResolution.y() > 0 && std::isfinite(mFocalLength.x()) &&
           std::isfinite(mFocalLength.y()) && mFocalLength.x() > T(0) &&
           mFocalLength.y() > T(0) && std::isfinite(mPrincipalPoint.x()) &&
           std::isfinite(mPrincipalPoint.y());
  }

  int32 width() const { return mResolution.x(); }
  int32 height() const { return mResolution.y(); }

  // Copy for a pyramid level: size truncated from width * scale, focal lengths and principal
  // point times `scale`, same lens coefficients, no table.
  Camera scaled(T scale) const {
    Camera level;
    level.setIntrinsics(static_cast<int32>(T(mResolution.x()) * scale),
                        static_cast<int32>(T(mResolution.y()) * scale),
                        mFocalLength.x() * scale, mFocalLength.y() * scale,
                        mPrincipalPoint.x() * scale, mPrincipalPoint.y() * scale);
    level.mDistortion = mDistortion;
    level.mInverseDistortion = mInverseDistortion;
    return level;
  }

  // Distorted pixel of a normalised (undistorted) point.
  Vector2 normalizedToPixel(const Vector2& normalized) const {
    const Vector2 d = mDistortion.distort(normalized);
    return Vector2(mFocalLength.x() * d.x() + mPrincipalPoint.x(),
                   mFocalLength.y() * d.y() + mPrincipalPoint.y());
  }

  // Pixel of a camera-frame point: (X/Z, Y/Z), distortion, intrinsics. Returns false (and
  // leaves `pixel` unchanged) for a point at depth <= 0 or a non-finite result.
  bool project(const Vector3& cameraPoint, Vector2& pixel) const {
    if (!(cameraPoint.z() > T(0))) return false;
    const Vector2 result =
        normalizedToPixel(Vector2(cameraPoint.x() / cameraPoint.z(), cameraPoint.y() / cameraPoint.z()));
    if (!std::isfinite(result.x()) || !std::isfinite(result.y())) return false;
    pixel = result;
    return true;
  }

  // Undistorted normalised point of a pixel position. With a table the Newton search starts
  // at the entry of (floor(u), floor(v)) and takes at most one step; positions outside the
  // table and cameras without one use 8 steps from the distorted point.
  Vector2 unproject(const Vector2& pixel) const {
    const Vector2 distorted((pixel.x() - mPrincipalPoint.x()) * mInverseFocalLength.x(),
                            (pixel.y() - mPrincipalPoint.y()) * mInverseFocalLength.y());
    const Vector2* start = tableEntry(pixel);
    if (start != nullptr) {
      return mDistortion.undistort(distorted, start, 1, kUndistortTolerance);
    }
    return mDistortion.undistort(distorted, nullptr, kUndistortIterations, kUndistortTolerance);
  }

  // Fills the table with the 8-step undistortion of every integer pixel, row by row (never
  // reading an old table). Returns false and leaves no table for a camera of non-positive size.
  bool buildUndistortionTable() {
    OKA_PROFILE_BLOCK("OKAVision::Camera::buildUndistortionTable");
    mUndistortionTable.clear();
    mHasUndistortionTable = false;
    if (mResolution.x() <= 0 || mResolution.y() <= 0) return false;
    mUndistortionTable.reserve(static_cast<std::size_t>(mResolution.x()) *
                               static_cast<std::size_t>(mResolution.y()));
    for (int32 y = 0; y < mResolution.y(); ++y) {
      for (int32 x = 0; x < mResolution.x(); ++x) {
        const Vector2 distorted((T(x) - mPrincipalPoint.x()) * mInverseFocalLength.x(),
                                (T(y) - mPrincipalPoint.y()) * mInverseFocalLength.y());
        mUndistortionTable.push_back(mDistortion.undistort(
            distorted, nullptr, kUndistortIterations, kUndistortTolerance));
      }
    }
    mHasUndistortionTable = true;
    return true;
  }

  void clearUndistortionTable() {
    mUndistortionTable.clear();
    mHasUndistortionTable = false;
  }

  bool hasUndistortionTable() const { return mHasUndistortionTable; }

  Eigen::Matrix<int32, 2, 1> mResolution = Eigen::Matrix<int32, 2, 1>::Zero();
  Vector2 mFocalLength = Vector2::Zero();
  Vector2 mInverseFocalLength = Vector2::Zero();
  Vector2 mPrincipalPoint = Vector2::Zero();
  Matrix3 mIntrinsicMatrix = Matrix3::Identity();
  Distortion mDistortion;
  bool mHasUndistortionTable = false;
  std::vector<Vector2> mUndistortionTable;
  Vector3 mInverseDistortion = Vector3::Zero();

 private:
  // Table entry of the pixel's integer part, or null without a table or outside it.
  const Vector2* tableEntry(const Vector2& pixel) const {
    if (!mHasUndistortionTable) return nullptr;
    const T fu = std::floor(pixel.x());
    const T fv = std::floor(pixel.y());
    // The negated comparisons also reject NaN positions.
    if (!(fu >= T(0) && fu < T(mResolution.x()) && fv >= T(0) && fv < T(mResolution.y()))) {
      return nullptr;
    }
    const std::size_t index = static_cast<std::size_t>(fv) * static_cast<std::size_t>(mResolution.x()) +
                              static_cast<std::size_t>(fu);
    if (index >= mUndistortionTable.size()) return nullptr;
    return &mUndistortionTable[index];
  }
};

using CameraD = Camera<RadTanModel<5, double>, double>;
using CameraF = Camera<RadTanModel<5, float>, float>;

// `camera`'s size, intrinsics and lens coefficients in single precision (no undistortion table).
inline CameraF SinglePrecisionCamera(const CameraD& camera) {
  CameraF single;
  single.setIntrinsics(camera.width(), camera.height(), float(camera.mFocalLength.x()),
                       float(camera.mFocalLength.y()), float(camera.mPrincipalPoint.x()),
                       float(camera.mPrincipalPoint.y()));
  const auto& d = camera.mDistortion;
  single.setDistortion(float(d.k1), float(d.k2), float(d.p1), float(d.p2), float(d.k3));
  return single;
}

}  // namespace OKAVision
