#pragma once

#include <utility>
#include <vector>

#include "OKAVision/Common/Types.h"

namespace OKAVision {

// (criterion, coefficient) pairs of the adaptive smoother, tried in list order: the first pair
// whose criterion exceeds the measured motion gives the coefficient.
using SmoothingTable = std::vector<std::pair<double, double>>;

// Settings shared by the pose smoothers. A fresh record holds the built-in values below (the
// single-precision constants widened to double).
struct SmoothingParameters {
  int32 mWindowSizeMA = 5;                         // poses averaged by MA
  double mCoeffEMA = static_cast<double>(0.4f);    // weight of the previous average (EMA)
  int32 mBiasCorrectionSteps = 100;                // updates with bias correction (EMA, AEMA)
  int32 mDiffWindowSizeAEMA = 5;                   // recent twist differences seen by AEMA
  // Rotation criteria 0.5, 1 and 5 degrees in radians.
  SmoothingTable mRotationTable{{static_cast<double>(0.0087266462f), static_cast<double>(0.92f)},
                                {static_cast<double>(0.0174532924f), static_cast<double>(0.6f)},
                                {static_cast<double>(0.0872664675f), static_cast<double>(0.4f)}};
  // Translation criteria in pose units.
  SmoothingTable mTranslationTable{{static_cast<double>(0.0005f), static_cast<double>(0.9f)},
                                   {static_cast<double>(0.001f), static_cast<double>(0.6f)},
                                   {0.01, 0.1}};
};

// Replaces `table` by the pairs (criteria[i], coefficients[i]) when both lists have the same
// length; otherwise leaves it unchanged and reports nothing.
void setCriteria(const std::vector<double>& criteria, const std::vector<double>& coefficients,
                 SmoothingTable& table);

// The coefficient a smoother actually uses: values in [0, 1) as given; NaN, negative values and
// values of 1 or more (which would divide by a zero bias weight or freeze the average) become 0,
// so that component follows the measurement unsmoothed.
double SanitizedCoefficient(double coefficient);

// A window or step count as the smoothers use it: at least 1.
uint32 SanitizedWindowSize(int32 size);

}  // namespace OKAVision
