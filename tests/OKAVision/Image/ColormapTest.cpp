/*
 * Tests the Turbo colormap lookup: values outside [0, 1] and non-finite values clamp to the first
 * or last table row, and in-range values interpolate linearly between the two nearest of 256 rows.
 * A synthetic ramp table makes the interpolation checkable exactly, and the Turbo table itself
 * must stay within the unit cube.
 */
#include "OKAVision/Image/Colormap.h"

#include <gtest/gtest.h>

#include <limits>

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

// Exact double comparison, since clamped values must return table rows unchanged.
void ExpectColour(const Eigen::Vector3d& colour, double r, double g, double b, const char* what) {
  EXPECT_DOUBLE_EQ(colour[0], r) << what;
  EXPECT_DOUBLE_EQ(colour[1], g) << what;
  EXPECT_DOUBLE_EQ(colour[2], b) << what;
}

TEST(ColormapTest, TurboEndPointsAndMidpoint) {
  // Values below 0 give the first row and values above 1 the last.
  ExpectColour(MakeColormap(0.0), 0.18995, 0.07176, 0.23217, "0");
  ExpectColour(MakeColormap(-1.0), 0.18995, 0.07176, 0.23217, "-1");
  ExpectColour(MakeColormap(1.0), 0.4796, 0.01583, 0.01055, "1");
  ExpectColour(MakeColormap(2.0), 0.4796, 0.01583, 0.01055, "2");
  const Eigen::Vector3d middle = MakeColormap(0.5);
  for (int c = 0; c < 3; ++c) {
    // 0.5 maps to position 0.5 x 255 = 127.5, halfway between rows 127 and 128.
    EXPECT_NEAR(middle[c], 0.5 * (kTurboColormap[127][c] + kTurboColormap[128][c]), 1e-12);
  }
}

TEST(ColormapTest, NonFiniteValuesStayInsideTheTable) {
  // NaN must land on the first row rather than index outside the table.
  ExpectColour(MakeColormap(std::numeric_limits<double>::quiet_NaN()), 0.18995, 0.07176, 0.23217,
               "NaN");
  ExpectColour(MakeColormap(std::numeric_limits<double>::infinity()), 0.4796, 0.01583, 0.01055,
               "+inf");
  ExpectColour(MakeColormap(-std::numeric_limits<double>::infinity()), 0.18995, 0.07176, 0.23217,
               "-inf");
}

TEST(ColormapTest, LookupInterpolatesLinearlyBetweenRows) {
  // Row i holds (i / 255, 1 - i / 255, 0.5), so linear interpolation reproduces the input; 0.77
  // maps to position 196.35, between rows 196 and 197.
  ColormapTable ramp{};
  for (int i = 0; i < 256; ++i) ramp[i] = {i / 255.0, 1.0 - i / 255.0, 0.5};
  for (const double value : {0.0, 0.1, 0.25, 1.0 / 3.0, 0.77, 0.999, 1.0}) {
    const Eigen::Vector3d colour = ColormapLookup(value, ramp);
    EXPECT_NEAR(colour[0], value, 1e-12) << value;
    EXPECT_NEAR(colour[1], 1.0 - value, 1e-12) << value;
    EXPECT_NEAR(colour[2], 0.5, 1e-12) << value;
  }
  // Exactly on a row: that row.
  ExpectColour(ColormapLookup(64.0 / 255.0, kTurboColormap), kTurboColormap[64][0],
               kTurboColormap[64][1], kTurboColormap[64][2], "row 64");
}

TEST(ColormapTest, TurboTableStaysInTheUnitCube) {
  // Every channel of every row must lie in [0, 1].
  for (const auto& row : kTurboColormap) {
    for (double channel : row) {
      ASSERT_GE(channel, 0.0);
      ASSERT_LE(channel, 1.0);
    }
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
