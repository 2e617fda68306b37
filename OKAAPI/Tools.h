#pragma once

#include <string>

#include "OKAAPI/Export.h"
#include "OKAAPI/Types.h"

// Free helper functions of the exported interface.
namespace TALVIQ {
namespace TOOLS {

// Reads a JSON calibration file holding "Resolution" [width, height], "FocalLength" [fx, fy],
// "PrincipalPoint" [cx, cy] and "Distortion" [k1, k2, p1, p2, k3], at the top level or nested
// (for example inside "Intrinsic", as recordings write it), and checks the values like
// TrackingFramework::setCameraCalibration does.
// Returns true and fills `calibration` on success. On failure logs a coded message (41001 missing
// file, 41002 unreadable JSON, or the calibration check's 12201/12202/12203), returns false and
// leaves `calibration` unchanged. Logs 41000 first in every case.
OKAAPI_EXPORT bool readCalibrationFile(const std::string& path, CameraCalibration& calibration);

}  // namespace TOOLS
}  // namespace TALVIQ
