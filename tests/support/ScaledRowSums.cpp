/*
 * Plain row accumulation, and dispatchers that pick the AVX2 version per call when
 * OKAVision::UseAvx2() allows it. The AVX2 versions finish their tails with the plain loops, so
 * both paths share the same per-element arithmetic.
 */
#include "support/ScaledRowSums.h"

#include "OKAVision/Common/CpuFeatures.h"

namespace okaapi_test {

void AddScaledRowPlain(double* sums, const double* source, double tap, std::size_t count) {
  for (std::size_t x = 0; x < count; ++x) sums[x] += tap * source[x];
}

void AddScaledRowPlain(double* sums, const float* source, double tap, std::size_t count) {
  // The float is widened to double before the product, as the AVX2 path does, so both round the
  // same way.
  for (std::size_t x = 0; x < count; ++x) sums[x] += tap * static_cast<double>(source[x]);
}

void AddScaledRow(double* sums, const double* source, double tap, std::size_t count) {
  if (OKAVision::UseAvx2()) {
    AddScaledRowAvx2(sums, source, tap, count);
  } else {
    AddScaledRowPlain(sums, source, tap, count);
  }
}

void AddScaledRow(double* sums, const float* source, double tap, std::size_t count) {
  if (OKAVision::UseAvx2()) {
    AddScaledRowAvx2(sums, source, tap, count);
  } else {
    AddScaledRowPlain(sums, source, tap, count);
  }
}

}  // namespace okaapi_test
