/*
 * Adds signal-dependent noise to one row of light and rounds it to bytes, with a dispatcher that
 * picks the AVX2 row when available.
 */
#include "support/SensorNoiseRows.h"

#include <algorithm>
#include <cmath>

#include "OKAVision/Common/CpuFeatures.h"
#include "support/RoundedByte.h"

namespace okaapi_test {

void AddSensorNoiseRowPlain(const OKAVision::PixelGrayF* light, const double* noise, int width,
                            double read2, double shot, OKAVision::uint8* out) {
  for (int x = 0; x < width; ++x) {
    double v = light[x][0];
    // The spread grows with the light; negative light adds only read2. Example: read2 4, shot 0.5,
    // v 100 give sqrt(54), about 7.35, times noise[x].
    v += std::sqrt(read2 + shot * std::max(0.0, v)) * noise[x];
    out[x] = RoundedByte(v);
  }
}

void AddSensorNoiseRow(const OKAVision::PixelGrayF* light, const double* noise, int width,
                       double read2, double shot, OKAVision::uint8* out) {
  if (OKAVision::UseAvx2()) {
    AddSensorNoiseRowAvx2(light, noise, width, read2, shot, out);
  } else {
    AddSensorNoiseRowPlain(light, noise, width, read2, shot, out);
  }
}

}  // namespace okaapi_test
