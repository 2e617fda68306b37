/*
 * Matches a target's keypoints to nearby frame corners under a given homography. setCorners must
 * run before match: it stores the corners and sorts their indices into 16-pixel cells with a
 * counting sort, and it records the distinct level factors. match then projects each keypoint's
 * plane point into the frame. It scans only the cells within the search radius and keeps the
 * corner with the smallest Hamming distance whose level fits the keypoint's scale. Each corner
 * then keeps its closest keypoint, and the result is sorted by keypoint index.
 */
#include "RIRERI/ObjectTracker/Detector/Image/GuidedMatcher.h"

#include "RIRERI/ObjectTracker/Detector/Image/PlaneImage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace RIRERI {

using OKAVision::int32;
using OKAVision::uint32;

void GuidedMatcher::setCorners(std::vector<Corner> corners, int32 width, int32 height) {
  mCorners = std::move(corners);
  // Rounds up, so a partial cell at the edge still gets a cell: a width of 640 gives 40 columns
  // and 641 gives 41.
  mColumns = width > 0 ? (width + kCell - 1) / kCell : 0;
  mRows = height > 0 ? (height + kCell - 1) / kCell : 0;
  const std::size_t cells = static_cast<std::size_t>(mColumns) * static_cast<std::size_t>(mRows);
  // Each count goes into slot cell + 1, so the prefix sum below turns mCellStart[c] into the start
  // of cell c's run and mCellStart[c + 1] into its end.
  mCellStart.assign(cells + 1, 0);
  mCellCorners.clear();
  auto cellOf = [&](const Corner& c) -> std::optional<std::size_t> {
    // Written as !(x > 0) so that a NaN level factor is rejected as well.
    if (c.mDescriptor == nullptr || !(c.mToFrame > 0.0) || !c.mPixel.allFinite()) {
      return std::nullopt;
    }
    if (!(c.mPixel.x() >= 0.0 && c.mPixel.x() < width && c.mPixel.y() >= 0.0 &&
          c.mPixel.y() < height)) {
      return std::nullopt;
    }
    // The pixel is non-negative here, so truncation is floor: pixel (37.5, 20) falls in column 2,
    // row 1.
    const int32 column = static_cast<int32>(c.mPixel.x()) / kCell;
    const int32 row = static_cast<int32>(c.mPixel.y()) / kCell;
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(mColumns) +
           static_cast<std::size_t>(column);
  };
  // Counting sort of the corners by cell.
  for (const Corner& c : mCorners) {
    if (const auto cell = cellOf(c)) ++mCellStart[*cell + 1];
  }
  // Prefix sum: per-cell counts [0, 3, 0, 2] become starts [0, 3, 3, 5].
  for (std::size_t i = 1; i < mCellStart.size(); ++i) mCellStart[i] += mCellStart[i - 1];
  mCellCorners.resize(mCellStart.back());
  // The next free slot of each cell; within a cell, corner indices stay in ascending order.
  std::vector<uint32> next(mCellStart.begin(), mCellStart.end() - 1);
  mLevelFactors.clear();
  for (std::size_t i = 0; i < mCorners.size(); ++i) {
    const auto cell = cellOf(mCorners[i]);
    if (!cell) continue;
    mCellCorners[next[*cell]++] = static_cast<uint32>(i);
    // Uses exact equality, so factors that differ only by rounding are stored as separate entries.
    if (std::find(mLevelFactors.begin(), mLevelFactors.end(), mCorners[i].mToFrame) ==
        mLevelFactors.end()) {
      mLevelFactors.push_back(mCorners[i].mToFrame);
    }
  }
  mWidth = width;
  mHeight = height;
}

std::vector<GuidedMatcher::Pair> GuidedMatcher::match(
    const std::vector<TargetKeypoint>& keypoints,
    const std::unordered_map<int32, double>& levelScales, const Eigen::Matrix3d& homography,
    const OKAVision::CameraD& camera, double radius, double scaleTolerance,
    uint32 maxDistance, std::size_t* searched) const {
  constexpr uint32 kNone = std::numeric_limits<uint32>::max();
  // Zeroed before any early return, so callers always read a defined count.
  if (searched != nullptr) *searched = 0;
  // A scaleTolerance below 1 would leave no ratio inside [1/t, t].
  if (mCorners.empty() || mColumns == 0 || mRows == 0 || !homography.allFinite() ||
      !(radius > 0.0) || !(scaleTolerance >= 1.0)) {
    return {};
  }
  // A distance of kNone marks a corner with no pair. Any paired distance is below maxDistance, so
  // it always beats kNone.
  std::vector<Pair> byCorner(mCorners.size(), Pair{0, 0, kNone});
  const double radius2 = radius * radius;
  // Frame pixels per normalised unit (the lens distortion barely changes the local scale).
  const double focal = std::sqrt(std::abs(camera.mFocalLength.x() * camera.mFocalLength.y()));
  for (std::size_t k = 0; k < keypoints.size(); ++k) {
    const TargetKeypoint& keypoint = keypoints[k];
    const auto level = levelScales.find(keypoint.mLevel);
    // Keypoints whose level is missing from levelScales, or whose scale is not positive, are never
    // searched.
    if (level == levelScales.end() || !(level->second > 0.0)) continue;
    const std::optional<PlaneImage> image = MapPlanePoint(homography, keypoint.mObjPos);
    if (!image) continue;
    // Frame pixels per plane unit where the keypoint lands; a corner's level shows the target
    // at that over its level factor. Most keypoints describe views of other sizes.
    const double frameScale = focal * image->mScale;
    const auto fits = [&](double toFrame) {
      // Example: a focal of 800 and an image scale of 0.5 give frameScale 400. A corner factor of
      // 2 and a keypoint scale of 250 give a ratio of 1.25, which passes at tolerance 1.5 and
      // fails at 1.2.
      const double ratio = level->second * toFrame / frameScale;
      return ratio <= scaleTolerance && ratio * scaleTolerance >= 1.0;
    };
    // Checks the distinct factors first, so a keypoint that no corner level could fit is dropped
    // before it is projected.
    if (std::none_of(mLevelFactors.begin(), mLevelFactors.end(), fits)) continue;
    const Eigen::Vector2d pixel = camera.normalizedToPixel(image->mNormalized);
    // Allows a margin of radius outside the frame, since corners inside the frame can still lie
    // within radius of the pixel.
    if (!(pixel.x() > -radius && pixel.x() < mWidth + radius && pixel.y() > -radius &&
          pixel.y() < mHeight + radius)) {
      continue;
    }
    if (searched != nullptr) ++*searched;
    // Clamped cell range of the square around the pixel: x = 50 with radius 8 spans columns
    // floor(42/16) = 2 to floor(58/16) = 3.
    const int32 firstColumn =
        std::max(0, static_cast<int32>(std::floor((pixel.x() - radius) / kCell)));
    const int32 lastColumn =
        std::min(mColumns - 1, static_cast<int32>(std::floor((pixel.x() + radius) / kCell)));
    const int32 firstRow =
        std::max(0, static_cast<int32>(std::floor((pixel.y() - radius) / kCell)));
    const int32 lastRow =
        std::min(mRows - 1, static_cast<int32>(std::floor((pixel.y() + radius) / kCell)));

    uint32 bestCorner = kNone;
    // Only distances strictly below maxDistance pair. On a tie, the corner scanned first stays.
    uint32 bestDistance = maxDistance;
    for (int32 row = firstRow; row <= lastRow; ++row) {
      for (int32 column = firstColumn; column <= lastColumn; ++column) {
        const std::size_t cell =
            static_cast<std::size_t>(row) * static_cast<std::size_t>(mColumns) +
            static_cast<std::size_t>(column);
        for (uint32 i = mCellStart[cell]; i < mCellStart[cell + 1]; ++i) {
          const uint32 c = mCellCorners[i];
          const Corner& corner = mCorners[c];
          // The cells cover a square, and this test trims it to the disc of the radius.
          if ((corner.mPixel - pixel).squaredNorm() > radius2 || !fits(corner.mToFrame)) continue;
          const uint32 distance = static_cast<uint32>(
              OKAVision::HammingDistance(keypoint.mDescriptor, *corner.mDescriptor));
          if (distance < bestDistance) {
            bestDistance = distance;
            bestCorner = c;
          }
        }
      }
    }
    // On equal distance the earlier keypoint keeps the corner. A keypoint that loses gets no pair,
    // not its second-best corner.
    if (bestCorner != kNone && bestDistance < byCorner[bestCorner].mDistance) {
      byCorner[bestCorner] = Pair{static_cast<uint32>(k), bestCorner, bestDistance};
    }
  }
  std::vector<Pair> pairs;
  for (const Pair& pair : byCorner) {
    if (pair.mDistance != kNone) pairs.push_back(pair);
  }
  // A keypoint is written into at most one corner's slot, so the keys are unique and the order is
  // fully determined.
  std::sort(pairs.begin(), pairs.end(),
            [](const Pair& a, const Pair& b) { return a.mKeypoint < b.mKeypoint; });
  return pairs;
}

}  // namespace RIRERI
