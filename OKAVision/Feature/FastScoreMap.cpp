#include "OKAVision/Feature/FastScoreMap.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Feature/FastSegmentTest.h"

namespace OKAVision {

namespace {

constexpr int32 kLanes = 32;
constexpr int32 kRadius = 3;

// Largest over the 16 circular arcs of 9 lanes-wise values x[k .. k + 8] of their smallest.
// The arcs from k and k + 1 (k even) share the 8 values k + 1 .. k + 8, whose smallest comes
// from the smallest of the runs of 4 from odd starts, built from the runs of 2 from odd starts.
__attribute__((target("avx2"))) inline __m256i BestArc(const __m256i* x) {
  __m256i m2[8];  // m2[j]: smallest of x[2j + 1], x[2j + 2]
  __m256i m4[8];  // m4[j]: smallest of x[2j + 1 .. 2j + 4]
#pragma GCC unroll 16
  for (int32 j = 0; j < 8; ++j) m2[j] = _mm256_min_epu8(x[2 * j + 1], x[(2 * j + 2) & 15]);
#pragma GCC unroll 16
  for (int32 j = 0; j < 8; ++j) m4[j] = _mm256_min_epu8(m2[j], m2[(j + 1) & 7]);
  __m256i best = _mm256_setzero_si256();
#pragma GCC unroll 16
  for (int32 k = 0; k < 16; k += 2) {
    const __m256i shared = _mm256_min_epu8(m4[k / 2], m4[(k / 2 + 2) & 7]);
    best = _mm256_max_epu8(best, _mm256_min_epu8(shared, x[k]));
    best = _mm256_max_epu8(best, _mm256_min_epu8(shared, x[(k + 9) & 15]));
  }
  return best;
}

__attribute__((target("avx2"))) inline __m256i Load(const uint8* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Lanes (all ones) whose unsigned value exceeds `floor`.
__attribute__((target("avx2"))) inline __m256i Above(__m256i v, __m256i floor) {
  return _mm256_xor_si256(_mm256_cmpeq_epi8(_mm256_subs_epu8(v, floor), _mm256_setzero_si256()),
                          _mm256_set1_epi8(-1));
}

// Scores above `floor` of the 32 pixels at `p`, 0 for the others. With saturating differences,
// the smallest darker (brighter) difference of an arc is 0 unless the whole arc is darker
// (brighter), so the best arc of both sides is the detection score clamped at 0.
__attribute__((target("avx2"))) inline __m256i ScoreBlock(const uint8* p,
                                                          const std::array<int64, 16>& offsets,
                                                          __m256i floor) {
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i darker[16];
  __m256i brighter[16];
#pragma GCC unroll 16
  for (int32 k = 0; k < 16; ++k) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + offsets[k]));
    darker[k] = _mm256_subs_epu8(c, v);
    brighter[k] = _mm256_subs_epu8(v, c);
  }
  // Every arc of 9 holds two neighbouring compass pixels (0, 4, 8, 12): lanes without such a
  // pair beyond the floor on one side cannot score above it.
  const __m256i d = _mm256_and_si256(
      _mm256_or_si256(Above(darker[0], floor), Above(darker[8], floor)),
      _mm256_or_si256(Above(darker[4], floor), Above(darker[12], floor)));
  const __m256i b = _mm256_and_si256(
      _mm256_or_si256(Above(brighter[0], floor), Above(brighter[8], floor)),
      _mm256_or_si256(Above(brighter[4], floor), Above(brighter[12], floor)));
  if (_mm256_testz_si256(_mm256_or_si256(d, b), _mm256_or_si256(d, b))) {
    return _mm256_setzero_si256();
  }
  const __m256i score = _mm256_max_epu8(BestArc(darker), BestArc(brighter));
  return _mm256_and_si256(score, Above(score, floor));
}

// BestArc on 64 lanes.
__attribute__((target("avx512f,avx512bw"))) inline __m512i BestArc512(const __m512i* x) {
  __m512i m2[8];
  __m512i m4[8];
#pragma GCC unroll 16
  for (int32 j = 0; j < 8; ++j) m2[j] = _mm512_min_epu8(x[2 * j + 1], x[(2 * j + 2) & 15]);
#pragma GCC unroll 16
  for (int32 j = 0; j < 8; ++j) m4[j] = _mm512_min_epu8(m2[j], m2[(j + 1) & 7]);
  __m512i best = _mm512_setzero_si512();
#pragma GCC unroll 16
  for (int32 k = 0; k < 16; k += 2) {
    const __m512i shared = _mm512_min_epu8(m4[k / 2], m4[(k / 2 + 2) & 7]);
    best = _mm512_max_epu8(best, _mm512_min_epu8(shared, x[k]));
    best = _mm512_max_epu8(best, _mm512_min_epu8(shared, x[(k + 9) & 15]));
  }
  return best;
}

// Lanes whose unsigned value exceeds `floor`.
__attribute__((target("avx512f,avx512bw"))) inline __mmask64 Above512(__m512i v, __m512i floor) {
  return _mm512_cmpgt_epu8_mask(v, floor);
}

// ScoreBlock on the 64 pixels at `p`; the compass pre-test works on lane masks.
__attribute__((target("avx512f,avx512bw"))) inline __m512i ScoreBlock512(
    const uint8* p, const std::array<int64, 16>& offsets, __m512i floor) {
  const __m512i c = _mm512_loadu_si512(p);
  __m512i darker[16];
  __m512i brighter[16];
#pragma GCC unroll 16
  for (int32 k = 0; k < 16; ++k) {
    const __m512i v = _mm512_loadu_si512(p + offsets[k]);
    darker[k] = _mm512_subs_epu8(c, v);
    brighter[k] = _mm512_subs_epu8(v, c);
  }
  const __mmask64 d = (Above512(darker[0], floor) | Above512(darker[8], floor)) &
                      (Above512(darker[4], floor) | Above512(darker[12], floor));
  const __mmask64 b = (Above512(brighter[0], floor) | Above512(brighter[8], floor)) &
                      (Above512(brighter[4], floor) | Above512(brighter[12], floor));
  if ((d | b) == 0) return _mm512_setzero_si512();
  const __m512i score = _mm512_max_epu8(BestArc512(darker), BestArc512(brighter));
  return _mm512_maskz_mov_epi8(Above512(score, floor), score);
}

}  // namespace

namespace detail {

void FastScoreRowPlain(const uint8* row, int64 stride, int32 xBegin, int32 xEnd, uint8 floor,
                       uint8* out) {
  const std::array<int64, 16> offsets = CircleOffsets(stride);
  const int32 f = floor;
  for (int32 x = xBegin; x < xEnd; ++x) {
    const uint8* p = row + x;
    const int32 c = *p;
    // The compass pre-test of the vector path: two neighbouring compass pixels beyond the floor
    // on one side, or no arc of 9 can be.
    auto darker = [&](int32 k) { return c - p[offsets[k]] > f; };
    auto brighter = [&](int32 k) { return p[offsets[k]] - c > f; };
    if (!(((darker(0) || darker(8)) && (darker(4) || darker(12))) ||
          ((brighter(0) || brighter(8)) && (brighter(4) || brighter(12))))) {
      out[x] = 0;
      continue;
    }
    const int32 score = FastDetectionScore(p, stride);
    out[x] = score > static_cast<int32>(floor) ? static_cast<uint8>(score) : uint8{0};
  }
}

__attribute__((target("avx2"))) void FastScoreRowAvx2(const uint8* row, int64 stride,
                                                      int32 xBegin, int32 xEnd, uint8 floor,
                                                      uint8* out) {
  const __m256i floorV = _mm256_set1_epi8(static_cast<char>(floor));
  const int32 count = xEnd - xBegin;
  if (count <= 0) return;
  if (count >= kLanes) {
    const std::array<int64, 16> offsets = CircleOffsets(stride);
    for (int32 x = xBegin;; x += kLanes) {
      // The last block ends at xEnd, overlapping its predecessor: scores are per pixel, so the
      // overlap is written twice with the same values.
      const int32 start = std::min(x, xEnd - kLanes);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + start),
                          ScoreBlock(row + start, offsets, floorV));
      if (start == xEnd - kLanes) break;
    }
    return;
  }
  // A row shorter than one block: its 7 rows are copied into a zeroed buffer wide enough for a
  // whole block and its circles; only the lanes of the row's pixels are kept.
  constexpr int64 kCopyStride = kLanes + 2 * kRadius;
  alignas(32) uint8 copy[7 * kCopyStride] = {};
  const int32 copied = count + 2 * kRadius;
  for (int32 r = 0; r < 7; ++r) {
    std::memcpy(copy + r * kCopyStride, row + (r - kRadius) * stride + xBegin - kRadius,
                static_cast<std::size_t>(copied));
  }
  alignas(32) uint8 scores[kLanes];
  _mm256_store_si256(reinterpret_cast<__m256i*>(scores),
                     ScoreBlock(copy + kRadius * kCopyStride + kRadius,
                                CircleOffsets(kCopyStride), floorV));
  std::memcpy(out + xBegin, scores, static_cast<std::size_t>(count));
}

__attribute__((target("avx512f,avx512bw"))) void FastScoreRowAvx512(const uint8* row, int64 stride,
                                                                   int32 xBegin, int32 xEnd,
                                                                   uint8 floor, uint8* out) {
  constexpr int32 kWideLanes = 64;
  const int32 count = xEnd - xBegin;
  if (count < kWideLanes) {
    FastScoreRowAvx2(row, stride, xBegin, xEnd, floor, out);
    return;
  }
  const __m512i floorV = _mm512_set1_epi8(static_cast<char>(floor));
  const std::array<int64, 16> offsets = CircleOffsets(stride);
  for (int32 x = xBegin;; x += kWideLanes) {
    // The last block ends at xEnd, overlapping its predecessor (as in FastScoreRowAvx2).
    const int32 start = std::min(x, xEnd - kWideLanes);
    _mm512_storeu_si512(out + start, ScoreBlock512(row + start, offsets, floorV));
    if (start == xEnd - kWideLanes) break;
  }
}

void FastRowMaximaPlain(const uint8* top, const uint8* mid, const uint8* bot, int32 n, int32 x,
                        int32 y, std::vector<CornerPoint>& corners) {
  for (int32 i = 0; i < n; ++i) {
    const uint8 s = mid[i + 1];
    if (s == 0) continue;
    const uint8 around = std::max({top[i], top[i + 1], top[i + 2], mid[i], mid[i + 2], bot[i],
                                   bot[i + 1], bot[i + 2]});
    if (s > around) corners.push_back({x + i, y, s});
  }
}

__attribute__((target("avx2"))) void FastRowMaximaAvx2(const uint8* top, const uint8* mid,
                                                       const uint8* bot, int32 n, int32 x,
                                                       int32 y, std::vector<CornerPoint>& corners) {
  const __m256i zero = _mm256_setzero_si256();
  for (int32 i = 0; i < n; i += kLanes) {
    const __m256i s = Load(mid + i + 1);
    if (_mm256_testz_si256(s, s)) continue;
    __m256i around = _mm256_max_epu8(Load(top + i), Load(top + i + 1));
    around = _mm256_max_epu8(around, Load(top + i + 2));
    around = _mm256_max_epu8(around, Load(mid + i));
    around = _mm256_max_epu8(around, Load(mid + i + 2));
    around = _mm256_max_epu8(around, Load(bot + i));
    around = _mm256_max_epu8(around, Load(bot + i + 1));
    around = _mm256_max_epu8(around, Load(bot + i + 2));
    // s > around exactly where the saturating difference is non-zero; the zero padding past n
    // never passes.
    uint32 mask = ~static_cast<uint32>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_subs_epu8(s, around), zero)));
    while (mask != 0) {
      const int32 lane = static_cast<int32>(__builtin_ctz(mask));
      corners.push_back({x + i + lane, y, mid[i + 1 + lane]});
      mask &= mask - 1;
    }
  }
}

}  // namespace detail

void FastScoreMapRows(const GrayImage& image, uint8 floor, GrayImage& map, int32 rowBegin,
                      int32 rowEnd) {
  const int32 width = image.width();
  const int32 height = image.height();
  const int32 first = std::max(rowBegin, kRadius);
  const int32 last = std::min(rowEnd, height - kRadius);
  if (width <= 2 * kRadius) return;
  const int64 stride = static_cast<int64>(image.stride()) * static_cast<int64>(sizeof(PixelGray8));
  const bool avx512 = UseAvx512Bw();
  const bool avx2 = UseAvx2();
  for (int32 y = first; y < last; ++y) {
    const uint8* row = &image.row(y)[0][0];
    uint8* out = &map.row(y)[0][0];
    if (avx512) {
      detail::FastScoreRowAvx512(row, stride, kRadius, width - kRadius, floor, out);
    } else if (avx2) {
      detail::FastScoreRowAvx2(row, stride, kRadius, width - kRadius, floor, out);
    } else {
      detail::FastScoreRowPlain(row, stride, kRadius, width - kRadius, floor, out);
    }
  }
}

void FastScoreMap(const GrayImage& image, uint8 floor, GrayImage& map) {
  if (image.empty()) {
    map = GrayImage();
    return;
  }
  if (map.width() != image.width() || map.height() != image.height() || !map.isContiguous()) {
    map.reallocate(image.width(), image.height());
  }
  map.fill(PixelGray8{{0}});
  FastScoreMapRows(image, floor, map, 0, image.height());
}

void FastLocalMaxima(const GrayImage& map, int32 x0, int32 y0, int32 x1, int32 y1,
                     int32 offsetX, int32 offsetY, std::vector<CornerPoint>& corners) {
  const int32 n = x1 - x0;
  if (n <= 0 || y1 <= y0) return;
  // Three zero-framed copies of the rows around the current one, used as a ring: the region's
  // outside counts 0, and the padding lets whole blocks be read past its end.
  const std::size_t length = static_cast<std::size_t>(n) + 2 + kLanes;
  std::vector<uint8> buffer(3 * length, 0);
  auto slot = [&](int32 y) { return buffer.data() + static_cast<std::size_t>((y - y0 + 1) % 3) * length; };
  auto fillRow = [&](int32 y) {
    uint8* dst = slot(y);
    if (y < y0 || y >= y1) {
      std::memset(dst, 0, length);
    } else {
      std::memcpy(dst + 1, &map.row(y)[x0][0], static_cast<std::size_t>(n));
    }
  };
  fillRow(y0 - 1);
  fillRow(y0);
  const bool avx2 = UseAvx2();
  for (int32 y = y0; y < y1; ++y) {
    fillRow(y + 1);
    const int32 x = x0 - offsetX;
    const int32 row = y - offsetY;
    if (avx2) {
      detail::FastRowMaximaAvx2(slot(y - 1), slot(y), slot(y + 1), n, x, row, corners);
    } else {
      detail::FastRowMaximaPlain(slot(y - 1), slot(y), slot(y + 1), n, x, row, corners);
    }
  }
}

}  // namespace OKAVision
