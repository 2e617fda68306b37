#include <immintrin.h>

#include <algorithm>

#include "OKAVision/Detection/Linemod/Detail/SimilarityRows.h"

namespace OKAVision {
namespace Linemod {
namespace Detail {

namespace {

// Features per 8-bit block (the plain twin's block).
std::size_t SimilarityBlockSize(uint32 maxByte) {
  return std::min<std::size_t>(16, 255 / std::clamp<uint32>(maxByte, 1, 255));
}

// The stop bound of the plain twin after `done` features; 0 when no group can stop yet.
int64 SimilarityStopBound(std::size_t featureCount, std::size_t done, uint32 maxByte,
                          uint64 minimum) {
  const int64 reach = static_cast<int64>(std::min<uint64>(minimum, uint64{1} << 40));
  return std::max<int64>(0, reach - static_cast<int64>(featureCount - done) * maxByte);
}

// True when every 16-bit lane of `sums` is below `need` (> 0).
__attribute__((target("avx2"))) inline bool SimilarityLanesBelow(__m256i sums, int64 need) {
  if (need > 65535) return true;
  const __m256i limit = _mm256_set1_epi16(static_cast<short>(need - 1));
  return _mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_max_epu16(sums, limit), limit)) == -1;
}

// Sixteen 16-bit sums widened and stored to dst[0 .. 15].
__attribute__((target("avx2"))) inline void StoreWidened(__m256i sums, uint32* dst) {
  __m256i* out = reinterpret_cast<__m256i*>(dst);
  _mm256_storeu_si256(out, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(sums)));
  _mm256_storeu_si256(out + 1, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(sums, 1)));
}

// One 32-cell group at sources[f] + offset; sums fit 16 bits.
__attribute__((target("avx2"))) void SumGroup32(const uint8* const* sources,
                                                std::size_t featureCount, int64 offset,
                                                uint32* dst, uint32 maxByte, uint64 minimum) {
  const std::size_t block = SimilarityBlockSize(maxByte);
  __m256i low = _mm256_setzero_si256();   // cells 0 .. 15
  __m256i high = _mm256_setzero_si256();  // cells 16 .. 31
  std::size_t f = 0;
  while (f < featureCount) {
    const std::size_t blockEnd = std::min(featureCount, f + block);
    // Two byte chains for the loads to overlap; no lane passes 255 within a block.
    __m256i even = _mm256_setzero_si256();
    __m256i odd = _mm256_setzero_si256();
    for (; f + 1 < blockEnd; f += 2) {
      even = _mm256_add_epi8(
          even, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sources[f] + offset)));
      odd = _mm256_add_epi8(
          odd, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sources[f + 1] + offset)));
    }
    if (f < blockEnd) {
      even = _mm256_add_epi8(
          even, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sources[f] + offset)));
      ++f;
    }
    const __m256i bytes = _mm256_add_epi8(even, odd);
    low = _mm256_add_epi16(low, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes)));
    high = _mm256_add_epi16(high, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1)));
    if (f == featureCount) break;
    const int64 need = SimilarityStopBound(featureCount, f, maxByte, minimum);
    if (need > 0 && SimilarityLanesBelow(_mm256_max_epu16(low, high), need)) break;
  }
  StoreWidened(low, dst);
  StoreWidened(high, dst + 16);
}

// One 16-cell window row at sources[f] + offset; sums fit 16 bits.
__attribute__((target("avx2"))) void SumGroup16(const uint8* const* sources,
                                                std::size_t featureCount, int64 offset,
                                                uint32* dst, uint32 maxByte, uint64 minimum) {
  const std::size_t block = SimilarityBlockSize(maxByte);
  __m256i sums = _mm256_setzero_si256();
  std::size_t f = 0;
  while (f < featureCount) {
    const std::size_t blockEnd = std::min(featureCount, f + block);
    __m128i even = _mm_setzero_si128();
    __m128i odd = _mm_setzero_si128();
    for (; f + 1 < blockEnd; f += 2) {
      even = _mm_add_epi8(even,
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(sources[f] + offset)));
      odd = _mm_add_epi8(
          odd, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sources[f + 1] + offset)));
    }
    if (f < blockEnd) {
      even = _mm_add_epi8(even,
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(sources[f] + offset)));
      ++f;
    }
    sums = _mm256_add_epi16(sums, _mm256_cvtepu8_epi16(_mm_add_epi8(even, odd)));
    if (f == featureCount) break;
    const int64 need = SimilarityStopBound(featureCount, f, maxByte, minimum);
    if (need > 0 && SimilarityLanesBelow(sums, need)) break;
  }
  StoreWidened(sums, dst);
}

// Whether every sum fits a 16-bit lane.
bool SimilarityFits16Bits(std::size_t featureCount, uint32 maxByte) {
  return static_cast<uint64>(featureCount) * std::clamp<uint32>(maxByte, 1, 255) <= 65535u;
}

}  // namespace

void SumFeaturesAvx2(const uint8* const* sources, std::size_t featureCount, int64 count,
                     uint32* dst, uint32 maxByte, uint64 minimum) {
  if (!SimilarityFits16Bits(featureCount, maxByte)) {
    SumFeatures(sources, featureCount, count, dst, maxByte, minimum);
    return;
  }
  int64 k = 0;
  for (; k + kSimilarityGroup <= count; k += kSimilarityGroup) {
    SumGroup32(sources, featureCount, k, dst + k, maxByte, minimum);
  }
  if (k < count) SumFeatureGroup(sources, featureCount, k, count - k, dst + k, maxByte, minimum);
}

void SumFeatureGroupAvx2(const uint8* const* sources, std::size_t featureCount, int64 offset,
                         int64 count, uint32* dst, uint32 maxByte, uint64 minimum) {
  if (count == kSimilarityGroup && SimilarityFits16Bits(featureCount, maxByte)) {
    SumGroup32(sources, featureCount, offset, dst, maxByte, minimum);
  } else {
    SumFeatureGroup(sources, featureCount, offset, count, dst, maxByte, minimum);
  }
}

void SumWindowFeaturesAvx2(const uint8* const* sources, std::size_t featureCount,
                           int64 rowStride, uint32* dst, uint32 maxByte, uint64 minimum) {
  if (!SimilarityFits16Bits(featureCount, maxByte)) {
    SumWindowFeatures(sources, featureCount, rowStride, dst, maxByte, minimum);
    return;
  }
  for (int32 r = 0; r < kLocalWindowWidth; ++r) {
    SumGroup16(sources, featureCount, r * rowStride, dst + r * kLocalWindowWidth, maxByte,
               minimum);
  }
}

}  // namespace Detail
}  // namespace Linemod
}  // namespace OKAVision
