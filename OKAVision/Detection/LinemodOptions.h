#pragma once

#include <array>
#include <optional>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Detection/Linemod/ColorGradientPyramid.h"

namespace OKAVision {
namespace Linemod {

// mViewSelection: camera positions drawn at random, kept in the order drawn.
inline constexpr int32 kViewSelectionRandom = 0;
// mViewSelection: positions drawn at random, taken in farthest-point order.
inline constexpr int32 kViewSelectionFarthest = 1;
// mViewSelection: positions spread evenly over the band's directions and the distances,
// whatever prefix of them the training takes (the same for any seed).
inline constexpr int32 kViewSelectionSpread = 2;

// Settings of the Linemod detector and of its trainer (angles in radians, lengths in metres).
// The default constructor gives the values the system uses; the training gradient block differs
// from the detection block only by its blur kernel (0).
struct LinemodOptions {
  LinemodOptions();

  float mMatchingThreshold = 60.0f;  // similarity in percent
  float mMinRadius = 0.3f;           // camera distances from the mesh centroid when training
  float mMaxRadius = 0.6f;           // (exclusive)
  int32 mNumTemplates = 1000;        // templates a training run makes
  int32 mViewSelection = kViewSelectionRandom;  // kViewSelection*
  uint64 mNumFeatures = 127;         // features per template and level
  std::optional<uint32> mSeed;       // seed of the training's random generators
  ColorGradientOptions mTrainingGradient;
  ColorGradientOptions mDetectionGradient;
  std::vector<std::vector<int32>> mTValues{{4, 8, 20}, {4, 10}};  // per pyramid level
  std::array<uint8, 4> mResponseValues{0, 0, 3, 4};  // distance 3, 2, 1, 0 bins
  int64 mReservedInteger = 50;
  float mTFactor = 0.1f;
  int32 mNumThreads = 4;        // matching workers, the caller included
  int32 mTemplatesPerTask = 100;
  int32 mViewFactor = 2;        // views generated per wanted template
  bool mSaveTemplateImages = false;  // a debug picture per trained template (renderTemplate)
  bool mShowDetections = false;      // detection debug windows (LinemodDetector::showDetections)
  float mMinElevation = 0.17453294f;  // 10 degrees
  float mMaxElevation = 1.2217306f;   // 70 degrees
  float mMinInplaneRotation = -0.34906587f;  // -20 degrees, the first in-plane rotation
  float mMaxInplaneRotation = 0.34906587f;   // 20 degrees, not reached
  float mInplaneRotationStep = 0.17453294f;  // 10 degrees
};

}  // namespace Linemod
}  // namespace OKAVision
