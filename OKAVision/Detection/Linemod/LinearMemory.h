#pragma once

#include <array>
#include <map>
#include <utility>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Image/Image.h"

namespace OKAVision {
namespace Linemod {

// Response of each orientation (0..7) to each 4-bit half (0: bins 0..3, 1: bins 4..7) of a
// spread orientation mask.
using ResponseLookupTable = std::array<std::array<std::array<uint8, 16>, 2>, 8>;

// The eight linearised response maps of one level and one spreading distance T. Only whole
// T x T cells are kept: with W' = width / T and H' = height / T, memory o has T * T rows of
// W' * H' bytes, and row (y % T) * T + x % T, column (y / T) * W' + x / T holds the response of
// orientation o at pixel (x, y) for x < W' T, y < H' T.
struct LinearMemory {
  int32 T = 0;
  int32 cellsWide = 0;  // W'
  int32 cellsHigh = 0;  // H'
  std::array<GrayImage, 8> memories;
  uint8 maxResponse = 255;  // bound of every byte of the memories (the table's largest entry)
  // Bounds over runs of cells (poolLinearMemory), empty when not pooled: row
  // r * Detail::kPoolRun + p of pooled[o], column m, is the largest byte of memories[o] row r at
  // columns kPoolRun m + p .. kPoolRun m + p + kPoolRun - 1 (0 past the row's end).
  std::array<GrayImage, 8> pooled;
  bool hasPooled = false;

  bool empty() const { return cellsWide <= 0 || cellsHigh <= 0; }
  // Byte of orientation `label` at pixel (x, y); the caller keeps x < W' T, y < H' T.
  uint8 response(int32 label, int32 x, int32 y) const {
    return memories[label](((y / T) * cellsWide) + x / T, (y % T) * T + x % T)[0];
  }
};

// Fills `memory.pooled` from its memories (kept storage when its size fits) and sets hasPooled;
// an empty memory gets none. computeLinearMemory clears hasPooled.
void poolLinearMemory(LinearMemory& memory);

// The linear memories of one frame, by (level, T).
using LinearMemoryMap = std::map<std::pair<int32, int32>, LinearMemory>;

// Table from the responses (A, B, C, D) for angular distances 3, 2, 1, 0 (bins modulo 8, distance
// min(|i - j|, 8 - |i - j|)); distance 4 and an empty half give 0.
ResponseLookupTable computeResponseLookupTable(const std::array<uint8, 4>& responseValues);

// OR of every orientation in the (T / 2)-radius square around each pixel, clipped to the image;
// T of 0 or 1 copies the image.
GrayImage spreadOrientations(const GrayImage& orientations, int32 T);

// Response of orientation o per pixel: max(table[o][0][s & 15], table[o][1][s >> 4]).
std::array<GrayImage, 8> computeResponseMaps(const GrayImage& spread,
                                            const ResponseLookupTable& table);

// The whole-cell linearisation of one response map with distance T (T >= 1).
GrayImage linearizeResponseMap(const GrayImage& response, int32 T);

// Spread, response maps and linearisation of one level's orientations for distance T.
LinearMemory computeLinearMemory(const GrayImage& orientations, int32 T,
                                 const ResponseLookupTable& table);
// The same into `result`, whose memories are reused when their size fits (no allocation for a
// sequence of equally sized frames). Their storage must not be shared with images still read.
void computeLinearMemory(const GrayImage& orientations, int32 T, const ResponseLookupTable& table,
                         LinearMemory& result);

}  // namespace Linemod
}  // namespace OKAVision
