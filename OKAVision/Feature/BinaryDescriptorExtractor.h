#pragma once

#include <array>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Feature/BinaryDescriptor.h"
#include "OKAVision/Image/Image.h"

namespace OKAVision {

// One pair test of a turned pattern: the offsets (x1, y1) and (x2, y2) of its two points from the
// described pixel. A turned point lies at most 18 pixels from the centre, so a byte holds each.
struct PairOffsets {
  int8 x1;
  int8 y1;
  int8 x2;
  int8 y2;
};

// Rotated pair-test (ORB-style) descriptors on 8-bit grey images.
//
// The orientation of a point is the direction of the intensity centroid of the radius-15 disc
// around it; the 256 pattern pairs are turned by that angle and compared. Construction fills
// the tables; afterwards the extractor is only read, so many threads may use one extractor.
class BinaryDescriptorExtractor {
 public:
  // Distance from every image border a described point must keep (x >= 18, x < width - 18).
  static constexpr int32 kBorder = 18;
  static constexpr int32 kRadius = 15;
  static constexpr int32 kPatternPoints = 512;

  // Computes the disc row extents; with `cacheRotatedPatterns` also turns the pattern by every
  // whole degree 0..359 once (about 1.4 MB), so computeCached needs no trigonometry per point.
  explicit BinaryDescriptorExtractor(bool cacheRotatedPatterns = true);

  // Angle in radians in [-pi, pi] of the intensity centroid of the disc around (x, y).
  // Precondition: the disc of radius 15 around (x, y) lies inside `image` (not checked).
  float computeOrientation(const GrayImage& image, int32 x, int32 y) const;

  // Descriptor of (x, y) with the pattern turned by the exact orientation. False, `descriptor`
  // untouched, for an empty image or when x < 18, x >= width - 18, y < 18 or y >= height - 18.
  bool compute(const GrayImage& image, int32 x, int32 y, BinaryDescriptor& descriptor) const;

  // Same with the cached pattern of the orientation's whole degree. False when the cache is empty
  // and on the border rule of compute.
  bool computeCached(const GrayImage& image, int32 x, int32 y, BinaryDescriptor& descriptor) const;

  // computeCached, and in `weakBits` the tests whose two samples differ by less than
  // `weakLimit` grey levels (none for a limit of 0 or below): a little noise or a slight change of
  // view turns those bits, so a search may try them both ways. Same failures as computeCached,
  // both outputs then untouched.
  bool computeCached(const GrayImage& image, int32 x, int32 y, BinaryDescriptor& descriptor,
                     BinaryDescriptor& weakBits, int32 weakLimit) const;

  bool hasCache() const { return !mRotatedPatterns.empty(); }
  const std::array<int32, 16>& discRowExtents() const { return mDiscRowExtents; }

  // Whole degree (0..359) whose cached pattern serves an orientation `angle` in radians.
  static int32 CacheDegree(float angle);

 private:
  static bool InsideBorder(const GrayImage& image, int32 x, int32 y);

  std::array<int32, 16> mDiscRowExtents{};
  // Empty, or 360 entries indexed by whole degree: the 256 pairs turned by that angle.
  std::vector<std::array<PairOffsets, 256>> mRotatedPatterns;
};

namespace detail {
// Integer centroid moments (m10, m01) of the radius-15 disc around the pixel `centre`, rows
// `stride` pixels apart; plain and AVX2 variants give identical sums.
void DiscMomentsPlain(const uint8* centre, int32 stride, const std::array<int32, 16>& extents,
                      int32& m10, int32& m01);
void DiscMomentsAvx2(const uint8* centre, int32 stride, const std::array<int32, 16>& extents,
                     int32& m10, int32& m01);

// The 256 pair tests at the pixel (x, y) of `image` into `descriptor` (bit i set when the first
// point of pairs[i] is darker than the second). Every point must lie inside the image. The AVX2
// path gathers 8 pairs at a time; where a 4-byte read at a point could pass the end of the
// image's last row it takes the plain path, so both give identical descriptors.
void ComparePairsPlain(const GrayImage& image, int32 x, int32 y, const PairOffsets* pairs,
                       BinaryDescriptor& descriptor);
void ComparePairsAvx2(const GrayImage& image, int32 x, int32 y, const PairOffsets* pairs,
                      BinaryDescriptor& descriptor);
// 16 pairs at a time (AVX512F), with the AVX2 path's reads and border rule.
void ComparePairsAvx512(const GrayImage& image, int32 x, int32 y, const PairOffsets* pairs,
                        BinaryDescriptor& descriptor);

// The pair tests as ComparePairs*, and in `weakBits` bit i set when the two samples of pairs[i]
// differ by less than `weakLimit`. Plain and AVX2 variants give identical outputs.
void ComparePairsWeakPlain(const GrayImage& image, int32 x, int32 y, const PairOffsets* pairs,
                           int32 weakLimit, BinaryDescriptor& descriptor,
                           BinaryDescriptor& weakBits);
void ComparePairsWeakAvx2(const GrayImage& image, int32 x, int32 y, const PairOffsets* pairs,
                          int32 weakLimit, BinaryDescriptor& descriptor,
                          BinaryDescriptor& weakBits);
}  // namespace detail

}  // namespace OKAVision
