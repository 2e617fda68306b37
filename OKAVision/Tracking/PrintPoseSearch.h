#pragma once

#include <Eigen/Core>
#include <optional>

#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"
#include "OKAVision/Tracking/SurfaceTextureSamples.h"

namespace OKAVision {

// Steps of the print-driven pose search (SearchPoseOnPrint): moves in metres, turns in radians. Each level halves the steps of the one before.
struct PrintPoseSearchSteps {
  float mTranslation = 0.003f;
  float mRotation = 0.035f;  // about 2 degrees
  int mLevels = 3;
  int mRoundsPerLevel = 4;   // moves tried per level before halving
  // Points used while searching: every mStride-th sample (the result is measured on all).
  int mStride = 4;
  // Also move along the line of sight, which changes the print's look little: its best there
  // lies beyond the truth by about a per cent of the distance, as the samples average the print
  // over more than a pixel's footprint. Off: the distance stays the edges'.
  bool mAlongSight = false;

  // True when the steps are finite and positive and the counts at least 1.
  bool valid() const;
};

// A pose the print agrees with better, and how well.
struct PrintPoseSearchResult {
  SE3<float> mPose;
  float mAgreement = 0.0f;  // SurfaceTextureSamples::agreement at mPose over all samples
  bool mMoved = false;      // mPose differs from the start
};

// Local search for the pose near `start` (object to camera) at which `print` agrees best with
// `frame` through `camera`: each round tries a step of plus and minus along each of five axes
// (two moves across the line of sight to `centre`, the object's centre in object coordinates,
// and three turns about it) and takes the best that improves the quick agreement; a round
// without improvement halves the steps. Outlines can leave a smooth object's tilt open, which
// its print does not; the distance along the line of sight, which the print hardly changes, is
// left as the start has it. The start is returned unmoved when it agrees best. Empty when the
// agreement at the start cannot be measured (see SurfaceTextureSamples::agreement) or `steps`
// is not valid. Reads only its arguments: any thread may call it.
std::optional<PrintPoseSearchResult> SearchPoseOnPrint(const SurfaceTextureSamples& print,
                                                       const GrayImage& frame,
                                                       const CameraF& camera,
                                                       const SE3<float>& start,
                                                       const Eigen::Vector3f& centre,
                                                       const PrintPoseSearchSteps& steps);

}  // namespace OKAVision
