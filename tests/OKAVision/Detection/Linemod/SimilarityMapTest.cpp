#include "OKAVision/Detection/Linemod/SimilarityMap.h"

#include <gtest/gtest.h>

#include <random>

#include "OKAVision/Detection/LinemodDetector.h"
#include "support/LinemodReference.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::uint64;
using OKAVision::Linemod::LinemodDetector;
using OKAVision::Linemod::ScoredPosition;
using OKAVision::Linemod::SimilarityWorkspace;
using OKAVision::Linemod::Template;

struct ScanCase {
  int boxX, boxY, boxWidth, boxHeight;  // template box cut from the frame
  bool pooled;
  double share;  // minimum as a share of the largest possible sum
};

// One workspace serves a table of templates and minimums in turn: the counting scan gives the
// scored feature count to its minimum and returns it, and both scans keep exactly the positions
// of the exhaustive map that reach the minimum, with their sums.
TEST(SimilarityMapTest, ReusedWorkspaceAndCountedMinimumKeepTheExhaustivePositions) {
  std::mt19937 rng(17);
  const OKAVision::GrayImage orientations = okaapi_test::RandomOrientations(160, 120, rng);
  const LinemodDetector detector;
  OKAVision::Linemod::LinearMemory plain = OKAVision::Linemod::computeLinearMemory(
      orientations, 4, detector.responseLookupTable());
  OKAVision::Linemod::LinearMemory pooled = plain;
  OKAVision::Linemod::poolLinearMemory(pooled);
  const ScanCase cases[] = {
      {8, 8, 40, 32, false, 0.0}, {8, 8, 40, 32, true, 0.6},   {50, 30, 64, 48, true, 0.8},
      {0, 0, 17, 9, false, 0.7},  {90, 60, 60, 50, true, 1.0}, {10, 20, 150, 90, true, 0.5},
      {30, 40, 33, 21, true, 2.0},
  };
  SimilarityWorkspace work;
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.boxX * 1000 + c.boxY);
    const Template tmpl = okaapi_test::TemplateFromOrientations(orientations, c.boxX, c.boxY,
                                                                c.boxWidth, c.boxHeight, 127, 0);
    const auto& memory = c.pooled ? pooled : plain;
    const size_t scored = OKAVision::Linemod::scoredFeatureCount(tmpl);
    ASSERT_GT(scored, 0u);
    const uint64 minimum =
        static_cast<uint64>(c.share * static_cast<double>(scored * memory.maxResponse));
    const OKAVision::Linemod::SimilarityMap map =
        OKAVision::Linemod::computeSimilarityMap(plain, tmpl);
    std::vector<ScoredPosition> expected;
    for (int i = 0; i < map.positionsHigh; ++i) {
      for (int j = 0; j < map.positionsWide; ++j) {
        if (map.at(i, j) >= minimum) expected.push_back({i, j, map.at(i, j)});
      }
    }
    std::vector<ScoredPosition> fixed;
    OKAVision::Linemod::findReachingPositions(memory, tmpl, minimum, fixed, work);
    size_t seen = 0;
    std::vector<ScoredPosition> counted;
    const size_t returned = OKAVision::Linemod::findReachingPositions(
        memory, tmpl,
        [&](size_t count) {
          seen = count;
          return minimum;
        },
        counted, work);
    const bool fits = map.positionsHigh > 0;
    EXPECT_EQ(returned, fits ? scored : 0u);
    if (fits) {
      EXPECT_EQ(seen, scored);
    }
    for (const auto* found : {&fixed, &counted}) {
      ASSERT_EQ(found->size(), expected.size());
      for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ((*found)[k].i, expected[k].i);
        EXPECT_EQ((*found)[k].j, expected[k].j);
        EXPECT_EQ((*found)[k].sum, expected[k].sum);
      }
    }
  }
}

// One window scan, prepared once per template and reused for windows inside the level, across
// its edges and wholly outside it, gives each fitting cell the reference score (exact where it
// reaches the minimum, below it otherwise) and -1 where the box does not fit; the one-window
// function agrees with it.
TEST(SimilarityMapTest, ReusedWindowScanGivesTheReferenceScores) {
  std::mt19937 rng(23);
  const OKAVision::GrayImage orientations = okaapi_test::RandomOrientations(200, 150, rng);
  const LinemodDetector detector;
  const int T = 4;
  const OKAVision::Linemod::LinearMemory memory = OKAVision::Linemod::computeLinearMemory(
      orientations, T, detector.responseLookupTable());
  const okaapi_test::ReferenceLevel reference(orientations, T,
                                              detector.options().mResponseValues);
  OKAVision::Linemod::LocalSimilarityScan scan;
  struct Box {
    int x, y, width, height;
    double share;
  };
  for (const Box& box : {Box{20, 16, 48, 40, 0.0}, Box{100, 60, 70, 50, 0.6},
                         Box{4, 90, 33, 27, 0.75}}) {
    const Template tmpl = okaapi_test::TemplateFromOrientations(orientations, box.x, box.y,
                                                                box.width, box.height, 127, 0);
    const size_t scored = OKAVision::Linemod::scoredFeatureCount(tmpl);
    ASSERT_GT(scored, 0u);
    const uint64 minimum = static_cast<uint64>(box.share * static_cast<double>(scored * 4));
    scan.prepare(memory, tmpl);
    const int windows[][2] = {{2, 3}, {-5, -7}, {memory.cellsWide - 20, 10},
                              {10, memory.cellsHigh - 12}, {-30, 4}, {memory.cellsWide, 0}};
    for (const auto& window : windows) {
      SCOPED_TRACE(::testing::Message() << box.x << " " << window[0] << " " << window[1]);
      std::array<OKAVision::int64, 256> sums;
      scan.score(window[0], window[1], minimum, sums.data());
      EXPECT_EQ(OKAVision::Linemod::computeLocalSimilarity(memory, tmpl, window[0], window[1],
                                                          minimum),
                std::vector<OKAVision::int64>(sums.begin(), sums.end()));
      for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c) {
          const int cellX = window[0] + c;
          const int cellY = window[1] + r;
          const OKAVision::int64 sum = sums[static_cast<size_t>(r * 16 + c)];
          if (!reference.fits(tmpl, cellX, cellY)) {
            EXPECT_EQ(sum, -1) << r << " " << c;
            continue;
          }
          const long expected = reference.score(tmpl, cellX * T, cellY * T);
          if (static_cast<uint64>(expected) >= minimum) {
            EXPECT_EQ(sum, expected) << r << " " << c;
          } else {
            EXPECT_GE(sum, 0) << r << " " << c;
            EXPECT_LT(static_cast<uint64>(sum), minimum) << r << " " << c;
          }
        }
      }
    }
  }
}

// Scan records keep memory rows past 16 bits (T of 300) and refuse a T past the largest they hold:
// the exhaustive scores of a large-T level equal the reference, a larger T scores nothing.
TEST(SimilarityMapTest, LargeCellsKeepTheReferenceScores) {
  std::mt19937 rng(31);
  const OKAVision::GrayImage orientations = okaapi_test::RandomOrientations(900, 620, rng);
  const LinemodDetector detector;
  const int T = 300;
  const OKAVision::Linemod::LinearMemory memory = OKAVision::Linemod::computeLinearMemory(
      orientations, T, detector.responseLookupTable());
  const okaapi_test::ReferenceLevel reference(orientations, T,
                                              detector.options().mResponseValues);
  const Template tmpl =
      okaapi_test::TemplateFromOrientations(orientations, 100, 50, 420, 280, 127, 0);
  ASSERT_GT(OKAVision::Linemod::scoredFeatureCount(tmpl), 0u);
  const OKAVision::Linemod::SimilarityMap map =
      OKAVision::Linemod::computeSimilarityMap(memory, tmpl);
  ASSERT_EQ(map.positionsWide, 2);
  ASSERT_EQ(map.positionsHigh, 2);
  for (int i = 0; i < map.positionsHigh; ++i) {
    for (int j = 0; j < map.positionsWide; ++j) {
      EXPECT_EQ(static_cast<long>(map.at(i, j)), reference.score(tmpl, j * T, i * T))
          << i << " " << j;
    }
  }
  const OKAVision::Linemod::TemplateScan beyond(tmpl, OKAVision::Linemod::kMaxScanT + 1);
  EXPECT_FALSE(beyond.scorable);
  EXPECT_TRUE(beyond.runs.empty());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
