#include "OKAVision/Detection/ViewSampling.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "OKAVision/Geometry/Sort.h"

namespace OKAVision {
namespace Linemod {

namespace {

constexpr float kViewSamplingPi = 3.14159265358979f;

// The unseeded draws' generator: one per thread, seeded from the random device.
std::mt19937& ThreadShellEngine() {
  thread_local std::mt19937 engine(std::random_device{}());
  return engine;
}

Eigen::Vector3f NormalisedOrKept(const Eigen::Vector3f& v) {
  const float n = v.norm();
  return n > 0.0f ? Eigen::Vector3f(v / n) : v;
}

// A point at a distance in [r0, r1) from `centre` in a uniformly random direction (three
// normal draws, then one uniform draw for the distance).
Eigen::Vector3f DrawShellPoint(float r0, float r1, const Eigen::Vector3f& centre,
                               std::mt19937& engine) {
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  Eigen::Vector3f direction;
  direction.z() = normal(engine);
  direction.y() = normal(engine);
  direction.x() = normal(engine);
  direction = NormalisedOrKept(direction);
  const float radius = r0 + (r1 - r0) * uniform(engine);
  return centre + radius * direction;
}

// Drops every point that a transform maps onto (near) an entry of the list as it stands while it
// is compacted in place.
void RemoveEquivalentPoints(std::vector<Eigen::Vector3f>& points, const SE3<float>& transform) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Eigen::Vector3f q = transform.transform(points[i]);
    const Eigen::Vector3f qDirection = NormalisedOrKept(q);
    bool equivalent = false;
    for (const Eigen::Vector3f& p : points) {
      if ((p - q).norm() < 0.01f && NormalisedOrKept(p).dot(qDirection) >= 0.99f) {
        equivalent = true;
        break;
      }
    }
    if (!equivalent) points[kept++] = points[i];
  }
  points.resize(kept);
}

// Folds the points onto one side of a half-plane axis; points on the wrong side are dropped.
void ApplyHalfPlaneAxis(std::vector<Eigen::Vector3f>& points, const Eigen::Vector3f& axis,
                        float r0, float r1) {
  const bool xAxis = axis == Eigen::Vector3f(1, 0, 0);
  const bool yAxis = axis == Eigen::Vector3f(0, 1, 0);
  const bool zAxis = axis == Eigen::Vector3f(0, 0, 1);
  std::vector<Eigen::Vector3f> result;
  for (const Eigen::Vector3f& p : points) {
    Eigen::Vector3f m = p;
    if (xAxis) m.y() = 0.0f;
    else if (yAxis) m.z() = 0.0f;
    else m.x() = 0.0f;
    Eigen::Vector3f candidate;
    if (m.isZero(0.0f)) {
      candidate = p.cwiseAbs();
    } else {
      if ((xAxis && m.z() < 0.0f) || (yAxis && m.x() < 0.0f) || (zAxis && m.y() < 0.0f)) continue;
      candidate = m;
    }
    const float r = candidate.norm();
    if (r >= r0 && r <= r1) result.push_back(candidate);
  }
  points.swap(result);
}

// Candidate directions of the spread selection (a Fibonacci lattice over the band's equal-area
// strips) and the most of them taken in farthest-point order; later positions follow in lattice
// order.
constexpr int64 kSpreadLeastCandidates = 8192;
constexpr int64 kSpreadMostFarthest = 4096;
// Bounds the farthest-point work (picks times candidates) for very large trainings.
constexpr int64 kSpreadMostComparisons = 1000000000;

// `count` camera positions spread over the elevation band: directions in farthest-point order
// from a fine lattice, so that every prefix covers the band evenly (random draws leave gaps),
// at distances of the golden-ratio sequence over the shell. Positions whose elevation from the
// object origin leaves the band (the centre is off the origin) are dropped.
std::vector<Eigen::Vector3f> SpreadShellPoints(int64 count, const Eigen::Vector3f& centre,
                                               const Eigen::Vector3f& up,
                                               const LinemodOptions& options) {
  std::vector<Eigen::Vector3f> points;
  const Eigen::Vector3f u = NormalisedOrKept(up);
  if (u.isZero(0.0f) || count <= 0) return points;
  const Eigen::Vector3f helper =
      std::abs(u.x()) < 0.9f ? Eigen::Vector3f::UnitX() : Eigen::Vector3f::UnitY();
  const Eigen::Vector3f a = NormalisedOrKept(u.cross(helper));
  const Eigen::Vector3f b = u.cross(a);
  const double golden = 0.61803398874989484820;
  const double lowSine = std::sin(double(options.mMinElevation));
  const double highSine = std::sin(double(options.mMaxElevation));
  const int64 candidates = std::max(count, kSpreadLeastCandidates);
  std::vector<Eigen::Vector3f> lattice(static_cast<std::size_t>(candidates));
  for (int64 k = 0; k < candidates; ++k) {
    const double sine = std::clamp(
        lowSine + (double(k) + 0.5) / double(candidates) * (highSine - lowSine), -1.0, 1.0);
    const double cosine = std::sqrt(std::max(0.0, 1.0 - sine * sine));
    const double turn = double(k) * golden;
    const double azimuth = 2.0 * double(kViewSamplingPi) * (turn - std::floor(turn));
    lattice[static_cast<std::size_t>(k)] = float(cosine * std::cos(azimuth)) * a +
                                           float(cosine * std::sin(azimuth)) * b +
                                           float(sine) * u;
  }
  // Farthest-point order: `nearest` holds each candidate's cosine to its nearest chosen one.
  std::vector<float> nearest(lattice.size(), -2.0f);
  std::vector<bool> chosen(lattice.size(), false);
  std::vector<std::size_t> order;
  std::size_t next = lattice.size() / 2;
  const int64 farthest =
      std::min({count, kSpreadMostFarthest, kSpreadMostComparisons / candidates});
  for (int64 k = 0; k < farthest; ++k) {
    order.push_back(next);
    chosen[next] = true;
    float worst = 2.0f;
    std::size_t worstAt = next;
    for (std::size_t i = 0; i < lattice.size(); ++i) {
      nearest[i] = std::max(nearest[i], lattice[i].dot(lattice[next]));
      if (!chosen[i] && nearest[i] < worst) {
        worst = nearest[i];
        worstAt = i;
      }
    }
    next = worstAt;
  }
  for (std::size_t i = 0; i < lattice.size() && int64(order.size()) < count; ++i) {
    if (!chosen[i]) order.push_back(i);
  }
  points.reserve(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    const double step = 0.5 + double(k) * golden;
    const float share = std::min(float(step - std::floor(step)), 0.99999994f);
    const float radius = options.mMinRadius + (options.mMaxRadius - options.mMinRadius) * share;
    const Eigen::Vector3f p = centre + radius * lattice[order[k]];
    const float c = std::clamp(-up.dot(NormalisedOrKept(p)), -1.0f, 1.0f);
    const float elevation = std::acos(c) - kViewSamplingPi / 2.0f;
    if (elevation >= options.mMinElevation && elevation <= options.mMaxElevation) {
      points.push_back(p);
    }
  }
  return points;
}

}  // namespace

SE3<float> lookAt(const Eigen::Vector3f& eye, const Eigen::Vector3f& centre,
                  const Eigen::Vector3f& up) {
  Eigen::Vector3f z = NormalisedOrKept(eye - centre);
  Eigen::Vector3f u = up;
  if (std::abs(z.dot(u)) > 0.99999f) {
    const Eigen::Vector3f a(0, 1, 0), b(0, 0, 1);
    u = std::abs(z.dot(b)) < std::abs(z.dot(a)) ? b : a;
  }
  u = NormalisedOrKept(u);
  const Eigen::Vector3f x = NormalisedOrKept(u.cross(z));
  const Eigen::Vector3f y = NormalisedOrKept(x.cross(z));
  Eigen::Matrix3f R;
  R.row(0) = x.transpose();
  R.row(1) = y.transpose();
  R.row(2) = -z.transpose();
  const Eigen::Vector3f t(-x.dot(eye), -y.dot(eye), z.dot(eye));
  return SE3<float>(Eigen::Quaternionf(R), t);
}

Eigen::Vector3f randomPointInShell(float r0, float r1, const Eigen::Vector3f& centre,
                                   std::optional<uint32> seed) {
  if (!seed) return DrawShellPoint(r0, r1, centre, ThreadShellEngine());
  std::mt19937 engine(*seed);
  return DrawShellPoint(r0, r1, centre, engine);
}

std::vector<SE3<float>> generateViews(const Eigen::Vector3f& centre,
                                      const ObjectModel<float>& model,
                                      const LinemodOptions& options) {
  std::vector<SE3<float>> views;
  const int64 maxViews = int64{options.mViewFactor} * options.mNumTemplates;
  const float band = options.mMaxElevation - options.mMinElevation;
  if (maxViews <= 0 || !(band > 0.0f)) return views;
  const float transforms =
      static_cast<float>(std::max<std::size_t>(1, model.mViewTransforms.size()));
  const float drawn = transforms * (static_cast<float>(maxViews) * (kViewSamplingPi / band));
  // A very narrow band would ask for an absurd number of draws.
  const int64 count = static_cast<int64>(std::min(drawn, 1.0e7f));

  std::vector<Eigen::Vector3f> points;
  const Eigen::Vector3f up = model.mUpVector;
  if (options.mViewSelection == kViewSelectionSpread) {
    // As many positions as views: enough for every template even when all but one rotation of
    // each position fails.
    points = SpreadShellPoints(std::min(count, maxViews), centre, up, options);
  } else {
    // A seed gives this call a generator of its own, so equal seeds give equal views whatever
    // was drawn before on the thread.
    std::mt19937 seeded(options.mSeed ? *options.mSeed : 0u);
    std::mt19937& engine = options.mSeed ? seeded : ThreadShellEngine();
    points.reserve(static_cast<std::size_t>(count));
    // The draws are turned with the up vector (the turn taking +y to it), so that a mesh turned
    // with its up vector gets the same views, turned alike; +y up draws as they come.
    const Eigen::Vector3f unitUp = NormalisedOrKept(up);
    const bool turned = unitUp != Eigen::Vector3f::UnitY() && !unitUp.isZero(0.0f);
    const Eigen::Matrix3f turn =
        turned ? Eigen::Quaternionf::FromTwoVectors(Eigen::Vector3f::UnitY(), unitUp)
                     .toRotationMatrix()
               : Eigen::Matrix3f::Identity();
    for (int64 k = 0; k < count; ++k) {
      Eigen::Vector3f p = DrawShellPoint(options.mMinRadius, options.mMaxRadius, centre, engine);
      if (turned) p = centre + turn * (p - centre);
      const float cosine = std::clamp(-up.dot(NormalisedOrKept(p)), -1.0f, 1.0f);
      const float elevation = std::acos(cosine) - kViewSamplingPi / 2.0f;
      if (elevation >= options.mMinElevation && elevation <= options.mMaxElevation) {
        points.push_back(p);
      }
    }
  }
  for (const SE3<float>& transform : model.mViewTransforms) {
    RemoveEquivalentPoints(points, transform);
  }
  for (const auto& axis : model.mHalfPlaneAxes) {
    ApplyHalfPlaneAxis(points, axis.mAxis, options.mMinRadius, options.mMaxRadius);
  }
  if (!model.mViewTransforms.empty() && !points.empty()) {
    const Eigen::Vector3f first = points.front();
    for (std::size_t i = 1; i < points.size(); ++i) {
      Eigen::Vector3f best = points[i];
      float bestDistance = (best - first).norm();
      for (const SE3<float>& transform : model.mViewTransforms) {
        const Eigen::Vector3f q = transform.transform(points[i]);
        const float d = (q - first).norm();
        if (d < bestDistance) {
          best = q;
          bestDistance = d;
        }
      }
      points[i] = best;
    }
  }

  std::vector<int32> order;
  if (options.mViewSelection == kViewSelectionRandom ||
      options.mViewSelection == kViewSelectionSpread) {
    const int64 n = std::min<int64>(maxViews, static_cast<int64>(points.size()));
    for (int32 k = 0; k < n; ++k) order.push_back(k);
  } else if (options.mViewSelection == kViewSelectionFarthest) {
    order = sortByPairDistance(points, 0.0f, static_cast<std::size_t>(maxViews), options.mSeed);
  }
  for (int32 index : order) {
    if (static_cast<int64>(views.size()) >= maxViews) break;
    const SE3<float> view = lookAt(points[static_cast<std::size_t>(index)], Eigen::Vector3f::Zero(),
                                   model.mUpVector);
    if (!(options.mInplaneRotationStep > 0.0f)) {
      // A step that never advances would loop for ever: only the first rotation is made.
      const Eigen::Quaternionf rz(
          Eigen::AngleAxisf(options.mMinInplaneRotation, Eigen::Vector3f::UnitZ()));
      if (options.mMinInplaneRotation < options.mMaxInplaneRotation) {
        views.push_back(SE3<float>(rz * view.mRotation, rz * view.mTranslation));
      }
      continue;
    }
    for (float theta = options.mMinInplaneRotation;
         theta < options.mMaxInplaneRotation && static_cast<int64>(views.size()) < maxViews;
         theta += options.mInplaneRotationStep) {
      const Eigen::Quaternionf rz(Eigen::AngleAxisf(theta, Eigen::Vector3f::UnitZ()));
      views.push_back(SE3<float>((rz * view.mRotation).normalized(), rz * view.mTranslation));
    }
  }
  return views;
}

}  // namespace Linemod
}  // namespace OKAVision
