#include "OKAVision/Detection/Linemod/LinearMemory.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "OKAVision/Common/ByteWords.h"
#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Detection/Linemod/Detail/PoolRows.h"
#include "OKAVision/Detection/Linemod/Detail/ResponseRows.h"
#include "OKAVision/Detection/Linemod/Detail/SimilarityRows.h"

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

namespace {

// The largest power of two not above n (n >= 1).
int32 powerOfTwoBelow(int32 n) {
  int32 p = 1;
  while (2 * p <= n) p *= 2;
  return p;
}

// OR over the clipped window [i - r, i + r] of the h rows of a contiguous w-wide image, written
// to `out`; `lines` is overwritten. Rows whose window lies whole inside combine two overlapping
// power-of-two runs built in place by doubling (log r passes instead of 2 r + 1); the r rows at
// each end are ORed directly first.
void columnWindowOr(uint8* lines, uint8* out, int32 w, int32 h, int32 r) {
  auto row = [w](auto* base, int32 i) { return base + static_cast<int64>(i) * w; };
  auto orInto = [w](uint8* dst, const uint8* src) {
    int32 x = 0;
    for (; x + 8 <= w; x += 8) store8(dst + x, load8(dst + x) | load8(src + x));
    for (; x < w; ++x) dst[x] |= src[x];
  };
  for (int32 i = 0; i < h; ++i) {
    if (i >= r && i + r < h) continue;
    for (int32 j = std::max(0, i - r); j <= std::min(h - 1, i + r); ++j) orInto(row(out, i), row(lines, j));
  }
  const int32 p = powerOfTwoBelow(std::min(2 * r + 1, h));
  // lines[i] becomes the OR of rows i .. i + q - 1 (clipped), q doubling up to p; ascending i
  // reads lines[i + q] before it is widened.
  for (int32 q = 1; q < p; q *= 2) {
    for (int32 i = 0; i + q < h; ++i) orInto(row(lines, i), row(lines, i + q));
  }
  for (int32 i = r; i + r < h; ++i) {
    orInto(row(out, i), row(lines, i - r));
    orInto(row(out, i), row(lines, i + r - p + 1));
  }
}

// The same along one row of n pixels (the pixels are the lines; every loop runs along the row).
void rowWindowOr(const uint8* in, uint8* out, uint8* runs, int32 n, int32 r) {
  const int32 p = powerOfTwoBelow(std::min(2 * r + 1, n));
  std::copy(in, in + n, runs);
  for (int32 q = 1; q < p; q *= 2) {
    // Eight bytes at a time read runs[i + q ..] before it is widened, as the bytewise order does.
    int32 i = 0;
    for (; i + q + 8 <= n; i += 8) store8(runs + i, load8(runs + i) | load8(runs + i + q));
    for (; i + q < n; ++i) runs[i] |= runs[i + q];
  }
  int32 x = r;
  for (; x + r + 8 <= n; x += 8) store8(out + x, load8(runs + x - r) | load8(runs + x + r - p + 1));
  for (; x + r < n; ++x) out[x] = runs[x - r] | runs[x + r - p + 1];
  for (int32 i = 0; i < n; ++i) {
    if (i >= r && i + r < n) continue;
    uint8 bits = 0;
    for (int32 j = std::max(0, i - r); j <= std::min(n - 1, i + r); ++j) bits |= in[j];
    out[i] = bits;
  }
}

}  // namespace

GrayImage spreadOrientations(const GrayImage& orientations, int32 T) {
  const int32 w = orientations.width();
  const int32 h = orientations.height();
  if (T <= 1 || w <= 0 || h <= 0) return orientations.clone();
  const int32 r = T / 2;
  GrayImage rows;  // contiguous (freshly allocated)
  rows.allocate(w, h);
  std::vector<uint8> runs(static_cast<size_t>(w));
  for (int32 y = 0; y < h; ++y) {
    rowWindowOr(orientations.row(y)[0].v, rows.row(y)[0].v, runs.data(), w, r);
  }
  GrayImage spread;
  spread.allocate(w, h);
  columnWindowOr(rows.row(0)[0].v, spread.row(0)[0].v, w, h, r);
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
  computeLinearMemory(orientations, T, table, result);
  return result;
}

void computeLinearMemory(const GrayImage& orientations, int32 T, const ResponseLookupTable& table,
                         LinearMemory& result) {
  result.T = 0;
  result.cellsWide = 0;
  result.cellsHigh = 0;
  result.maxResponse = 255;
  result.hasPooled = false;
  if (T < 1) {
    result.memories = {};
    return;
  }
  result.T = T;
  result.cellsWide = orientations.width() / T;
  result.cellsHigh = orientations.height() / T;
  if (result.empty()) {
    result.memories = {};
    return;
  }
  const GrayImage spread = spreadOrientations(orientations, T);
  uint8 largest = 1;
  for (const auto& halves : table) {
    for (const auto& half : halves) {
      largest = std::max(largest, *std::max_element(half.begin(), half.end()));
    }
  }
  result.maxResponse = largest;
  const int32 cells = result.cellsWide * result.cellsHigh;
  // Every byte of the memories is written below, so fitting ones are kept as they are.
  for (int32 o = 0; o < 8; ++o) {
    GrayImage& memory = result.memories[o];
    if (!memory.storage() || memory.useCount() > 1 || memory.width() != cells ||
        memory.height() != T * T || !memory.isContiguous()) {
      memory.allocate(cells, T * T);
    }
  }
  // Each memory row (offset (k, j) in every cell) is gathered from the spread image once and
  // looked up for every orientation.
  const bool avx2 = UseAvx2();
  std::vector<uint8> gathered(static_cast<size_t>(cells));
  for (int32 j = 0; j < T; ++j) {
    for (int32 k = 0; k < T; ++k) {
      uint8* to = gathered.data();
      for (int32 b = 0; b < result.cellsHigh; ++b) {
        const uint8* in = spread.row(j + b * T)[0].v + k;
        for (int32 a = 0; a < result.cellsWide; ++a) *to++ = in[a * T];
      }
      for (int32 o = 0; o < 8; ++o) {
        uint8* out = result.memories[o].row(j * T + k)[0].v;
        if (avx2) {
          Detail::LookupResponsesAvx2(gathered.data(), cells, table[o][0], table[o][1], out);
        } else {
          Detail::LookupResponses(gathered.data(), cells, table[o][0], table[o][1], out);
        }
      }
    }
  }
}

void poolLinearMemory(LinearMemory& memory) {
  memory.hasPooled = false;
  if (memory.empty()) return;
  const int32 cells = memory.cellsWide * memory.cellsHigh;
  const int32 rows = memory.T * memory.T;
  // A group more than the runs need: runs of bounds read in whole groups from any feature's
  // pooled column stay inside.
  const int32 width = (cells + Detail::kPoolRun - 1) / Detail::kPoolRun +
                      static_cast<int32>(Detail::kSimilarityGroup);
  const bool avx2 = UseAvx2();
  for (int32 o = 0; o < 8; ++o) {
    GrayImage& pooled = memory.pooled[o];
    if (!pooled.storage() || pooled.useCount() > 1 || pooled.width() != width ||
        pooled.height() != rows * Detail::kPoolRun || !pooled.isContiguous()) {
      pooled.allocate(width, rows * Detail::kPoolRun);
    }
    for (int32 r = 0; r < rows; ++r) {
      uint8* phases[Detail::kPoolRun];
      for (int32 p = 0; p < Detail::kPoolRun; ++p) {
        phases[p] = pooled.row(r * Detail::kPoolRun + p)[0].v;
      }
      const uint8* src = memory.memories[o].row(r)[0].v;
      if (avx2) {
        Detail::PoolRunAvx2(src, cells, width, phases);
      } else {
        Detail::PoolRun(src, cells, width, phases);
      }
    }
  }
  memory.hasPooled = true;
}

}  // namespace Linemod
}  // namespace OKAVision
