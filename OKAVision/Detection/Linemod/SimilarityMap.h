#pragma once

#include <functional>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Detection/Linemod/LinearMemory.h"
#include "OKAVision/Detection/Template.h"

namespace OKAVision {
namespace Linemod {

// Largest feature count a template may have to be scored.
constexpr size_t kMaxTemplateFeatures = 16383;

// Raw scores of one template at every cell position of a level where the whole template box
// fits: position (i, j) puts the box's top-left at pixel (j T, i T). A feature adds the response
// of its orientation at (f.x + j T, f.y + i T); features outside the template's box add nothing.
struct SimilarityMap {
  int32 positionsWide = 0;  // j < positionsWide
  int32 positionsHigh = 0;  // i < positionsHigh
  int32 rowStride = 0;      // cells per row of the level (W')
  std::vector<uint32> sums;

  uint32 at(int32 i, int32 j) const { return sums[static_cast<size_t>(i) * rowStride + j]; }
};

// Features of `tmpl` that take part in its score: those inside its box with an orientation
// label below 8. Similarities are percentages of the best response over these features.
size_t scoredFeatureCount(const Template& tmpl);

// Cell span of a template box: how many further cells its last pixel column/row lies in.
int32 cellSpan(int32 extent, int32 T);

// Exhaustive raw scores of `tmpl` over the linear memory. Empty (no positions) when the
// template does not fit the level, the memory is empty, or the template has no features or more
// than kMaxTemplateFeatures. Scores that reach `minimum` are exact; the others are some value
// below `minimum` (groups of positions that cannot reach it stop early, or are skipped by the
// bounds of a pooled memory; 0 scores everything).
SimilarityMap computeSimilarityMap(const LinearMemory& memory, const Template& tmpl,
                                   uint64 minimum = 0);

// Largest box span (cellSpan) in cells and largest T a template scan holds.
constexpr int32 kMaxScanSpan = 65535;
constexpr int32 kMaxScanT = 16384;

// A template's scored features laid out for the scans over memories of one spreading distance
// T: made once per template and T, placed on any memory of that T by the scans (which then add
// only the memory's row addresses and width).
struct TemplateScan {
  // One scored feature: its orientation, the memory row of its pixel inside its cell, and the
  // cell of the box that holds it. Eight bytes, read in order by the scans.
  struct Run {
    uint16 cellX = 0;
    uint16 cellY = 0;
    uint32 rowAndLabel = 0;  // row * 8 + label

    int32 row() const { return static_cast<int32>(rowAndLabel >> 3); }
    uint8 label() const { return static_cast<uint8>(rowAndLabel & 7u); }
  };
  static_assert(sizeof(Run) == 8, "eight bytes a feature");

  TemplateScan() = default;
  // The scan of `tmpl` at distance T; with T < 1 nothing is scored.
  TemplateScan(const Template& tmpl, int32 T);

  int32 T = 0;
  int32 width = 0;  // the template's box
  int32 height = 0;
  int32 wideSpan = 0;  // cellSpan of width and height
  int32 highSpan = 0;
  // Whether the template can be scored at all: some feature, at most kMaxTemplateFeatures of
  // them, a non-empty box of at most kMaxScanSpan + 1 cells each way and 1 <= T <= kMaxScanT.
  bool scorable = false;
  size_t scored = 0;      // scoredFeatureCount of the template
  std::vector<Run> runs;  // the scored features, in feature order
};

constexpr int32 kLocalWindow = 16;

// A template's feature runs over one memory, found once for any number of windows
// (computeLocalSimilarity): each scored feature's response row and the cell of its run's start.
// Reads the memory and template it was made for, which must outlive it unchanged.
class LocalSimilarityScan {
 public:
  // Nothing to score (every window -1) for an empty memory or a template with no features or too
  // many. Reuses its storage when made again.
  void prepare(const LinearMemory& memory, const Template& tmpl);
  // The same from a template's scan, which must have the memory's T (else nothing is scored).
  void prepare(const LinearMemory& memory, const TemplateScan& scan);

  // Raw scores in a 16 x 16 window of cell positions into sums[0 .. 255]: cell (r, c) places the
  // box's top-left at cell (cellX0 + c, cellY0 + r). A position where the box does not fit has
  // no score (-1). Scores of fitting positions that reach `minimum` are exact, the others some
  // value in [0, minimum).
  void score(int32 cellX0, int32 cellY0, uint64 minimum, int64* sums);

 private:
  const LinearMemory* mMemory = nullptr;
  bool mScorable = false;
  TemplateScan mScan;  // of the last template given as such
  int32 mWideSpan = 0;  // cellSpan of the box's width and height
  int32 mHighSpan = 0;
  std::vector<const uint8*> mRuns;     // feature response row plus its first cell
  std::vector<const uint8*> mSources;  // runs moved to the window
};

// A scan position (box top-left at cell (j, i)) and its raw score.
struct ScoredPosition {
  int32 i = 0;
  int32 j = 0;
  uint32 sum = 0;
};

// Storage of the exhaustive scans, owned by the caller and reused from template to template so
// that a scan allocates nothing once it has grown. One workspace per thread.
struct SimilarityWorkspace {
  TemplateScan scan;  // of the last template given as such
  std::vector<const uint8*> sources;
  std::vector<const uint8*> bounds;
  std::vector<uint32> blockBounds;
  std::vector<ScoredPosition> positions;  // free for the caller's results; no scan touches it
  LocalSimilarityScan local;              // free for the caller's windows; no scan touches it
};

// The positions of computeSimilarityMap(memory, tmpl, minimum) whose score reaches `minimum`,
// with their exact scores, row by row into `out` (cleared first). A pooled memory
// (poolLinearMemory) gives the same positions faster: runs of positions whose pooled bound stays
// below `minimum` are skipped.
void findReachingPositions(const LinearMemory& memory, const Template& tmpl, uint64 minimum,
                           std::vector<ScoredPosition>& out);
// The same with the scan's storage in `work`.
void findReachingPositions(const LinearMemory& memory, const Template& tmpl, uint64 minimum,
                           std::vector<ScoredPosition>& out, SimilarityWorkspace& work);
// The same with the minimum known only once the template's scored features are counted (one walk
// over them): minimumFor(scoredFeatureCount(tmpl)). Returns that count, or 0 (and no positions)
// when the template has no position on the memory.
size_t findReachingPositions(const LinearMemory& memory, const Template& tmpl,
                             const std::function<uint64(size_t)>& minimumFor,
                             std::vector<ScoredPosition>& out, SimilarityWorkspace& work);

// The same from the template's scan (which must have the memory's T, else no positions) with its
// minimum; returns the scan's scored count, or 0 (and no positions) when the template has no
// position on the memory.
size_t findReachingPositions(const LinearMemory& memory, const TemplateScan& scan, uint64 minimum,
                             std::vector<ScoredPosition>& out, SimilarityWorkspace& work);

// One window of LocalSimilarityScan::score for `tmpl` over `memory`.
std::vector<int64> computeLocalSimilarity(const LinearMemory& memory, const Template& tmpl,
                                          int32 cellX0, int32 cellY0, uint64 minimum = 0);

}  // namespace Linemod
}  // namespace OKAVision
