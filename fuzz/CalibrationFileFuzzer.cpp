// Feeds arbitrary bytes, as a file, to the interface's calibration reader: the JSON loader, the key
// lookup and the calibration check, exactly as TOOLS::readCalibrationFile runs them. On success the
// result must pass the check; on failure the output must stay untouched.
#include <cstddef>
#include <cstdint>

#include "FuzzInputFile.h"
#include "OKAAPI/Private/CalibrationCheck.h"
#include "OKAAPI/Tools.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const okaapi_fuzz::FuzzInputFile input("calibration.json");
  const std::string& path = input.write(data, size);
  TALVIQ::CameraCalibration calibration;
  calibration.fx = -7.0;  // sentinel: a failed read must leave it
  const bool ok = TALVIQ::TOOLS::readCalibrationFile(path, calibration);
  if (ok && !TALVIQ::validateCalibration(calibration)) __builtin_trap();
  if (!ok && calibration.fx != -7.0) __builtin_trap();
  return 0;
}
