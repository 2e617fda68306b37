#include <immintrin.h>

#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeEdgeProfile.h"

namespace RIRERI {
namespace Detail {

namespace {

// Four 32-bit integers as doubles.
__attribute__((target("avx2"))) inline __m256d loadAsDoubles(const OKAVision::int32* v) {
  return _mm256_cvtepi32_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(v)));
}

}  // namespace

// Four samples per step, with the plain version's operations in its order (no fused ones), so
// every value is the same double.
__attribute__((target("avx2"))) bool QRCodeEdgeProfileAvx2(const OKAVision::GrayImage& grey,
                                                           const Eigen::Vector2d& base,
                                                           const Eigen::Vector2d& outward,
                                                           double* profile) {
  constexpr int kGroups = (kQRCodeEdgeProfileSamples + 3) / 4;
  const __m256d baseX = _mm256_set1_pd(base.x());
  const __m256d baseY = _mm256_set1_pd(base.y());
  const __m256d outX = _mm256_set1_pd(outward.x());
  const __m256d outY = _mm256_set1_pd(outward.y());
  const __m256d zero = _mm256_setzero_pd();
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d xLimit = _mm256_set1_pd(static_cast<double>(grey.width() - 1));
  const __m256d yLimit = _mm256_set1_pd(static_cast<double>(grey.height() - 1));
  __m128i columns[kGroups];
  __m128i rows[kGroups];
  __m256d fractionsX[kGroups];
  __m256d fractionsY[kGroups];
  // All positions first: nothing is read unless every sample lies inside.
  for (int g = 0; g < kGroups; ++g) {
    const int lanes = kQRCodeEdgeProfileSamples - 4 * g < 4 ? kQRCodeEdgeProfileSamples - 4 * g : 4;
    const __m256d s = _mm256_setr_pd(4 * g, 4 * g + 1, 4 * g + 2, 4 * g + 3);
    const __m256d c = _mm256_add_pd(_mm256_set1_pd(-2.5), _mm256_mul_pd(s, _mm256_set1_pd(0.5)));
    const __m256d x = _mm256_add_pd(baseX, _mm256_mul_pd(c, outX));
    const __m256d y = _mm256_add_pd(baseY, _mm256_mul_pd(c, outY));
    const __m256d inside =
        _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(x, zero, _CMP_GE_OQ), _mm256_cmp_pd(y, zero, _CMP_GE_OQ)),
                      _mm256_and_pd(_mm256_cmp_pd(x, xLimit, _CMP_LT_OQ), _mm256_cmp_pd(y, yLimit, _CMP_LT_OQ)));
    const int wanted = (1 << lanes) - 1;
    if ((_mm256_movemask_pd(inside) & wanted) != wanted) return false;
    columns[g] = _mm256_cvttpd_epi32(x);
    rows[g] = _mm256_cvttpd_epi32(y);
    fractionsX[g] = _mm256_sub_pd(x, _mm256_cvtepi32_pd(columns[g]));
    fractionsY[g] = _mm256_sub_pd(y, _mm256_cvtepi32_pd(rows[g]));
  }
  for (int g = 0; g < kGroups; ++g) {
    const int lanes = kQRCodeEdgeProfileSamples - 4 * g < 4 ? kQRCodeEdgeProfileSamples - 4 * g : 4;
    alignas(16) OKAVision::int32 xs[4];
    alignas(16) OKAVision::int32 ys[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(xs), columns[g]);
    _mm_store_si128(reinterpret_cast<__m128i*>(ys), rows[g]);
    alignas(16) OKAVision::int32 a[4] = {0, 0, 0, 0};
    alignas(16) OKAVision::int32 b[4] = {0, 0, 0, 0};
    alignas(16) OKAVision::int32 c[4] = {0, 0, 0, 0};
    alignas(16) OKAVision::int32 d[4] = {0, 0, 0, 0};
    for (int lane = 0; lane < lanes; ++lane) {
      const OKAVision::uint8* p = &grey.at(xs[lane], ys[lane])[0];
      const OKAVision::uint8* below = &grey.at(xs[lane], ys[lane] + 1)[0];
      a[lane] = p[0];
      b[lane] = p[1];
      c[lane] = below[0];
      d[lane] = below[1];
    }
    const __m256d fx = fractionsX[g];
    const __m256d fy = fractionsY[g];
    const __m256d restX = _mm256_sub_pd(one, fx);
    const __m256d top = _mm256_add_pd(_mm256_mul_pd(restX, loadAsDoubles(a)), _mm256_mul_pd(fx, loadAsDoubles(b)));
    const __m256d bottom = _mm256_add_pd(_mm256_mul_pd(restX, loadAsDoubles(c)), _mm256_mul_pd(fx, loadAsDoubles(d)));
    const __m256d value =
        _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(one, fy), top), _mm256_mul_pd(fy, bottom));
    alignas(32) double values[4];
    _mm256_store_pd(values, value);
    for (int lane = 0; lane < lanes; ++lane) profile[4 * g + lane] = values[lane];
  }
  return true;
}

}  // namespace Detail
}  // namespace RIRERI
