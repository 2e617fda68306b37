#include "RIRERI/ObjectTracker/Detector/Image/PairHypotheses.h"

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <utility>

#include <immintrin.h>

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Geometry/Ransac.h"
#include "RIRERI/ObjectTracker/Detector/Image/PointGrid.h"

namespace RIRERI {

using OKAVision::uint32;
using OKAVision::uint64;

namespace {

using PairEstimator = OKAVision::HomographyEstimator<double>;
using AffineMap = Eigen::Matrix<double, 2, 3>;  // z = M (w, 1)

// Error allowed (frame pixels) at a point `d` pixels from the fitted points: a similarity ignores
// the foreshortening of a steep view (up to a third of the distance at 50 degrees), an affine map
// the perspective across the view.
constexpr double kSimilarityShare = 0.35;
constexpr double kAffineShare = 0.12;
constexpr double kBaseError = 4.0;
// Reach (in partner radii) of the similarity and of the affine map around the anchor.
constexpr double kSimilarityReach = 1.5;
constexpr double kAffineReach = 3.0;
constexpr double kGridCellShare = 0.5;           // of the partner radius
constexpr std::size_t kMinAffinePoints = 4;      // the pair and two more
constexpr std::size_t kMinHomographyPoints = 8;  // the guided refit needs as many inliers
constexpr double kLooseThresholdFactor = 2.0;    // first homography refits
constexpr OKAVision::uint32 kLooseRefits = 2;

bool Usable(const PairMatch& m) {
  return std::isfinite(m.mScale) && m.mScale > 0.0 && m.mFrame.allFinite() &&
         m.mPlane.allFinite() && m.mNormalized.allFinite();
}

// The similarity (rotation and scale) through two matches; none for coincident plane points.
std::optional<AffineMap> SimilarityOf(const PairMatch& a, const PairMatch& b) {
  const std::complex<double> dw(b.mPlane.x() - a.mPlane.x(), b.mPlane.y() - a.mPlane.y());
  const std::complex<double> dz(b.mNormalized.x() - a.mNormalized.x(),
                                b.mNormalized.y() - a.mNormalized.y());
  if (std::norm(dw) <= 0.0) return std::nullopt;
  const std::complex<double> s = dz / dw;
  AffineMap map;
  map << s.real(), -s.imag(), 0.0, s.imag(), s.real(), 0.0;
  map.col(2) = a.mNormalized - map.leftCols<2>() * a.mPlane;
  if (!map.allFinite()) return std::nullopt;
  return map;
}

// Least-squares affine map of the `count` matches listed at `indices`; none for collinear plane
// points.
std::optional<AffineMap> FitAffine(const std::vector<PairMatch>& matches, const uint64* indices,
                                   std::size_t count) {
  Eigen::Vector2d wMean = Eigen::Vector2d::Zero(), zMean = Eigen::Vector2d::Zero();
  for (std::size_t k = 0; k < count; ++k) {
    wMean += matches[indices[k]].mPlane;
    zMean += matches[indices[k]].mNormalized;
  }
  const double n = static_cast<double>(count);
  wMean /= n;
  zMean /= n;
  Eigen::Matrix2d ww = Eigen::Matrix2d::Zero(), zw = Eigen::Matrix2d::Zero();
  for (std::size_t k = 0; k < count; ++k) {
    const uint64 i = indices[k];
    const Eigen::Vector2d w = matches[i].mPlane - wMean;
    ww += w * w.transpose();
    zw += (matches[i].mNormalized - zMean) * w.transpose();
  }
  const double trace = ww.trace();
  if (!(ww.determinant() > 1e-6 * trace * trace)) return std::nullopt;
  AffineMap map;
  map.leftCols<2>() = zw * ww.inverse();
  map.col(2) = zMean - map.leftCols<2>() * wMean;
  if (!map.allFinite()) return std::nullopt;
  return map;
}

// The squared error (normalised units) allowed at `distance` pixels from the anchor: `share`
// times that distance plus kBaseError.
double AllowedSquared(double distance, double share, double focal) {
  const double allowed = (share * distance + kBaseError) / focal;
  return allowed * allowed;
}

// The squared error (normalised units) of `m` under `map`.
__attribute__((always_inline)) inline double ErrorSquared(const AffineMap& map,
                                                          const PairMatch& m) {
  const Eigen::Vector2d error = map.leftCols<2>() * m.mPlane + map.col(2) - m.mNormalized;
  return error.squaredNorm();
}

// Whether `m`'s error under `map` is below the allowed squared error.
inline bool Within(const AffineMap& map, const PairMatch& m, double allowedSquared) {
  return ErrorSquared(map, m) < allowedSquared;
}

// A match near the anchor, its distance from it (frame pixels) and the squared error it may
// have under a map of the share the list is made for (AllowedSquared).
struct Nearby {
  uint64 mIndex;
  double mDistance;
  double mAllowedSquared = 0.0;
};

// Appends a match near the anchor, written in place (a temporary copied in stalls on store
// forwarding in these hot loops).
__attribute__((always_inline)) inline void AddNearby(std::vector<Nearby>& list, uint64 index,
                                                     double distance) {
  Nearby& added = list.emplace_back();
  added.mIndex = index;
  added.mDistance = distance;
}

// The usable matches in the grid's entry order, one array per value, so that a run of entries
// is read four at a time.
struct EntryColumns {
  std::vector<double> frameX, frameY, planeX, planeY, normalizedX, normalizedY, scale;
  std::vector<uint64> index;

  EntryColumns(const std::vector<PairMatch>& matches, const PointGrid& grid) {
    const std::size_t n = grid.size();
    for (std::vector<double>* v :
         {&frameX, &frameY, &planeX, &planeY, &normalizedX, &normalizedY, &scale}) {
      v->resize(n);
    }
    index.resize(n);
    for (std::size_t e = 0; e < n; ++e) {
      const uint64 i = grid.indexOf(e);
      const PairMatch& m = matches[i];
      frameX[e] = m.mFrame.x();
      frameY[e] = m.mFrame.y();
      planeX[e] = m.mPlane.x();
      planeY[e] = m.mPlane.y();
      normalizedX[e] = m.mNormalized.x();
      normalizedY[e] = m.mNormalized.y();
      scale[e] = m.mScale;
      index[e] = i;
    }
  }
};

// The matches within the similarity's reach of the anchor that agree with it in view scale, one
// array per value, with their squared frame distances from the anchor.
struct LocalColumns {
  std::vector<double> planeX, planeY, normalizedX, normalizedY, distanceSquared;
  std::vector<uint64> index;
  uint32 count = 0;

  // Room for `n` matches, none held.
  explicit LocalColumns(std::size_t n) {
    for (std::vector<double>* v : {&planeX, &planeY, &normalizedX, &normalizedY, &distanceSquared})
      v->resize(n);
    index.resize(n);
  }
  void add(const EntryColumns& c, std::size_t e, double squared) {
    planeX[count] = c.planeX[e];
    planeY[count] = c.planeY[e];
    normalizedX[count] = c.normalizedX[e];
    normalizedY[count] = c.normalizedY[e];
    distanceSquared[count] = squared;
    index[count] = c.index[e];
    ++count;
  }
};

// Candidates a map may take in: their plane and normalised frame points, squared frame distances
// from the anchor and match indices, one array per value.
struct CandidateView {
  const double* planeX;
  const double* planeY;
  const double* normalizedX;
  const double* normalizedY;
  const double* distanceSquared;
  const uint64* index;
};

CandidateView ViewOf(const LocalColumns& c) {
  return {c.planeX.data(),      c.planeY.data(),          c.normalizedX.data(),
          c.normalizedY.data(), c.distanceSquared.data(), c.index.data()};
}

CandidateView ViewOf(const EntryColumns& c, const std::vector<double>& distanceSquared) {
  return {c.planeX.data(),      c.planeY.data(),         c.normalizedX.data(),
          c.normalizedY.data(), distanceSquared.data(), c.index.data()};
}

// What takes a candidate in: within `radiusSquared` (squared frame pixels) of the anchor, an
// error under the map below AllowedSquared for `share`. `reachAllowedSquared` is the error allowed
// a pixel beyond the farthest candidate: no candidate with at least that error agrees (the allowed
// error grows with the distance, rounding included), so only the others need their distance.
struct MapTest {
  double m00, m01, m02, m10, m11, m12;  // the map, row by row
  double share, focal, reachAllowedSquared, radiusSquared;
};

MapTest MapTestOf(const AffineMap& map, double share, double focal, double reachAllowedSquared,
                  double radiusSquared) {
  return {map(0, 0), map(0, 1), map(0, 2), map(1, 0), map(1, 1), map(1, 2),
          share,     focal,     reachAllowedSquared,     radiusSquared};
}

// The candidates begin .. end - 1 of `c` that `t` takes in, appended to `taken` (with their
// distances) in order. Returns false, stopping early, once `taken` can no longer hold more than
// `beat` with `after` candidates still to come behind `end`. The error is ErrorSquared's, in the
// same operations.
bool TakeRunPlain(const CandidateView& c, uint32 begin, uint32 end, const MapTest& t,
                  std::size_t beat, std::size_t after, std::vector<Nearby>& taken) {
  for (uint32 k = begin; k < end; ++k) {
    if (taken.size() + (end - k) + after <= beat) return false;
    const double squared = c.distanceSquared[k];
    if (!(squared <= t.radiusSquared)) continue;
    const double ex = t.m00 * c.planeX[k] + t.m01 * c.planeY[k] + t.m02 - c.normalizedX[k];
    const double ey = t.m10 * c.planeX[k] + t.m11 * c.planeY[k] + t.m12 - c.normalizedY[k];
    const double errorSquared = ex * ex + ey * ey;
    if (errorSquared >= t.reachAllowedSquared) continue;
    const double distance = std::sqrt(squared);
    if (errorSquared < AllowedSquared(distance, t.share, t.focal)) {
      AddNearby(taken, c.index[k], distance);
    }
  }
  return true;
}

// Calls visit(lane, value) for each lane of `values` set in `mask`, lowest lane first.
template <typename Visit>
__attribute__((target("avx2"), always_inline)) inline void ForEachSetLane(unsigned mask,
                                                                         __m256d values,
                                                                         Visit&& visit) {
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, values);
  while (mask != 0) {
    const unsigned lane = static_cast<unsigned>(__builtin_ctz(mask));
    mask &= mask - 1;
    visit(lane, lanes[lane]);
  }
}

// TakeRunPlain four candidates at a time: the same operations per lane, in the same order (no
// fused multiply-add; the vector square root and division round as the scalar ones). The stop is
// checked per four: `taken` then holds at most `beat` all the same.
__attribute__((target("avx2"))) bool TakeRunAvx2(const CandidateView& c, uint32 begin,
                                                 uint32 end, const MapTest& t, std::size_t beat,
                                                 std::size_t after, std::vector<Nearby>& taken) {
  const __m256d m00 = _mm256_set1_pd(t.m00), m01 = _mm256_set1_pd(t.m01);
  const __m256d m02 = _mm256_set1_pd(t.m02), m10 = _mm256_set1_pd(t.m10);
  const __m256d m11 = _mm256_set1_pd(t.m11), m12 = _mm256_set1_pd(t.m12);
  const __m256d share = _mm256_set1_pd(t.share), focal = _mm256_set1_pd(t.focal);
  const __m256d base = _mm256_set1_pd(kBaseError);
  const __m256d reachAllowed = _mm256_set1_pd(t.reachAllowedSquared);
  const __m256d radius = _mm256_set1_pd(t.radiusSquared);
  uint32 k = begin;
  for (; k + 4 <= end; k += 4) {
    if (taken.size() + (end - k) + after <= beat) return false;
    const __m256d squared = _mm256_loadu_pd(c.distanceSquared + k);
    const __m256d px = _mm256_loadu_pd(c.planeX + k);
    const __m256d py = _mm256_loadu_pd(c.planeY + k);
    const __m256d ex = _mm256_sub_pd(
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m00, px), _mm256_mul_pd(m01, py)), m02),
        _mm256_loadu_pd(c.normalizedX + k));
    const __m256d ey = _mm256_sub_pd(
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m10, px), _mm256_mul_pd(m11, py)), m12),
        _mm256_loadu_pd(c.normalizedY + k));
    const __m256d errorSquared = _mm256_add_pd(_mm256_mul_pd(ex, ex), _mm256_mul_pd(ey, ey));
    const __m256d pass = _mm256_and_pd(_mm256_cmp_pd(squared, radius, _CMP_LE_OQ),
                                       _mm256_cmp_pd(errorSquared, reachAllowed, _CMP_LT_OQ));
    if (_mm256_movemask_pd(pass) == 0) continue;
    const __m256d distance = _mm256_sqrt_pd(squared);
    const __m256d allowed =
        _mm256_div_pd(_mm256_add_pd(_mm256_mul_pd(share, distance), base), focal);
    unsigned mask = static_cast<unsigned>(_mm256_movemask_pd(_mm256_and_pd(
        pass, _mm256_cmp_pd(errorSquared, _mm256_mul_pd(allowed, allowed), _CMP_LT_OQ))));
    if (mask == 0) continue;
    ForEachSetLane(mask, distance, [&](unsigned lane, double d) {
      AddNearby(taken, c.index[k + lane], d);
    });
  }
  return TakeRunPlain(c, k, end, t, beat, after, taken);
}

bool TakeRun(bool avx2, const CandidateView& c, uint32 begin, uint32 end, const MapTest& t,
             std::size_t beat, std::size_t after, std::vector<Nearby>& taken) {
  return avx2 ? TakeRunAvx2(c, begin, end, t, beat, after, taken)
              : TakeRunPlain(c, begin, end, t, beat, after, taken);
}

// `candidates` with their allowed squared errors for `share`.
void SetAllowed(std::vector<Nearby>& candidates, double share, double focal) {
  for (Nearby& c : candidates) c.mAllowedSquared = AllowedSquared(c.mDistance, share, focal);
}

// The matches of `candidates` (allowed errors set) that agree with `map`, into `taken` (cleared
// first).
void TakeIn(const std::vector<PairMatch>& matches, const std::vector<Nearby>& candidates,
            const AffineMap& map, std::vector<Nearby>& taken) {
  taken.clear();
  for (const Nearby& c : candidates) {
    if (Within(map, matches[c.mIndex], c.mAllowedSquared)) taken.push_back(c);
  }
}

bool PairOptionsUsable(const PairSearchOptions& options) {
  return options.mThreshold > 0.0 && options.mFocalLength > 0.0 && options.mRadius > 0.0 &&
         options.mTolerance >= 1.0 && std::isfinite(options.mThreshold) &&
         std::isfinite(options.mFocalLength) && std::isfinite(options.mRadius) &&
         std::isfinite(options.mTolerance);
}

// The anchor as the scan for its near matches and pair partners sees it.
struct AnchorTest {
  double frameX, frameY, planeX, planeY;
  double reachSquared;  // near matches lie within the similarity's reach (squared pixels)
  double scale, tolerance, largestScale;  // view scales agree within tolerance times
  double scaleSquared, toleranceSquared;
  double radius;  // partner radius (pixels)
};

// The entries first .. last - 1 within the anchor's reach that agree with it in view scale, into
// `local` in order, and among them its pair partners (not closer than a pixel, within the partner
// radius, at a plane distance that fits the anchor's scale) into `partners`. NeighbourSupport
// tests agreement the same way.
void NearEntriesPlain(const EntryColumns& c, uint32 first, uint32 last, const AnchorTest& a,
                      LocalColumns& local, std::vector<Nearby>& partners) {
  for (uint32 e = first; e < last; ++e) {
    const double dx = c.frameX[e] - a.frameX;
    const double dy = c.frameY[e] - a.frameY;
    const double squared = dx * dx + dy * dy;
    if (!(squared <= a.reachSquared)) continue;
    if (c.scale[e] * a.tolerance < a.scale || c.scale[e] > a.largestScale) continue;
    local.add(c, e, squared);
    // The same corner matched twice (closer than a pixel) pairs with nothing.
    if (squared < 1.0) continue;
    const double expectedSquared = squared / a.scaleSquared;
    const double px = c.planeX[e] - a.planeX;
    const double py = c.planeY[e] - a.planeY;
    const double planeSquared = px * px + py * py;
    if (planeSquared * a.toleranceSquared < expectedSquared ||
        planeSquared > expectedSquared * a.toleranceSquared) {
      continue;
    }
    const double distance = std::sqrt(squared);
    if (distance > a.radius) continue;
    AddNearby(partners, c.index[e], distance);
  }
}

// NearEntriesPlain four entries at a time: the same tests per lane, in the same operations (the
// vector division and square root round as the scalar ones); the entries that pass are added one
// by one, in order.
__attribute__((target("avx2"))) void NearEntriesAvx2(const EntryColumns& c, uint32 first,
                                                     uint32 last, const AnchorTest& a,
                                                     LocalColumns& local,
                                                     std::vector<Nearby>& partners) {
  const __m256d frameX = _mm256_set1_pd(a.frameX), frameY = _mm256_set1_pd(a.frameY);
  const __m256d planeX = _mm256_set1_pd(a.planeX), planeY = _mm256_set1_pd(a.planeY);
  const __m256d reach = _mm256_set1_pd(a.reachSquared);
  const __m256d scale = _mm256_set1_pd(a.scale), tolerance = _mm256_set1_pd(a.tolerance);
  const __m256d largestScale = _mm256_set1_pd(a.largestScale);
  const __m256d scaleSquared = _mm256_set1_pd(a.scaleSquared);
  const __m256d toleranceSquared = _mm256_set1_pd(a.toleranceSquared);
  const __m256d radius = _mm256_set1_pd(a.radius), one = _mm256_set1_pd(1.0);
  uint32 e = first;
  for (; e + 4 <= last; e += 4) {
    const __m256d dx = _mm256_sub_pd(_mm256_loadu_pd(c.frameX.data() + e), frameX);
    const __m256d dy = _mm256_sub_pd(_mm256_loadu_pd(c.frameY.data() + e), frameY);
    const __m256d squared = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy));
    const __m256d other = _mm256_loadu_pd(c.scale.data() + e);
    __m256d agree = _mm256_cmp_pd(squared, reach, _CMP_LE_OQ);
    agree = _mm256_and_pd(
        agree, _mm256_cmp_pd(_mm256_mul_pd(other, tolerance), scale, _CMP_NLT_UQ));
    agree = _mm256_and_pd(agree, _mm256_cmp_pd(other, largestScale, _CMP_NGT_UQ));
    const unsigned near = static_cast<unsigned>(_mm256_movemask_pd(agree));
    if (near == 0) continue;
    const __m256d expectedSquared = _mm256_div_pd(squared, scaleSquared);
    const __m256d px = _mm256_sub_pd(_mm256_loadu_pd(c.planeX.data() + e), planeX);
    const __m256d py = _mm256_sub_pd(_mm256_loadu_pd(c.planeY.data() + e), planeY);
    const __m256d planeSquared = _mm256_add_pd(_mm256_mul_pd(px, px), _mm256_mul_pd(py, py));
    const __m256d distance = _mm256_sqrt_pd(squared);
    __m256d pair = _mm256_and_pd(agree, _mm256_cmp_pd(squared, one, _CMP_NLT_UQ));
    pair = _mm256_and_pd(pair, _mm256_cmp_pd(_mm256_mul_pd(planeSquared, toleranceSquared),
                                             expectedSquared, _CMP_NLT_UQ));
    pair = _mm256_and_pd(pair, _mm256_cmp_pd(planeSquared,
                                             _mm256_mul_pd(expectedSquared, toleranceSquared),
                                             _CMP_NGT_UQ));
    pair = _mm256_and_pd(pair, _mm256_cmp_pd(distance, radius, _CMP_NGT_UQ));
    const unsigned partner = static_cast<unsigned>(_mm256_movemask_pd(pair));
    ForEachSetLane(near, squared,
                   [&](unsigned lane, double square) { local.add(c, e + lane, square); });
    ForEachSetLane(partner, distance, [&](unsigned lane, double d) {
      AddNearby(partners, c.index[e + lane], d);
    });
  }
  NearEntriesPlain(c, e, last, a, local, partners);
}

// The matches within the similarity's reach of `anchor` that agree with it in view scale, into
// `local`, and among them its pair partners (within the partner radius, at a plane distance that
// fits the anchor's scale), farthest first, at most options.mPairsPerAnchor.
void FindPairPartners(bool avx2, const EntryColumns& columns, const PointGrid& grid,
                      const PairMatch& anchor, const PairSearchOptions& options,
                      LocalColumns& local, std::vector<Nearby>& partners) {
  local.count = 0;
  partners.clear();
  const double reach = kSimilarityReach * options.mRadius;
  AnchorTest test;
  test.frameX = anchor.mFrame.x();
  test.frameY = anchor.mFrame.y();
  test.planeX = anchor.mPlane.x();
  test.planeY = anchor.mPlane.y();
  test.reachSquared = reach * reach;
  test.scale = anchor.mScale;
  test.tolerance = options.mTolerance;
  test.largestScale = anchor.mScale * options.mTolerance;
  test.scaleSquared = anchor.mScale * anchor.mScale;
  test.toleranceSquared = options.mTolerance * options.mTolerance;
  test.radius = options.mRadius;
  grid.forEachRunNear(anchor.mFrame, reach, [&](uint32 first, uint32 last) {
    if (avx2) {
      NearEntriesAvx2(columns, first, last, test, local, partners);
    } else {
      NearEntriesPlain(columns, first, last, test, local, partners);
    }
  });
  // Ties go to the earlier match, whatever order the grid gave.
  std::sort(partners.begin(), partners.end(), [](const Nearby& x, const Nearby& y) {
    return x.mDistance != y.mDistance ? x.mDistance > y.mDistance : x.mIndex < y.mIndex;
  });
  if (partners.size() > options.mPairsPerAnchor) partners.resize(options.mPairsPerAnchor);
}

// The affine map through the anchor, its partner and the third match of `near` (allowed errors
// set for kAffineShare) that most near matches agree with (the earlier match on a tie); none
// when fewer than kMinAffinePoints agree.
std::optional<AffineMap> AffineThroughBestThird(const std::vector<PairMatch>& matches,
                                                uint64 anchorIndex, uint64 partnerIndex,
                                                const std::vector<Nearby>& near) {
  std::optional<AffineMap> through;
  std::size_t throughCount = 0;
  uint64 throughIndex = 0;
  const std::size_t total = near.size();
  for (const Nearby& third : near) {
    if (third.mIndex == anchorIndex || third.mIndex == partnerIndex) continue;
    const std::array<uint64, 3> triple = {anchorIndex, partnerIndex, third.mIndex};
    const std::optional<AffineMap> candidate = FitAffine(matches, triple.data(), 3);
    if (!candidate) continue;
    std::size_t count = 0;
    for (std::size_t k = 0; k < total; ++k) {
      // A count that can no longer reach the best one's loses either way.
      if (count + (total - k) < throughCount) break;
      count += Within(*candidate, matches[near[k].mIndex], near[k].mAllowedSquared);
    }
    if (count > throughCount || (count == throughCount && third.mIndex < throughIndex)) {
      throughCount = count;
      throughIndex = third.mIndex;
      through = candidate;
    }
  }
  if (throughCount < kMinAffinePoints) return std::nullopt;
  return through;
}

// The frame points of the matches, in their order.
std::vector<Eigen::Vector2d> FramePointsOf(const std::vector<PairMatch>& matches) {
  std::vector<Eigen::Vector2d> framePoints;
  framePoints.reserve(matches.size());
  for (const PairMatch& m : matches) framePoints.push_back(m.mFrame);
  return framePoints;
}

// The plane points as the source and the normalised frame points as the target of the pair
// homography's fit.
PairEstimator::Data PairEstimatorDataOf(const std::vector<PairMatch>& matches) {
  PairEstimator::Data data;
  data.mSourcePoints.reserve(matches.size());
  data.mTargetPoints.reserve(matches.size());
  for (const PairMatch& m : matches) {
    data.mSourcePoints.push_back(m.mPlane);
    data.mTargetPoints.push_back(m.mNormalized);
  }
  return data;
}

// The search of GrowPairHypotheses: the matches, their grid and columns, the buffers each anchor
// reuses and the best homography so far.
class PairHypothesisGrowth {
 public:
  PairHypothesisGrowth(const std::vector<PairMatch>& matches, const std::vector<uint64>& usable,
                       const PairSearchOptions& options)
      : mMatches(matches),
        mOptions(options),
        mData(PairEstimatorDataOf(matches)),
        mFramePoints(FramePointsOf(matches)),
        mGrid(mFramePoints, usable, kGridCellShare * options.mRadius),
        mColumns(matches, mGrid),
        mFocal(options.mFocalLength),
        mLocalReach(kSimilarityReach * options.mRadius),
        mAffineReach(kAffineReach * options.mRadius),
        mAvx2(OKAVision::UseAvx2()),
        mInBest(matches.size(), 0),
        mLocal(mGrid.size()),
        mDistanceSquared(mGrid.size(), 0.0),
        mEntries(ViewOf(mColumns, mDistanceSquared)),
        mLocalAllowedSquared(AllowedSquared(mLocalReach + 1.0, kSimilarityShare, mFocal)),
        mReachAllowedSquared(AllowedSquared(mAffineReach + 1.0, kAffineShare, mFocal)) {}
  PairHypothesisGrowth(const PairHypothesisGrowth&) = delete;
  PairHypothesisGrowth& operator=(const PairHypothesisGrowth&) = delete;

  // Grows the hypotheses of the anchor match `anchorIndex` unless the best one holds it already.
  void growFrom(uint64 anchorIndex) {
    if (mInBest[anchorIndex]) return;
    const PairMatch& anchor = mMatches[anchorIndex];
    FindPairPartners(mAvx2, mColumns, mGrid, anchor, mOptions, mLocal, mPartners);
    if (mPartners.empty()) return;
    takeLargest(anchorIndex, anchor);
    evaluate(mLargest);
  }

  std::optional<PairModel>& best() { return mBest; }

 private:
  // Each partner's affine map takes in matches around the anchor; the largest take, which starts
  // the anchor's homography, into mLargest.
  void takeLargest(uint64 anchorIndex, const PairMatch& anchor) {
    constexpr double kEverywhere = std::numeric_limits<double>::infinity();
    const CandidateView localView = ViewOf(mLocal);
    const uint32 localCount = mLocal.count;
    mLargest.clear();
    bool reached = false;  // distances and runs set within the affine map's reach
    for (const Nearby& partner : mPartners) {
      const std::optional<AffineMap> similarity = SimilarityOf(anchor, mMatches[partner.mIndex]);
      if (!similarity) continue;
      mNear.clear();
      TakeRun(mAvx2, localView, 0, localCount,
              MapTestOf(*similarity, kSimilarityShare, mFocal, mLocalAllowedSquared, kEverywhere),
              0, 0, mNear);
      if (mNear.size() < kMinAffinePoints) continue;
      // The affine map through the pair and the best third near match, refitted on the near
      // matches it takes in: near matches taken in by chance do not bend it.
      SetAllowed(mNear, kAffineShare, mFocal);
      const std::optional<AffineMap> through =
          AffineThroughBestThird(mMatches, anchorIndex, partner.mIndex, mNear);
      if (!through) continue;
      TakeIn(mMatches, mNear, *through, mAgreeing);
      mIndices.clear();
      for (const Nearby& n : mAgreeing) mIndices.push_back(n.mIndex);
      const std::optional<AffineMap> affine =
          FitAffine(mMatches, mIndices.data(), mIndices.size());
      if (!affine) continue;
      if (!reached) {
        setReach(anchor);
        reached = true;
      }
      // Only a take larger than the largest one so far counts: a take stops once it cannot
      // be (then holding at most as many).
      const MapTest test = MapTestOf(*affine, kAffineShare, mFocal, mReachAllowedSquared,
                                     mAffineReach * mAffineReach);
      mGrown.clear();
      std::size_t after = mReachEntries;
      for (const auto& [first, last] : mReachRuns) {
        after -= last - first;
        if (!TakeRun(mAvx2, mEntries, first, last, test, mLargest.size(), after, mGrown)) break;
      }
      if (mGrown.size() > mLargest.size()) std::swap(mGrown, mLargest);
    }
  }

  // The runs of grid entries within the affine map's reach of the anchor, their length, and the
  // squared frame distances of their entries from the anchor.
  void setReach(const PairMatch& anchor) {
    mReachRuns.clear();
    mReachEntries = 0;
    mGrid.forEachRunNear(anchor.mFrame, mAffineReach, [&](uint32 first, uint32 last) {
      mReachRuns.emplace_back(first, last);
      mReachEntries += last - first;
      for (uint32 e = first; e < last; ++e) {
        const double dx = mColumns.frameX[e] - anchor.mFrame.x();
        const double dy = mColumns.frameY[e] - anchor.mFrame.y();
        mDistanceSquared[e] = dx * dx + dy * dy;
      }
    });
  }

  // A homography on what an anchor's pairs took in, refitted while its inliers grow, first under
  // a loose threshold (it was fitted to one region of the view), then under the detector's.
  void evaluate(const std::vector<Nearby>& take) {
    if (take.size() < kMinHomographyPoints) return;
    mIndices.clear();
    for (const Nearby& n : take) mIndices.push_back(n.mIndex);
    std::sort(mIndices.begin(), mIndices.end());  // the fit does not depend on the grid's order
    Eigen::Matrix3d model;
    if (!mEstimator.estimate(model, mData, mIndices)) return;
    mEstimator.mOptions.mThreshold = kLooseThresholdFactor * mOptions.mThreshold;
    PairEstimator::Result residuals = mEstimator.computeResiduals(mData, model, {});
    if (residuals.mInliers.size() < kMinHomographyPoints) return;
    OKAVision::RefitWhileInliersGrow(mEstimator, mData, kLooseRefits, model, residuals);
    mEstimator.mOptions.mThreshold = mOptions.mThreshold;
    residuals = mEstimator.computeResiduals(mData, model, {});
    if (residuals.mInliers.size() < kMinAffinePoints) return;
    OKAVision::RefitWhileInliersGrow(mEstimator, mData, mOptions.mExtraRefits, model, residuals);
    if (!model.allFinite()) return;
    if (mBest && residuals.mInliers.size() <= mBest->mResiduals.mInliers.size()) return;
    for (uint64 i : residuals.mInliers) mInBest[i] = 1;
    mBest = PairModel{model, std::move(residuals)};
  }

  const std::vector<PairMatch>& mMatches;
  const PairSearchOptions& mOptions;
  const PairEstimator::Data mData;
  PairEstimator mEstimator;
  const std::vector<Eigen::Vector2d> mFramePoints;
  const PointGrid mGrid;
  const EntryColumns mColumns;
  const double mFocal;
  const double mLocalReach;
  const double mAffineReach;
  const bool mAvx2;
  std::optional<PairModel> mBest;
  std::vector<char> mInBest;  // 1 for the inliers of mBest
  std::vector<Nearby> mNear, mAgreeing, mGrown, mLargest;
  LocalColumns mLocal;
  // Squared frame distances of the grid entries from the anchor, set in the runs of mReachRuns.
  std::vector<double> mDistanceSquared;
  const CandidateView mEntries;
  // The runs of grid entries around the anchor within the affine map's reach and their length.
  std::vector<std::pair<uint32, uint32>> mReachRuns;
  std::size_t mReachEntries = 0;
  // The errors allowed a pixel beyond the similarity's and the affine map's reach (MapTest).
  const double mLocalAllowedSquared;
  const double mReachAllowedSquared;
  std::vector<uint64> mIndices;
  std::vector<Nearby> mPartners;
};

}  // namespace

std::optional<PairModel> GrowPairHypotheses(const std::vector<PairMatch>& matches,
                                            const PairSearchOptions& options) {
  if (!PairOptionsUsable(options)) return std::nullopt;
  std::vector<uint64> usable;
  usable.reserve(matches.size());
  for (std::size_t i = 0; i < matches.size(); ++i) {
    if (Usable(matches[i])) usable.push_back(i);
  }
  if (usable.size() < kMinHomographyPoints) return std::nullopt;
  PairHypothesisGrowth growth(matches, usable, options);
  const std::size_t anchors = std::min(options.mMaxAnchors, usable.size());
  for (std::size_t a = 0; a < anchors; ++a) growth.growFrom(usable[a]);
  return std::move(growth.best());
}

}  // namespace RIRERI
