// ctest-labels: threaded
#include "OKAVision/Tracking/CoverageGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::CoverageGrid;

TEST(CoverageGrid, ClaimsCountCellsNotYetHeldByTheParticle) {
  CoverageGrid grid(640, 480, 4);
  EXPECT_EQ(grid.columns(), 160);
  EXPECT_EQ(grid.rows(), 120);
  EXPECT_EQ(grid.owner(10, 10), -1);
  EXPECT_TRUE(grid.claim(41.0f, 42.0f, 3));
  EXPECT_EQ(grid.owner(10, 10), 3);
  EXPECT_FALSE(grid.claim(43.9f, 40.0f, 3)) << "same cell, same particle";
  EXPECT_TRUE(grid.claim(40.0f, 43.0f, 5)) << "another particle";
  EXPECT_TRUE(grid.claim(41.0f, 41.0f, 3)) << "taken back";
  EXPECT_TRUE(grid.claim(44.0f, 41.0f, 3)) << "next cell";
}

// Image smaller than one cell, cell sizes below 1 and positions outside the image or not finite
// stay inside the grid.
TEST(CoverageGrid, DegenerateSizesAndPositionsAreGuarded) {
  struct Case {
    int width, height, cell, columns, rows;
  };
  for (const Case c : {Case{3, 2, 4, 1, 1}, Case{0, 0, 4, 1, 1}, Case{10, 8, 0, 10, 8},
                       Case{10, 8, -3, 10, 8}, Case{9, 7, 4, 2, 1}}) {
    CoverageGrid grid(c.width, c.height, c.cell);
    EXPECT_EQ(grid.columns(), c.columns);
    EXPECT_EQ(grid.rows(), c.rows);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const auto& [x, y] : {std::pair{nan, 1.0f}, std::pair{-5.0f, -5.0f}, std::pair{inf, inf},
                               std::pair{1e30f, 2.0f}, std::pair{2.0f, -inf}}) {
      grid.claim(x, y, 1);
    }
  }
  CoverageGrid grid(16, 16, 4);
  grid.claim(1e9f, 1e9f, 7);
  EXPECT_EQ(grid.owner(3, 3), 7);
  grid.claim(-1.0f, std::numeric_limits<float>::quiet_NaN(), 8);
  EXPECT_EQ(grid.owner(0, 0), 8);
}

// Four threads claim every cell for their own particle at once: every claim is counted once per
// change of owner and every cell ends with one of the four.
TEST(CoverageGrid, ConcurrentClaimsAreRaceFree) {
  CoverageGrid grid(640, 480, 4);
  std::vector<int> newly(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&grid, &newly, t] {
      for (int y = 0; y < 480; y += 4) {
        for (int x = 0; x < 640; x += 4) newly[t] += grid.claim(float(x), float(y), t) ? 1 : 0;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(newly[t], 160 * 120) << "each cell is new to each particle once";
  for (int row = 0; row < grid.rows(); ++row) {
    for (int column = 0; column < grid.columns(); ++column) {
      const int owner = grid.owner(column, row);
      ASSERT_TRUE(owner >= 0 && owner < 4);
    }
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
