#include "OKAVision/Tracking/EdgeSearch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace OKAVision {

namespace {

Eigen::Vector2i Nearest(const Eigen::Vector2f& v) {
  return Eigen::Vector2i(static_cast<int32>(v.x() + 0.5f), static_cast<int32>(v.y() + 0.5f));
}

bool Inside(const Eigen::Vector2i& p, int32 width, int32 height) {
  return p.x() >= 0 && p.x() < width && p.y() >= 0 && p.y() < height;
}

int32 Grey(const GrayImage& image, int32 x, int32 y) { return image.at(x, y)[0]; }

// The 3 x 3 Sobel gradient at an interior pixel, each component divided by 4.
Eigen::Vector2i SobelAt(const GrayImage& image, int32 x, int32 y) {
  const int32 gy = (2 * (Grey(image, x, y + 1) - Grey(image, x, y - 1)) +
                    Grey(image, x + 1, y + 1) + Grey(image, x - 1, y + 1) -
                    Grey(image, x + 1, y - 1) - Grey(image, x - 1, y - 1)) >> 2;
  const int32 gx = (2 * (Grey(image, x + 1, y) - Grey(image, x - 1, y)) +
                    Grey(image, x + 1, y + 1) + Grey(image, x + 1, y - 1) -
                    Grey(image, x - 1, y + 1) - Grey(image, x - 1, y - 1)) >> 2;
  return Eigen::Vector2i(gx, gy);
}

// Offset (-0.5 .. 0.5 steps) of the top of the parabola through the gradient magnitudes at
// `before`, `centre` and `after`; 0 when they do not bend down.
float ParabolaPeak(float before, float centre, float after) {
  const float bend = before - 2.0f * centre + after;
  if (!(bend < 0.0f)) return 0.0f;
  return std::clamp(0.5f * (before - after) / bend, -0.5f, 0.5f);
}

// Marks as processed the candidates walked over from `kept` in direction `step` (+1 or -1).
void SuppressAlong(const std::vector<EdgeSearchCandidate>& candidates, std::size_t kept,
                   int step, int32 radius, std::vector<char>& processed) {
  const int64 count = static_cast<int64>(candidates.size());
  const int32 keptPosition = candidates[kept].mPosition;
  for (int64 i = static_cast<int64>(kept) + step; i >= 0 && i < count; i += step) {
    if (processed[static_cast<std::size_t>(i)]) continue;
    const EdgeSearchCandidate& candidate = candidates[static_cast<std::size_t>(i)];
    const EdgeSearchCandidate& neighbour = candidates[static_cast<std::size_t>(i - step)];
    const bool near = std::abs(candidate.mPosition - keptPosition) <= radius;
    if (near || candidate.mMagnitude < neighbour.mMagnitude) {
      processed[static_cast<std::size_t>(i)] = 1;
    }
  }
}

// suppressNonMaxima into `kept`, with `processed` and `order` as work space (all resized here).
// Suppression only ever marks candidates, so the strongest unprocessed one is always the first
// unprocessed one in the order of falling magnitude (earlier first among equals): one sort
// replaces a search for the maximum per kept candidate.
void MarkNonMaxima(const std::vector<EdgeSearchCandidate>& candidates, int32 radius,
                   std::vector<char>& processed, std::vector<char>& kept,
                   std::vector<uint32>& order) {
  const std::size_t count = candidates.size();
  processed.assign(count, 0);
  kept.assign(count, 0);
  order.resize(count);
  // Insertion sort: lines hold a few tens of candidates at most, and it is stable.
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t j = i;
    while (j > 0 && candidates[order[j - 1]].mMagnitude < candidates[i].mMagnitude) {
      order[j] = order[j - 1];
      --j;
    }
    order[j] = static_cast<uint32>(i);
  }
  for (const uint32 best : order) {
    if (processed[best]) continue;
    kept[best] = 1;
    processed[best] = 1;
    SuppressAlong(candidates, best, +1, radius, processed);
    SuppressAlong(candidates, best, -1, radius, processed);
  }
}

}  // namespace

std::vector<bool> suppressNonMaxima(const std::vector<EdgeSearchCandidate>& candidates,
                                    int32 radius) {
  std::vector<char> processed;
  std::vector<char> kept;
  std::vector<uint32> order;
  MarkNonMaxima(candidates, radius, processed, kept, order);
  return std::vector<bool>(kept.begin(), kept.end());
}

std::vector<EdgeSearchCandidate> searchAlongNormal(const GrayImage& image,
                                                   const Eigen::Vector2f& position,
                                                   const Eigen::Vector2f& normal,
                                                   const EdgeSearchSettings& settings) {
  std::vector<EdgeSearchCandidate> kept;
  EdgeSearchWork work;
  searchAlongNormal(image, position, normal, settings, kept, work);
  return kept;
}

void searchAlongNormal(const GrayImage& image, const Eigen::Vector2f& position,
                       const Eigen::Vector2f& normal, const EdgeSearchSettings& settings,
                       std::vector<EdgeSearchCandidate>& kept, EdgeSearchWork& work) {
  kept.clear();
  std::vector<EdgeSearchCandidate>& found = work.found;
  std::vector<char>& processed = work.processed;
  std::vector<char>& keep = work.keep;
  found.clear();
  const int32 width = image.width();
  const int32 height = image.height();
  if (image.empty() || settings.mRange < 0) return;
  // truncate(position) inside [0, W) x [0, H); also refuses non-finite positions.
  if (!(position.x() > -1.0f && position.x() < float(width) && position.y() > -1.0f &&
        position.y() < float(height))) {
    return;
  }
  const float dominant = std::max(std::abs(normal.x()), std::abs(normal.y()));
  if (!(dominant > 0.0f) || !std::isfinite(dominant)) return;
  const Eigen::Vector2f u = normal / dominant;
  const int32 half = settings.mRange / 2;
  const auto interior = [width, height](const Eigen::Vector2i& p) {
    return p.x() >= 1 && p.x() < width - 1 && p.y() >= 1 && p.y() < height - 1;
  };
  // The line is clipped to the image interior (one pixel inside the border, where the Sobel
  // gradient is defined): leading positions outside it are skipped, the first trailing one ends
  // the search.
  Eigen::Vector2f q = position - float(half) * u;
  int32 j = -half;
  while (j <= half && !interior(Nearest(q))) {
    ++j;
    q += u;
  }
  if (j > half) return;
  // The pixel before the first interior one is adjacent to it, so inside the image.
  Eigen::Vector2i a = Nearest(q - u);
  while (j <= half) {
    const Eigen::Vector2i b = Nearest(q);
    if (!interior(b)) break;
    const int32 step = Grey(image, b.x(), b.y()) - (Inside(a, width, height) ? Grey(image, a.x(), a.y()) : 0);
    if (step * step > settings.mMinIntensityStep) {
      const Eigen::Vector2i gradient = SobelAt(image, b.x(), b.y());
      const int32 gx = gradient.x();
      const int32 gy = gradient.y();
      Eigen::Vector2f g(static_cast<float>(gx), static_cast<float>(gy));
      const float length = g.norm();
      if (length > 0.0f) g /= length;
      if (std::abs(g.dot(normal)) > settings.mMinAlignment) {
        found.push_back(EdgeSearchCandidate{j, b, gx * gx + gy * gy, b.cast<float>()});
      }
    }
    a = b;
    ++j;
    q += u;
  }
  if (found.empty()) return;
  MarkNonMaxima(found, settings.mSuppressionRadius, processed, keep, work.order);
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!keep[i]) continue;
    EdgeSearchCandidate candidate = found[i];
    // The step lies between a pixel and its predecessor: the magnitudes of the line neighbours
    // place it between them.
    const Eigen::Vector2f centre = candidate.mPixel.cast<float>();
    const Eigen::Vector2i before = Nearest(centre - u);
    const Eigen::Vector2i after = Nearest(centre + u);
    if (interior(before) && interior(after)) {
      const float offset = ParabolaPeak(SobelAt(image, before.x(), before.y()).cast<float>().norm(),
                                        std::sqrt(float(candidate.mMagnitude)),
                                        SobelAt(image, after.x(), after.y()).cast<float>().norm());
      candidate.mSubPixel = centre + offset * u;
    }
    kept.push_back(candidate);
  }
}

}  // namespace OKAVision
