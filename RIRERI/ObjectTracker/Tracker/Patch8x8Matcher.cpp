/*
 * Matches 8x8 grey patches against an image by normalised cross-correlation. extractPatch samples
 * a patch bilinearly through an affine warp. run tests every whole-pixel position in a disc around
 * a predicted point and keeps the best positively correlated block; it gets integer block moments
 * one disc row at a time, by AVX2 when UseAvx2 reports it and by plain loops otherwise.
 * refineToSubpixel fits parabolas to correlationAt around a whole-pixel position. initialize must
 * come before run: it builds the disc's row spans and sizes the scratch buffer that run reuses for
 * each row.
 */
#include "RIRERI/ObjectTracker/Tracker/Patch8x8Matcher.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Image/SampleBilinear.h"

namespace RIRERI {

using namespace OKAVision;

namespace {

constexpr int32 kBlock = 8;

const uint8* PixelRow(const GrayImage& image, int32 y) {
  return reinterpret_cast<const uint8*>(image.row(y));
}

// The moments of the block whose top-left pixel is `block` (rows `stride` bytes apart).
BlockMoments BlockMomentsPlain(const Patch8x8& patch, const uint8* block, int64 stride) {
  BlockMoments moments;
  for (int32 j = 0; j < kBlock; ++j) {
    const uint8* pixels = block + j * stride;
    for (int32 i = 0; i < kBlock; ++i) {
      // Each total stays small for int32 arithmetic: at most 64 x 255 x 255 = 4161600.
      const int32 b = pixels[i];
      moments.sum += b;
      moments.squares += b * b;
      moments.products += static_cast<int32>(patch[j * kBlock + i]) * b;
    }
  }
  return moments;
}

// The sum of the eight 32-bit lanes.
__attribute__((target("avx2"))) int32 LaneTotalAvx2(__m256i lanes) {
  // Folds the upper 128 bits onto the lower, then two horizontal adds leave the total in lane 0.
  __m128i half = _mm_add_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
  half = _mm_hadd_epi32(half, half);
  half = _mm_hadd_epi32(half, half);
  return _mm_cvtsi128_si32(half);
}

// As BlockMomentsPlain, two block rows per register as 16-bit lanes.
__attribute__((target("avx2"))) BlockMoments BlockMomentsAvx2(const Patch8x8& patch,
                                                              const uint8* block, int64 stride) {
  __m256i products = _mm256_setzero_si256();
  __m256i squares = _mm256_setzero_si256();
  __m128i sums = _mm_setzero_si128();
  // Each pass covers block rows 2p and 2p + 1. These pair with the 16 consecutive patch bytes at
  // 16p, since the patch is stored row by row.
  for (int32 p = 0; p < 4; ++p) {
    const __m128i upper = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block));
    const __m128i lower = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + stride));
    const __m128i bytes = _mm_unpacklo_epi64(upper, lower);
    const __m256i image = _mm256_cvtepu8_epi16(bytes);
    const __m256i patchRows = _mm256_cvtepu8_epi16(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(patch.data() + p * 2 * kBlock)));
    // madd multiplies the 16-bit lanes and adds neighbouring pairs into 32-bit lanes, so products
    // and squares each gather eight partial sums.
    products = _mm256_add_epi32(products, _mm256_madd_epi16(image, patchRows));
    squares = _mm256_add_epi32(squares, _mm256_madd_epi16(image, image));
    // A sum of absolute differences against zero gives the byte totals of the upper and lower row
    // in the two 64-bit halves.
    sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, _mm_setzero_si128()));
    block += 2 * stride;
  }
  BlockMoments moments;
  moments.products = LaneTotalAvx2(products);
  moments.squares = LaneTotalAvx2(squares);
  // The upper half's total is read as its low 16 bits. That is enough because it is at most 4 x 8
  // x 255 = 8160.
  moments.sum = _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
  return moments;
}

// The moments of the `count` blocks whose top-left pixels are block + k, k = 0 .. count - 1.
void BlockRowMomentsPlain(const Patch8x8& patch, const uint8* block, int64 stride, int32 count,
                          BlockMoments* moments) {
  for (int32 k = 0; k < count; ++k) moments[k] = BlockMomentsPlain(patch, block + k, stride);
}

// As BlockRowMomentsPlain: the patch rows widened once, the three sums of a block reduced
// together.
__attribute__((target("avx2"))) void BlockRowMomentsAvx2(const Patch8x8& patch,
                                                         const uint8* block, int64 stride,
                                                         int32 count, BlockMoments* moments) {
  __m256i patchRows[4];
  for (int32 p = 0; p < 4; ++p) {
    patchRows[p] = _mm256_cvtepu8_epi16(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(patch.data() + p * 2 * kBlock)));
  }
  for (int32 k = 0; k < count; ++k) {
    const uint8* pixels = block + k;
    __m256i products = _mm256_setzero_si256();
    __m256i squares = _mm256_setzero_si256();
    __m128i sums = _mm_setzero_si128();
    for (int32 p = 0; p < 4; ++p) {
      const __m128i upper = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels));
      const __m128i lower = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels + stride));
      const __m128i bytes = _mm_unpacklo_epi64(upper, lower);
      const __m256i image = _mm256_cvtepu8_epi16(bytes);
      products = _mm256_add_epi32(products, _mm256_madd_epi16(image, patchRows[p]));
      squares = _mm256_add_epi32(squares, _mm256_madd_epi16(image, image));
      sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, _mm_setzero_si128()));
      pixels += 2 * stride;
    }
    // Lanes: products 0-3 and squares 4-7 of each half, then both halves added and paired.
    const __m256i paired = _mm256_hadd_epi32(products, squares);
    __m128i half =
        _mm_add_epi32(_mm256_castsi256_si128(paired), _mm256_extracti128_si256(paired, 1));
    half = _mm_hadd_epi32(half, half);
    moments[k].products = _mm_cvtsi128_si32(half);
    // After the final horizontal add the lanes read products, squares, products, squares.
    moments[k].squares = _mm_extract_epi32(half, 1);
    moments[k].sum = _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
  }
}

// Samples the patch pixel by pixel: centre + i f + j g for i, j = -4 .. 3, each position
// stepped from the previous one; a position SampleBilinear refuses gives 0. The image's fields
// are read once (stores into the patch could alias them).
void SampleWarpedPatch(Patch8x8& patch, const GrayImage& image, const PatchWarp& warp) {
  const uint8* const pixels = reinterpret_cast<const uint8*>(image.data());
  const int64 stride = image.stride();
  const double limitX = image.width() - 1;
  const double limitY = image.height() - 1;
  const double fx = warp.fx;
  const double fy = warp.fy;
  double rowX = warp.cx - 4.0 * warp.fx - 4.0 * warp.gx;
  double rowY = warp.cy - 4.0 * warp.fy - 4.0 * warp.gy;
  Patch8x8 values;
  for (int32 j = 0; j < kBlock; ++j) {
    double x = rowX;
    double y = rowY;
    for (int32 i = 0; i < kBlock; ++i) {
      uint8 value = 0;
      // When called from extractPatch every sample passes this test, since the corners it checks
      // at plus and minus 4 enclose all sample offsets.
      if (x > -1.0 && y > -1.0 && x < limitX && y < limitY) {
        value = SampleBilinearInside(pixels, stride, x, y);
      }
      values[static_cast<std::size_t>(j * kBlock + i)] = value;
      x += fx;
      y += fy;
    }
    rowX += warp.gx;
    rowY += warp.gy;
  }
  patch = values;
}

// Rounds a predicted coordinate as (int)(value + 0.5); false when it is not a usable number.
bool RoundPosition(double value, int32& rounded) {
  // Example: 2.5 gives 3 and 2.4 gives 2. The bound keeps the int32 cast defined, and a NaN or
  // infinite value fails it.
  const double shifted = value + 0.5;
  if (!(std::fabs(shifted) < 1.0e9)) return false;
  rounded = static_cast<int32>(shifted);
  return true;
}

}  // namespace

// Each row dy of the disc keeps the leftmost and rightmost dx with dx^2 + dy^2 <= radius^2. For
// radius 2 the rows are [0,0], [-1,1], [-2,2], [-1,1], [0,0].
SearchSpans SearchSpans::Circle(int32 radius) {
  SearchSpans spans;
  spans.radius = radius;
  const int32 r2 = radius * radius;
  for (int32 dy = -radius; dy <= radius; ++dy) {
    // first > last marks an empty row, which run skips. A non-negative radius never produces one,
    // because dx = 0 always qualifies.
    int32 first = 1;
    int32 last = 0;
    bool any = false;
    for (int32 dx = -radius; dx <= radius; ++dx) {
      if (dx * dx + dy * dy > r2) continue;
      if (!any) first = dx;
      last = dx;
      any = true;
    }
    spans.rows.push_back({first, last});
  }
  return spans;
}

void Patch8x8Matcher::initialize(uint8 radius) {
  const int32 r = radius;
  // One slot per candidate of the widest span, 2r + 1, so run can reuse the buffer for any row.
  mRowMoments.assign(static_cast<std::size_t>(2 * r + 1), BlockMoments());
  mSpans = std::make_unique<SearchSpans>(SearchSpans::Circle(r));
}

namespace {

// Sums of a patch's values and of their squares.
struct PatchSums {
  int32 sum = 0;
  int32 squares = 0;

  explicit PatchSums(const Patch8x8& patch) {
    for (const uint8 value : patch) {
      sum += value;
      squares += static_cast<int32>(value) * value;
    }
  }
};

// Patch8x8Matcher::correlationAt with the patch's sums given.
double PatchCorrelationAt(const Patch8x8& patch, const PatchSums& patchSums,
                          const GrayImage& image, int32 x, int32 y) {
  // -2 lies below every correlation, so callers test for a value under -1.
  constexpr double kNone = -2.0;
  if (image.empty() || x - 4 < 0 || y - 4 < 0 || x + 3 >= image.width() ||
      y + 3 >= image.height()) {
    return kNone;
  }
  // The block covers x - 4 .. x + 3 and y - 4 .. y + 3, the same placement run gives its candidate
  // blocks.
  const uint8* block = PixelRow(image, y - 4) + (x - 4);
  const BlockMoments moments = UseAvx2() ? BlockMomentsAvx2(patch, block, image.stride())
                                         : BlockMomentsPlain(patch, block, image.stride());
  const int64 sp = patchSums.sum, spp = patchSums.squares;
  const int64 sb = moments.sum, sbb = moments.squares, spb = moments.products;
  // 64 times a sum of squares minus the squared sum is 64^2 times the variance, so the ratio below
  // is the normalised cross-correlation in [-1, 1]. A flat patch or block gives kNone.
  const double vp = static_cast<double>(64 * spp - sp * sp);
  const double vb = static_cast<double>(64 * sbb - sb * sb);
  if (!(vp > 0.0) || !(vb > 0.0)) return kNone;
  return static_cast<double>(64 * spb - sp * sb) / std::sqrt(vp * vb);
}

}  // namespace

double Patch8x8Matcher::correlationAt(const Patch8x8& patch, const GrayImage& image, int32 x,
                                      int32 y) {
  return PatchCorrelationAt(patch, PatchSums(patch), image, x, y);
}

Eigen::Vector2d Patch8x8Matcher::refineToSubpixel(const Patch8x8& patch, const GrayImage& image,
                                                  int32 x, int32 y) {
  Eigen::Vector2d refined(x, y);
  const PatchSums sums(patch);
  const auto correlation = [&](int32 u, int32 v) {
    return PatchCorrelationAt(patch, sums, image, u, v);
  };
  const double centre = correlation(x, y);
  if (centre < -1.0) return refined;
  // Fits a parabola through the three scores along one axis and returns its vertex offset. It
  // moves only when the centre is no lower than both neighbours and the curvature is strictly
  // negative. Example: 0.8, 0.9, 0.6 gives curvature -0.4 and offset -0.25, towards the higher
  // side.
  const auto vertex = [centre](double before, double after) {
    const double curvature = before - 2.0 * centre + after;
    if (before < -1.0 || after < -1.0 || before > centre || after > centre ||
        !(curvature < 0.0)) {
      return 0.0;
    }
    return std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5);
  };
  refined.x() += vertex(correlation(x - 1, y), correlation(x + 1, y));
  refined.y() += vertex(correlation(x, y - 1), correlation(x, y + 1));
  return refined;
}

bool Patch8x8Matcher::extractPatch(Patch8x8& patch, const GrayImage& image,
                                   const PatchWarp& warp) {
  if (image.empty()) return false;
  const double values[6] = {warp.fx, warp.fy, warp.gx, warp.gy, warp.cx, warp.cy};
  for (double value : values) {
    if (!std::isfinite(value)) return false;
  }
  // A zero determinant would collapse the patch onto a line.
  if (warp.fx * warp.gy - warp.fy * warp.gx == 0.0) return false;

  // trunc(c) >= 1 and trunc(c) < n - 1 hold exactly when 1 <= c < n - 1 (n an integer).
  const double maxX = static_cast<double>(image.width()) - 1.0;
  const double maxY = static_cast<double>(image.height()) - 1.0;
  // Checks the four corners at plus and minus 4 warp steps. The warp is affine, so all 64 sample
  // positions lie inside these corners.
  for (double sf : {-4.0, 4.0}) {
    for (double sg : {-4.0, 4.0}) {
      const double x = warp.cx + sf * warp.fx + sg * warp.gx;
      const double y = warp.cy + sf * warp.fy + sg * warp.gy;
      if (!(x >= 1.0 && x < maxX && y >= 1.0 && y < maxY)) return false;
    }
  }

  SampleWarpedPatch(patch, image, warp);
  return true;
}

MatchResult Patch8x8Matcher::run(const Patch8x8& patch, const GrayImage& image, double x,
                                 double y, int64 minimumVariance) {
  OKA_PROFILE_BLOCK("patch8x8.run");
  const MatchResult failure;
  // Without initialize there are no spans, so every run fails.
  if (!mSpans || image.empty()) return failure;

  int32 cx = 0;
  int32 cy = 0;
  if (!RoundPosition(x, cx) || !RoundPosition(y, cy)) return failure;
  const int32 r = mSpans->radius;
  const int32 left = cx - r - 4;
  const int32 top = cy - r - 4;
  // The window holds every candidate block of the disc: r + 4 pixels around the rounded centre.
  // Its right and bottom edges must also stay at least one pixel short of the image's last column
  // and row.
  if (left < 0 || top < 0 || cx + r + 4 > image.width() - 1 || cy + r + 4 > image.height() - 1) {
    return failure;
  }

  int64 patchSum = 0;
  int64 patchSquares = 0;
  for (uint8 value : patch) {
    patchSum += value;
    patchSquares += static_cast<int64>(value) * value;
  }
  // Patch variance x 64^2 / 4096, rounded down; below one grey level the score has no meaning.
  const uint64 patchVariance = static_cast<uint64>(64 * patchSquares - patchSum * patchSum) >> 12;
  if (patchVariance == 0) return failure;

  const bool avx2 = UseAvx2();
  const int64 stride = image.stride();
  const uint8* window = PixelRow(image, top) + left;

  // bestN 0 with bestV 1 makes the incumbent product 0, so the first candidate that passes the
  // filters always takes over.
  int64 bestN = 0;
  int64 bestV = 1;
  int32 bestDx = 0;
  int32 bestDy = 0;
  for (int32 row = 0; row <= 2 * r; ++row) {
    const int32 dy = row - r;
    const int32 first = mSpans->rows[static_cast<std::size_t>(row)][0];
    const int32 last = mSpans->rows[static_cast<std::size_t>(row)][1];
    if (last < first) continue;
    const int32 count = last - first + 1;
    // Block top-left (cx + dx - 4, cy + dy - 4) is window pixel (dx + r, dy + r).
    const uint8* block = window + static_cast<int64>(row) * stride + (first + r);
    BlockMoments* moments = mRowMoments.data();
    if (avx2) {
      BlockRowMomentsAvx2(patch, block, stride, count, moments);
    } else {
      BlockRowMomentsPlain(patch, block, stride, count, moments);
    }
    for (int32 k = 0; k < count; ++k) {
      const int64 s = moments[k].sum;
      // n is 64^2 times the covariance of block and patch. Blocks that correlate negatively or not
      // at all are skipped.
      const int64 n = 64 * static_cast<int64>(moments[k].products) - patchSum * s;
      if (n <= 0) continue;
      // v is the block variance floored in the same units as patchVariance, the scale
      // minimumVariance is compared in.
      const int64 v = (64 * static_cast<int64>(moments[k].squares) - s * s) >> 12;
      if (v < minimumVariance || v <= 0) continue;
      // n^2 x bestV > v x bestN^2, exact: the products exceed 64 bits for high-contrast blocks.
      const __int128 candidate = static_cast<__int128>(n) * n * bestV;
      const __int128 incumbent = static_cast<__int128>(bestN) * bestN * v;
      // Maximising n^2 / v with n > 0 ranks blocks by n / sqrt(v): their correlation, up to the
      // constant patch variance and the flooring of v. With the strict test, the earliest
      // candidate (by row, then dx) wins ties.
      if (candidate > incumbent) {
        bestN = n;
        bestV = v;
        bestDx = first + k;
        bestDy = dy;
      }
    }
  }
  if (bestN == 0) return failure;

  MatchResult result;
  result.x = cx + bestDx;
  result.y = cy + bestDy;
  // Covariance over the square root of the two variances, all floored: the chosen block's
  // correlation computed from those floored quantities.
  result.score = static_cast<double>(bestN >> 12) /
                 std::sqrt(static_cast<double>(patchVariance * static_cast<uint64>(bestV)));
  return result;
}

}  // namespace RIRERI
