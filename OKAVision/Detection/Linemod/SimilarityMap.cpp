#include "OKAVision/Detection/Linemod/SimilarityMap.h"

#include <algorithm>
#include <array>
#include <functional>

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Detection/Linemod/Detail/SimilarityRows.h"

namespace OKAVision {
namespace Linemod {

static_assert(kLocalWindow == Detail::kLocalWindowWidth, "one window width");

namespace {

bool insideBox(const Feature& f, const Template& tmpl) {
  // Unsigned compares take negative coordinates as too large; no branch per feature.
  return (static_cast<uint32>(f.x) < static_cast<uint32>(tmpl.mSize.x())) &
         (static_cast<uint32>(f.y) < static_cast<uint32>(tmpl.mSize.y())) & (f.label < 8);
}

bool scorable(const LinearMemory& memory, const TemplateScan& scan) {
  return !memory.empty() && scan.scorable && scan.T == memory.T;
}

}  // namespace

size_t scoredFeatureCount(const Template& tmpl) {
  size_t count = 0;
  for (const Feature& f : tmpl.features) count += insideBox(f, tmpl) ? 1u : 0u;
  return count;
}

int32 cellSpan(int32 extent, int32 T) { return (extent - 1) / T; }

TemplateScan::TemplateScan(const Template& tmpl, int32 cellSize)
    : T(cellSize), width(tmpl.mSize.x()), height(tmpl.mSize.y()), scored(scoredFeatureCount(tmpl)) {
  scorable = T >= 1 && T <= kMaxScanT && !tmpl.features.empty() &&
             tmpl.features.size() <= kMaxTemplateFeatures && width > 0 && height > 0 &&
             cellSpan(width, T) <= kMaxScanSpan && cellSpan(height, T) <= kMaxScanSpan;
  if (!scorable) return;
  wideSpan = cellSpan(width, T);
  highSpan = cellSpan(height, T);
  runs.reserve(scored);
  for (const Feature& f : tmpl.features) {
    if (!insideBox(f, tmpl)) continue;
    const int32 cellX = f.x / T;
    const int32 cellY = f.y / T;
    const int32 row = (f.y - cellY * T) * T + (f.x - cellX * T);
    Run run;
    run.cellX = static_cast<uint16>(cellX);
    run.cellY = static_cast<uint16>(cellY);
    run.rowAndLabel = static_cast<uint32>(row) * 8u + f.label;
    runs.push_back(run);
  }
}

namespace {

// Where a template's exhaustive scan runs over one memory: n positions from (0, 0) in the
// memory's linear cell order, each feature's source run (and pooled run, only with pooled
// memories and a minimum) starting at its cell, held in the workspace. With pooled runs the
// source runs are found only once a bound reaches the minimum (fillScanSources).
struct SimilarityScan {
  int32 positionsWide = 0;
  int32 positionsHigh = 0;
  int64 n = 0;
  size_t features = 0;  // runs kept
  bool sourcesReady = false;
  const LinearMemory* memory = nullptr;
  const TemplateScan* runs = nullptr;
  SimilarityWorkspace* work = nullptr;
};

// Calls visit(k, label, row, base) for the k-th run of `scan`, whose first cell in its memory row
// `row` is `base`, in feature order. Every run's n cells from `base` stay inside the memory: a
// feature lies in the box, so base <= highSpan W + wideSpan and base + n <= W H.
template <class Visit>
void forEachFeatureRun(const LinearMemory& memory, const TemplateScan& scan, Visit&& visit) {
  const int64 W = memory.cellsWide;
  const TemplateScan::Run* runs = scan.runs.data();
  const size_t count = scan.runs.size();
  for (size_t k = 0; k < count; ++k) {
    const TemplateScan::Run run = runs[k];
    visit(k, run.label(), static_cast<int64>(run.row()), int64{run.cellY} * W + run.cellX);
  }
}

// The source runs of the scan's features into its workspace.
void fillScanSources(SimilarityScan& scan) {
  const LinearMemory& memory = *scan.memory;
  std::array<const uint8*, 8> data{};
  std::array<int64, 8> stride{};
  for (int32 o = 0; o < 8; ++o) {
    data[o] = memory.memories[o].row(0)[0].v;
    stride[o] = int64{memory.memories[o].stride()} * int64{sizeof(memory.memories[o].row(0)[0])};
  }
  std::vector<const uint8*>& sources = scan.work->sources;
  // Filled by index: no capacity check per feature.
  sources.resize(scan.features);
  const uint8** out = sources.data();
  forEachFeatureRun(memory, *scan.runs, [&](size_t k, uint8 label, int64 row, int64 base) {
    out[k] = data[label] + row * stride[label] + base;
  });
  scan.sourcesReady = true;
}

// Also gives the scored feature count in `scored` (left 0 when there is no position). Pooled runs
// only when the memory has them and `withBounds`; source runs then only when needed.
bool prepareSimilarityScan(const LinearMemory& memory, const TemplateScan& runs, bool withBounds,
                           SimilarityWorkspace& work, SimilarityScan& scan, size_t& scored) {
  scan.work = &work;
  scan.memory = &memory;
  scan.runs = &runs;
  scan.features = 0;
  scan.sourcesReady = false;
  scored = 0;
  if (!scorable(memory, runs)) return false;
  const int32 W = memory.cellsWide;
  const int32 H = memory.cellsHigh;
  const int32 wspan = runs.wideSpan;
  const int32 hspan = runs.highSpan;
  // Signed: a template larger than the level has no position.
  if (W - wspan <= 0 || H - hspan <= 0) return false;
  scan.positionsWide = W - wspan;
  scan.positionsHigh = H - hspan;
  // Linear run from position (0, 0) to the last position where the box fits.
  scan.n = static_cast<int64>(W) * (H - hspan) - wspan;
  scored = runs.scored;
  scan.features = runs.runs.size();
  if (!memory.hasPooled || !withBounds) {
    fillScanSources(scan);
    return true;
  }
  // First byte and row stride of each orientation's pooled memory.
  std::array<const uint8*, 8> pooledData{};
  std::array<int64, 8> pooledStride{};
  for (int32 o = 0; o < 8; ++o) {
    pooledData[o] = memory.pooled[o].row(0)[0].v;
    pooledStride[o] = int64{memory.pooled[o].stride()} * int64{sizeof(memory.pooled[o].row(0)[0])};
  }
  // Filled by index: no capacity check per feature.
  work.bounds.resize(scan.features);
  const uint8** out = work.bounds.data();
  forEachFeatureRun(memory, runs, [&](size_t k, uint8 label, int64 row, int64 base) {
    // Cells are not negative: unsigned division by the run length is a shift.
    const uint64 cell = static_cast<uint64>(base);
    const int64 phase = static_cast<int64>(cell % Detail::kPoolRun);
    out[k] = pooledData[label] + (row * Detail::kPoolRun + phase) * pooledStride[label] +
             static_cast<int64>(cell / Detail::kPoolRun);
  });
  return true;
}

// Runs the scan: `sink(first, count, sums)` receives runs of positions first .. first + count - 1
// with sums whose values that reach `minimum` are exact. Every position is passed without pooled
// runs; with them only the groups where a block's bound reaches `minimum`, the others scoring
// below it.
template <class Sink>
void runSimilarityScan(SimilarityScan& scan, uint32 maxByte, uint64 minimum, Sink&& sink) {
  const bool avx2 = UseAvx2();
  SimilarityWorkspace& work = *scan.work;
  const std::size_t features = scan.features;
  if (!scan.sourcesReady && (features == 0 || minimum == 0)) fillScanSources(scan);
  if (scan.sourcesReady) {
    const uint8* const* sources = work.sources.data();
    std::vector<uint32> sums(static_cast<size_t>(scan.n));
    if (avx2) {
      Detail::SumFeaturesAvx2(sources, features, scan.n, sums.data(), maxByte, minimum);
    } else {
      Detail::SumFeatures(sources, features, scan.n, sums.data(), maxByte, minimum);
    }
    sink(int64{0}, scan.n, sums.data());
    return;
  }
  const uint8* const* sources = nullptr;  // found at the first bound that reaches
  // Block m of kPoolRun positions, kPoolRun m onwards, scores at most the sum of its features'
  // pooled bytes. The bounds run over whole groups: the pooled rows' padding covers the reads.
  const int64 blocks = (scan.n + Detail::kPoolRun - 1) / Detail::kPoolRun;
  const int64 boundCount =
      (blocks + Detail::kSimilarityGroup - 1) / Detail::kSimilarityGroup * Detail::kSimilarityGroup;
  // Every bound is written by the sums.
  if (work.blockBounds.size() < static_cast<size_t>(boundCount)) {
    work.blockBounds.resize(static_cast<size_t>(boundCount));
  }
  uint32* const bounds = work.blockBounds.data();
  if (avx2) {
    Detail::SumFeaturesAvx2(work.bounds.data(), features, boundCount, bounds, maxByte, minimum);
  } else {
    Detail::SumFeatures(work.bounds.data(), features, boundCount, bounds, maxByte, minimum);
  }
  // Sums are below 2^32, so a larger minimum is never reached.
  const uint32 reach = static_cast<uint32>(std::min<uint64>(minimum, 0xFFFFFFFFu));
  const bool unreachable = minimum > 0xFFFFFFFFu;
  if (unreachable) return;
  const auto findReaching = avx2 ? Detail::FindReachingAvx2 : Detail::FindReaching;
  uint32 sums[Detail::kSimilarityGroup];
  int64 done = 0;  // positions below it are passed or left out
  // Only the blocks whose bound reaches (most do not).
  for (int64 m = findReaching(bounds, 0, blocks, reach); m < blocks;
       m = findReaching(bounds, m + 1, blocks, reach)) {
    const int64 first = std::max(done, m * Detail::kPoolRun);
    if (first >= std::min(scan.n, (m + 1) * Detail::kPoolRun)) continue;
    const int64 count = std::min(Detail::kSimilarityGroup, scan.n - first);
    if (!sources) {
      fillScanSources(scan);
      sources = work.sources.data();
    }
    if (avx2) {
      Detail::SumFeatureGroupAvx2(sources, features, first, count, sums, maxByte, minimum);
    } else {
      Detail::SumFeatureGroup(sources, features, first, count, sums, maxByte, minimum);
    }
    sink(first, count, static_cast<const uint32*>(sums));
    done = first + count;
  }
}

// The positions of a scan that reach minimumFor(scored count), as findReachingPositions gives
// them; returns the scored count, 0 without positions.
template <class MinimumFor>
size_t findReaching(const LinearMemory& memory, const TemplateScan& runs, MinimumFor&& minimumFor,
                    std::vector<ScoredPosition>& out, SimilarityWorkspace& work) {
  out.clear();
  SimilarityScan scan;
  size_t scored = 0;
  if (!prepareSimilarityScan(memory, runs, true, work, scan, scored)) return 0;
  const uint64 minimum = minimumFor(scored);
  const int32 W = memory.cellsWide;
  const int32 wide = scan.positionsWide;
  runSimilarityScan(scan, memory.maxResponse, minimum,
                    [&](int64 first, int64 count, const uint32* sums) {
                      for (int64 k = 0; k < count; ++k) {
                        if (sums[k] < minimum) continue;
                        const int32 i = static_cast<int32>((first + k) / W);
                        const int32 j = static_cast<int32>((first + k) % W);
                        if (j < wide) out.push_back({i, j, sums[k]});
                      }
                    });
  return scored;
}

}  // namespace

SimilarityMap computeSimilarityMap(const LinearMemory& memory, const Template& tmpl,
                                   uint64 minimum) {
  SimilarityMap map;
  SimilarityWorkspace work;
  const TemplateScan runs(tmpl, memory.T);
  SimilarityScan scan;
  size_t scored = 0;
  if (!prepareSimilarityScan(memory, runs, minimum > 0, work, scan, scored)) return map;
  map.positionsWide = scan.positionsWide;
  map.positionsHigh = scan.positionsHigh;
  map.rowStride = memory.cellsWide;
  map.sums.assign(static_cast<size_t>(scan.n), 0u);
  runSimilarityScan(scan, memory.maxResponse, minimum,
                    [&map](int64 first, int64 count, const uint32* sums) {
                      std::copy(sums, sums + count, map.sums.begin() + first);
                    });
  return map;
}

void findReachingPositions(const LinearMemory& memory, const Template& tmpl, uint64 minimum,
                           std::vector<ScoredPosition>& out) {
  SimilarityWorkspace work;
  findReachingPositions(memory, tmpl, minimum, out, work);
}

void findReachingPositions(const LinearMemory& memory, const Template& tmpl, uint64 minimum,
                           std::vector<ScoredPosition>& out, SimilarityWorkspace& work) {
  work.scan = TemplateScan(tmpl, memory.T);
  findReaching(memory, work.scan, [minimum](size_t) { return minimum; }, out, work);
}

size_t findReachingPositions(const LinearMemory& memory, const Template& tmpl,
                             const std::function<uint64(size_t)>& minimumFor,
                             std::vector<ScoredPosition>& out, SimilarityWorkspace& work) {
  work.scan = TemplateScan(tmpl, memory.T);
  return findReaching(memory, work.scan, minimumFor, out, work);
}

size_t findReachingPositions(const LinearMemory& memory, const TemplateScan& scan, uint64 minimum,
                             std::vector<ScoredPosition>& out, SimilarityWorkspace& work) {
  return findReaching(memory, scan, [minimum](size_t) { return minimum; }, out, work);
}

void LocalSimilarityScan::prepare(const LinearMemory& memory, const Template& tmpl) {
  mScan = TemplateScan(tmpl, memory.T);
  prepare(memory, mScan);
}

void LocalSimilarityScan::prepare(const LinearMemory& memory, const TemplateScan& scan) {
  mMemory = &memory;
  mRuns.clear();
  mScorable = scorable(memory, scan);
  if (!mScorable) return;
  mWideSpan = scan.wideSpan;
  mHighSpan = scan.highSpan;
  mRuns.resize(scan.runs.size());
  forEachFeatureRun(memory, scan, [&](size_t k, uint8 label, int64 row, int64 base) {
    mRuns[k] = memory.memories[label].row(static_cast<int32>(row))[0].v + base;
  });
}

void LocalSimilarityScan::score(int32 cellX0, int32 cellY0, uint64 minimum, int64* sums) {
  std::fill(sums, sums + kLocalWindow * kLocalWindow, int64{-1});
  if (!mScorable) return;
  const LinearMemory& memory = *mMemory;
  const int32 W = memory.cellsWide;
  const int32 H = memory.cellsHigh;
  // Window columns and rows whose position keeps the whole box inside the level's cells.
  const int32 c0 = std::max(0, -cellX0);
  const int32 c1 = std::min(kLocalWindow, W - mWideSpan - cellX0);
  const int32 r0 = std::max(0, -cellY0);
  const int32 r1 = std::min(kLocalWindow, H - mHighSpan - cellY0);
  if (c0 >= c1 || r0 >= r1) return;
  if (c0 == 0 && r0 == 0 && c1 == kLocalWindow && r1 == kLocalWindow) {
    // The whole window fits: every feature's 16 x 16 cells lie inside the memory.
    const int64 shift = static_cast<int64>(cellY0) * W + cellX0;
    mSources.resize(mRuns.size());
    for (size_t k = 0; k < mRuns.size(); ++k) mSources[k] = mRuns[k] + shift;
    uint32 window[kLocalWindow * kLocalWindow];
    if (UseAvx2()) {
      Detail::SumWindowFeaturesAvx2(mSources.data(), mSources.size(), W, window,
                                    memory.maxResponse, minimum);
    } else {
      Detail::SumWindowFeatures(mSources.data(), mSources.size(), W, window, memory.maxResponse,
                                minimum);
    }
    std::copy(window, window + kLocalWindow * kLocalWindow, sums);
    return;
  }
  for (int32 r = r0; r < r1; ++r) {
    for (int32 c = c0; c < c1; ++c) sums[r * kLocalWindow + c] = 0;
  }
  for (const uint8* run : mRuns) {
    for (int32 r = r0; r < r1; ++r) {
      const int64 base = static_cast<int64>(cellY0 + r) * W + cellX0;
      int64* dst = &sums[r * kLocalWindow];
      for (int32 c = c0; c < c1; ++c) dst[c] += run[base + c];
    }
  }
}

std::vector<int64> computeLocalSimilarity(const LinearMemory& memory, const Template& tmpl,
                                          int32 cellX0, int32 cellY0, uint64 minimum) {
  std::vector<int64> sums(kLocalWindow * kLocalWindow, -1);
  LocalSimilarityScan scan;
  scan.prepare(memory, tmpl);
  scan.score(cellX0, cellY0, minimum, sums.data());
  return sums;
}

}  // namespace Linemod
}  // namespace OKAVision
