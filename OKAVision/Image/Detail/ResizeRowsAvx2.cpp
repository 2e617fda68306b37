#include <immintrin.h>

#include <cstring>

#include "OKAVision/Image/Detail/ResizeRows.h"

namespace OKAVision {
namespace Detail {

__attribute__((target("avx2"))) void HalfRowGrayAvx2(const uint8* r0, const uint8* r1, uint8* dst,
                                                     int32 count) {
  const __m256i ones = _mm256_set1_epi8(1);
  int32 x = 0;
  // 16 outputs from 32 bytes of each row; reads stay below 2 * count.
  for (; x + 16 <= count; x += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + 2 * x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + 2 * x));
    const __m256i sum =
        _mm256_add_epi16(_mm256_maddubs_epi16(a, ones), _mm256_maddubs_epi16(b, ones));
    const __m256i mean = _mm256_srli_epi16(sum, 2);
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(mean, mean), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm256_castsi256_si128(packed));
  }
  HalfRow<1>(r0 + 2 * x, r1 + 2 * x, dst + x, count - x);
}

namespace {

// Two 16-byte loads, at `p` (low lane) and `p + laneOffset` (high lane).
__attribute__((target("avx2"))) inline __m256i LoadTwoLanes(const uint8* p, int32 laneOffset) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + laneOffset));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// One step of the 66 % reduction: per lane, the 16-bit lanes of firstIdx / secondIdx pick the
// first and second source byte of each output; returns the outputs as bytes 0..7 of each lane.
__attribute__((target("avx2"))) inline __m256i TwoThirdsStep(const uint8* r0, const uint8* r1,
                                                             int32 laneOffset, __m256i firstIdx,
                                                             __m256i secondIdx) {
  const __m256i a = LoadTwoLanes(r0, laneOffset);
  const __m256i b = LoadTwoLanes(r1, laneOffset);
  const __m256i a0 = _mm256_shuffle_epi8(a, firstIdx);
  const __m256i a1 = _mm256_shuffle_epi8(a, secondIdx);
  const __m256i b0 = _mm256_shuffle_epi8(b, firstIdx);
  const __m256i b1 = _mm256_shuffle_epi8(b, secondIdx);
  // 1 a0 + 2 a1 + 2 b0 + 4 b1 is at most 2295; mulhrs gives (sum * 3641 + 16384) >> 15 exactly
  // for such non-negative 16-bit values.
  const __m256i sum =
      _mm256_add_epi16(_mm256_add_epi16(a0, _mm256_slli_epi16(a1, 1)),
                       _mm256_add_epi16(_mm256_slli_epi16(b0, 1), _mm256_slli_epi16(b1, 2)));
  const __m256i value = _mm256_mulhrs_epi16(sum, _mm256_set1_epi16(3641));
  return _mm256_packus_epi16(value, value);
}

// Stores `count` leading bytes of each lane of `bytes`: the low lane to dst, the high lane after.
__attribute__((target("avx2"))) inline void StoreLaneBytes(__m256i bytes, uint8* dst, int32 count) {
  const uint64 low = static_cast<uint64>(_mm256_extract_epi64(bytes, 0));
  const uint64 high = static_cast<uint64>(_mm256_extract_epi64(bytes, 2));
  std::memcpy(dst, &low, static_cast<std::size_t>(count));
  std::memcpy(dst + count, &high, static_cast<std::size_t>(count));
}

}  // namespace

__attribute__((target("avx2"))) void TwoThirdsRowGrayAvx2(const uint8* r0, const uint8* r1,
                                                          uint8* dst, int32 dstWidth,
                                                          int32 srcWidth) {
  // Eight outputs (pairs m .. m + 3) per lane from source columns 3m .. 3m + 12; the high lane
  // starts four pairs (12 columns) later, so one step makes 16 outputs.
  const __m256i firstIdx =
      _mm256_setr_epi8(0, -1, 2, -1, 3, -1, 5, -1, 6, -1, 8, -1, 9, -1, 11, -1, 0, -1, 2, -1, 3, -1,
                       5, -1, 6, -1, 8, -1, 9, -1, 11, -1);
  const __m256i secondIdx =
      _mm256_setr_epi8(2, -1, 3, -1, 5, -1, 6, -1, 8, -1, 9, -1, 11, -1, 12, -1, 2, -1, 3, -1, 5,
                       -1, 6, -1, 8, -1, 9, -1, 11, -1, 12, -1);
  int32 x = 0;
  for (; x + 16 <= dstWidth && 3 * (x / 2) + 12 + 16 <= srcWidth; x += 16) {
    const int32 s = 3 * (x / 2);
    StoreLaneBytes(TwoThirdsStep(r0 + s, r1 + s, 12, firstIdx, secondIdx), dst + x, 8);
  }
  TwoThirdsRow<1>(r0, r1, dst, x, dstWidth, srcWidth);
}

__attribute__((target("avx2"))) void TwoThirdsRowRGBAvx2(const uint8* r0, const uint8* r1,
                                                         uint8* dst, int32 dstWidth,
                                                         int32 srcWidth) {
  // Destination pixels 2m and 2m + 1 read source pixels 3m, 3m + 2, 3m + 3: bytes 9m .. 9m + 11.
  // Each lane takes one m (six output bytes); one step makes four destination pixels.
  const __m256i firstIdx =
      _mm256_setr_epi8(0, -1, 1, -1, 2, -1, 6, -1, 7, -1, 8, -1, -1, -1, -1, -1, 0, -1, 1, -1, 2,
                       -1, 6, -1, 7, -1, 8, -1, -1, -1, -1, -1);
  const __m256i secondIdx =
      _mm256_setr_epi8(6, -1, 7, -1, 8, -1, 9, -1, 10, -1, 11, -1, -1, -1, -1, -1, 6, -1, 7, -1, 8,
                       -1, 9, -1, 10, -1, 11, -1, -1, -1, -1, -1);
  const int32 rowBytes = 3 * srcWidth;
  int32 x = 0;
  for (; x + 4 <= dstWidth && 9 * (x / 2) + 9 + 16 <= rowBytes; x += 4) {
    const int32 s = 9 * (x / 2);
    StoreLaneBytes(TwoThirdsStep(r0 + s, r1 + s, 9, firstIdx, secondIdx), dst + 3 * x, 6);
  }
  TwoThirdsRow<3>(r0, r1, dst, x, dstWidth, srcWidth);
}

namespace {

// double(a) + double(b - a) * fx for the 32-bit lanes a, b of a 128-bit vector.
__attribute__((target("avx2"))) inline __m256d BilinearLerp4(__m128i a, __m128i b, __m256d fx) {
  return _mm256_add_pd(_mm256_cvtepi32_pd(a),
                       _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_sub_epi32(b, a)), fx));
}

// out[i] = double(first[i]) + double(second[i] - first[i]) * fxs[i] for the 8 32-bit lanes.
__attribute__((target("avx2"))) inline void StoreBilinearLerp8(__m256i first, __m256i second,
                                                               const double* fxs, double* out) {
  _mm256_storeu_pd(out, BilinearLerp4(_mm256_castsi256_si128(first),
                                      _mm256_castsi256_si128(second), _mm256_loadu_pd(fxs)));
  _mm256_storeu_pd(out + 4, BilinearLerp4(_mm256_extracti128_si256(first, 1),
                                          _mm256_extracti128_si256(second, 1),
                                          _mm256_loadu_pd(fxs + 4)));
}

// int32(top[i] + (bottom[i] - top[i]) * fy) for 4 values from i, truncated.
__attribute__((target("avx2"))) inline __m128i BilinearBlend4(const double* top,
                                                              const double* bottom, int32 i,
                                                              __m256d weight) {
  const __m256d t = _mm256_loadu_pd(top + i);
  const __m256d b = _mm256_loadu_pd(bottom + i);
  return _mm256_cvttpd_epi32(_mm256_add_pd(t, _mm256_mul_pd(_mm256_sub_pd(b, t), weight)));
}

}  // namespace

__attribute__((target("avx2"))) void BilinearHorizontalRowGrayAvx2(
    const uint8* row, const int32* x0s, const double* fxs, int32 count, int32 srcWidth,
    const BilinearShufflePlan& plan, double* out) {
  int32 x = 0;
  const uint8* masks = plan.masks.data();
  const int32* starts = plan.starts.data();
  for (int32 g = 0; g < plan.groups; ++g, x += 8, masks += 64, starts += 2) {
    const __m256i bytes = LoadTwoLanes(row + starts[0], starts[1] - starts[0]);
    const __m256i first =
        _mm256_shuffle_epi8(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks)));
    const __m256i second = _mm256_shuffle_epi8(
        bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks + 32)));
    StoreBilinearLerp8(first, second, fxs + x, out + x);
  }
  const __m256i lowByte = _mm256_set1_epi32(0xff);
  // One 32-bit gather per column reads bytes x0 .. x0 + 3: x0 and x1 = x0 + 1 while
  // x0 + 4 <= srcWidth, which holds for every column before the first that fails it.
  for (; x + 8 <= count && x0s[x + 7] + 4 <= srcWidth; x += 8) {
    const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x0s + x));
    const __m256i words = _mm256_i32gather_epi32(reinterpret_cast<const int*>(row), index, 1);
    const __m256i first = _mm256_and_si256(words, lowByte);
    const __m256i second = _mm256_and_si256(_mm256_srli_epi32(words, 8), lowByte);
    StoreBilinearLerp8(first, second, fxs + x, out + x);
  }
  BilinearHorizontalRow<1>(row, x0s, fxs, x, count, srcWidth, out);
}

__attribute__((target("avx2"))) void BilinearVerticalRowAvx2(const double* top,
                                                             const double* bottom, double fy,
                                                             uint8* dst, int32 count) {
  const __m256d weight = _mm256_set1_pd(fy);
  int32 i = 0;
  // Blends of values in [0, 255] truncate into [0, 255], so the saturating packs keep the low
  // byte as the plain version does.
  for (; i + 16 <= count; i += 16) {
    const __m128i low = _mm_packs_epi32(BilinearBlend4(top, bottom, i, weight),
                                        BilinearBlend4(top, bottom, i + 4, weight));
    const __m128i high = _mm_packs_epi32(BilinearBlend4(top, bottom, i + 8, weight),
                                         BilinearBlend4(top, bottom, i + 12, weight));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(low, high));
  }
  BilinearVerticalRow(top, bottom, fy, dst, i, count);
}

}  // namespace Detail
}  // namespace OKAVision
