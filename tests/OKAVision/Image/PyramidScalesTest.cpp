#include "OKAVision/Image/PyramidScales.h"

#include <gtest/gtest.h>

#include <cmath>

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

TEST(PyramidScalesTest, TablesHoldPowersOfTheBase) {
  const std::unique_ptr<PyramidScales> scales = makePyramidScales(2.0, 4);
  ASSERT_EQ(scales->mScales.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    const double s = std::pow(2.0, static_cast<double>(k));
    EXPECT_EQ(scales->mScales[k], s);
    EXPECT_EQ(scales->mInvScales[k], 1.0 / s);
    EXPECT_EQ(scales->mSquaredScales[k], s * s);
  }
  EXPECT_TRUE(makePyramidScales(2.0, 0)->mScales.empty());
}

// Squared scales of base 0.5 over four levels: 1, 0.25, 0.0625, 0.015625.
TEST(PyramidScalesTest, ClosestLevelPicksTheNearestSquaredScale) {
  const std::unique_ptr<PyramidScales> scales = makePyramidScales(0.5, 4);
  struct Case {
    double areaRatio;
    std::size_t level;
  };
  const Case cases[] = {
      {4.0, 0},       // above the first squared scale
      {1.0, 0},       // exactly the first
      {0.7, 0},       // nearer 1 than 0.25
      {0.6, 1},       // nearer 0.25
      {0.625, 0},     // tie between 1 and 0.25: the lower level
      {0.1, 2},       // nearer 0.0625
      {0.02, 2},      // the last level is reached only below its squared scale
      {0.015, 3},     // below the last squared scale
      {-1.0, 3},      // mirrored views fall below every scale
  };
  for (const Case& c : cases) {
    EXPECT_EQ(closestLevel(*scales, c.areaRatio), c.level) << "area ratio " << c.areaRatio;
  }
}

TEST(PyramidScalesTest, ClosestLevelOfEmptyOrSingleLevelTablesIsZero) {
  EXPECT_EQ(closestLevel(*makePyramidScales(0.5, 0), 0.3), 0u);
  EXPECT_EQ(closestLevel(*makePyramidScales(0.5, 1), 0.3), 0u);
  EXPECT_EQ(closestLevel(*makePyramidScales(0.5, 1), 3.0), 0u);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
