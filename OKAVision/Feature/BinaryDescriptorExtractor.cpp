/*
 * Computes oriented 256-bit binary descriptors at image points. The disc moments give an
 * intensity-centroid angle, the pattern's 256 point pairs are turned by it, and each pair's
 * brightness comparison sets one bit. compute turns the pattern on every call; computeCached looks
 * up one of 360 per-degree patterns built by the constructor, and fails when they were not built.
 * Moments and comparisons have a plain version and AVX2 or AVX-512 versions chosen at run time.
 * The gather versions fall back to plain near the bottom-right corner. The weak variant also marks
 * pairs whose brightness difference is below a limit.
 */
#include "OKAVision/Feature/BinaryDescriptorExtractor.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Feature/FastAtan2.h"
#include "OKAVision/Feature/OrbPattern.h"

namespace OKAVision {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// Gives the half-widths of the orientation disc per row: umax[v] is the largest |u| counted in row
// v. Rows up to vmax come from rounding sqrt(r^2 - v^2). The upper rows are then filled from the
// outline of the lower ones, so the disc reads the same with rows and columns swapped.
std::array<int32, 16> MakeDiscRowExtents() {
  std::array<int32, 16> umax{};
  const int32 r = BinaryDescriptorExtractor::kRadius;
  const int32 vmax = static_cast<int32>(std::floor(r * std::sqrt(2.0f) / 2 + 1));  // 11
  for (int32 v = 0; v <= vmax; ++v) {
    umax[v] = static_cast<int32>(std::lround(std::sqrt(static_cast<float>(r * r - v * v))));
  }
  // Make the disc symmetric under swapping rows and columns.
  int32 j = 0;
  // While v walks down from r, j climbs past runs of equal extents in the lower rows, which
  // mirrors the lower outline across the diagonal.
  for (int32 v = r; v >= vmax; --v) {
    while (umax[j] == umax[j + 1]) ++j;
    umax[v] = j;
    ++j;
  }
  return umax;
}

}  // namespace

namespace detail {

void DiscMomentsPlain(const uint8* centre, int32 stride, const std::array<int32, 16>& extents,
                      int32& m10, int32& m01) {
  int32 sx = 0;
  int32 sy = 0;
  for (int32 u = -BinaryDescriptorExtractor::kRadius; u <= BinaryDescriptorExtractor::kRadius;
       ++u) {
    sx += u * centre[u];
  }
  for (int32 v = 1; v <= BinaryDescriptorExtractor::kRadius; ++v) {
    const uint8* below = centre + static_cast<int64>(v) * stride;
    const uint8* above = centre - static_cast<int64>(v) * stride;
    int32 rowDiff = 0;
    const int32 d = extents[v];
    for (int32 u = -d; u <= d; ++u) {
      const int32 a = below[u];
      const int32 b = above[u];
      rowDiff += a - b;
      sx += u * (a + b);
    }
    sy += v * rowDiff;
  }
  m10 = sx;
  m01 = sy;
}

// Reads 16 bytes whatever the extent of the row.
__attribute__((target("avx2"))) inline __m256i Load16(const uint8* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Computes the same moments as DiscMomentsPlain in 16-bit lanes. Each row takes two 16-byte loads,
// masked to the disc. madd_epi16 multiplies pixels by u and adds lane pairs into 32-bit sums.
// Since a + b is at most 510 and |u| at most 15, the 16-bit inputs fit. The loads reach 15 bytes
// either side of the centre column whatever the extent; masking only zeroes the values outside the
// disc.
__attribute__((target("avx2"))) void DiscMomentsAvx2(const uint8* centre, int32 stride,
                                                     const std::array<int32, 16>& extents,
                                                     int32& m10, int32& m01) {
  // Two 16-lane halves per row: u = -15..0 (left) and u = 0..15 (right, u = 0 masked out).
  alignas(32) int16 leftU[16];
  alignas(32) int16 rightU[16];
  for (int32 j = 0; j < 16; ++j) {
    leftU[j] = static_cast<int16>(j - 15);
    rightU[j] = static_cast<int16>(j);
  }
  const __m256i uLeft = _mm256_load_si256(reinterpret_cast<const __m256i*>(leftU));
  const __m256i uRight = _mm256_load_si256(reinterpret_cast<const __m256i*>(rightU));
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  __m256i accX = zero;
  __m256i accY = zero;
  for (int32 v = 0; v <= BinaryDescriptorExtractor::kRadius; ++v) {
    const int16 d = static_cast<int16>(extents[v]);
    const __m256i dv = _mm256_set1_epi16(d);
    // Lanes with |u| <= d; the right half also drops u = 0 (already in the left half).
    const __m256i keepLeft = _mm256_cmpgt_epi16(_mm256_add_epi16(dv, ones),
                                                _mm256_sub_epi16(zero, uLeft));
    const __m256i keepRight = _mm256_and_si256(
        _mm256_cmpgt_epi16(_mm256_add_epi16(dv, ones), uRight), _mm256_cmpgt_epi16(uRight, zero));
    const uint8* below = centre + static_cast<int64>(v) * stride;
    const uint8* above = centre - static_cast<int64>(v) * stride;
    __m256i aL = _mm256_and_si256(Load16(below - 15), keepLeft);
    __m256i aR = _mm256_and_si256(Load16(below), keepRight);
    // The centre row has v = 0 and no partner, so it adds to m10 only, and only once.
    if (v == 0) {
      accX = _mm256_add_epi32(accX, _mm256_madd_epi16(aL, uLeft));
      accX = _mm256_add_epi32(accX, _mm256_madd_epi16(aR, uRight));
      continue;
    }
    const __m256i bL = _mm256_and_si256(Load16(above - 15), keepLeft);
    const __m256i bR = _mm256_and_si256(Load16(above), keepRight);
    accX = _mm256_add_epi32(accX, _mm256_madd_epi16(_mm256_add_epi16(aL, bL), uLeft));
    accX = _mm256_add_epi32(accX, _mm256_madd_epi16(_mm256_add_epi16(aR, bR), uRight));
    // Each lane difference is within ±255, so the sum of both halves fits in 16 bits. madd with
    // ones then widens lane pairs to 32 bits before the multiply by v.
    const __m256i diff = _mm256_add_epi16(_mm256_sub_epi16(aL, bL), _mm256_sub_epi16(aR, bR));
    accY = _mm256_add_epi32(accY,
                            _mm256_mullo_epi32(_mm256_madd_epi16(diff, ones), _mm256_set1_epi32(v)));
  }
  alignas(32) int32 x[8];
  alignas(32) int32 y[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(x), accX);
  _mm256_store_si256(reinterpret_cast<__m256i*>(y), accY);
  int32 sx = 0;
  int32 sy = 0;
  for (int32 i = 0; i < 8; ++i) {
    sx += x[i];
    sy += y[i];
  }
  m10 = sx;
  m01 = sy;
}

// Bit i is set only when the first point is strictly darker; equal pixels give 0. Pixel offsets
// become byte offsets through the row stride, so a negative y reads rows above.
void ComparePairsPlain(const GrayImage& image, int32 x, int32 y, const PairOffsets* pairs,
                       BinaryDescriptor& descriptor) {
  const uint8* centre = &image.at(x, y)[0];
  const int64 stride = static_cast<int64>(image.stride()) * static_cast<int64>(sizeof(PixelGray8));
  BinaryDescriptor result;
  for (int32 i = 0; i < 256; ++i) {
    const PairOffsets& p = pairs[i];
    const uint8 a = centre[p.x1 + p.y1 * stride];
    const uint8 b = centre[p.x2 + p.y2 * stride];
    if (a < b) result.words[i >> 6] |= uint64{1} << (i & 63);
  }
  descriptor = result;
}

// A gather reads 4 bytes from each point: past the image's last row only when a point of the
// descriptor at (x, y) can lie on that row within 3 bytes of its end.
inline bool GatherCouldLeaveImage(const GrayImage& image, int32 x, int32 y) {
  const int32 reach = BinaryDescriptorExtractor::kBorder;
  return y + reach >= image.height() - 1 && x + reach + 3 >= image.width();
}

// Byte offsets from the centre of the two points of each of the 256 pairs (each pair packed as
// the bytes x1, y1, x2, y2, sign-extended by shifts), eight pairs per step. Computed before
// any sample is read: the gathers then depend on loads only, which lets them overlap.
struct PairSampleOffsets {
  // first[i] is x1 + y1 * stride for pair i, and second[i] the same for x2 and y2. They are
  // aligned for the AVX2 aligned loads.
  alignas(32) int32 first[256];
  alignas(32) int32 second[256];
};

// Each 32-bit lane holds one PairOffsets. Shifting a byte to the top and arithmetic-shifting back
// by 24 sign-extends it: byte 0 is x1, byte 1 y1, byte 2 x2 and byte 3 y2. Example: x1 = 2, y1 =
// -3 and stride 640 give 2 - 1920 = -1918.
__attribute__((target("avx2"))) inline void ComputePairOffsetsAvx2(const PairOffsets* pairs,
                                                                   int32 strideBytes,
                                                                   PairSampleOffsets& offsets) {
  const __m256i stride = _mm256_set1_epi32(strideBytes);
  for (int32 group = 0; group < 32; ++group) {
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs + 8 * group));
    const __m256i x1 = _mm256_srai_epi32(_mm256_slli_epi32(q, 24), 24);
    const __m256i y1 = _mm256_srai_epi32(_mm256_slli_epi32(q, 16), 24);
    const __m256i x2 = _mm256_srai_epi32(_mm256_slli_epi32(q, 8), 24);
    const __m256i y2 = _mm256_srai_epi32(q, 24);
    _mm256_store_si256(reinterpret_cast<__m256i*>(offsets.first + 8 * group),
                       _mm256_add_epi32(x1, _mm256_mullo_epi32(y1, stride)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(offsets.second + 8 * group),
                       _mm256_add_epi32(x2, _mm256_mullo_epi32(y2, stride)));
  }
}

// Samples the two points of pairs 8 * group .. 8 * group + 7, one pair per 32-bit lane.
__attribute__((target("avx2"))) inline void GatherPairGroupAvx2(const int* base,
                                                                const PairSampleOffsets& offsets,
                                                                int32 group, __m256i& a,
                                                                __m256i& b) {
  // With scale 1, each lane reads a 32-bit word at its byte offset. On little-endian x86 the low
  // byte is the sampled pixel, and the mask drops the three bytes after it.
  const __m256i lowByte = _mm256_set1_epi32(0xFF);
  const __m256i first =
      _mm256_load_si256(reinterpret_cast<const __m256i*>(offsets.first + 8 * group));
  const __m256i second =
      _mm256_load_si256(reinterpret_cast<const __m256i*>(offsets.second + 8 * group));
  a = _mm256_and_si256(_mm256_i32gather_epi32(base, first, 1), lowByte);
  b = _mm256_and_si256(_mm256_i32gather_epi32(base, second, 1), lowByte);
}

__attribute__((target("avx2"))) void ComparePairsAvx2(const GrayImage& image, int32 x, int32 y,
                                                      const PairOffsets* pairs,
                                                      BinaryDescriptor& descriptor) {
  // Near the bottom-right corner the plain version gives the same bits without the 4-byte reads.
  if (GatherCouldLeaveImage(image, x, y)) {
    ComparePairsPlain(image, x, y, pairs, descriptor);
    return;
  }
  const uint8* centre = &image.at(x, y)[0];
  const int32 strideBytes = image.stride() * static_cast<int32>(sizeof(PixelGray8));
  PairSampleOffsets offsets;
  ComputePairOffsetsAvx2(pairs, strideBytes, offsets);
  const int* base = reinterpret_cast<const int*>(centre);
  BinaryDescriptor result;
  for (int32 group = 0; group < 32; ++group) {
    __m256i a;
    __m256i b;
    GatherPairGroupAvx2(base, offsets, group, a, b);
    // b > a in a lane means a < b, the plain rule. movemask gives pair 8g + k at bit k. Group g's
    // byte goes into word g / 8 at bit 8 * (g % 8). Example: group 9 fills bits 8..15 of word 1,
    // which are tests 72..79.
    const uint64 bits =
        static_cast<uint32>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(b, a))));
    result.words[group >> 3] |= bits << (8 * (group & 7));
  }
  descriptor = result;
}

// ComputePairOffsetsAvx2 sixteen pairs per step.
__attribute__((target("avx512f"))) inline void ComputePairOffsetsAvx512(
    const PairOffsets* pairs, int32 strideBytes, PairSampleOffsets& offsets) {
  const __m512i stride = _mm512_set1_epi32(strideBytes);
  for (int32 group = 0; group < 16; ++group) {
    const __m512i q = _mm512_loadu_si512(pairs + 16 * group);
    const __m512i x1 = _mm512_srai_epi32(_mm512_slli_epi32(q, 24), 24);
    const __m512i y1 = _mm512_srai_epi32(_mm512_slli_epi32(q, 16), 24);
    const __m512i x2 = _mm512_srai_epi32(_mm512_slli_epi32(q, 8), 24);
    const __m512i y2 = _mm512_srai_epi32(q, 24);
    _mm512_storeu_si512(offsets.first + 16 * group,
                        _mm512_add_epi32(x1, _mm512_mullo_epi32(y1, stride)));
    _mm512_storeu_si512(offsets.second + 16 * group,
                        _mm512_add_epi32(x2, _mm512_mullo_epi32(y2, stride)));
  }
}

__attribute__((target("avx512f"))) void ComparePairsAvx512(const GrayImage& image, int32 x,
                                                          int32 y, const PairOffsets* pairs,
                                                          BinaryDescriptor& descriptor) {
  if (GatherCouldLeaveImage(image, x, y)) {
    ComparePairsPlain(image, x, y, pairs, descriptor);
    return;
  }
  const uint8* centre = &image.at(x, y)[0];
  const int32 strideBytes = image.stride() * static_cast<int32>(sizeof(PixelGray8));
  PairSampleOffsets offsets;
  ComputePairOffsetsAvx512(pairs, strideBytes, offsets);
  const int* base = reinterpret_cast<const int*>(centre);
  const __m512i lowByte = _mm512_set1_epi32(0xFF);
  BinaryDescriptor result;
  for (int32 group = 0; group < 16; ++group) {
    // The AVX-512 gather takes the index vector before the base pointer, unlike the AVX2 gather.
    const __m512i a = _mm512_and_si512(
        _mm512_i32gather_epi32(_mm512_loadu_si512(offsets.first + 16 * group), base, 1),
        lowByte);
    const __m512i b = _mm512_and_si512(
        _mm512_i32gather_epi32(_mm512_loadu_si512(offsets.second + 16 * group), base, 1),
        lowByte);
    // Casting the 16-bit mask to uint16 before widening keeps bits above 15 clear. Group g lands
    // in word g / 4 at bit 16 * (g % 4). Example: group 5 fills bits 16..31 of word 1, which are
    // tests 80..95.
    const uint64 bits = static_cast<uint16>(_mm512_cmpgt_epi32_mask(b, a));
    result.words[group >> 2] |= bits << (16 * (group & 3));
  }
  descriptor = result;
}

// Sets the same descriptor bits as ComparePairsPlain. Weak bit i is also set when |a - b| <
// weakLimit. A limit of 0 or less marks none, and one above 255 marks every test. Example: a =
// 100, b = 104 and limit 5 set both bits.
void ComparePairsWeakPlain(const GrayImage& image, int32 x, int32 y, const PairOffsets* pairs,
                           int32 weakLimit, BinaryDescriptor& descriptor,
                           BinaryDescriptor& weakBits) {
  const uint8* centre = &image.at(x, y)[0];
  const int64 stride = static_cast<int64>(image.stride()) * static_cast<int64>(sizeof(PixelGray8));
  BinaryDescriptor result;
  BinaryDescriptor weak;
  for (int32 i = 0; i < 256; ++i) {
    const PairOffsets& p = pairs[i];
    const int32 a = centre[p.x1 + p.y1 * stride];
    const int32 b = centre[p.x2 + p.y2 * stride];
    const uint64 mask = uint64{1} << (i & 63);
    if (a < b) result.words[i >> 6] |= mask;
    if (std::abs(a - b) < weakLimit) weak.words[i >> 6] |= mask;
  }
  descriptor = result;
  weakBits = weak;
}

__attribute__((target("avx2"))) void ComparePairsWeakAvx2(const GrayImage& image, int32 x,
                                                          int32 y, const PairOffsets* pairs,
                                                          int32 weakLimit,
                                                          BinaryDescriptor& descriptor,
                                                          BinaryDescriptor& weakBits) {
  if (GatherCouldLeaveImage(image, x, y)) {
    ComparePairsWeakPlain(image, x, y, pairs, weakLimit, descriptor, weakBits);
    return;
  }
  const uint8* centre = &image.at(x, y)[0];
  const int32 strideBytes = image.stride() * static_cast<int32>(sizeof(PixelGray8));
  PairSampleOffsets offsets;
  ComputePairOffsetsAvx2(pairs, strideBytes, offsets);
  // |a - b| < limit as limit > |a - b|; limits past 256 mark every test, as the plain twin does.
  const __m256i limit = _mm256_set1_epi32(std::clamp(weakLimit, -1, 257));
  const int* base = reinterpret_cast<const int*>(centre);
  BinaryDescriptor result;
  BinaryDescriptor weak;
  for (int32 group = 0; group < 32; ++group) {
    __m256i a;
    __m256i b;
    GatherPairGroupAvx2(base, offsets, group, a, b);
    const uint64 bits =
        static_cast<uint32>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(b, a))));
    const __m256i difference = _mm256_abs_epi32(_mm256_sub_epi32(a, b));
    const uint64 weakLanes = static_cast<uint32>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(limit, difference))));
    result.words[group >> 3] |= bits << (8 * (group & 7));
    weak.words[group >> 3] |= weakLanes << (8 * (group & 7));
  }
  descriptor = result;
  weakBits = weak;
}

}  // namespace detail

// With the cache on, builds the pattern turned by each whole degree 0..359 once, so computeCached
// only looks one up. Without it, both computeCached overloads always return false.
BinaryDescriptorExtractor::BinaryDescriptorExtractor(bool cacheRotatedPatterns)
    : mDiscRowExtents(MakeDiscRowExtents()) {
  if (!cacheRotatedPatterns) return;
  mRotatedPatterns.resize(360);
  for (int32 degree = 0; degree < 360; ++degree) {
    const float a = static_cast<float>(degree) * kPi / 180.0f;
    const float c = std::cos(a);
    const float s = std::sin(a);
    auto turn = [&](int8 px, int8 py, int8& rx, int8& ry) {
      const float fx = static_cast<float>(px) * c - static_cast<float>(py) * s;
      const float fy = static_cast<float>(px) * s + static_cast<float>(py) * c;
      // Adds 0.5 and truncates toward zero. So 2.6 becomes 3, while -2.7 becomes -2.2 and then -2.
      rx = static_cast<int8>(static_cast<int32>(static_cast<double>(fx) + 0.5));
      ry = static_cast<int8>(static_cast<int32>(static_cast<double>(fy) + 0.5));
    };
    std::array<PairOffsets, 256>& pattern = mRotatedPatterns[static_cast<std::size_t>(degree)];
    for (int32 i = 0; i < 256; ++i) {
      const int8* pair = kOrbPattern31[i];
      turn(pair[0], pair[1], pattern[i].x1, pattern[i].y1);
      turn(pair[2], pair[3], pattern[i].x2, pattern[i].y2);
    }
  }
}

// Takes the angle of (m10, m01) through FastAtan2, with y pointing down. AVX2 moments are used
// when available; AVX-512 is not consulted here.
float BinaryDescriptorExtractor::computeOrientation(const GrayImage& image, int32 x,
                                                    int32 y) const {
  const uint8* centre = &image.at(x, y)[0];
  const int32 stride = static_cast<int32>(image.stride() * sizeof(PixelGray8));
  int32 m10 = 0;
  int32 m01 = 0;
  if (UseAvx2()) {
    detail::DiscMomentsAvx2(centre, stride, mDiscRowExtents, m10, m01);
  } else {
    detail::DiscMomentsPlain(centre, stride, mDiscRowExtents, m10, m01);
  }
  return FastAtan2(static_cast<float>(m01), static_cast<float>(m10));
}

int32 BinaryDescriptorExtractor::CacheDegree(float angle) {
  float a = angle;
  if (a < 0.0f) a += kTwoPi;
  int32 degree = static_cast<int32>(a * 180.0f / kPi);
  if (degree >= 360 || degree < 0) degree = 0;
  return degree;
}

// Requires a margin of kBorder on every side, strict on the right and bottom. An empty image
// always fails. compute and both computeCached call this before reading any pixel.
bool BinaryDescriptorExtractor::InsideBorder(const GrayImage& image, int32 x, int32 y) {
  return !image.empty() && x >= kBorder && x < image.width() - kBorder && y >= kBorder &&
         y < image.height() - kBorder;
}

namespace {

// Prefers AVX-512, then AVX2, then plain; all three set the same bits for the same pairs.
void ComparePairs(const GrayImage& image, int32 x, int32 y, const PairOffsets* pairs,
                  BinaryDescriptor& descriptor) {
  if (UseAvx512()) {
    detail::ComparePairsAvx512(image, x, y, pairs, descriptor);
  } else if (UseAvx2()) {
    detail::ComparePairsAvx2(image, x, y, pairs, descriptor);
  } else {
    detail::ComparePairsPlain(image, x, y, pairs, descriptor);
  }
}

}  // namespace

// Turns all 256 pairs by the exact angle on every call, adding 0.5 in float, so it needs no cache
// but pays for the turning at each point. Outside the border it returns false and leaves the
// descriptor unchanged.
bool BinaryDescriptorExtractor::compute(const GrayImage& image, int32 x, int32 y,
                                        BinaryDescriptor& descriptor) const {
  if (!InsideBorder(image, x, y)) return false;
  const float a = computeOrientation(image, x, y);
  const float c = std::cos(a);
  const float s = std::sin(a);
  auto turn = [&](int8 px, int8 py, int8& rx, int8& ry) {
    const float fx = static_cast<float>(px) * c - static_cast<float>(py) * s + 0.5f;
    const float fy = static_cast<float>(px) * s + static_cast<float>(py) * c + 0.5f;
    rx = static_cast<int8>(static_cast<int32>(fx));
    ry = static_cast<int8>(static_cast<int32>(fy));
  };
  std::array<PairOffsets, 256> pairs;
  for (int32 i = 0; i < 256; ++i) {
    const int8* pair = kOrbPattern31[i];
    turn(pair[0], pair[1], pairs[i].x1, pairs[i].y1);
    turn(pair[2], pair[3], pairs[i].x2, pairs[i].y2);
  }
  ComparePairs(image, x, y, pairs.data(), descriptor);
  return true;
}

// Quantises the orientation to whole degrees and uses that turned pattern.
bool BinaryDescriptorExtractor::computeCached(const GrayImage& image, int32 x, int32 y,
                                              BinaryDescriptor& descriptor) const {
  if (mRotatedPatterns.empty() || !InsideBorder(image, x, y)) return false;
  const int32 degree = CacheDegree(computeOrientation(image, x, y));
  ComparePairs(image, x, y, mRotatedPatterns[static_cast<std::size_t>(degree)].data(),
               descriptor);
  return true;
}

// This variant has only AVX2 and plain comparisons.
bool BinaryDescriptorExtractor::computeCached(const GrayImage& image, int32 x, int32 y,
                                              BinaryDescriptor& descriptor,
                                              BinaryDescriptor& weakBits, int32 weakLimit) const {
  if (mRotatedPatterns.empty() || !InsideBorder(image, x, y)) return false;
  const int32 degree = CacheDegree(computeOrientation(image, x, y));
  const PairOffsets* pairs = mRotatedPatterns[static_cast<std::size_t>(degree)].data();
  if (UseAvx2()) {
    detail::ComparePairsWeakAvx2(image, x, y, pairs, weakLimit, descriptor, weakBits);
  } else {
    detail::ComparePairsWeakPlain(image, x, y, pairs, weakLimit, descriptor, weakBits);
  }
  return true;
}

}  // namespace OKAVision
