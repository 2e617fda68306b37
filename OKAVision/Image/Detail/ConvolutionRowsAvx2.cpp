/*
 * AVX2 versions of the blur's row kernels and the FMA screening kernels of the floating-point
 * blur. Vector loops handle eight or sixteen columns a step. Leftover columns go either to the
 * plain kernels or to one final block that ends at the row's end and overlaps the block before, so
 * results match the plain versions. Each public function dispatches on k to a template for 3, 5 or
 * 7 taps. The screening vertical pass stores every pixel whose truncation it settles and returns
 * the columns it cannot settle.
 */
#include <immintrin.h>

#include "OKAVision/Image/Detail/Avx2Store.h"
#include "OKAVision/Image/Detail/ConvolutionRows.h"

namespace OKAVision {
namespace Detail {

__attribute__((target("avx2"))) void FixedHorizontalRowAvx2(const uint8* src, int32* work,
                                                            int32 width, const int32* taps,
                                                            int32 k) {
  const int32 r = (k - 1) / 2;
  const int32 end = width - r;
  int32 x = r;
  // 8 outputs per step; the loads read src[x - r .. x + 7 + r], all inside the row.
  for (; x + 8 <= end; x += 8) {
    __m256i sum = _mm256_setzero_si256();
    for (int32 j = 0; j < k; ++j) {
      const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x - r + j));
      const __m256i values = _mm256_cvtepu8_epi32(bytes);
      // mullo keeps the low 32 bits of each product, the same int32 product the plain kernel
      // forms.
      sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(values, _mm256_set1_epi32(taps[j])));
    }
    // The arithmetic shift matches the plain kernel's >> 16 on int32.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(work + x), _mm256_srai_epi32(sum, 16));
  }
  // Tail: the plain kernel over the window that ends at the row's end.
  if (x < end) FixedHorizontalRow(src + x - r, work + x - r, end - x + 2 * r, taps, k);
}

__attribute__((target("avx2"))) void FixedVerticalRowAvx2(const int32* const* rows, uint8* dst,
                                                          int32 width, const int32* taps, int32 k) {
  // Half of 1 << 16, added before the shift to round to nearest as the plain kernel does.
  const __m256i half = _mm256_set1_epi32(32768);
  int32 x = 0;
  for (; x + 8 <= width; x += 8) {
    __m256i sum = _mm256_setzero_si256();
    for (int32 j = 0; j < k; ++j) {
      const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[j] + x));
      sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(values, _mm256_set1_epi32(taps[j])));
    }
    // Low byte of each 32-bit result, as the plain version stores it.
    const __m256i shifted = _mm256_srai_epi32(_mm256_add_epi32(sum, half), 16);
    StoreLowBytes8(shifted, dst + x);
  }
  // Fewer than eight columns remain: the plain kernel runs on row pointers moved to x. The array
  // holds 7, the largest k.
  if (x < width) {
    const int32* tailRows[7];
    for (int32 j = 0; j < k; ++j) tailRows[j] = rows[j] + x;
    FixedVerticalRow(tailRows, dst + x, width - x, taps, k);
  }
}

namespace {

// sum_j rows[j][x .. x + 3] * taps[j] in tap order; the first product stands for 0.0 + product,
// which is the same value for the non-negative products of the blur.
template <int K>
__attribute__((target("avx2"))) inline __m256d FloatTapSum4(const double* const* rows, int32 x,
                                                             const __m256d* taps) {
  // Separate multiply and add, not FMA, so each product is rounded before it is added, in the
  // plain loop's order.
  __m256d sum = _mm256_mul_pd(_mm256_loadu_pd(rows[0] + x), taps[0]);
  for (int32 j = 1; j < K; ++j)
    sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_loadu_pd(rows[j] + x), taps[j]));
  return sum;
}

// The tap sums at x .. x + 3 truncated to int32.
template <int K>
__attribute__((target("avx2"))) inline __m128i FloatTruncated4(const double* const* rows, int32 x,
                                                               const __m256d* taps) {
  // cvttpd truncates toward zero, like the plain kernel's static_cast<int32>.
  return _mm256_cvttpd_epi32(FloatTapSum4<K>(rows, x, taps));
}

template <int K>
__attribute__((target("avx2"))) void FloatHorizontalRowAvx2K(const uint8* src, double* scratch,
                                                             double* work, int32 width,
                                                             const double* taps) {
  constexpr int32 r = (K - 1) / 2;
  int32 i = 0;
  // The whole row is first converted to double in scratch, eight bytes a step and then one by one,
  // so the tap loops read doubles from one buffer.
  for (; i + 8 <= width; i += 8) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i));
    const __m256i values = _mm256_cvtepu8_epi32(bytes);
    _mm256_storeu_pd(scratch + i, _mm256_cvtepi32_pd(_mm256_castsi256_si128(values)));
    _mm256_storeu_pd(scratch + i + 4, _mm256_cvtepi32_pd(_mm256_extracti128_si256(values, 1)));
  }
  for (; i < width; ++i) scratch[i] = static_cast<double>(src[i]);
  __m256d tapVectors[K];
  const double* shifted[K];
  for (int32 j = 0; j < K; ++j) {
    tapVectors[j] = _mm256_set1_pd(taps[j]);
    // shifted[j][x] is scratch[x - r + j], the input of tap j for output x, so FloatTapSum4 can
    // index every tap row with the same x.
    shifted[j] = scratch - r + j;
  }
  const int32 end = width - r;
  int32 x = r;
  // Two groups of four per step; the last read, scratch[x + 7 + r], stays below width because x +
  // 8 <= width - r.
  for (; x + 8 <= end; x += 8) {
    _mm256_storeu_pd(work + x, FloatTapSum4<K>(shifted, x, tapVectors));
    _mm256_storeu_pd(work + x + 4, FloatTapSum4<K>(shifted, x + 4, tapVectors));
  }
  // The tail is summed from 0.0 in tap order, exactly as the plain kernel does.
  for (; x < end; ++x) {
    double sum = 0.0;
    for (int32 j = 0; j < K; ++j) sum += shifted[j][x] * taps[j];
    work[x] = sum;
  }
}

template <int K>
__attribute__((target("avx2"))) void FloatVerticalRowAvx2K(const double* const* rows, uint8* dst,
                                                           int32 begin, int32 end,
                                                           const double* taps) {
  __m256d tapVectors[K];
  for (int32 j = 0; j < K; ++j) tapVectors[j] = _mm256_set1_pd(taps[j]);
  int32 x = begin;
  // Sums of values in [0, 255] with taps summing to 1 truncate into [0, 255], so the saturating
  // packs keep the low byte as the plain version does.
  for (; x + 16 <= end; x += 16) {
    // Both packs work on 128-bit values, so the sixteen results come out in column order: two
    // groups of four per 16-bit pack, then sixteen words to sixteen bytes.
    const __m128i low = _mm_packs_epi32(FloatTruncated4<K>(rows, x, tapVectors),
                                        FloatTruncated4<K>(rows, x + 4, tapVectors));
    const __m128i high = _mm_packs_epi32(FloatTruncated4<K>(rows, x + 8, tapVectors),
                                         FloatTruncated4<K>(rows, x + 12, tapVectors));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(low, high));
  }
  // At most one eight-column block is left after the sixteen-column loop; the low and high groups
  // of four are joined so that lane i's byte goes to dst[x + i].
  for (; x + 8 <= end; x += 8) {
    const __m128i low = FloatTruncated4<K>(rows, x, tapVectors);
    const __m128i high = FloatTruncated4<K>(rows, x + 4, tapVectors);
    StoreLowBytes8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), dst + x);
  }
  // Fewer than eight columns remain, possibly none, in which case the plain loop writes nothing.
  FloatVerticalRow(rows, dst, x, end, taps, K);
}

// Eight source bytes at p as 32-bit integers.
__attribute__((target("avx2"))) inline __m256i Widen8(const uint8* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Screening sums at x .. x + 7: symmetric pairs added as integers (exact), then weighted.
template <int K>
__attribute__((target("avx2,fma"))) inline __m256 ScreenHorizontal8(const uint8* src, int32 x,
                                                                   const __m256* taps) {
  constexpr int32 r = (K - 1) / 2;
  __m256 sum = _mm256_mul_ps(_mm256_cvtepi32_ps(Widen8(src + x)), taps[r]);
  // Each tap pair is formed in integers: src[x - r + j] and src[x + r - j] share taps[j] because
  // the taps are symmetric. A sum of at most 510 is exact in int32 and in float, so only one
  // multiply is rounded per pair.
  for (int32 j = 0; j < r; ++j) {
    const __m256i pair = _mm256_add_epi32(Widen8(src + x - r + j), Widen8(src + x + r - j));
    // FMA rounds once per pair term; these sums are only screening values, checked later, never
    // the blur's result.
    sum = _mm256_fmadd_ps(_mm256_cvtepi32_ps(pair), taps[j], sum);
  }
  return sum;
}

template <int K>
__attribute__((target("avx2,fma"))) void FloatScreenHorizontalRowAvx2K(const uint8* src,
                                                                       float* work, int32 width,
                                                                       const float* taps) {
  constexpr int32 r = (K - 1) / 2;
  __m256 tapVectors[K];
  for (int32 j = 0; j < K; ++j) tapVectors[j] = _mm256_set1_ps(taps[j]);
  // width - 2r >= 8 gives end - 8 >= r, so the final overlapping block below starts inside the
  // interior.
  const int32 end = width - r;
  int32 x = r;
  // x + 8 <= end keeps the widest load, src[x + r + 7], inside the row.
  for (; x + 8 <= end; x += 8) _mm256_storeu_ps(work + x, ScreenHorizontal8<K>(src, x, tapVectors));
  // The last columns as one block ending at the row's end (overlapping the one before).
  if (x < end) _mm256_storeu_ps(work + end - 8, ScreenHorizontal8<K>(src, end - 8, tapVectors));
}


template <int K>
__attribute__((target("avx2,fma"))) inline __m256i ScreenVertical8(const float* const* rows, int32 x,
                                                                  const __m256* taps) {
  constexpr int32 r = (K - 1) / 2;
  // The taps arrive scaled by 2048, and the addend 1.0 supplies the +1, so the lanes hold 2048 s +
  // 1 before truncation.
  __m256 sum = _mm256_fmadd_ps(_mm256_loadu_ps(rows[r] + x), taps[r], _mm256_set1_ps(1.0f));
  for (int32 j = 0; j < r; ++j) {
    const __m256 pair = _mm256_add_ps(_mm256_loadu_ps(rows[j] + x), _mm256_loadu_ps(rows[K - 1 - j] + x));
    sum = _mm256_fmadd_ps(pair, taps[j], sum);
  }
  // Example: s = 100.3 gives 205415.4, so q = 205415 and q mod 2048 = 615, clear with q >> 11 =
  // 100. s = 100.0001 gives q = 204801 and remainder 1, unclear.
  return _mm256_cvttps_epi32(sum);
}

// The remainders q mod 2048.
__attribute__((target("avx2"))) inline __m256i ScreenRemainders(__m256i q) {
  return _mm256_and_si256(q, _mm256_set1_epi32((1 << kScreenShift) - 1));
}

// One block of eight outputs at x: stores the clear ones' truncations (all eight bytes are
// written) and appends the unclear columns.
template <int K>
__attribute__((target("avx2,fma"))) inline int32 ScreenBlock8(const float* const* rows, uint8* dst,
                                                             int32 x, const __m256* taps,
                                                             int32* unclear) {
  const __m256i q = ScreenVertical8<K>(rows, x, taps);
  // All eight truncations are stored, the unclear lanes' too; the caller overwrites those columns.
  StoreLowBytes8(_mm256_srli_epi32(q, kScreenShift), dst + x);
  // Lanes with remainder > 2, that is >= 3, become all-ones; movemask_ps turns each lane's sign
  // bit into bit lane.
  const __m256i clearLanes =
      _mm256_cmpgt_epi32(ScreenRemainders(q), _mm256_set1_epi32(kScreenMinRemainder - 1));
  const int clear = _mm256_movemask_ps(_mm256_castsi256_ps(clearLanes));
  // Every lane clear: nothing is appended.
  if (clear == 0xFF) return 0;
  int32 count = 0;
  for (int32 lane = 0; lane < 8; ++lane) {
    // Unclear columns are appended in increasing x.
    if ((clear & (1 << lane)) == 0) unclear[count++] = x + lane;
  }
  return count;
}

template <int K>
__attribute__((target("avx2,fma"))) int32 FloatScreenVerticalRowAvx2K(const float* const* rows,
                                                                     uint8* dst, int32 begin,
                                                                     int32 end, const float* taps,
                                                                     int32* unclear) {
  __m256 tapVectors[K];
  // Multiplying a float by 2048, a power of two, is exact, so the scaled taps keep the screening
  // taps' values.
  for (int32 j = 0; j < K; ++j) tapVectors[j] = _mm256_set1_ps(taps[j] * kScreenScale);
  // Held locally: the byte stores to dst could otherwise alias the caller's pointer list.
  const float* local[K];
  for (int32 j = 0; j < K; ++j) local[j] = rows[j];
  rows = local;
  // The threshold in each 16-bit word, for comparing the packed remainders.
  const __m256i minRemainder = _mm256_set1_epi16(kScreenMinRemainder - 1);
  int32 count = 0;
  int32 x = begin;
  // Sixteen at a time while all are clear: the truncations packed into one 16-byte store.
  for (; x + 16 <= end; x += 16) {
    // Both halves are computed before any store, so an unclear block can still be handed to
    // ScreenBlock8 whole.
    const __m256i first = ScreenVertical8<K>(rows, x, tapVectors);
    const __m256i second = ScreenVertical8<K>(rows, x + 8, tapVectors);
    // Remainders (below 2048) packed to 16 bits: lane order does not matter for "all clear".
    const __m256i remainders = _mm256_packs_epi32(ScreenRemainders(first), ScreenRemainders(second));
    // movemask_epi8 is -1 only when all sixteen words exceed 2. Otherwise both halves go through
    // ScreenBlock8, which recomputes the same sums and records the unclear columns.
    if (_mm256_movemask_epi8(_mm256_cmpgt_epi16(remainders, minRemainder)) != -1) {
      count += ScreenBlock8<K>(rows, dst, x, tapVectors, unclear + count);
      count += ScreenBlock8<K>(rows, dst, x + 8, tapVectors, unclear + count);
      continue;
    }
    // Truncations lie in [0, 255] (sums of taps summing to 1), so the saturating packs keep
    // them; the packs work per 128-bit lane, hence the reordering.
    const __m256i words = _mm256_permute4x64_epi64(
        _mm256_packs_epi32(_mm256_srli_epi32(first, kScreenShift), _mm256_srli_epi32(second, kScreenShift)),
        0xD8);
    // After the 32-to-16 pack the qwords read first 0-3, second 0-3, first 4-7, second 4-7; 0xD8
    // swaps the middle two. After the 16-to-8 pack each 128-bit lane holds its eight bytes twice,
    // and 0x08 brings second's eight next to first's, so the low 16 bytes are the columns in
    // order.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm256_castsi256_si128(bytes));
  }
  // After the sixteen-column loop at most one eight-column block fits.
  for (; x + 8 <= end; x += 8) count += ScreenBlock8<K>(rows, dst, x, tapVectors, unclear + count);
  // The final block ends at end and may overlap the previous one. Overlapped columns are stored
  // again with the same values and may be appended twice.
  if (x < end) count += ScreenBlock8<K>(rows, dst, end - 8, tapVectors, unclear + count);
  return count;
}

}  // namespace

// Any k other than 3 or 5 takes the 7-tap template.
__attribute__((target("avx2,fma"))) void FloatScreenHorizontalRowAvx2(const uint8* src,
                                                                      float* work, int32 width,
                                                                      const float* taps, int32 k) {
  if (k == 3) {
    FloatScreenHorizontalRowAvx2K<3>(src, work, width, taps);
  } else if (k == 5) {
    FloatScreenHorizontalRowAvx2K<5>(src, work, width, taps);
  } else {
    FloatScreenHorizontalRowAvx2K<7>(src, work, width, taps);
  }
}

// Any k other than 3 or 5 takes the 7-tap template.
__attribute__((target("avx2,fma"))) int32 FloatScreenVerticalRowAvx2(const float* const* rows,
                                                                 uint8* dst, int32 begin,
                                                                 int32 end, const float* taps,
                                                                 int32 k, int32* unclear) {
  if (k == 3) return FloatScreenVerticalRowAvx2K<3>(rows, dst, begin, end, taps, unclear);
  if (k == 5) return FloatScreenVerticalRowAvx2K<5>(rows, dst, begin, end, taps, unclear);
  return FloatScreenVerticalRowAvx2K<7>(rows, dst, begin, end, taps, unclear);
}

__attribute__((target("avx2"))) void FloatHorizontalRowAvx2(const uint8* src, double* scratch,
                                                            double* work, int32 width,
                                                            const double* taps, int32 k) {
  if (k == 3) {
    FloatHorizontalRowAvx2K<3>(src, scratch, work, width, taps);
  } else if (k == 5) {
    FloatHorizontalRowAvx2K<5>(src, scratch, work, width, taps);
  } else {
    FloatHorizontalRowAvx2K<7>(src, scratch, work, width, taps);
  }
}

__attribute__((target("avx2"))) void FloatVerticalRowAvx2(const double* const* rows, uint8* dst,
                                                          int32 begin, int32 end,
                                                          const double* taps, int32 k) {
  if (k == 3) {
    FloatVerticalRowAvx2K<3>(rows, dst, begin, end, taps);
  } else if (k == 5) {
    FloatVerticalRowAvx2K<5>(rows, dst, begin, end, taps);
  } else {
    FloatVerticalRowAvx2K<7>(rows, dst, begin, end, taps);
  }
}

}  // namespace Detail
}  // namespace OKAVision
