/*
 * AVX2 row accumulation, four doubles per step with unaligned loads and stores. The last 0 to 3
 * elements go to AddScaledRowPlain. Multiply and add are separate instructions, so each product is
 * rounded before the sum, as in the scalar loop.
 */
#include <immintrin.h>

#include "support/ScaledRowSums.h"

namespace okaapi_test {

// Multiply, then add (never fused), as the plain loops.
__attribute__((target("avx2"))) void AddScaledRowAvx2(double* sums, const double* source,
                                                      double tap, std::size_t count) {
  const __m256d taps = _mm256_set1_pd(tap);
  std::size_t x = 0;
  // Written as x + 4 <= count so a count below 4 cannot wrap. Count 10 takes vector steps at 0 and
  // 4 and leaves a tail of 2 at 8.
  for (; x + 4 <= count; x += 4) {
    const __m256d product = _mm256_mul_pd(taps, _mm256_loadu_pd(source + x));
    _mm256_storeu_pd(sums + x, _mm256_add_pd(_mm256_loadu_pd(sums + x), product));
  }
  AddScaledRowPlain(sums + x, source + x, tap, count - x);
}

__attribute__((target("avx2"))) void AddScaledRowAvx2(double* sums, const float* source,
                                                      double tap, std::size_t count) {
  const __m256d taps = _mm256_set1_pd(tap);
  std::size_t x = 0;
  for (; x + 4 <= count; x += 4) {
    // Four floats widen exactly to doubles before the multiply.
    const __m256d product = _mm256_mul_pd(taps, _mm256_cvtps_pd(_mm_loadu_ps(source + x)));
    _mm256_storeu_pd(sums + x, _mm256_add_pd(_mm256_loadu_pd(sums + x), product));
  }
  AddScaledRowPlain(sums + x, source + x, tap, count - x);
}

}  // namespace okaapi_test
