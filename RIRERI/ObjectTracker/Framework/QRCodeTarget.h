#pragma once

#include <array>
#include <bitset>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "OKAVision/Common/Types.h"

// Geometric model of a version-2 QR code (25 x 25 modules), shared by the QR-code detector and
// tracker. Two coordinate systems:
// - target-image pixels: x right, y down, s pixels per module; module (c, r) covers the pixels
//   c s .. c s + s - 1 and r s .. r s + s - 1;
// - model coordinates: the plane z = 0, x right, y down, the code spanning -0.5 .. 0.5 (side 1).
// Every QR-code pose maps model coordinates to camera coordinates.
namespace RIRERI {
namespace QRCodeTargetVer2 {

inline constexpr OKAVision::int32 kModulesPerSide = 25;
inline constexpr OKAVision::int32 kNumModules = kModulesPerSide * kModulesPerSide;

// Row by row from the top-left module; '0' dark, '1' light.
inline constexpr const char* kFinderPatternBits =
    "0000000011111001000100100010010001001111100000000";
inline constexpr const char* kAlignmentPatternBits = "0000001110010100111000000";

// Top-left module (column, row) of the finder patterns, in model order, and of the alignment
// pattern.
inline constexpr std::array<std::array<OKAVision::int32, 2>, 3> kFinderPatternOrigins{
    {{0, 0}, {18, 0}, {0, 18}}};
inline constexpr std::array<OKAVision::int32, 2> kAlignmentPatternOrigin{16, 16};

// Bit i (i = row x 25 + column) is set when module i is light.
using ModuleBits = std::bitset<kNumModules>;

// Corner order of every 4-corner list: top-left, top-right, bottom-right, bottom-left (finder
// rings are rotated, see QRCodePattern).
using ImageQuad = std::array<Eigen::Vector2d, 4>;
using ModelQuad = std::array<Eigen::Vector3d, 4>;

// One module (c, r) of a code.
struct QRCodeModule {
  OKAVision::uint8 mIsDark = 0;
  OKAVision::int32 mColumn = -1;
  OKAVision::int32 mRow = -1;
  // Centre of the module's pixel block: (c s + (s - 1) / 2, r s + (s - 1) / 2).
  Eigen::Vector2d mImageCenter = Eigen::Vector2d::Zero();
  Eigen::Vector3d mCenter = Eigen::Vector3d::Zero();
  // First and last pixel of the block: (c s, r s), (c s + s - 1, r s), (c s + s - 1,
  // r s + s - 1), (c s, r s + s - 1).
  ImageQuad mImageCorners{Eigen::Vector2d::Zero(), Eigen::Vector2d::Zero(),
                          Eigen::Vector2d::Zero(), Eigen::Vector2d::Zero()};
  ModelQuad mCorners{Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(),
                     Eigen::Vector3d::Zero()};
};

// A finder (N = 7) or alignment (N = 5) pattern whose top-left module is (ox, oy).
template <int N>
struct QRCodePattern {
  // Modules row by row: entry i N + j is (ox + j, oy + i) as (column, row).
  std::array<std::array<OKAVision::int32, 2>, N * N> mModules{};
  Eigen::Vector2d mImageOrigin = Eigen::Vector2d::Zero();  // (ox s, oy s)
  Eigen::Vector3d mOrigin = Eigen::Vector3d::Zero();
  Eigen::Vector2d mImageCenter = Eigen::Vector2d::Zero();  // origin + (N s / 2, N s / 2)
  Eigen::Vector3d mCenter = Eigen::Vector3d::Zero();
  // Ring k spans origin + (k s, k s) .. origin + ((N - k) s, (N - k) s): the pattern's outer
  // edge, the edge of its light ring, the edge of its dark centre. Finder-pattern rings start
  // at the corner facing the code centre and run clockwise (y down).
  std::array<ImageQuad, 3> mImageRings{};
  std::array<ModelQuad, 3> mRings{};
  // Bit i is character i of the pattern string (the strings read the same backwards).
  std::bitset<N * N> mBits;
};

using FinderPattern = QRCodePattern<7>;
using AlignmentPattern = QRCodePattern<5>;

// The model of one code. Built once by the target reader and shared, read-only, by the detector
// and the tracker on their threads (immutable after construction, so no locks).
class QRCodeTarget {
 public:
  // "Default" name, 625 default modules, the three finder and the alignment record with their
  // bit patterns; sizes and geometry zero.
  QRCodeTarget();

  // `bits`: light modules; `blockSize`: s, pixels per module (> 0); `modelSize`: side lengths in
  // model units (the reader passes (1, 1)); `physicalSize`: printed width and height in metres.
  QRCodeTarget(const std::string& name, const ModuleBits& bits, double blockSize,
               const Eigen::Vector2d& modelSize, const Eigen::Vector2d& physicalSize);

  // The model point of a target-image point: ((p - mImageCenter) k, 0) with
  // k = mModelSize.x / mImageSize.x on both axes.
  Eigen::Vector3d toModel(const Eigen::Vector2d& imagePoint) const;

  // Module (column, row), both in 0 .. 24.
  const QRCodeModule& module(OKAVision::int32 column, OKAVision::int32 row) const {
    return mModules[static_cast<std::size_t>(row * kModulesPerSide + column)];
  }

  std::string mName = "Default";
  Eigen::Vector2d mPhysicalSize = Eigen::Vector2d::Zero();
  Eigen::Vector2d mModelSize = Eigen::Vector2d::Zero();
  Eigen::Vector2d mImageCenter = Eigen::Vector2d::Zero();
  Eigen::Vector3d mCenter = Eigen::Vector3d::Zero();
  double mBlockSize = 0.0;
  Eigen::Vector2d mImageSize = Eigen::Vector2d::Zero();
  ImageQuad mImageCorners{Eigen::Vector2d::Zero(), Eigen::Vector2d::Zero(),
                          Eigen::Vector2d::Zero(), Eigen::Vector2d::Zero()};
  ModelQuad mCorners{Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(),
                     Eigen::Vector3d::Zero()};
  ModuleBits mBits;
  std::vector<QRCodeModule> mModules;
  std::vector<FinderPattern> mFinderPatterns;
  AlignmentPattern mAlignmentPattern;

 private:
  template <int N>
  void buildPattern(QRCodePattern<N>& pattern, OKAVision::int32 ox, OKAVision::int32 oy) const;
};

// Squared cross-ratio of the outer-ring edges of the first two finder patterns along the top
// of the code: with A, B corners 1 and 2 of finder 1 and C, D corners 2 and 3 of finder 0,
// |B - D|^2 |A - C|^2 / (|A - D|^2 |B - C|^2); 18^2 18^2 / (11^2 25^2) = 1.3881 for every
// valued model. Needs a model built by the value constructor.
double MarkerCrossRatio(const QRCodeTarget& target);

}  // namespace QRCodeTargetVer2
}  // namespace RIRERI
