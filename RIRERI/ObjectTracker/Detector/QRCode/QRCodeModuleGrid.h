#pragma once

#include <array>

#include <Eigen/Core>
#include <Eigen/LU>

#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Image/Image.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTarget.h"

namespace RIRERI {

// Where the points of a found code lie in the frame, independent of the focal length's
// accuracy: the homography of the finder-pattern corners (model x, y -> normalised pinhole
// coordinates, as the detector estimates it) taken back to pixels with the same intrinsics the
// corners were normalised with, plus a correction that grows bilinearly from zero at the finder
// centres to the measured shift of the alignment pattern (bent or curled paper, lens
// distortion) and stays at that shift beyond it. Finder patterns and the code's edges beside
// them are never moved.
// A small value type; const use from any thread.
class QRCodeModuleGrid {
 public:
  // `homography` maps model (x, y, 1) to normalised coordinates of `camera` (its pinhole part
  // only is used); `model` gives the finder and alignment centres. Both are copied from.
  QRCodeModuleGrid(const Eigen::Matrix3d& homography, const OKAVision::CameraD& camera,
                   const QRCodeTargetVer2::QRCodeTarget& model);

  // Frame pixel of a model point (z ignored). False, `pixel` unchanged, for a point the
  // homography sends behind the camera or to infinity.
  bool pixel(const Eigen::Vector3d& modelPoint, Eigen::Vector2d& pixel) const;

  // Searches `binary` (0 dark, 255 light) for the alignment pattern within 1.5 modules
  // (at most kMaxShift pixels) of its predicted place and, when at least 24 of its 25 modules
  // agree at some shift, takes the mean of the best-agreeing shifts as the correction (zero
  // when under kMinShift pixels). True when found; otherwise the grid is left as it was.
  bool locateAlignment(const OKAVision::GrayImage& binary);

  // Local correction for a sheet that is bent or curled beyond what the alignment correction
  // follows: on a 4 x 4 lattice of 7 x 7-module windows, each window is searched (within
  // `searchModules` modules, in steps of about an eighth of a module) for the shift at which the modules of `expected` agree best with `binary`; a window
  // with at most 3 disagreeing modules and an unambiguous best shift keeps the mean of its best
  // shifts, as does one whose inner 5 x 5 modules alone agree so with at most 1 disagreeing
  // (a sheet curving away within the window); the others are continued from kept neighbours as a smooth field (from a kept
  // parallelogram of side and diagonal neighbours, else linearly from two kept nodes in a line),
  // else take the mean of the kept ones. The shifts are
  // interpolated bilinearly between window centres and continued linearly a little beyond
  // them. A further call refines on top of the earlier ones. True when at least half of the
  // windows were kept; otherwise the grid is left as it was.
  bool refineLocally(const OKAVision::GrayImage& binary,
                     const QRCodeTargetVer2::QRCodeTarget& expected, double searchModules);

  const Eigen::Vector2d& alignmentShift() const { return mAlignmentShift; }
  void setAlignmentShift(const Eigen::Vector2d& shift) { mAlignmentShift = shift; }

  static constexpr int kMaxShift = 12;
  static constexpr double kMinShift = 1.0;
  static constexpr int kLocalNodes = 4;

 private:
  bool homographyPixel(const Eigen::Vector3d& modelPoint, Eigen::Vector2d& pixel) const;
  // Module (column, row) coordinates, fractional, of a model point.
  Eigen::Vector2d moduleCoordinates(const Eigen::Vector3d& modelPoint) const;
  Eigen::Vector2d localShift(const Eigen::Vector2d& moduleCoordinates) const;

  Eigen::Matrix3d mHomography;
  Eigen::Vector2d mFocalLength;
  Eigen::Vector2d mPrincipalPoint;
  Eigen::Vector2d mFinderCenter;     // model centre of the top-left finder pattern
  Eigen::Vector2d mAlignmentCenter;  // model centre of the alignment pattern
  Eigen::Vector2d mAlignmentShift = Eigen::Vector2d::Zero();
  Eigen::Vector2d mModuleOrigin = Eigen::Vector2d::Zero();  // model centre of module (0, 0)
  Eigen::Matrix2d mModuleToModel = Eigen::Matrix2d::Zero();  // columns: one column, one row
  bool mRefined = false;
  std::array<Eigen::Vector2d, kLocalNodes * kLocalNodes> mLocalShift{};
  const QRCodeTargetVer2::QRCodeTarget* mModel;  // not owned; outlives the grid's use
};

}  // namespace RIRERI
