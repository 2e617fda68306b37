#pragma once

#include <array>
#include <string>

#include <Eigen/Core>

#include "OKAVision/Geometry/SE3.h"
#include "RIRERI/SLAM/Common/ElementID.h"

namespace RIRERI {

// One code found by the QR-code detector (keyed by code number within a call) or one registered
// target's outcome (keyed by target name, read by the detector node after every detect()).
struct QRCodeDetectionResult {
  std::string mTargetName;
  bool mFound = false;
  // RMS corner error of the refined pose, normalised camera units.
  double mScore = 0.0;
  // Model (x, y) -> normalised image coordinates; meaningful only when found.
  Eigen::Matrix3d mHomography = Eigen::Matrix3d::Zero();
  OKAVision::SE3<double> mPose;  // model to camera, model units (code side 1)
  ElementID mFrameID;
  // Shift of the alignment pattern from where the homography puts it, frame pixels (zero when
  // it was not found); with mHomography it places the modules (QRCodeModuleGrid).
  Eigen::Vector2d mAlignmentShift = Eigen::Vector2d::Zero();
  // The code's corners (top-left, top-right, bottom-right, bottom-left of the model) in frame
  // pixels, placed by the homography and the alignment shift; for a code read through the local
  // grid refinement (bent sheets), the refined grid with the three finder-side corners from
  // mFinderCorners. The bottom-right corner is measured on the code's edges next to it when they
  // show (MeasureOpenCodeCorner). Zero when not found.
  std::array<Eigen::Vector2d, 4> mImageCorners{Eigen::Vector2d::Zero(), Eigen::Vector2d::Zero(),
                                               Eigen::Vector2d::Zero(), Eigen::Vector2d::Zero()};
  // The code's top-left, top-right and bottom-left corners as measured on the outer rings of
  // its finder patterns (sub-pixel corners of the markers), frame pixels.
  std::array<Eigen::Vector2d, 3> mFinderCorners{Eigen::Vector2d::Zero(), Eigen::Vector2d::Zero(),
                                                Eigen::Vector2d::Zero()};

  // The not-found entry of `name`.
  static QRCodeDetectionResult Reset(const std::string& name) {
    QRCodeDetectionResult result;
    result.mTargetName = name;
    return result;
  }
};

}  // namespace RIRERI
