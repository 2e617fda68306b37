#include "RIRERI/ObjectTracker/Detector/Image/PairHypotheses.h"

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <utility>

#include "OKAVision/Geometry/Ransac.h"
#include "RIRERI/ObjectTracker/Detector/Image/PointGrid.h"

namespace RIRERI {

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
inline double ErrorSquared(const AffineMap& map, const PairMatch& m) {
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

// A match within reach of the anchor and its squared distance from it (frame pixels); its
// distance is taken only for the few a map may take in.
struct Reached {
  uint64 mIndex;
  double mDistanceSquared;
};

// Appends a match near the anchor, written in place (a temporary copied in stalls on store
// forwarding in these hot loops).
__attribute__((always_inline)) inline void AddNearby(std::vector<Nearby>& list, uint64 index,
                                                     double distance) {
  Nearby& added = list.emplace_back();
  added.mIndex = index;
  added.mDistance = distance;
}

__attribute__((always_inline)) inline void AddReached(std::vector<Reached>& list, uint64 index,
                                                      double distanceSquared) {
  Reached& added = list.emplace_back();
  added.mIndex = index;
  added.mDistanceSquared = distanceSquared;
}

// The matches of `candidates` that agree with `map` under `share` (AllowedSquared), with their
// distances, into `taken` (cleared first). `reachAllowedSquared` is the error allowed a pixel
// beyond the farthest candidate: no candidate with at least that error agrees (the allowed
// error grows with the distance, rounding included), so only the others need their distance.
// Stops early, `taken` left with at most `beat` matches, once it can no longer hold more than
// `beat`.
void TakeInReached(const std::vector<PairMatch>& matches, const std::vector<Reached>& candidates,
                   const AffineMap& map, double share, double focal, double reachAllowedSquared,
                   std::size_t beat, std::vector<Nearby>& taken) {
  taken.clear();
  const std::size_t total = candidates.size();
  for (std::size_t k = 0; k < total && taken.size() + (total - k) > beat; ++k) {
    const Reached& r = candidates[k];
    const double errorSquared = ErrorSquared(map, matches[r.mIndex]);
    if (errorSquared >= reachAllowedSquared) continue;
    const double distance = std::sqrt(r.mDistanceSquared);
    if (errorSquared < AllowedSquared(distance, share, focal)) AddNearby(taken, r.mIndex, distance);
  }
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

// The matches within the similarity's reach of `anchor` that agree with it in view scale, into
// `local`, and among them its pair partners (within the partner radius, at a plane distance that
// fits the anchor's scale), farthest first, at most options.mPairsPerAnchor.
void FindPairPartners(const std::vector<PairMatch>& matches, const PointGrid& grid,
                      const PairMatch& anchor, const PairSearchOptions& options,
                      std::vector<Reached>& local, std::vector<Nearby>& partners) {
  local.clear();
  partners.clear();
  const double toleranceSquared = options.mTolerance * options.mTolerance;
  grid.forEachWithin(anchor.mFrame, kSimilarityReach * options.mRadius,
                     [&](uint64 k, double distanceSquared) {
    const PairMatch& other = matches[k];
    // Near matches and partners agree in view scale, as NeighbourSupport counts agreeing
    // neighbours.
    if (other.mScale * options.mTolerance < anchor.mScale ||
        other.mScale > anchor.mScale * options.mTolerance) {
      return;
    }
    AddReached(local, k, distanceSquared);
    if (distanceSquared < 1.0) return;
    const double expectedSquared = distanceSquared / (anchor.mScale * anchor.mScale);
    const double planeSquared = (other.mPlane - anchor.mPlane).squaredNorm();
    if (planeSquared * toleranceSquared < expectedSquared ||
        planeSquared > expectedSquared * toleranceSquared) {
      return;
    }
    const double distance = std::sqrt(distanceSquared);
    if (distance > options.mRadius) return;
    AddNearby(partners, k, distance);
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

  PairEstimator::Data data;
  data.mSourcePoints.reserve(matches.size());
  data.mTargetPoints.reserve(matches.size());
  for (const PairMatch& m : matches) {
    data.mSourcePoints.push_back(m.mPlane);
    data.mTargetPoints.push_back(m.mNormalized);
  }
  PairEstimator estimator;
  std::vector<Eigen::Vector2d> framePoints;
  framePoints.reserve(matches.size());
  for (const PairMatch& m : matches) framePoints.push_back(m.mFrame);
  const PointGrid grid(framePoints, usable, kGridCellShare * options.mRadius);
  const double focal = options.mFocalLength;
  const double affineReach = kAffineReach * options.mRadius;

  std::optional<PairModel> best;
  std::vector<char> inBest(matches.size(), 0);
  std::vector<Nearby> near, agreeing, grown, largest;
  std::vector<Reached> local, reach;
  // The errors allowed a pixel beyond the similarity's and the affine map's reach
  // (TakeInReached).
  const double localAllowedSquared =
      AllowedSquared(kSimilarityReach * options.mRadius + 1.0, kSimilarityShare, focal);
  const double reachAllowedSquared = AllowedSquared(affineReach + 1.0, kAffineShare, focal);
  std::vector<uint64> indices;
  std::vector<Nearby> partners;
  // A homography on what an anchor's pairs took in, refitted while its inliers grow, first under
  // a loose threshold (it was fitted to one region of the view), then under the detector's.
  const auto evaluate = [&](const std::vector<Nearby>& take) {
    if (take.size() < kMinHomographyPoints) return;
    indices.clear();
    for (const Nearby& n : take) indices.push_back(n.mIndex);
    std::sort(indices.begin(), indices.end());  // the fit does not depend on the grid's order
    Eigen::Matrix3d model;
    if (!estimator.estimate(model, data, indices)) return;
    estimator.mOptions.mThreshold = kLooseThresholdFactor * options.mThreshold;
    PairEstimator::Result residuals = estimator.computeResiduals(data, model, {});
    if (residuals.mInliers.size() < kMinHomographyPoints) return;
    OKAVision::RefitWhileInliersGrow(estimator, data, kLooseRefits, model, residuals);
    estimator.mOptions.mThreshold = options.mThreshold;
    residuals = estimator.computeResiduals(data, model, {});
    if (residuals.mInliers.size() < kMinAffinePoints) return;
    OKAVision::RefitWhileInliersGrow(estimator, data, options.mExtraRefits, model, residuals);
    if (!model.allFinite()) return;
    if (best && residuals.mInliers.size() <= best->mResiduals.mInliers.size()) return;
    for (uint64 i : residuals.mInliers) inBest[i] = 1;
    best = PairModel{model, std::move(residuals)};
  };
  const std::size_t anchors = std::min(options.mMaxAnchors, usable.size());
  for (std::size_t a = 0; a < anchors; ++a) {
    const uint64 anchorIndex = usable[a];
    if (inBest[anchorIndex]) continue;
    const PairMatch& anchor = matches[anchorIndex];
    FindPairPartners(matches, grid, anchor, options, local, partners);
    if (partners.empty()) continue;

    // Each partner's affine map takes in matches around the anchor; the largest take starts the
    // anchor's homography.
    largest.clear();
    bool reached = false;  // `reach` holds the anchor's matches within affineReach
    for (const Nearby& partner : partners) {
      const std::optional<AffineMap> similarity = SimilarityOf(anchor, matches[partner.mIndex]);
      if (!similarity) continue;
      TakeInReached(matches, local, *similarity, kSimilarityShare, focal, localAllowedSquared, 0,
                    near);
      if (near.size() < kMinAffinePoints) continue;
      // The affine map through the pair and the best third near match, refitted on the near
      // matches it takes in: near matches taken in by chance do not bend it.
      SetAllowed(near, kAffineShare, focal);
      const std::optional<AffineMap> through =
          AffineThroughBestThird(matches, anchorIndex, partner.mIndex, near);
      if (!through) continue;
      TakeIn(matches, near, *through, agreeing);
      indices.clear();
      for (const Nearby& n : agreeing) indices.push_back(n.mIndex);
      const std::optional<AffineMap> affine = FitAffine(matches, indices.data(), indices.size());
      if (!affine) continue;
      if (!reached) {
        reach.clear();
        grid.forEachWithin(anchor.mFrame, affineReach, [&](uint64 k, double distanceSquared) {
          AddReached(reach, k, distanceSquared);
        });
        reached = true;
      }
      // Only a take larger than the largest one so far counts.
      TakeInReached(matches, reach, *affine, kAffineShare, focal, reachAllowedSquared,
                    largest.size(), grown);
      if (grown.size() > largest.size()) std::swap(grown, largest);
    }
    evaluate(largest);
  }
  return best;
}

}  // namespace RIRERI
