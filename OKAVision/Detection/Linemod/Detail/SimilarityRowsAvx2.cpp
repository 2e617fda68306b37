/*
 * AVX2 twins of the similarity sums. Within a feature block, bytes are added with 8-bit adds,
 * which cannot wrap because the block size caps each sum at 255. After each block the bytes are
 * widened into 16-bit lane sums, and the plain twin's stop test is applied lane-wise. Groups are
 * handled in pairs: two 32-cell groups, or two window rows, share each feature's row-pointer read,
 * and once one group stops the other finishes alone. Whenever featureCount * maxByte exceeds
 * 65535, or for partial groups, the work goes to the plain functions. FindReaching scans 16 and
 * then 8 values per step.
 */
#include <immintrin.h>

#include <algorithm>

#include "OKAVision/Detection/Linemod/Detail/SimilarityRows.h"

namespace OKAVision {
namespace Linemod {
namespace Detail {

namespace {

// Features per 8-bit block (the plain twin's block).
std::size_t SimilarityBlockSize(uint32 maxByte) {
  // Must equal the plain twin's block size, or the two would test for a stop after different
  // features.
  return std::min<std::size_t>(16, 255 / std::clamp<uint32>(maxByte, 1, 255));
}

// The stop bound of the plain twin after `done` features; 0 when no group can stop yet.
int64 SimilarityStopBound(std::size_t featureCount, std::size_t done, uint32 maxByte,
                          uint64 minimum) {
  // The cap keeps reach and the subtraction within int64; a negative difference becomes 0, meaning
  // no stop.
  const int64 reach = static_cast<int64>(std::min<uint64>(minimum, uint64{1} << 40));
  return std::max<int64>(0, reach - static_cast<int64>(featureCount - done) * maxByte);
}

// True when every 16-bit lane of `sums` is below `need` (> 0).
__attribute__((target("avx2"))) inline bool SimilarityLanesBelow(__m256i sums, int64 need) {
  // Every 16-bit lane is at most 65535, so all lanes are below a larger need.
  if (need > 65535) return true;
  const __m256i limit = _mm256_set1_epi16(static_cast<short>(need - 1));
  // A lane is below need exactly when max(lane, need - 1) is need - 1; a full match sets all 32
  // mask bits, which reads as -1. Example: need 44, limit 43: lane 43 passes, lane 44 does not.
  return _mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_max_epu16(sums, limit), limit)) == -1;
}

// Sixteen 16-bit sums widened and stored to dst[0 .. 15].
__attribute__((target("avx2"))) inline void StoreWidened(__m256i sums, uint32* dst) {
  __m256i* out = reinterpret_cast<__m256i*>(dst);
  // Sums are unsigned 16-bit values, so they are zero-extended, not sign-extended.
  _mm256_storeu_si256(out, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(sums)));
  _mm256_storeu_si256(out + 1, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(sums, 1)));
}

// Byte sums of features f .. end - 1 at `at` (two chains for the loads to overlap); no lane
// passes 255 within a block.
__attribute__((target("avx2"))) inline __m256i SimilarityBlockBytes(const uint8* const* sources,
                                                                    std::size_t f,
                                                                    std::size_t end,
                                                                    int64 at) {
  __m256i even = _mm256_setzero_si256();
  __m256i odd = _mm256_setzero_si256();
  // Features go in pairs into two accumulators; an odd last feature joins `even`.
  for (; f + 1 < end; f += 2) {
    even = _mm256_add_epi8(
        even, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sources[f] + at)));
    odd = _mm256_add_epi8(
        odd, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sources[f + 1] + at)));
  }
  if (f < end) {
    even = _mm256_add_epi8(
        even, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sources[f] + at)));
  }
  return _mm256_add_epi8(even, odd);
}

// 16-bit sums of 32 cells (low: cells 0 .. 15, high: 16 .. 31), or of two 16-cell rows.
struct SimilarityGroupSums {
  __m256i low;
  __m256i high;
};

__attribute__((target("avx2"))) inline void SimilarityAddBytes(SimilarityGroupSums& sums,
                                                               __m256i bytes) {
  // Bytes 0..15 widen into cells 0..15 and bytes 16..31 into cells 16..31.
  sums.low = _mm256_add_epi16(sums.low, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes)));
  sums.high =
      _mm256_add_epi16(sums.high, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1)));
}

// One 32-cell group at sources[f] + offset from feature `f` on, whose earlier features' sums
// are `sums`; sums fit 16 bits. `f` is 0 or the end of a block.
__attribute__((target("avx2"))) void SumGroup32From(const uint8* const* sources,
                                                    std::size_t featureCount, int64 offset,
                                                    std::size_t f, SimilarityGroupSums sums,
                                                    uint32* dst, uint32 maxByte,
                                                    uint64 minimum) {
  const std::size_t block = SimilarityBlockSize(maxByte);
  while (f < featureCount) {
    const std::size_t blockEnd = std::min(featureCount, f + block);
    SimilarityAddBytes(sums, SimilarityBlockBytes(sources, f, blockEnd, offset));
    f = blockEnd;
    if (f == featureCount) break;
    const int64 need = SimilarityStopBound(featureCount, f, maxByte, minimum);
    // The lane-wise max of low and high is below need exactly when all 32 cells are, which is the
    // plain twin's condition for the whole group.
    if (need > 0 && SimilarityLanesBelow(_mm256_max_epu16(sums.low, sums.high), need)) break;
  }
  StoreWidened(sums.low, dst);
  StoreWidened(sums.high, dst + 16);
}

__attribute__((target("avx2"))) void SumGroup32(const uint8* const* sources,
                                                std::size_t featureCount, int64 offset,
                                                uint32* dst, uint32 maxByte, uint64 minimum) {
  SumGroup32From(sources, featureCount, offset, 0,
                 SimilarityGroupSums{_mm256_setzero_si256(), _mm256_setzero_si256()}, dst,
                 maxByte, minimum);
}

// Two adjacent groups (cells offset .. offset + 63) with one row pointer read per feature for
// both, each stopping where SumGroup32 stops it; once one stops, the other goes on alone.
__attribute__((target("avx2"))) void SumGroupPair(const uint8* const* sources,
                                                  std::size_t featureCount, int64 offset,
                                                  uint32* dst, uint32 maxByte, uint64 minimum) {
  const std::size_t block = SimilarityBlockSize(maxByte);
  SimilarityGroupSums first{_mm256_setzero_si256(), _mm256_setzero_si256()};
  SimilarityGroupSums second = first;
  std::size_t f = 0;
  while (f < featureCount) {
    const std::size_t blockEnd = std::min(featureCount, f + block);
    __m256i a0 = _mm256_setzero_si256();
    __m256i a1 = _mm256_setzero_si256();
    __m256i b0 = _mm256_setzero_si256();
    __m256i b1 = _mm256_setzero_si256();
    for (; f + 1 < blockEnd; f += 2) {
      const uint8* s0 = sources[f] + offset;
      const uint8* s1 = sources[f + 1] + offset;
      a0 = _mm256_add_epi8(a0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0)));
      // The second group's bytes lie 32 cells after the first's in the same source row.
      b0 = _mm256_add_epi8(b0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + 32)));
      a1 = _mm256_add_epi8(a1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1)));
      b1 = _mm256_add_epi8(b1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + 32)));
    }
    if (f < blockEnd) {
      const uint8* s0 = sources[f] + offset;
      a0 = _mm256_add_epi8(a0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0)));
      b0 = _mm256_add_epi8(b0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + 32)));
      ++f;
    }
    SimilarityAddBytes(first, _mm256_add_epi8(a0, a1));
    SimilarityAddBytes(second, _mm256_add_epi8(b0, b1));
    if (f == featureCount) break;
    const int64 need = SimilarityStopBound(featureCount, f, maxByte, minimum);
    // With need at or below 0, neither group can stop, so no test is made.
    if (need <= 0) continue;
    const bool firstStops =
        SimilarityLanesBelow(_mm256_max_epu16(first.low, first.high), need);
    const bool secondStops =
        SimilarityLanesBelow(_mm256_max_epu16(second.low, second.high), need);
    if (firstStops && secondStops) break;
    // First's partial sums are final. Second resumes at the same block end with its sums so far,
    // which is exactly where SumGroup32 alone would be.
    if (firstStops) {
      StoreWidened(first.low, dst);
      StoreWidened(first.high, dst + 16);
      SumGroup32From(sources, featureCount, offset + kSimilarityGroup, f, second, dst + 32,
                     maxByte, minimum);
      return;
    }
    if (secondStops) {
      StoreWidened(second.low, dst + 32);
      StoreWidened(second.high, dst + 48);
      SumGroup32From(sources, featureCount, offset, f, first, dst, maxByte, minimum);
      return;
    }
  }
  StoreWidened(first.low, dst);
  StoreWidened(first.high, dst + 16);
  StoreWidened(second.low, dst + 32);
  StoreWidened(second.high, dst + 48);
}

// One 16-cell window row at sources[f] + offset from feature `f` on, whose earlier features'
// sums are `sums`; sums fit 16 bits. `f` is 0 or the end of a block.
__attribute__((target("avx2"))) void SumGroup16From(const uint8* const* sources,
                                                    std::size_t featureCount, int64 offset,
                                                    std::size_t f, __m256i sums, uint32* dst,
                                                    uint32 maxByte, uint64 minimum) {
  const std::size_t block = SimilarityBlockSize(maxByte);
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
    // Sixteen bytes widen to sixteen 16-bit lanes, filling the whole register.
    sums = _mm256_add_epi16(sums, _mm256_cvtepu8_epi16(_mm_add_epi8(even, odd)));
    if (f == featureCount) break;
    const int64 need = SimilarityStopBound(featureCount, f, maxByte, minimum);
    if (need > 0 && SimilarityLanesBelow(sums, need)) break;
  }
  StoreWidened(sums, dst);
}

// Sixteen bytes at `at` in the low half, sixteen at at + rowStride in the high half.
__attribute__((target("avx2"))) inline __m256i SimilarityLoadRows(const uint8* at,
                                                                  int64 rowStride) {
  // The first argument fills the high half, so the row at `at` lands in the low half.
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(at + rowStride),
                             reinterpret_cast<const __m128i*>(at));
}

// Two window rows (offset and offset + rowStride) in the halves of one register, with one row
// pointer read per feature for both, each stopping where SumGroup16From stops it; once one
// stops, the other goes on alone.
__attribute__((target("avx2"))) void SumRowPair(const uint8* const* sources,
                                                std::size_t featureCount, int64 offset,
                                                int64 rowStride, uint32* dst, uint32 maxByte,
                                                uint64 minimum) {
  const std::size_t block = SimilarityBlockSize(maxByte);
  // low: the first row's cells, high: the second's.
  SimilarityGroupSums sums{_mm256_setzero_si256(), _mm256_setzero_si256()};
  std::size_t f = 0;
  while (f < featureCount) {
    const std::size_t blockEnd = std::min(featureCount, f + block);
    __m256i even = _mm256_setzero_si256();
    __m256i odd = _mm256_setzero_si256();
    for (; f + 1 < blockEnd; f += 2) {
      const uint8* s0 = sources[f] + offset;
      const uint8* s1 = sources[f + 1] + offset;
      even = _mm256_add_epi8(even, SimilarityLoadRows(s0, rowStride));
      odd = _mm256_add_epi8(odd, SimilarityLoadRows(s1, rowStride));
    }
    if (f < blockEnd) {
      const uint8* s0 = sources[f] + offset;
      even = _mm256_add_epi8(even, SimilarityLoadRows(s0, rowStride));
      ++f;
    }
    SimilarityAddBytes(sums, _mm256_add_epi8(even, odd));
    if (f == featureCount) break;
    const int64 need = SimilarityStopBound(featureCount, f, maxByte, minimum);
    if (need <= 0) continue;
    // Each half is tested alone, because in the plain twin each window row is a separate group.
    const bool firstStops = SimilarityLanesBelow(sums.low, need);
    const bool secondStops = SimilarityLanesBelow(sums.high, need);
    if (firstStops && secondStops) break;
    if (firstStops) {
      StoreWidened(sums.low, dst);
      // The second row's sums move from the high half into a full register of their own.
      SumGroup16From(sources, featureCount, offset + rowStride, f, sums.high,
                     dst + kLocalWindowWidth, maxByte, minimum);
      return;
    }
    if (secondStops) {
      StoreWidened(sums.high, dst + kLocalWindowWidth);
      SumGroup16From(sources, featureCount, offset, f, sums.low, dst, maxByte, minimum);
      return;
    }
  }
  StoreWidened(sums.low, dst);
  StoreWidened(sums.high, dst + kLocalWindowWidth);
}

// Whether every sum fits a 16-bit lane.
bool SimilarityFits16Bits(std::size_t featureCount, uint32 maxByte) {
  // Example: 257 features with maxByte 255 give 65535 and pass; 258 give 65790 and use the plain
  // path.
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
  // Example: count 100 gives one pair for cells 0..63, one group for 64..95, and cells 96..99
  // through the plain loop.
  for (; k + 2 * kSimilarityGroup <= count; k += 2 * kSimilarityGroup) {
    SumGroupPair(sources, featureCount, k, dst + k, maxByte, minimum);
  }
  for (; k + kSimilarityGroup <= count; k += kSimilarityGroup) {
    SumGroup32(sources, featureCount, k, dst + k, maxByte, minimum);
  }
  if (k < count) SumFeatureGroup(sources, featureCount, k, count - k, dst + k, maxByte, minimum);
}

void SumFeatureGroupAvx2(const uint8* const* sources, std::size_t featureCount, int64 offset,
                         int64 count, uint32* dst, uint32 maxByte, uint64 minimum) {
  // Only a full 32-cell group fits the vector path; shorter ones use the plain loop.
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
  static_assert(kLocalWindowWidth % 2 == 0, "rows in pairs");
  // The 16 window rows go as eight pairs, r and r + 1.
  for (int32 r = 0; r < kLocalWindowWidth; r += 2) {
    SumRowPair(sources, featureCount, r * rowStride, rowStride, dst + r * kLocalWindowWidth,
               maxByte, minimum);
  }
}

namespace {

// Lanes of the eight values at `at` that are at or above `limit`: max(v, limit) == v, unsigned.
__attribute__((target("avx2"))) inline __m256i ReachingLanes(const uint32* at, __m256i limit) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  // Unsigned >= via max: the equality sets all bits of each lane where v >= limit.
  return _mm256_cmpeq_epi32(_mm256_max_epu32(v, limit), v);
}

// The first set lane of a non-empty lane mask.
__attribute__((target("avx2"))) inline int64 FirstLane(__m256i lanes) {
  // movemask takes each 32-bit lane's top bit; the lowest set bit is the first lane. Callers test
  // for a set lane first, since __builtin_ctz of 0 is undefined.
  return __builtin_ctz(static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(lanes))));
}

}  // namespace

__attribute__((target("avx2"))) int64 FindReachingAvx2(const uint32* values, int64 from,
                                                       int64 count, uint32 reach) {
  // The cast keeps reach's bits; the comparison in ReachingLanes treats them as unsigned.
  const __m256i limit = _mm256_set1_epi32(static_cast<int>(reach));
  int64 k = from;
  for (; k + 16 <= count; k += 16) {
    const __m256i low = ReachingLanes(values + k, limit);
    const __m256i high = ReachingLanes(values + k + 8, limit);
    const __m256i either = _mm256_or_si256(low, high);
    if (_mm256_testz_si256(either, either)) continue;
    // When the low eight lanes have no hit, the first hit lies in the high eight, starting at k +
    // 8.
    return _mm256_testz_si256(low, low) ? k + 8 + FirstLane(high) : k + FirstLane(low);
  }
  for (; k + 8 <= count; k += 8) {
    const __m256i lanes = ReachingLanes(values + k, limit);
    if (!_mm256_testz_si256(lanes, lanes)) return k + FirstLane(lanes);
  }
  // The plain scan covers the last count - k values, fewer than 8.
  return FindReaching(values, k, count, reach);
}

}  // namespace Detail
}  // namespace Linemod
}  // namespace OKAVision
