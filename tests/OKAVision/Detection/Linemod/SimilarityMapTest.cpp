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
    if (fits) EXPECT_EQ(seen, scored);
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

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
