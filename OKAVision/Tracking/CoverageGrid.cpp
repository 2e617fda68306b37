/*
 * Builds a coarse cell grid over an image and maps float pixel positions to row-major cell
 * indices, clamping positions outside the image to the border cells.
 */
#include "OKAVision/Tracking/CoverageGrid.h"

#include <algorithm>

namespace OKAVision {

CoverageGrid::CoverageGrid(int32 width, int32 height, int32 cellSize) {
  const int32 cell = std::max(cellSize, 1);
  mColumns = std::max(width / cell, 1);
  mRows = std::max(height / cell, 1);
  // Example: width 640 and cell size 32 give 20 columns and a scale of 20 / 640 = 1/32. Then x =
  // 100 maps to 3.125, which is column 3.
  mScaleX = width > 0 ? float(mColumns) / float(width) : 0.0f;
  mScaleY = height > 0 ? float(mRows) / float(height) : 0.0f;
}

std::size_t CoverageGrid::cell(float x, float y) const {
  // The negated comparisons also send NaN to cell 0.
  const float gx = mScaleX * x;
  const float gy = mScaleY * y;
  const int32 column = gx >= 0.0f ? std::min(static_cast<int32>(std::min(gx, float(mColumns))), mColumns - 1) : 0;
  const int32 row = gy >= 0.0f ? std::min(static_cast<int32>(std::min(gy, float(mRows))), mRows - 1) : 0;
  return static_cast<std::size_t>(column) + static_cast<std::size_t>(mColumns) * row;
}

}  // namespace OKAVision
