#include "OKAVision/Detection/Linemod/LinearMemory.h"

#include <algorithm>
#include <cstdlib>

namespace OKAVision {
namespace Linemod {

ResponseLookupTable computeResponseLookupTable(const std::array<uint8, 4>& responseValues) {
  const uint8 byDistance[5] = {responseValues[3], responseValues[2], responseValues[1],
                               responseValues[0], 0};
  ResponseLookupTable table{};
  for (int32 o = 0; o < 8; ++o) {
    for (int32 half = 0; half < 2; ++half) {
      for (int32 k = 0; k < 16; ++k) {
        if (k == 0) {
          table[o][half][k] = 0;
          continue;
        }
        int32 nearest = 4;
        for (int32 j = 0; j < 4; ++j) {
          if ((k & (1 << j)) == 0) continue;
          const int32 d = std::abs(o - (4 * half + j));
          nearest = std::min(nearest, std::min(d, 8 - d));
        }
        table[o][half][k] = byDistance[nearest];
      }
    }
  }
  return table;
}

GrayImage spreadOrientations(const GrayImage& orientations, int32 T) {
  const int32 w = orientations.width();
  const int32 h = orientations.height();
  if (T <= 1 || w <= 0 || h <= 0) return orientations.clone();
  const int32 r = T / 2;
  GrayImage rows;
  rows.allocate(w, h);
  // Horizontal pass as whole shifted rows ORed in, one shift at a time (vectorises).
  for (int32 y = 0; y < h; ++y) {
    const uint8* in = orientations.row(y)[0].v;
    uint8* out = rows.row(y)[0].v;
    for (int32 d = -r; d <= r; ++d) {
      const int32 x0 = std::max(0, -d);
      const int32 x1 = std::min(w, w - d);
      for (int32 x = x0; x < x1; ++x) out[x] |= in[x + d];
    }
  }
  GrayImage spread;
  spread.allocate(w, h);
  for (int32 y = 0; y < h; ++y) {
    const int32 y0 = std::max(0, y - r);
    const int32 y1 = std::min(h - 1, y + r);
    uint8* out = spread.row(y)[0].v;
    for (int32 j = y0; j <= y1; ++j) {
      const uint8* in = rows.row(j)[0].v;
      for (int32 x = 0; x < w; ++x) out[x] |= in[x];
    }
  }
  return spread;
}

std::array<GrayImage, 8> computeResponseMaps(const GrayImage& spread,
                                            const ResponseLookupTable& table) {
  std::array<GrayImage, 8> maps;
  const int32 w = spread.width();
  const int32 h = spread.height();
  for (int32 o = 0; o < 8; ++o) {
    maps[o].allocate(w, h);
    const auto& low = table[o][0];
    const auto& high = table[o][1];
    for (int32 y = 0; y < h; ++y) {
      const PixelGray8* in = spread.row(y);
      PixelGray8* out = maps[o].row(y);
      for (int32 x = 0; x < w; ++x) {
        const uint8 s = in[x][0];
        out[x][0] = std::max(low[s & 15], high[s >> 4]);
      }
    }
  }
  return maps;
}

GrayImage linearizeResponseMap(const GrayImage& response, int32 T) {
  GrayImage memory;
  if (T < 1) return memory;
  const int32 cellsWide = response.width() / T;
  const int32 cellsHigh = response.height() / T;
  if (cellsWide <= 0 || cellsHigh <= 0) return memory;
  memory.allocate(cellsWide * cellsHigh, T * T);
  for (int32 j = 0; j < T; ++j) {
    for (int32 k = 0; k < T; ++k) {
      PixelGray8* out = memory.row(j * T + k);
      for (int32 b = 0; b < cellsHigh; ++b) {
        const PixelGray8* in = response.row(j + b * T);
        for (int32 a = 0; a < cellsWide; ++a) *out++ = in[k + a * T];
      }
    }
  }
  return memory;
}

LinearMemory computeLinearMemory(const GrayImage& orientations, int32 T,
                                 const ResponseLookupTable& table) {
  LinearMemory result;
  if (T < 1) return result;
  result.T = T;
  result.cellsWide = orientations.width() / T;
  result.cellsHigh = orientations.height() / T;
  if (result.empty()) return result;
  const GrayImage spread = spreadOrientations(orientations, T);
  // Responses written straight into the linearised layout, one 256-entry table per orientation
  // (the two 16-entry halves and their maximum folded together).
  std::array<std::array<uint8, 256>, 8> responses;
  for (int32 o = 0; o < 8; ++o) {
    for (int32 m = 0; m < 256; ++m) {
      responses[o][m] = std::max(table[o][0][m & 15], table[o][1][m >> 4]);
    }
  }
  uint8 largest = 1;
  for (const auto& row : responses) largest = std::max(largest, *std::max_element(row.begin(), row.end()));
  result.maxResponse = largest;
  const int32 cells = result.cellsWide * result.cellsHigh;
  for (int32 o = 0; o < 8; ++o) result.memories[o].allocate(cells, T * T);
  std::array<uint8*, 8> out;
  for (int32 j = 0; j < T; ++j) {
    for (int32 k = 0; k < T; ++k) {
      for (int32 o = 0; o < 8; ++o) out[o] = result.memories[o].row(j * T + k)[0].v;
      for (int32 b = 0; b < result.cellsHigh; ++b) {
        const uint8* in = spread.row(j + b * T)[0].v + k;
        for (int32 a = 0; a < result.cellsWide; ++a) {
          const uint8 mask = in[a * T];
          for (int32 o = 0; o < 8; ++o) *out[o]++ = responses[o][mask];
        }
      }
    }
  }
  return result;
}

}  // namespace Linemod
}  // namespace OKAVision
