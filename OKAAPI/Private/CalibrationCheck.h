#pragma once

#include "OKAAPI/Types.h"

namespace TALVIQ {

// Checks a calibration before it is used, in this order, logging the first broken rule:
//   the resolution is 640x360, 1280x720, 640x480 or 1280x960 (else 12201 with the list
//   "[640x360] [1280x720] [640x480] [1280x960] "); the principal point lies strictly inside the
//   image (else 12202); both focal lengths are positive and finite (else 12203); every distortion
//   coefficient is finite (else 12206). NaN fails the comparison it takes part in. Returns
//   whether all rules hold.
bool validateCalibration(const CameraCalibration& calibration);

}  // namespace TALVIQ
