#pragma once

#include <string>
#include <vector>

#include "OKAAPI/Types.h"

namespace TALVIQ {

class FrameworkConfig;

// What the host sets before initialize(); kept across initialize() and stop(), reset only by the
// teardown.
struct InterfaceSettings {
  CameraCalibration calibration;
  // The file `calibration` was read from (TOOLS::readCalibrationFile); empty when it was not.
  std::string calibrationFile;
  std::string targetDataPath;
  std::vector<std::string> targetNames;
  bool useAutomaticUSBCameraSetting = true;
  bool mapTargetGenerationEnabled = false;
  std::string mapTargetName;
  std::string mapTargetOutputPath;
  std::int32_t mapPointStride = 10;

  // Checks the settings (target path and names, target kinds, CAD and map-target rules) and
  // copies them into `config`, forcing the keys the interface always uses. On the first broken
  // rule logs its coded message and returns false; keys written before then stay written.
  // Map-target recording is switched on only while generation is enabled and switched off again
  // otherwise, so it never carries over from an earlier initialisation.
  bool applyTo(FrameworkConfig& config) const;
};

}  // namespace TALVIQ
