#pragma once

#include <cstdint>
#include <vector>

#include "OKAAPI/Private/Parameter.h"

namespace TALVIQ {

// The four keys of a calibration file, filled by loadJsonConfiguration. "Resolution" keeps its two
// entries; the double lists take whatever length the file gives (readCalibrationJson checks it).
class CalibrationParameters : public ParameterSet {
 public:
  Parameter<std::vector<std::int32_t>> mResolution{*this, "Resolution", {0, 0}, "Resolution"};
  Parameter<std::vector<double>> mFocalLength{*this, "FocalLength", {0.0, 0.0}, "Focal Length"};
  Parameter<std::vector<double>> mPrincipalPoint{
      *this, "PrincipalPoint", {0.0, 0.0}, "Principal Point"};
  Parameter<std::vector<double>> mDistortion{
      *this, "Distortion", {0.0, 0.0, 0.0, 0.0, 0.0}, "Lens distortion"};
};

}  // namespace TALVIQ
