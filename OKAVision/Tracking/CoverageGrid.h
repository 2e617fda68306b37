#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "OKAVision/Common/Types.h"

namespace OKAVision {

// A coarse grid over the image recording, per cell, the particle that last claimed it; a
// particle's coverage counts the cells it claims that did not already hold it. Claims are atomic
// exchanges, so concurrent claims are free of data races, but which particle held a cell before
// depends on the order of the claims: a count that must not depend on the threads collects the
// distinct cell() indices of its own pixels instead.
class CoverageGrid {
 public:
  // A grid of (width / cellSize) x (height / cellSize) cells, at least 1 x 1 (also for an image
  // smaller than one cell or a cell size below 1), all unclaimed (-1).
  CoverageGrid(int32 width, int32 height, int32 cellSize);

  // Claims the cell of pixel (x, y) (clamped into the grid) for `particle`; true when the cell
  // did not hold `particle` before.
  bool claim(float x, float y, int32 particle);

  // Index (column + columns() * row) of the cell of pixel (x, y), clamped into the grid; a
  // position that is not finite falls into cell 0.
  std::size_t cell(float x, float y) const;

  int32 columns() const { return mColumns; }
  int32 rows() const { return mRows; }
  // The particle that last claimed cell (column, row), -1 when none.
  int32 owner(int32 column, int32 row) const;

 private:
  int32 mColumns = 1;
  int32 mRows = 1;
  float mScaleX = 1.0f;
  float mScaleY = 1.0f;
  std::unique_ptr<std::atomic<int32>[]> mCells;
};

}  // namespace OKAVision
