// The corner detector's one-pass cell search against the cell search defined step by step: a
// scored segment-test search of the cell's window at the FAST threshold, repeated at lower
// thresholds while the cell is short of corners, sorted by score.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "OKAVision/Feature/FastCornerDetector.h"
#include "OKAVision/Feature/FastSegmentTest.h"
#include "OKAVision/Image/GaussianBlur.h"
#include "support/ImageTestUtils.h"
#include "support/ProceduralPicture.h"

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

// Scored search of `view` at `threshold` written from its definition: the segment test per
// pixel, the detection score of each corner, and corners kept when they score strictly more
// than all 8 neighbours (non-corners count 0), in row order.
std::vector<CornerPoint> ReferenceScoredSearch(const GrayImage& view, int threshold) {
  // Smaller than 7 pixels in either direction leaves no pixel with the full 3-pixel ring the
  // segment test reads, so the result is empty.
  const int w = view.width();
  const int h = view.height();
  std::vector<CornerPoint> out;
  if (view.empty() || w < 7 || h < 7) return out;
  // One score per pixel, 0 for non-corners; the 3-pixel border stays 0, so the neighbour checks at
  // rows and columns 3 and size - 4 read zeros rather than leaving the image.
  std::vector<int> score(static_cast<std::size_t>(w) * h, 0);
  const int64 stride = view.stride();
  for (int y = 3; y < h - 3; ++y) {
    std::vector<int32> columns;
    // Columns of row y in [3, w - 3) that pass the segment test at this threshold, found with the
    // non-SIMD row scan so the reference does not depend on the SIMD setting.
    detail::FastRowCornersPlain(&view.at(0, y)[0], stride, 3, w - 3,
                                static_cast<uint8>(threshold), columns);
    // Only corners get a score; every other pixel keeps 0.
    for (int x : columns) score[y * w + x] = FastDetectionScore(&view.at(x, y)[0], stride);
  }
  for (int y = 3; y < h - 3; ++y) {
    for (int x = 3; x < w - 3; ++x) {
      const int s = score[y * w + x];
      // A corner whose score is 0 counts the same as a non-corner and is never kept.
      bool kept = s > 0;
      for (int dy = -1; dy <= 1 && kept; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          // Using >= means a tie drops both pixels: two adjacent corners both scoring 12 are both
          // rejected.
          if ((dx != 0 || dy != 0) && score[(y + dy) * w + x + dx] >= s) kept = false;
        }
      }
      // Pushed in row-major scan order, which the stable sort in ReferenceCell keeps among equal
      // scores.
      if (kept) out.push_back({x, y, s});
    }
  }
  return out;
}

std::vector<CornerPoint> ReferenceCell(const GrayImage& view,
                                       const FastCornerDetector::Settings& s) {
  const uint64 cells = static_cast<uint64>(s.mGridColumns) * static_cast<uint64>(s.mGridRows);
  // Twice the per-cell share, with at least 1 as the share: the defaults' 2000 over 4 x 3 cells
  // give 166, so 332 wanted; 120 over 3 x 2 cells give 40.
  const uint64 wanted = 2 * std::max<uint64>(1, s.mMaximumFeatures / cells);
  // Thresholds are clamped to the byte range before the search.
  auto byte = [](int t) { return std::clamp(t, 0, 255); };
  std::vector<CornerPoint> found = ReferenceScoredSearch(view, byte(s.mFastThreshold));
  if (s.mAdaptiveThreshold && found.size() < wanted) {
    const int minimum = byte(s.mMinimumThreshold);
    // The first retry uses half the FAST threshold; 25 gives 12, then 6, then 3.
    int halved = s.mFastThreshold >> 1;
    for (int retry = 0; retry < s.mThresholdRetries; ++retry) {
      // Each retry replaces the earlier result and searches at the larger of the floor and the
      // halved value.
      found = ReferenceScoredSearch(view, byte(std::max(minimum, halved)));
      // Stops after a search made at the floor or once enough corners are found. With fast 40,
      // floor 9: 20, 10, then 9 and stop. With fast 2, floor 4: the first retry searches at 4,
      // higher than the first try, then stops.
      if (halved < minimum || found.size() >= wanted) break;
      halved >>= 1;
    }
  }
  // Descending by score; being stable, equal scores keep the search's row order.
  std::stable_sort(found.begin(), found.end(),
                   [](const CornerPoint& a, const CornerPoint& b) { return a.score > b.score; });
  return found;
}

// A camera-like frame: a corner-rich picture, blurred, dimmed by `contrast`, with sensor noise.
GrayImage Frame(int width, int height, std::uint32_t seed, double contrast) {
  const GrayImage picture = okaapi_test::MakeCornerRichPicture(width, height, seed);
  GrayImage blurred;
  // The blur softens the picture's edges the way a camera lens would.
  GaussianBlur(picture, blurred, 5, 1.2, false, nullptr, false);
  // Seeded from the frame's own seed, so each frame is the same on every run.
  std::mt19937 engine(seed);
  std::normal_distribution<double> noise(0.0, 2.0);
  GrayImage frame;
  frame.allocate(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Contrast scales each pixel's distance from 128: at 0.15 a full swing of 127 becomes about
      // 19, and the noise has a standard deviation of 2.
      const double v = 128 + (blurred.at(x, y)[0] - 128) * contrast + noise(engine);
      frame.at(x, y)[0] = static_cast<uint8>(std::clamp(v, 0.0, 255.0));
    }
  }
  return frame;
}

struct SettingsCase {
  const char* name;
  int columns, rows;
  uint64 maximum;
  int fast, minimum, retries;
  bool adaptive;
};

TEST(FastCornerCellSearchTest, OnePassGivesTheCornersOfTheThresholdRetries) {
  const SettingsCase settings[] = {
      {"image-target detector", 2, 2, 2500, 25, 3, 3, true},
      {"defaults", 4, 3, 2000, 25, 3, 3, true},
      {"few wanted, stops early", 3, 2, 120, 25, 3, 3, true},
      {"fixed threshold", 4, 3, 2000, 25, 3, 3, false},
      {"floor above the halvings", 2, 3, 4000, 40, 9, 5, true},
      {"first threshold below the floor", 2, 2, 4000, 2, 4, 2, true},
  };
  struct FrameCase {
    int width, height;
    double contrast;
  };
  // Odd sizes; a full-contrast frame stops early, a dim one retries down to the floor.
  const FrameCase frames[] = {{331, 247, 1.0}, {257, 199, 0.15}};
  for (const FrameCase& f : frames) {
    // The seed depends on the width, so the two frames differ.
    const GrayImage frame = Frame(f.width, f.height, 11u + f.width, f.contrast);
    for (const SettingsCase& c : settings) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << f.width << " x " << f.height);
      FastCornerDetector::Settings s;
      s.mGridColumns = c.columns;
      s.mGridRows = c.rows;
      s.mMaximumFeatures = c.maximum;
      s.mFastThreshold = c.fast;
      s.mMinimumThreshold = c.minimum;
      s.mThresholdRetries = c.retries;
      s.mAdaptiveThreshold = c.adaptive;
      // Descriptors are off; only the cell corners are compared.
      s.mComputeDescriptors = false;
      std::vector<std::vector<std::vector<CornerPoint>>> byPath;
      for (bool simd : {false, true}) {
        // Each detector run happens once with SIMD off and once with it on, and both must equal
        // the reference.
        okaapi_test::ScopedSimd scope(simd);
        FastCornerDetector detector;
        detector.settings() = s;
        ASSERT_TRUE(detector.initialize(f.width, f.height));
        // One level at scale 1.0 fills cellCorners for every grid cell.
        ASSERT_TRUE(detector.detectOnLevels({frame}, {1.0}));
        byPath.push_back(detector.cellCorners());
        ASSERT_EQ(detector.cellCorners().size(), detector.gridCells().size());
        for (std::size_t i = 0; i < detector.gridCells().size(); ++i) {
          // The reference searches the same view of the frame that the detector gave this cell.
          const std::vector<CornerPoint> expected =
              ReferenceCell(detector.gridCells()[i].mView, s);
          const std::vector<CornerPoint>& got = detector.cellCorners()[i];
          ASSERT_EQ(got.size(), expected.size()) << "cell " << i;
          for (std::size_t k = 0; k < got.size(); ++k) {
            ASSERT_EQ(got[k].x, expected[k].x) << "cell " << i << " corner " << k;
            ASSERT_EQ(got[k].y, expected[k].y) << "cell " << i << " corner " << k;
            ASSERT_EQ(got[k].score, expected[k].score) << "cell " << i << " corner " << k;
          }
        }
      }
    }
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
