#pragma once

#include <cstddef>

#include "OKAVision/Image/Image.h"

namespace okaapi_test {

// One output row of WarpPictureLight. The sample (i, j) of pixel x lies at picture point
// ((columnX[i * width + x] + rowX[j]) + shiftX, (columnY[i * width + x] + rowY[j]) + shiftY),
// i < samplesX, j < samplesY; a sample on the picture (-0.5 <= coordinate <= side - 0.5) is
// its bilinear sample (BilinearSample), one off it `outside`. The samples are summed from 0 in
// the order j, then i, and out[x] = float(sum / (samplesX samplesY)).
struct PictureWarpRow {
  const OKAVision::GrayImage* picture = nullptr;  // not empty; not owned
  int width = 0;                                 // pixels of the row
  int samplesX = 1;
  int samplesY = 1;
  const double* columnX = nullptr;  // samplesX * width each
  const double* columnY = nullptr;
  const double* rowX = nullptr;  // samplesY each
  const double* rowY = nullptr;
  double shiftX = 0.0;
  double shiftY = 0.0;
  double outside = 128.0;
};

// The row by the plain formula above.
void WarpPictureRowPlain(const PictureWarpRow& row, float* out);

// The same row with AVX2, four pixels at a time, bit for bit the plain result. Precondition:
// the CPU supports AVX2.
void WarpPictureRowAvx2(const PictureWarpRow& row, float* out);

// Pixels first .. width - 1 of the row by the plain formula (the AVX2 row's last pixels).
void WarpPictureRowTail(const PictureWarpRow& row, std::size_t first, float* out);

// WarpPictureRowAvx2 where OKAVision::UseAvx2() allows it, else the plain row.
void WarpPictureRow(const PictureWarpRow& row, float* out);

}  // namespace okaapi_test
