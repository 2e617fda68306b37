#pragma once

#include <cstddef>

#include "OKAVision/Common/Types.h"

namespace OKAVision {

// A coarse grid over the image: maps pixel positions to cells, so that a particle's coverage can
// count the distinct cells its inlier matches fall in.
class CoverageGrid {
 public:
  // A grid of (width / cellSize) x (height / cellSize) cells, at least 1 x 1 (also for an image
  // smaller than one cell or a cell size below 1).
  CoverageGrid(int32 width, int32 height, int32 cellSize);

  // Index (column + columns() * row) of the cell of pixel (x, y), clamped into the grid; a
  // position that is not finite falls into cell 0.
  std::size_t cell(float x, float y) const;

  int32 columns() const { return mColumns; }
  int32 rows() const { return mRows; }

 private:
  int32 mColumns = 1;
  int32 mRows = 1;
  float mScaleX = 1.0f;
  float mScaleY = 1.0f;
};

}  // namespace OKAVision
