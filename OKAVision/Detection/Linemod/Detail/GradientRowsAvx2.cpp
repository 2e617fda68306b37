/*
 * AVX2 twins of the gradient row kernels, each handling whole blocks and handing the rest to the
 * plain version. Derivatives are computed in 16-bit integers when both weights are small whole
 * numbers, and otherwise by the plain loop. Squared magnitudes compare against a float bound
 * chosen to give the same result as the plain double comparison. The orientation kernel repeats
 * FastAtan2's steps eight lanes at a time, then bins, masks and packs the results to bytes.
 */
#include <immintrin.h>

#include <cmath>
#include <limits>

#include "OKAVision/Detection/Linemod/Detail/GradientRows.h"

namespace OKAVision {
namespace Linemod {
namespace Detail {

namespace {

// Whole weights small enough that every derivative of bytes fits 16 bits exactly.
bool SobelWeightsFit16Bits(float side, float centre) {
  // Example: 1 and 2 pass, while 1.5 or 20 send the whole row to the plain loop.
  auto whole = [](float w) { return std::fabs(w) <= 16.0f && w == std::trunc(w); };
  return whole(side) && whole(centre);
}

// Reads 16 bytes from p and zero-extends each one to a 16-bit lane.
__attribute__((target("avx2"))) inline __m256i LoadWidened(const uint8* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Sixteen 16-bit values as floats at out[0 .. 15].
__attribute__((target("avx2"))) inline void StoreAsFloats(__m256i v, float* out) {
  // Sign-extends each half's eight 16-bit lanes to 32 bits, then converts them to float, so
  // negative derivatives keep their sign.
  _mm256_storeu_ps(out, _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(v))));
  _mm256_storeu_ps(out + 8,
                   _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1))));
}

// Derivatives of pixels x .. x + 15 of a row with whole weights s (side) and c (centre).
__attribute__((target("avx2"))) inline void SobelBlock(const uint8* above, const uint8* here,
                                                       const uint8* below, int32 x, __m256i s,
                                                       __m256i c, float* dx, float* dy) {
  // Only a, h and b at x and x ± 1 are loaded; here[x] is not, because no output uses it.
  const __m256i a0 = LoadWidened(above + x - 1);
  const __m256i ac = LoadWidened(above + x);
  const __m256i a1 = LoadWidened(above + x + 1);
  const __m256i h0 = LoadWidened(here + x - 1);
  const __m256i h1 = LoadWidened(here + x + 1);
  const __m256i b0 = LoadWidened(below + x - 1);
  const __m256i bc = LoadWidened(below + x);
  const __m256i b1 = LoadWidened(below + x + 1);
  // s (a1 - a0 + b1 - b0) equals the plain twin's two side terms added separately, because
  // whole-number sums are exact.
  const __m256i gx = _mm256_add_epi16(
      _mm256_mullo_epi16(s, _mm256_add_epi16(_mm256_sub_epi16(a1, a0), _mm256_sub_epi16(b1, b0))),
      _mm256_mullo_epi16(c, _mm256_sub_epi16(h1, h0)));
  const __m256i gy = _mm256_add_epi16(
      _mm256_mullo_epi16(s, _mm256_add_epi16(_mm256_sub_epi16(b0, a0), _mm256_sub_epi16(b1, a1))),
      _mm256_mullo_epi16(c, _mm256_sub_epi16(bc, ac)));
  StoreAsFloats(gx, dx + x);
  StoreAsFloats(gy, dy + x);
}

// The largest float not above `bound`: for a float s, s > bound exactly when s > it.
float FloatBelowOrAt(double bound) {
  // A NaN bound makes every comparison false, so every output is 0, as in the plain twin.
  if (std::isnan(bound)) return std::numeric_limits<float>::quiet_NaN();
  float f = static_cast<float>(bound);
  // Example: 0.1 rounds up to a float slightly above 0.1, so the next lower float is taken; a
  // float s equal to float(0.1) is then above both bounds.
  if (static_cast<double>(f) > bound) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}

}  // namespace

__attribute__((target("avx2"))) void SobelRowAvx2(const uint8* above, const uint8* here,
                                                  const uint8* below, int32 width, float side,
                                                  float centre, float* dx, float* dy) {
  // Width 18 is the smallest row for which the final block at width - 17 starts at x = 1 and reads
  // from byte 0.
  if (width < 18 || !SobelWeightsFit16Bits(side, centre)) {
    SobelRow(above, here, below, width, side, centre, dx, dy);
    return;
  }
  // Integer sums of whole weights equal the float sums of the plain twin (all below 2^24).
  const __m256i s = _mm256_set1_epi16(static_cast<short>(side));
  const __m256i c = _mm256_set1_epi16(static_cast<short>(centre));
  int32 x = 1;
  // Each block covers pixels x .. x + 15 and reads up to x + 16. Example, width 40: blocks at 1
  // and 17, then the tail block at 23 covers 23 .. 38.
  for (; x + 17 <= width; x += 16) SobelBlock(above, here, below, x, s, c, dx, dy);
  // The last pixels as one more block overlapping the one before (same values again).
  if (x + 1 < width) SobelBlock(above, here, below, width - 17, s, c, dx, dy);
}

__attribute__((target("avx2"))) void SquaredMagnitudeRowAvx2(const float* dx, const float* dy,
                                                             int32 count,
                                                             double thresholdSquared,
                                                             float* out) {
  // Comparing in float against this bound gives the plain twin's double comparison without
  // widening any lane.
  const __m256 bound = _mm256_set1_ps(FloatBelowOrAt(thresholdSquared));
  int32 x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m256 a = _mm256_loadu_ps(dx + x);
    const __m256 b = _mm256_loadu_ps(dy + x);
    const __m256 squared = _mm256_add_ps(_mm256_mul_ps(a, a), _mm256_mul_ps(b, b));
    // The comparison mask is all ones or all zeros per lane, so the and keeps the squared value or
    // gives 0.0.
    _mm256_storeu_ps(out + x,
                     _mm256_and_ps(squared, _mm256_cmp_ps(squared, bound, _CMP_GT_OQ)));
  }
  // The last count % 8 cells go to the plain loop.
  if (x < count) SquaredMagnitudeRow(dx + x, dy + x, count - x, thresholdSquared, out + x);
}

__attribute__((target("avx2"))) void OrientationBinRowAvx2(const float* magnitude,
                                                           const float* dx, const float* dy,
                                                           int32 count, uint8* out) {
  const __m256 signBit = _mm256_set1_ps(-0.0f);
  const __m256 zero = _mm256_setzero_ps();
  // Bytes 0, 4, 8 and 12 of each lane to the lane's first dword, then both dwords together.
  const __m256i firstBytes = _mm256_setr_epi8(
      0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
      0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i lanesTogether = _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1);
  int32 k = 0;
  for (; k + 8 <= count; k += 8) {
    const __m256 x = _mm256_loadu_ps(dx + k);
    const __m256 y = _mm256_loadu_ps(dy + k);
    // FastAtan2(y, x) step by step.
    const __m256 ax = _mm256_andnot_ps(signBit, x);
    const __m256 ay = _mm256_andnot_ps(signBit, y);
    const __m256 t = _mm256_div_ps(_mm256_min_ps(ax, ay), _mm256_max_ps(ax, ay));
    const __m256 t2 = _mm256_mul_ps(t, t);
    const __m256 inner = _mm256_sub_ps(
        _mm256_mul_ps(t2, _mm256_sub_ps(_mm256_set1_ps(0.15931422f),
                                        _mm256_mul_ps(_mm256_set1_ps(0.046496473f), t2))),
        _mm256_set1_ps(0.32762277f));
    __m256 r = _mm256_add_ps(t, _mm256_mul_ps(_mm256_mul_ps(t, t2), inner));
    // Folds in order: swap to the other octant when |y| > |x|, mirror for x < 0, then negate for y
    // < 0. The order matters because each step works on the previous r.
    r = _mm256_blendv_ps(r, _mm256_sub_ps(_mm256_set1_ps(1.5707964f), r),
                         _mm256_cmp_ps(ay, ax, _CMP_GT_OQ));
    r = _mm256_blendv_ps(r, _mm256_sub_ps(_mm256_set1_ps(3.1415927f), r),
                         _mm256_cmp_ps(x, zero, _CMP_LT_OQ));
    // y = -0.0 does not compare below 0, so it keeps a positive phase.
    r = _mm256_xor_ps(r, _mm256_and_ps(signBit, _mm256_cmp_ps(y, zero, _CMP_LT_OQ)));
    const __m256 bothZero =
        _mm256_and_ps(_mm256_cmp_ps(ax, zero, _CMP_EQ_OQ), _mm256_cmp_ps(ay, zero, _CMP_EQ_OQ));
    // t is 0 / 0 when both derivatives are 0; those lanes are set to phase 0.
    r = _mm256_andnot_ps(bothZero, r);
    const __m256 scaled = _mm256_add_ps(
        _mm256_mul_ps(_mm256_add_ps(_mm256_set1_ps(3.1415927f), r), _mm256_set1_ps(2.5464790f)),
        _mm256_set1_ps(0.5f));
    // Uses the same formula as OrientationBinOfPhase: truncate, then & 7.
    __m256i bins = _mm256_and_si256(_mm256_cvttps_epi32(scaled), _mm256_set1_epi32(7));
    const __m256 strong = _mm256_cmp_ps(_mm256_loadu_ps(magnitude + k), zero, _CMP_GT_OQ);
    // The comparison mask has every byte of a lane set or clear, so the byte blend picks the whole
    // 32-bit bin or 8.
    bins = _mm256_blendv_epi8(_mm256_set1_epi32(8), bins, _mm256_castps_si256(strong));
    const __m256i packed =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bins, firstBytes), lanesTogether);
    // Stores only the eight packed bytes, so out + k .. out + k + 7 are the only bytes written.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm256_castsi256_si128(packed));
  }
  // Fewer than eight cells are left; the plain loop bins them.
  if (k < count) OrientationBinRow(magnitude + k, dx + k, dy + k, count - k, out + k);
}

}  // namespace Detail
}  // namespace Linemod
}  // namespace OKAVision
