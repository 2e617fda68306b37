#include <immintrin.h>

#include "support/RoundedByte.h"
#include "support/SensorNoiseRows.h"

namespace okaapi_test {

static_assert(sizeof(OKAVision::PixelGrayF) == sizeof(float), "float pixels are packed");

// max(v, 0) returns its second operand for NaN and for -0, as std::max(0.0, v) returns 0.0;
// square root, products and sums round as the scalar ones. Where all four values lie in
// 0.5 .. 254.5 they are rounded by truncating v + 0.5 (RoundedByte), else one by one.
__attribute__((target("avx2"))) void AddSensorNoiseRowAvx2(const OKAVision::PixelGrayF* light,
                                                           const double* noise, int width,
                                                           double read2, double shot,
                                                           OKAVision::uint8* out) {
  const float* values = reinterpret_cast<const float*>(light);
  const __m256d zero = _mm256_setzero_pd();
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d top = _mm256_set1_pd(254.5);
  const __m256d reads = _mm256_set1_pd(read2);
  const __m256d shots = _mm256_set1_pd(shot);
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(values + x));
    const __m256d spread =
        _mm256_sqrt_pd(_mm256_add_pd(reads, _mm256_mul_pd(shots, _mm256_max_pd(v, zero))));
    v = _mm256_add_pd(v, _mm256_mul_pd(spread, _mm256_loadu_pd(noise + x)));
    const __m256d inRange =
        _mm256_and_pd(_mm256_cmp_pd(v, half, _CMP_GE_OQ), _mm256_cmp_pd(v, top, _CMP_LT_OQ));
    if (_mm256_movemask_pd(inRange) == 0xF) {
      alignas(16) int rounded[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(rounded),
                      _mm256_cvttpd_epi32(_mm256_add_pd(v, half)));
      for (int lane = 0; lane < 4; ++lane) {
        out[x + lane] = static_cast<OKAVision::uint8>(rounded[lane]);
      }
    } else {
      alignas(32) double sums[4];
      _mm256_store_pd(sums, v);
      for (int lane = 0; lane < 4; ++lane) out[x + lane] = RoundedByte(sums[lane]);
    }
  }
  if (x < width) {
    AddSensorNoiseRowPlain(light + x, noise + x, width - x, read2, shot, out + x);
  }
}

}  // namespace okaapi_test
