/*
 * Lays out a QR code target in two coordinate systems: image pixels measured from the code's
 * corner, and model coordinates centred on the code and scaled to the model width, with z always
 * 0. The full constructor sets the sizes first, then fills every module, the three finder patterns
 * and the alignment pattern through toModel. It then rotates the finder rings. MarkerCrossRatio
 * reads finder ring corners in that rotated order.
 */
#include "RIRERI/ObjectTracker/Framework/QRCodeTarget.h"

#include <algorithm>

namespace RIRERI {
namespace QRCodeTargetVer2 {

using OKAVision::int32;

namespace {

// Rotation (as a left shift of the corner list) that makes each finder ring start at the
// corner facing the code centre: bottom-right for (0, 0), bottom-left for (18, 0), top-right
// for (0, 18).
constexpr std::array<int32, 3> kFinderRingShift{2, 3, 1};

// Left rotation: shift 2 turns corners [p0,p1,p2,p3] into [p2,p3,p0,p1]; shift must lie in 0..4.
template <class Quad>
void rotateCorners(Quad& quad, int32 shift) {
  std::rotate(quad.begin(), quad.begin() + shift, quad.end());
}

}  // namespace

// Sizes the module list and the three finder patterns and sets the pattern bit templates; no
// geometry yet.
QRCodeTarget::QRCodeTarget()
    : mModules(static_cast<std::size_t>(kNumModules)), mFinderPatterns(3) {
  for (FinderPattern& finder : mFinderPatterns) {
    finder.mBits = std::bitset<49>(kFinderPatternBits);
  }
  mAlignmentPattern.mBits = std::bitset<25>(kAlignmentPatternBits);
}

QRCodeTarget::QRCodeTarget(const std::string& name, const ModuleBits& bits, double blockSize,
                           const Eigen::Vector2d& modelSize,
                           const Eigen::Vector2d& physicalSize)
    : QRCodeTarget() {
  const double s = blockSize;
  mName = name;
  mPhysicalSize = physicalSize;
  mModelSize = modelSize;
  mBlockSize = s;
  mImageSize = Eigen::Vector2d(kModulesPerSide * s, kModulesPerSide * s);
  mImageCenter = 0.5 * mImageSize;
  // toModel reads mModelSize, mImageSize and mImageCenter, so all three must be set before this
  // first call; the image centre maps to the model origin.
  mCenter = toModel(mImageCenter);

  const double side = kModulesPerSide * s;
  mImageCorners = {Eigen::Vector2d(0.0, 0.0), Eigen::Vector2d(side, 0.0),
                   Eigen::Vector2d(side, side), Eigen::Vector2d(0.0, side)};
  for (std::size_t k = 0; k < 4; ++k) mCorners[k] = toModel(mImageCorners[k]);

  mBits = bits;
  // Modules are row-major: for i = 2 * kModulesPerSide + 3, column 3, row 2.
  for (int32 i = 0; i < kNumModules; ++i) {
    QRCodeModule& module = mModules[static_cast<std::size_t>(i)];
    const int32 c = i % kModulesPerSide;
    const int32 r = i / kModulesPerSide;
    const double x0 = c * s;
    const double y0 = r * s;
    // Module bounds are inclusive pixels: with s = 10, column 1 spans x 10..19 and its centre is
    // 14.5.
    const double x1 = x0 + s - 1.0;
    const double y1 = y0 + s - 1.0;
    module.mIsDark = bits.test(static_cast<std::size_t>(i)) ? 0 : 1;
    module.mColumn = c;
    module.mRow = r;
    module.mImageCenter = Eigen::Vector2d(x0 + (s - 1.0) / 2.0, y0 + (s - 1.0) / 2.0);
    module.mCenter = toModel(module.mImageCenter);
    module.mImageCorners = {Eigen::Vector2d(x0, y0), Eigen::Vector2d(x1, y0),
                            Eigen::Vector2d(x1, y1), Eigen::Vector2d(x0, y1)};
    for (std::size_t k = 0; k < 4; ++k) module.mCorners[k] = toModel(module.mImageCorners[k]);
  }

  for (std::size_t f = 0; f < 3; ++f) {
    buildPattern(mFinderPatterns[f], kFinderPatternOrigins[f][0], kFinderPatternOrigins[f][1]);
  }
  buildPattern(mAlignmentPattern, kAlignmentPatternOrigin[0], kAlignmentPatternOrigin[1]);

  // Runs after buildPattern, which lists every ring from its origin corner; the alignment pattern
  // keeps that order.
  for (std::size_t f = 0; f < 3; ++f) {
    for (std::size_t ring = 0; ring < 3; ++ring) {
      rotateCorners(mFinderPatterns[f].mImageRings[ring], kFinderRingShift[f]);
      rotateCorners(mFinderPatterns[f].mRings[ring], kFinderRingShift[f]);
    }
  }
}

// One scale taken from the x sizes serves both axes: model width 0.25, image width 250, centre
// (125, 125) maps image (250, 0) to (0.125, -0.125, 0).
Eigen::Vector3d QRCodeTarget::toModel(const Eigen::Vector2d& imagePoint) const {
  const double k = mModelSize.x() / mImageSize.x();
  return Eigen::Vector3d((imagePoint.x() - mImageCenter.x()) * k,
                         (imagePoint.y() - mImageCenter.y()) * k, 0.0);
}

// Fills an N×N module list of (column, row) pairs row by row, starting at module (ox, oy). It also
// builds three rings, each inset one more module per side. With N = 7, s = 10 and origin 0, the
// rings span 0..70, 10..60 and 20..50. Ring corners lie on module edges, unlike module corners,
// which stop at s - 1.
template <int N>
void QRCodeTarget::buildPattern(QRCodePattern<N>& pattern, int32 ox, int32 oy) const {
  const double s = mBlockSize;
  for (int32 i = 0; i < N; ++i) {
    for (int32 j = 0; j < N; ++j) {
      pattern.mModules[static_cast<std::size_t>(i * N + j)] = {ox + j, oy + i};
    }
  }
  pattern.mImageOrigin = Eigen::Vector2d(ox * s, oy * s);
  pattern.mOrigin = toModel(pattern.mImageOrigin);
  pattern.mImageCenter = pattern.mImageOrigin + Eigen::Vector2d(N * s / 2.0, N * s / 2.0);
  pattern.mCenter = toModel(pattern.mImageCenter);
  for (int32 k = 0; k < 3; ++k) {
    const double near = k * s;
    const double far = (N - k) * s;
    ImageQuad& ring = pattern.mImageRings[static_cast<std::size_t>(k)];
    ring = {pattern.mImageOrigin + Eigen::Vector2d(near, near),
            pattern.mImageOrigin + Eigen::Vector2d(far, near),
            pattern.mImageOrigin + Eigen::Vector2d(far, far),
            pattern.mImageOrigin + Eigen::Vector2d(near, far)};
    for (std::size_t c = 0; c < 4; ++c) {
      pattern.mRings[static_cast<std::size_t>(k)][c] = toModel(ring[c]);
    }
  }
}

// After the constructor's rotation, a and b are pattern 1's outer-ring corners originally at its
// origin and at origin + (N·s, 0); c and d are the same two corners of pattern 0.
double MarkerCrossRatio(const QRCodeTarget& target) {
  const ImageQuad& ring0 = target.mFinderPatterns[0].mImageRings[0];
  const ImageQuad& ring1 = target.mFinderPatterns[1].mImageRings[0];
  const Eigen::Vector2d& a = ring1[1];
  const Eigen::Vector2d& b = ring1[2];
  const Eigen::Vector2d& c = ring0[2];
  const Eigen::Vector2d& d = ring0[3];
  return (b - d).squaredNorm() * (a - c).squaredNorm() /
         ((a - d).squaredNorm() * (b - c).squaredNorm());
}

}  // namespace QRCodeTargetVer2
}  // namespace RIRERI
