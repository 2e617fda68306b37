/*
 * Marks the model edges that their mesh cannot hide while they are on its outline. The constructor
 * computes, for each edge, the range of n · p over its end and sample points for both face
 * normals. An edge is flagged as exposed when every mesh vertex lies within tolerance of the low
 * end of both ranges or beneath it. Afterwards outlineAt only compares the camera centre against
 * those stored ranges.
 */
#include "OKAVision/Tracking/ExposedEdges.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace OKAVision {

namespace {

// Share of the mesh's size within which a vertex in front of a plane counts as on it.
constexpr float kRelativeTolerance = 1e-6f;

}  // namespace

ExposedEdges::ExposedEdges(const std::vector<Eigen::Vector3f>& meshVertices,
                           const EdgeModel& edges) {
  // Every edge gets an entry, unexposed by default. Every early return therefore leaves queries
  // valid, and they answer false.
  mEdges.resize(edges.mEdges.size());
  if (meshVertices.empty()) return;
  Eigen::Vector3f low = meshVertices.front(), high = meshVertices.front();
  for (const Eigen::Vector3f& v : meshVertices) {
    // A single non-finite vertex leaves every edge unexposed, with mTolerance still 0.
    if (!v.allFinite()) return;
    low = low.cwiseMin(v);
    high = high.cwiseMax(v);
  }
  // The tolerance scales with the bounding-box diagonal. A 2 m diagonal gives 2e-6. The lower
  // bound keeps the tolerance positive for a degenerate box.
  mTolerance = kRelativeTolerance * std::max((high - low).norm(), 1e-6f);
  if (meshVertices.size() * edges.mEdges.size() > kMaxWork) return;
  for (std::size_t e = 0; e < edges.mEdges.size(); ++e) {
    const EdgeModel::Edge& source = edges.mEdges[e];
    Edge& edge = mEdges[e];
    edge.mNormal1 = source.mFaceNormal1;
    edge.mNormal2 = source.mFaceNormal2;
    if (!edge.mNormal1.allFinite() || !edge.mNormal2.allFinite() ||
        !(edge.mNormal1.norm() > 0.5f) || !(edge.mNormal2.norm() > 0.5f)) {
      continue;
    }
    // The bounds start at opposite extremes, so the first point extended sets all four.
    edge.mLow1 = edge.mLow2 = std::numeric_limits<float>::max();
    edge.mHigh1 = edge.mHigh2 = std::numeric_limits<float>::lowest();
    bool finite = true;
    const auto extend = [&](const Eigen::Vector3f& p) {
      finite = finite && p.allFinite();
      const float d1 = edge.mNormal1.dot(p), d2 = edge.mNormal2.dot(p);
      edge.mLow1 = std::min(edge.mLow1, d1), edge.mHigh1 = std::max(edge.mHigh1, d1);
      edge.mLow2 = std::min(edge.mLow2, d2), edge.mHigh2 = std::max(edge.mHigh2, d2);
    };
    extend(source.mEndPointA);
    extend(source.mEndPointB);
    for (const Eigen::Vector3f& p : source.mSamplePoints) extend(p);
    if (!finite) continue;
    // Every vertex behind both planes through every point of the edge.
    const float limit1 = edge.mLow1 + mTolerance, limit2 = edge.mLow2 + mTolerance;
    const auto behind = [&](const Eigen::Vector3f& v) {
      return edge.mNormal1.dot(v) <= limit1 && edge.mNormal2.dot(v) <= limit2;
    };
    // all_of stops at the first vertex in front of either plane.
    edge.mExposed = std::all_of(meshVertices.begin(), meshVertices.end(), behind);
  }
}

bool ExposedEdges::outlineAt(std::size_t e, const Eigen::Vector3f& cameraCentre) const {
  if (!exposed(e)) return false;
  const Edge& edge = mEdges[e];
  // (c - p) . n over the edge's points lies within [c . n - high, c . n - low].
  const float c1 = edge.mNormal1.dot(cameraCentre), c2 = edge.mNormal2.dot(cameraCentre);
  // The camera is clearly in front of plane 1 when it is beyond the edge's largest n · p by more
  // than the tolerance. It is clearly behind plane 1 when it is below the smallest n · p by more
  // than the tolerance. Points within the tolerance count as neither.
  const bool front1 = c1 - edge.mHigh1 > mTolerance, back1 = c1 - edge.mLow1 < -mTolerance;
  const bool front2 = c2 - edge.mHigh2 > mTolerance, back2 = c2 - edge.mLow2 < -mTolerance;
  return (front1 && back2) || (back1 && front2);
}

}  // namespace OKAVision
