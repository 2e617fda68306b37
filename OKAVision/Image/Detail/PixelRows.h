#pragma once

#include "OKAVision/Common/Types.h"

// Row kernels of the threshold, the pixel sum and the RGB-to-grey conversion. The plain C++
// versions define the result; the AVX2 versions (only when UseAvx2()) match them exactly.
namespace OKAVision {
namespace Detail {

// dst[i] = src[i] > threshold ? 255 : 0 for i < count.
void ThresholdRow(const uint8* src, uint8* dst, int32 count, uint8 threshold);
void ThresholdRowAvx2(const uint8* src, uint8* dst, int32 count, uint8 threshold);

// Sum of count bytes, modulo 2^32.
uint32 SumRow(const uint8* src, int32 count);
uint32 SumRowAvx2(const uint8* src, int32 count);

// Q15 channel weights of the RGB-to-grey conversion.
struct GrayWeights {
  uint32 r;
  uint32 g;
  uint32 b;
};
// dst[i] = min(255, sum over channels of (channel * weight + 16384) >> 15), count RGB pixels.
void RGBToGrayRow(const uint8* rgb, uint8* dst, int32 count, GrayWeights weights);
void RGBToGrayRowAvx2(const uint8* rgb, uint8* dst, int32 count, GrayWeights weights);

}  // namespace Detail
}  // namespace OKAVision
