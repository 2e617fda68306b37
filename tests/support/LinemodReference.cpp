/*
 * Recomputes Linemod matches directly so tests can compare them with the detector. ReferenceLevel
 * ORs each orientation pixel over a square window into a spread image, then scores a template by
 * summing each feature's best response over the set bits. ReferenceMatchClass scans every cell of
 * the coarsest level, refines each surviving candidate in a 16 x 16 cell window at each finer
 * level, then drops duplicates and sorts. RandomOrientations and TemplateFromOrientations build
 * the inputs.
 */
#include "support/LinemodReference.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

namespace okaapi_test {

using OKAVision::GrayImage;
using OKAVision::Linemod::Match;
using OKAVision::Linemod::Template;
using OKAVision::Linemod::TemplatePyramid;

ReferenceLevel::ReferenceLevel(const GrayImage& orientations, int T,
                               const std::array<std::uint8_t, 4>& responseValues)
    : mT(T), mResponseValues(responseValues) {
  const int w = orientations.width();
  const int h = orientations.height();
  // Only whole T x T cells count: w = 50 and T = 4 give 48.
  mWholeWidth = (w / T) * T;
  mWholeHeight = (h / T) * T;
  // The window OR is separable: along rows first, then along columns of the row result.
  const int r = T <= 1 ? 0 : T / 2;
  GrayImage rows;
  rows.allocate(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t bits = 0;
      for (int i = std::max(0, x - r); i <= std::min(w - 1, x + r); ++i) {
        bits |= orientations(i, y)[0];
      }
      rows(x, y)[0] = bits;
    }
  }
  mSpread.allocate(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t bits = 0;
      for (int j = std::max(0, y - r); j <= std::min(h - 1, y + r); ++j) bits |= rows(x, j)[0];
      mSpread(x, y)[0] = bits;
    }
  }
}

int ReferenceLevel::response(int label, int x, int y) const {
  if (label < 0 || label >= 8) return 0;
  const std::uint8_t bits = mSpread(x, y)[0];
  int best = 0;
  for (int b = 0; b < 8; ++b) {
    if ((bits & (1 << b)) == 0) continue;
    // Circular distance between the eight bins: label 1 and bit 7 give |1 - 7| = 6, so d = min(6,
    // 2) = 2.
    const int d = std::min(std::abs(label - b), 8 - std::abs(label - b));
    // d = 0 takes mResponseValues[3] and d = 3 takes mResponseValues[0]; d = 4 (opposite bins)
    // scores 0.
    const int value = d >= 4 ? 0 : mResponseValues[3 - d];
    best = std::max(best, value);
  }
  return best;
}

bool ReferenceLevel::fits(const Template& tmpl, int cellX, int cellY) const {
  const int x = cellX * mT;
  const int y = cellY * mT;
  // The box's last pixel must lie in a whole cell.
  const int lastX = ((x + (tmpl.mSize.x() - 1)) / mT) * mT;
  const int lastY = ((y + (tmpl.mSize.y() - 1)) / mT) * mT;
  return x >= 0 && y >= 0 && lastX + mT <= mWholeWidth && lastY + mT <= mWholeHeight;
}

long ReferenceLevel::score(const Template& tmpl, int x, int y) const {
  long sum = 0;
  for (const auto& f : tmpl.features) {
    if (f.x < 0 || f.y < 0 || f.x >= tmpl.mSize.x() || f.y >= tmpl.mSize.y()) continue;
    sum += response(f.label, x + f.x, y + f.y);
  }
  return sum;
}

namespace {

// Features a template is scored on: inside its box, with one of the eight orientations.
std::size_t ScoredFeatures(const Template& tmpl) {
  std::size_t count = 0;
  for (const auto& f : tmpl.features) {
    const bool inBox = f.x >= 0 && f.y >= 0 && f.x < tmpl.mSize.x() && f.y < tmpl.mSize.y();
    if (inBox && f.label < 8) ++count;
  }
  return count;
}

float Percent(long sum, std::size_t features, int best) {
  // Scores relative to every scored feature taking the best response: a sum of 30 over 5 features
  // with best 8 gives 3000 / 40 = 75.
  return static_cast<float>(sum * 100) / static_cast<float>(best * static_cast<long>(features));
}

int FloorDiv(int a, int b) {
  int q = a / b;
  // C++ division truncates toward zero, but this rounds down: -5 / 4 gives -1 with remainder -1
  // and the signs differ, so the result is -2.
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::vector<Match> ReferenceMatchClass(const OKAVision::Linemod::LinemodDetector& detector,
                                       const std::vector<GrayImage>& levels, float threshold,
                                       const std::string& classId,
                                       const std::vector<TemplatePyramid>& pyramids) {
  const auto& options = detector.options();
  const int best = options.mResponseValues[3];
  const int top = static_cast<int>(levels.size()) - 1;
  std::map<std::pair<int, int>, std::unique_ptr<ReferenceLevel>> cache;
  auto levelFor = [&](int l, int T) -> const ReferenceLevel& {
    auto& entry = cache[{l, T}];
    if (!entry) entry = std::make_unique<ReferenceLevel>(levels[l], T, options.mResponseValues);
    return *entry;
  };
  std::vector<Match> all;
  for (std::size_t t = 0; t < pyramids.size(); ++t) {
    const TemplatePyramid& pyramid = pyramids[t];
    const Template& coarse = pyramid[top];
    if (coarse.features.empty() || coarse.features.size() > 16383) continue;
    if (ScoredFeatures(coarse) == 0) continue;
    std::vector<Match> candidates;
    {
      const int T = detector.chooseT(coarse.mSize.x(), coarse.mSize.y(), top);
      const ReferenceLevel& level = levelFor(top, T);
      // Matches report the cell's centre: T = 4 gives off = 1, so cell j = 3 is reported at x =
      // 13.
      const int off = (T - 1) / 2;
      for (int i = 0; i * T < levels[top].height(); ++i) {
        for (int j = 0; j * T < levels[top].width(); ++j) {
          if (!level.fits(coarse, j, i)) continue;
          const float s = Percent(level.score(coarse, j * T, i * T), ScoredFeatures(coarse), best);
          // At the coarsest level a score must exceed the threshold; the finer levels below keep a
          // candidate whose best score equals it.
          if (s > threshold) {
            candidates.push_back({off + j * T, off + i * T, s, classId, static_cast<int>(t)});
          }
        }
      }
    }
    for (int l = top - 1; l >= 0; --l) {
      const int T = detector.chooseT(coarse.mSize.x(), coarse.mSize.y(), l);
      const ReferenceLevel& level = levelFor(l, T);
      const Template& tmpl = pyramid[l];
      const int W = levels[l].width();
      const int H = levels[l].height();
      const int off = (T - 1) / 2;
      std::vector<Match> refined;
      for (const Match& c : candidates) {
        // The position is doubled plus one for the finer level, then clamped to at least 8 cells
        // from the left and 8 cells plus the box from the right: c.x = 10 gives 21, raised to 32
        // when T = 4.
        const int cx = std::min(W - 8 * T - tmpl.mSize.x(), std::max(2 * c.x + 1, 8 * T));
        const int cy = std::min(H - 8 * T - tmpl.mSize.y(), std::max(2 * c.y + 1, 8 * T));
        // The window starts 8 cells before the centre's cell and covers cells x0 to x0 + 15.
        const int x0 = FloorDiv(cx, T) - 8;
        const int y0 = FloorDiv(cy, T) - 8;
        bool found = false;
        float bestS = 0.0f;
        int bestR = 0;
        int bestC = 0;
        for (int r = 0; r < 16; ++r) {
          for (int col = 0; col < 16; ++col) {
            if (ScoredFeatures(tmpl) == 0 || !level.fits(tmpl, x0 + col, y0 + r)) continue;
            const float s = Percent(level.score(tmpl, (x0 + col) * T, (y0 + r) * T),
                                    ScoredFeatures(tmpl), best);
            // Later cells replace the first fitting cell only when strictly better, so ties keep
            // the earliest cell in row-major order.
            if (!found || s > bestS) {
              found = true;
              bestS = s;
              bestR = r;
              bestC = col;
            }
          }
        }
        // A candidate with no fitting cell, or a best score under the threshold, is dropped and
        // never reaches the finer levels.
        if (!found || bestS < threshold) continue;
        Match m = c;
        m.x = T * (x0 + bestC) + off;
        m.y = T * (y0 + bestR) + off;
        m.similarity = bestS;
        refined.push_back(m);
      }
      candidates = refined;
    }
    // Sorting by x, then y, puts equal positions side by side; the loop keeps the first of each
    // run, which is the earliest candidate.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Match& a, const Match& b) {
      return a.x != b.x ? a.x < b.x : a.y < b.y;
    });
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      if (k > 0 && candidates[k].x == candidates[k - 1].x &&
          candidates[k].y == candidates[k - 1].y) {
        continue;
      }
      all.push_back(candidates[k]);
    }
  }
  // Higher similarity comes first, and ties go to the higher templateId; equal entries of one
  // template keep their position order.
  std::stable_sort(all.begin(), all.end(), [](const Match& a, const Match& b) {
    if (a.similarity != b.similarity) return a.similarity > b.similarity;
    return a.templateId > b.templateId;
  });
  return all;
}

GrayImage RandomOrientations(int width, int height, std::mt19937& rng) {
  GrayImage image;
  image.allocate(width, height);
  if (width <= 0 || height <= 0) return image;
  // Short straight strokes of one orientation each, like the edges of a cluttered scene.
  std::uniform_int_distribution<int> px(0, width - 1);
  std::uniform_int_distribution<int> py(0, height - 1);
  std::uniform_int_distribution<int> bin(0, 7);
  std::uniform_int_distribution<int> length(4, 24);
  std::uniform_int_distribution<int> step(-1, 1);
  // About one stroke per 120 pixels: 64 x 48 = 3072, and 3072 / 120 = 25, plus 1 gives 26 strokes.
  const int strokes = width * height / 120 + 1;
  for (int k = 0; k < strokes; ++k) {
    int x = px(rng);
    int y = py(rng);
    int sx = step(rng);
    const int sy = step(rng);
    if (sx == 0 && sy == 0) sx = 1;
    const auto bit = static_cast<std::uint8_t>(1u << bin(rng));
    // A stroke ends after its length or at the border; later strokes overwrite earlier pixels, so
    // a painted pixel holds exactly one bit.
    for (int n = length(rng); n > 0 && x >= 0 && y >= 0 && x < width && y < height; --n) {
      image(x, y)[0] = bit;
      x += sx;
      y += sy;
    }
  }
  return image;
}

Template TemplateFromOrientations(const GrayImage& orientations, int x, int y, int width,
                                  int height, int maxFeatures, int level) {
  Template tmpl;
  tmpl.mSize = {width, height};
  tmpl.mOffset = {x, y};
  tmpl.pyramidLevel = level;
  std::vector<OKAVision::Linemod::Feature> all;
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      if (x + i < 0 || y + j < 0 || x + i >= orientations.width() ||
          y + j >= orientations.height()) {
        continue;
      }
      const std::uint8_t bits = orientations(x + i, y + j)[0];
      if (bits == 0) continue;
      // Only a single-bit value maps to a label: 0x04 gives label 2, while a value with two bits
      // set runs to 8 and is skipped.
      int label = 0;
      while (label < 8 && bits != (1u << label)) ++label;
      if (label < 8) all.push_back({i, j, static_cast<std::uint8_t>(label)});
    }
  }
  // Evenly spaced subset, deterministic.
  const std::size_t n = std::min<std::size_t>(all.size(), static_cast<std::size_t>(maxFeatures));
  // Index k * size / n spreads the picks evenly: 10 features with maxFeatures 4 take indices 0, 2,
  // 5 and 7.
  for (std::size_t k = 0; k < n; ++k) tmpl.features.push_back(all[k * all.size() / n]);
  return tmpl;
}

}  // namespace okaapi_test
