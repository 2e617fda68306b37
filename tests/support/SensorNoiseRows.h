#pragma once

#include "OKAVision/Image/Image.h"

namespace okaapi_test {

// One row of sensor noise and rounding: out[x] = RoundedByte(v + sqrt(read2 + shot max(0, v))
// noise[x]) with v = light[x][0] as a double, for x < width; noise holds the row's standard
// normals, one per pixel.
void AddSensorNoiseRowPlain(const OKAVision::PixelGrayF* light, const double* noise, int width,
                            double read2, double shot, OKAVision::uint8* out);

// The same row with AVX2, four pixels at a time, bit for bit the plain result. Precondition:
// the CPU supports AVX2.
void AddSensorNoiseRowAvx2(const OKAVision::PixelGrayF* light, const double* noise, int width,
                           double read2, double shot, OKAVision::uint8* out);

// AddSensorNoiseRowAvx2 where OKAVision::UseAvx2() allows it, else the plain row.
void AddSensorNoiseRow(const OKAVision::PixelGrayF* light, const double* noise, int width,
                       double read2, double shot, OKAVision::uint8* out);

}  // namespace okaapi_test
