#pragma once

#include <Eigen/Core>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Feature/BinaryDescriptorExtractor.h"
#include "OKAVision/Feature/FeaturePoint.h"
#include "OKAVision/Image/Image.h"

namespace OKAVision {

// FAST-9 corners spread evenly over an image by a grid, followed up an image pyramid and
// described on every level they reach.
//
// Use: construct, change settings(), initialize() once for the image size, then detect() per
// image and read featurePoints(). States: uninitialised (detect fails) -> initialised. One
// caller thread at a time; detect runs parallel loops (ParallelFor) with up to
// settings().mThreadCount threads where the work pays for them.
class FastCornerDetector {
 public:
  struct Settings {
    bool mComputeDescriptors = true;     // describe every point on each level it reached
    bool mAdaptiveThreshold = true;      // retry sparse cells with lower thresholds
    bool mCacheRotatedPatterns = true;   // descriptor extractor's rotated-pattern cache
    int32 mGridColumns = 4;
    int32 mGridRows = 3;
    int32 mFastThreshold = 25;           // first threshold of every cell search
    int32 mMinimumThreshold = 3;         // floor of the retries; start of the promotion score
    int32 mThresholdRetries = 3;
    uint64 mMaximumFeatures = 2000;
    int8 mSuppressionRadius = 4;         // half side of the square an accepted point masks
    int32 mThreadCount = 4;              // values below 1 count as 1
    // With descriptors and the pattern cache: each point's mWeakBits marks the level-0 tests
    // whose samples differ by less than this many grey levels (0: none marked).
    int32 mWeakBitLimit = 0;
  };

  // One grid cell: its window in the current level-0 image and its top-left corner there.
  struct GridCell {
    GrayImage mView;
    int32 mOriginX = 0;
    int32 mOriginY = 0;
    int32 mIndex = 0;
  };

  FastCornerDetector() = default;
  FastCornerDetector(const FastCornerDetector&) = delete;
  FastCornerDetector& operator=(const FastCornerDetector&) = delete;

  Settings& settings() { return mSettings; }
  const Settings& settings() const { return mSettings; }

  // Prepares for images of width x height: the selection mask, the grid (a 15-pixel frame plus
  // `margin`, cells of (width - 30) / columns by (height - 30) / rows) and the descriptor
  // extractor. False, nothing prepared, for a non-positive size or grid, or an FAST threshold
  // outside 0..255. May be called again to re-initialise.
  bool initialize(int32 width, int32 height, int32 marginX = 0, int32 marginY = 0);

  // Detects the feature points of `image` (the initialised size): builds a pyramid of `levels`
  // levels with `factor` (pre-blurred with a 5-tap Gaussian of sigma 1 when asked) and runs
  // detectOnLevels. With `warp`, the grid and spacing rules apply in the frame that `warp` maps
  // from. False, the previous result kept, when not initialised, the size differs, `warp` is
  // singular or the pyramid cannot be built.
  bool detect(const GrayImage& image, uint8 levels, double factor, bool preBlur,
              const Eigen::Matrix3d* warp = nullptr);

  // The detection on ready pyramid levels: `levels[i]` is level i (level 0 of the initialised
  // size) and `scales[i]` its size relative to level 0 (scales[0] = 1). False, result kept, on
  // the failures of detect or when the two lists disagree in length or are empty.
  bool detectOnLevels(const std::vector<GrayImage>& levels, const std::vector<double>& scales,
                      const Eigen::Matrix3d* warp = nullptr);

  // The points of the last successful detect, in acceptance order.
  const std::vector<FeaturePoint>& featurePoints() const { return mFeaturePoints; }
  std::vector<FeaturePoint>& featurePoints() { return mFeaturePoints; }

  // Segment-test search of `view` at `threshold` into corners.first (unscored) or
  // corners.second (scored, non-maximum suppressed); the other list is untouched.
  static void runAVX2(std::pair<std::vector<CornerPoint>, std::vector<CornerPoint>>& corners,
                      const GrayImage& view, uint8 threshold, bool scored);

  const std::vector<GridCell>& gridCells() const { return mGridCells; }
  const std::vector<std::vector<CornerPoint>>& cellCorners() const { return mCellCorners; }
  const GrayImage& selectionMask() const { return mSelectionMask; }
  int32 cellWidth() const { return mCellWidth; }
  int32 cellHeight() const { return mCellHeight; }
  bool isInitialized() const { return mExtractor != nullptr; }
  // Corners over their cell's quota in the last selection.
  const std::vector<CornerPoint>& leftoverCorners() const { return mLeftoverCorners; }

 private:
  uint64 cellQuota() const;
  // The threshold a cell search ends at: the FAST threshold, then (adaptive) the retries while
  // fewer than `wanted` corners score above it; `count(t)` is the number scoring above t.
  // `lowest`, when given, receives the lowest threshold tried.
  uint8 cellThreshold(uint64 wanted, const std::function<uint64(uint8)>& count,
                      uint8* lowest) const;
  // The lowest threshold any cell search can reach (the floor of the score map).
  uint8 lowestCellThreshold() const;
  // The cell's corners at its final threshold, by descending score (ties in row order), read
  // from the score map of the current level 0.
  std::vector<CornerPoint> detectInCell(const GridCell& cell) const;
  void selectFeatures();
  void selectFeaturesWarped(const Eigen::Matrix3d& warp);
  bool tryAccept(const CornerPoint& corner, int32 maskX, int32 maskY, bool borderTest);
  void acceptLeftovers();
  void markNeighbourhood(int32 x, int32 y);
  void promoteLevels(const std::vector<GrayImage>& levels, const std::vector<double>& scales);
  void computeDescriptors(const std::vector<GrayImage>& levels, const std::vector<double>& scales);

  Settings mSettings;
  std::unique_ptr<BinaryDescriptorExtractor> mExtractor;
  std::vector<FeaturePoint> mFeaturePoints;
  // Emptied descriptor lists of earlier frames' points, handed to new points before their
  // descriptors are computed.
  std::vector<std::vector<BinaryDescriptor>> mSpareDescriptorLists;
  std::vector<CornerPoint> mLeftoverCorners;
  std::vector<Point2i> mLeftoverMaskPositions;  // where each leftover is tested in the mask
  std::vector<std::vector<CornerPoint>> mCellCorners;
  GrayImage mSelectionMask;
  GrayImage mScoreMap;  // detection scores of level 0 above the lowest cell threshold
  std::vector<GridCell> mGridCells;
  int32 mCellWidth = 0;
  int32 mCellHeight = 0;
  int32 mBorderX = 0;
  int32 mBorderY = 0;
};

}  // namespace OKAVision
