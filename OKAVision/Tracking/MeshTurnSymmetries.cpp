/*
 * Finds which of the 24 axis-aligned rotations about a mesh's bounding-box centre map its vertices
 * onto themselves. Vertex positions relative to the centre are rounded to cells of 1e-4 of the box
 * diagonal. These cells are sorted and deduplicated once. Each candidate rotation first has to
 * keep the box extent unchanged. It then has to send every vertex to within one cell of a stored
 * cell. Each rotation that passes is returned as a pose about the centre, after the identity.
 */
#include "OKAVision/Tracking/MeshTurnSymmetries.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "OKAVision/Renderer/MeshModel.h"

namespace OKAVision {

namespace {

using QuantisedPosition = std::array<long long, 3>;

QuantisedPosition QuantisedVertex(const Eigen::Vector3f& p, float cell) {
  // Rounding is done in double so that large coordinates divided by a small cell do not lose
  // precision before llround.
  return {std::llround(double(p.x()) / cell), std::llround(double(p.y()) / cell),
          std::llround(double(p.z()) / cell)};
}

// True when `position` lies within one cell of a member of the sorted `cells`.
bool NearStoredVertex(const std::vector<QuantisedPosition>& cells, const Eigen::Vector3f& position,
                      float cell) {
  const QuantisedPosition q = QuantisedVertex(position, cell);
  // Searches the 27 cells around the rounded position. A point that rounds into the neighbouring
  // cell therefore still matches.
  for (long long dx = -1; dx <= 1; ++dx) {
    for (long long dy = -1; dy <= 1; ++dy) {
      for (long long dz = -1; dz <= 1; ++dz) {
        const QuantisedPosition n = {q[0] + dx, q[1] + dy, q[2] + dz};
        if (std::binary_search(cells.begin(), cells.end(), n)) return true;
      }
    }
  }
  return false;
}

// The 24 rotations that map the coordinate axes onto themselves (signed permutation matrices
// of determinant 1), the identity first.
std::vector<Eigen::Matrix3f> AxisTurns() {
  std::vector<Eigen::Matrix3f> turns;
  std::array<int, 3> order = {0, 1, 2};
  do {
    // The six permutations times eight sign patterns give 48 matrices. Exactly half have
    // determinant +1, giving 24. The first permutation with signs 0 is the identity, so it comes
    // first.
    for (int signs = 0; signs < 8; ++signs) {
      Eigen::Matrix3f R = Eigen::Matrix3f::Zero();
      for (int row = 0; row < 3; ++row) R(row, order[row]) = (signs >> row) & 1 ? -1.0f : 1.0f;
      if (R.determinant() > 0.0f) turns.push_back(R);
    }
  } while (std::next_permutation(order.begin(), order.end()));
  return turns;
}

}  // namespace

std::vector<SE3<float>> MeshTurnSymmetries(const MeshModel& mesh) {
  std::vector<SE3<float>> symmetries = {SE3<float>()};
  if (!mesh.mLoaded || mesh.mVertices.empty()) return symmetries;
  const Eigen::Vector3f low = mesh.mBoundingBoxMin;
  const Eigen::Vector3f high = mesh.mBoundingBoxMax;
  const float diagonal = (high - low).norm();
  // A zero, NaN or infinite diagonal gives no usable cell size, so only the identity is returned.
  if (!std::isfinite(diagonal) || !(diagonal > 0.0f)) return symmetries;
  const Eigen::Vector3f centre = 0.5f * (low + high);
  const float cell = 1e-4f * diagonal;
  std::vector<QuantisedPosition> cells;
  cells.reserve(mesh.mVertices.size());
  for (const MeshModel::Vertex& vertex : mesh.mVertices) {
    const Eigen::Vector3f p(vertex.mPosition[0], vertex.mPosition[1], vertex.mPosition[2]);
    cells.push_back(QuantisedVertex(p - centre, cell));
  }
  std::sort(cells.begin(), cells.end());
  // Sorting and removing duplicates are required for the binary_search in NearStoredVertex.
  cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
  const std::vector<Eigen::Matrix3f> turns = AxisTurns();
  for (std::size_t k = 1; k < turns.size(); ++k) {
    const Eigen::Matrix3f& R = turns[k];
    // The box's extent must map onto itself before the vertices are checked.
    const Eigen::Vector3f extent = high - low;
    // For a 2 by 1 by 1 box, a quarter turn about x swaps the two equal extents and passes. A
    // quarter turn about z would swap 2 and 1 and is skipped before any vertex is tested.
    if (!((R * extent).cwiseAbs() - extent).isZero(2.0f * cell)) continue;
    bool symmetric = true;
    for (const MeshModel::Vertex& vertex : mesh.mVertices) {
      const Eigen::Vector3f p(vertex.mPosition[0], vertex.mPosition[1], vertex.mPosition[2]);
      // The first vertex without a stored neighbour ends the check for this rotation.
      if (!NearStoredVertex(cells, R * (p - centre), cell)) {
        symmetric = false;
        break;
      }
    }
    // x -> R (x - c) + c.
    if (symmetric) symmetries.emplace_back(Eigen::Quaternionf(R), centre - R * centre);
  }
  return symmetries;
}

}  // namespace OKAVision
