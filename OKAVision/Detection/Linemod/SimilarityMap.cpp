#include "OKAVision/Detection/Linemod/SimilarityMap.h"

#include <algorithm>

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Detection/Linemod/Detail/SimilarityRows.h"

namespace OKAVision {
namespace Linemod {

static_assert(kLocalWindow == Detail::kLocalWindowWidth, "one window width");

namespace {

bool insideBox(const Feature& f, const Template& tmpl) {
  return f.x >= 0 && f.y >= 0 && f.x < tmpl.mSize.x() && f.y < tmpl.mSize.y() && f.label < 8;
}

bool scorable(const LinearMemory& memory, const Template& tmpl) {
  return !memory.empty() && !tmpl.features.empty() &&
         tmpl.features.size() <= kMaxTemplateFeatures && tmpl.mSize.x() > 0 &&
         tmpl.mSize.y() > 0;
}

}  // namespace

size_t scoredFeatureCount(const Template& tmpl) {
  size_t count = 0;
  for (const Feature& f : tmpl.features) count += insideBox(f, tmpl) ? 1u : 0u;
  return count;
}

int32 cellSpan(int32 extent, int32 T) { return (extent - 1) / T; }

SimilarityMap computeSimilarityMap(const LinearMemory& memory, const Template& tmpl,
                                   uint64 minimum) {
  SimilarityMap map;
  if (!scorable(memory, tmpl)) return map;
  const int32 T = memory.T;
  const int32 W = memory.cellsWide;
  const int32 H = memory.cellsHigh;
  const int32 wspan = cellSpan(tmpl.mSize.x(), T);
  const int32 hspan = cellSpan(tmpl.mSize.y(), T);
  // Signed: a template larger than the level has no position.
  if (W - wspan <= 0 || H - hspan <= 0) return map;
  map.positionsWide = W - wspan;
  map.positionsHigh = H - hspan;
  map.rowStride = W;
  // Linear run from position (0, 0) to the last position where the box fits.
  const int64 n = static_cast<int64>(W) * (H - hspan) - wspan;
  map.sums.resize(static_cast<size_t>(n));
  const int64 total = static_cast<int64>(W) * H;
  // Source runs of the features that lie in their box and whose run stays inside the memory.
  std::vector<const uint8*> sources;
  sources.reserve(tmpl.features.size());
  for (const Feature& f : tmpl.features) {
    if (!insideBox(f, tmpl)) continue;
    const int64 base = static_cast<int64>(f.y / T) * W + f.x / T;
    if (base + n > total) continue;
    sources.push_back(memory.memories[f.label].row((f.y % T) * T + f.x % T)[0].v + base);
  }
  if (UseAvx2()) {
    Detail::SumFeaturesAvx2(sources.data(), sources.size(), n, map.sums.data(),
                            memory.maxResponse, minimum);
  } else {
    Detail::SumFeatures(sources.data(), sources.size(), n, map.sums.data(), memory.maxResponse,
                        minimum);
  }
  return map;
}

std::vector<int64> computeLocalSimilarity(const LinearMemory& memory, const Template& tmpl,
                                          int32 cellX0, int32 cellY0, uint64 minimum) {
  std::vector<int64> sums(kLocalWindow * kLocalWindow, -1);
  if (!scorable(memory, tmpl)) return sums;
  const int32 T = memory.T;
  const int32 W = memory.cellsWide;
  const int32 H = memory.cellsHigh;
  const int32 wspan = cellSpan(tmpl.mSize.x(), T);
  const int32 hspan = cellSpan(tmpl.mSize.y(), T);
  // Window columns and rows whose position keeps the whole box inside the level's cells.
  const int32 c0 = std::max(0, -cellX0);
  const int32 c1 = std::min(kLocalWindow, W - wspan - cellX0);
  const int32 r0 = std::max(0, -cellY0);
  const int32 r1 = std::min(kLocalWindow, H - hspan - cellY0);
  if (c0 >= c1 || r0 >= r1) return sums;
  if (c0 == 0 && r0 == 0 && c1 == kLocalWindow && r1 == kLocalWindow) {
    // The whole window fits: every feature's 16 x 16 cells lie inside the memory.
    std::vector<const uint8*> sources;
    sources.reserve(tmpl.features.size());
    for (const Feature& f : tmpl.features) {
      if (!insideBox(f, tmpl)) continue;
      const int64 base = static_cast<int64>(cellY0 + f.y / T) * W + cellX0 + f.x / T;
      sources.push_back(memory.memories[f.label].row((f.y % T) * T + f.x % T)[0].v + base);
    }
    uint32 window[kLocalWindow * kLocalWindow];
    if (UseAvx2()) {
      Detail::SumWindowFeaturesAvx2(sources.data(), sources.size(), W, window,
                                    memory.maxResponse, minimum);
    } else {
      Detail::SumWindowFeatures(sources.data(), sources.size(), W, window, memory.maxResponse,
                                minimum);
    }
    std::copy(window, window + kLocalWindow * kLocalWindow, sums.begin());
    return sums;
  }
  for (int32 r = r0; r < r1; ++r) {
    for (int32 c = c0; c < c1; ++c) sums[r * kLocalWindow + c] = 0;
  }
  for (const Feature& f : tmpl.features) {
    if (!insideBox(f, tmpl)) continue;
    const uint8* src = memory.memories[f.label].row((f.y % T) * T + f.x % T)[0].v;
    for (int32 r = r0; r < r1; ++r) {
      const int64 base = static_cast<int64>(cellY0 + r + f.y / T) * W + cellX0 + f.x / T;
      int64* dst = &sums[r * kLocalWindow];
      for (int32 c = c0; c < c1; ++c) dst[c] += src[base + c];
    }
  }
  return sums;
}

}  // namespace Linemod
}  // namespace OKAVision
