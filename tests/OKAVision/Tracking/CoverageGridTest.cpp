/*
 * Checks how CoverageGrid maps pixel positions to square cells laid out row by row, and that
 * degenerate sizes and positions still give an index inside the grid.
 */
#include "OKAVision/Tracking/CoverageGrid.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <utility>

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::CoverageGrid;

TEST(CoverageGrid, PixelsOfOneCellShareItsIndex) {
  CoverageGrid grid(640, 480, 4);
  EXPECT_EQ(grid.columns(), 160);
  EXPECT_EQ(grid.rows(), 120);
  const std::size_t cell = grid.cell(41.0f, 42.0f);
  // 41 / 4 and 42 / 4 both floor to 10, so the index is 10 + 160 × 10.
  EXPECT_EQ(cell, 10u + 160u * 10u);
  EXPECT_EQ(grid.cell(43.9f, 40.0f), cell) << "same cell";
  EXPECT_EQ(grid.cell(40.0f, 43.0f), cell) << "same cell";
  EXPECT_EQ(grid.cell(44.0f, 41.0f), cell + 1) << "next cell";
  EXPECT_EQ(grid.cell(41.0f, 44.0f), cell + 160) << "cell below";
}

// Image smaller than one cell, cell sizes below 1 and positions outside the image or not finite
// stay inside the grid.
TEST(CoverageGrid, DegenerateSizesAndPositionsAreGuarded) {
  struct Case {
    int width, height, cell, columns, rows;
  };
  // Partial cells are dropped but at least one is kept: 9 x 7 with cells of 4 gives 2 x 1, and 0 x
  // 0 gives 1 x 1. A cell size below 1 acts as 1.
  for (const Case c : {Case{3, 2, 4, 1, 1}, Case{0, 0, 4, 1, 1}, Case{10, 8, 0, 10, 8},
                       Case{10, 8, -3, 10, 8}, Case{9, 7, 4, 2, 1}}) {
    CoverageGrid grid(c.width, c.height, c.cell);
    EXPECT_EQ(grid.columns(), c.columns);
    EXPECT_EQ(grid.rows(), c.rows);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::size_t cells = static_cast<std::size_t>(c.columns * c.rows);
    for (const auto& [x, y] : {std::pair{nan, 1.0f}, std::pair{-5.0f, -5.0f}, std::pair{inf, inf},
                               std::pair{1e30f, 2.0f}, std::pair{2.0f, -inf}}) {
      EXPECT_LT(grid.cell(x, y), cells);
    }
  }
  CoverageGrid grid(16, 16, 4);
  // Far positions clamp to the last cell, 3 + 4 × 3 = 15, while a negative x and a NaN y clamp to
  // column 0 and row 0.
  EXPECT_EQ(grid.cell(1e9f, 1e9f), 15u);
  EXPECT_EQ(grid.cell(-1.0f, std::numeric_limits<float>::quiet_NaN()), 0u);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
