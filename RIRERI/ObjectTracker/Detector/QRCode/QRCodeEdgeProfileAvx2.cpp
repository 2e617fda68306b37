/*
 * Computes the edge profile four samples per register in two passes. The first pass finds every
 * sample's position and rejects the profile if any lies outside the image. It also splits each
 * position into pixel column, row and fractions. The second pass gathers each sample's four
 * neighbouring pixels and blends them bilinearly. The first pass ends before any pixel is read, so
 * a false result leaves `profile` unwritten.
 */
#include <immintrin.h>

#include <cstddef>

#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeEdgeProfile.h"

namespace RIRERI {
namespace Detail {

namespace {

// The pixel at `p` and its right neighbour as p[0] + 256 p[1].
inline int pixelPair(const OKAVision::uint8* p) { return p[0] | (p[1] << 8); }

}  // namespace

// Four samples per step, with the plain version's operations in its order (no fused ones), so
// every value is the same double.
__attribute__((target("avx2"))) bool QRCodeEdgeProfileAvx2(const OKAVision::GrayImage& grey,
                                                           const Eigen::Vector2d& base,
                                                           const Eigen::Vector2d& outward,
                                                           double* profile) {
  // Eleven samples make (11 + 3) / 4 = 3 groups, holding samples 0-3, 4-7 and 8-10.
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
    // The number of real samples in group g is 4, 4, then 11 - 8 = 3 for the last group.
    const int lanes = kQRCodeEdgeProfileSamples - 4 * g < 4 ? kQRCodeEdgeProfileSamples - 4 * g : 4;
    // The last group's fourth lane is sample 11, past the profile; its position is computed but
    // ignored below.
    const __m256d s = _mm256_setr_pd(4 * g, 4 * g + 1, 4 * g + 2, 4 * g + 3);
    const __m256d c = _mm256_add_pd(_mm256_set1_pd(-2.5), _mm256_mul_pd(s, _mm256_set1_pd(0.5)));
    const __m256d x = _mm256_add_pd(baseX, _mm256_mul_pd(c, outX));
    const __m256d y = _mm256_add_pd(baseY, _mm256_mul_pd(c, outY));
    // Ordered comparisons are false for NaN, so a NaN position fails here as it does in
    // QRCodeSampleGrey.
    const __m256d inside =
        _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(x, zero, _CMP_GE_OQ), _mm256_cmp_pd(y, zero, _CMP_GE_OQ)),
                      _mm256_and_pd(_mm256_cmp_pd(x, xLimit, _CMP_LT_OQ), _mm256_cmp_pd(y, yLimit, _CMP_LT_OQ)));
    // Only the real lanes must pass: with 3 lanes `wanted` is 0b111, so the unused lane's result
    // is masked off.
    const int wanted = (1 << lanes) - 1;
    if ((_mm256_movemask_pd(inside) & wanted) != wanted) return false;
    // Truncation toward zero matches the plain static_cast<int>, since the checked positions are
    // non-negative.
    columns[g] = _mm256_cvttpd_epi32(x);
    rows[g] = _mm256_cvttpd_epi32(y);
    fractionsX[g] = _mm256_sub_pd(x, _mm256_cvtepi32_pd(columns[g]));
    fractionsY[g] = _mm256_sub_pd(y, _mm256_cvtepi32_pd(rows[g]));
  }
  for (int g = 0; g < kGroups; ++g) {
    const int lanes = kQRCodeEdgeProfileSamples - 4 * g < 4 ? kQRCodeEdgeProfileSamples - 4 * g : 4;
    // Each sample's two pixel pairs as 16-bit words (left pixel low), gathered into registers
    // without a round trip through memory; lanes past the profile's end read lane 0's pixels.
    const int x0 = _mm_cvtsi128_si32(columns[g]);
    const int y0 = _mm_cvtsi128_si32(rows[g]);
    // Missing lanes reuse lane 0's pixel, which passed the bounds check, so no read falls outside
    // the image.
    const int x1 = lanes > 1 ? _mm_extract_epi32(columns[g], 1) : x0;
    const int y1 = lanes > 1 ? _mm_extract_epi32(rows[g], 1) : y0;
    const int x2 = lanes > 2 ? _mm_extract_epi32(columns[g], 2) : x0;
    const int y2 = lanes > 2 ? _mm_extract_epi32(rows[g], 2) : y0;
    const int x3 = lanes > 3 ? _mm_extract_epi32(columns[g], 3) : x0;
    const int y3 = lanes > 3 ? _mm_extract_epi32(rows[g], 3) : y0;
    const OKAVision::uint8* p0 = &grey.at(x0, y0)[0];
    const OKAVision::uint8* p1 = &grey.at(x1, y1)[0];
    const OKAVision::uint8* p2 = &grey.at(x2, y2)[0];
    const OKAVision::uint8* p3 = &grey.at(x3, y3)[0];
    // p + stride is used as the pixel one row below, the bottom edge of each bilinear square.
    const std::ptrdiff_t stride = grey.stride();
    const __m128i topPairs = _mm_setr_epi32(pixelPair(p0), pixelPair(p1), pixelPair(p2), pixelPair(p3));
    const __m128i bottomPairs = _mm_setr_epi32(pixelPair(p0 + stride), pixelPair(p1 + stride),
                                               pixelPair(p2 + stride), pixelPair(p3 + stride));
    const __m128i low = _mm_set1_epi32(0xFF);
    // The pair's low byte is the left pixel and the bits from 8 up the right one. For example, 200
    // and 10 pack to 2760, and 2760 & 255 = 200 while 2760 >> 8 = 10.
    const __m256d a = _mm256_cvtepi32_pd(_mm_and_si128(topPairs, low));
    const __m256d b = _mm256_cvtepi32_pd(_mm_srli_epi32(topPairs, 8));
    const __m256d c = _mm256_cvtepi32_pd(_mm_and_si128(bottomPairs, low));
    const __m256d d = _mm256_cvtepi32_pd(_mm_srli_epi32(bottomPairs, 8));
    const __m256d fx = fractionsX[g];
    const __m256d fy = fractionsY[g];
    const __m256d restX = _mm256_sub_pd(one, fx);
    // Multiplies and adds stay separate, in the order (1 - fx) a + fx b.
    const __m256d top = _mm256_add_pd(_mm256_mul_pd(restX, a), _mm256_mul_pd(fx, b));
    const __m256d bottom = _mm256_add_pd(_mm256_mul_pd(restX, c), _mm256_mul_pd(fx, d));
    const __m256d value =
        _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(one, fy), top), _mm256_mul_pd(fy, bottom));
    alignas(32) double values[4];
    _mm256_store_pd(values, value);
    // Only the real lanes are copied, so profile[11] is never written.
    for (int lane = 0; lane < lanes; ++lane) profile[4 * g + lane] = values[lane];
  }
  return true;
}

}  // namespace Detail
}  // namespace RIRERI
