/*
 * Builds the grid entirely in the constructor. The bounds of the finite keypoint positions fix the
 * grid's origin and scale. Each keypoint index then goes into the cell its position falls in, and
 * each cell is sorted by score. Last, the id list is taken round robin over the cells.
 */
#include "RIRERI/ObjectTracker/Tracker/KeypointGrid.h"

#include <algorithm>
#include <cmath>

namespace RIRERI {

using namespace OKAVision;

namespace {

// min(trunc((value - origin) x scale), last), with 0 for values that give no index.
int32 CellIndex(double value, double origin, double scale, int32 last) {
  const double offset = (value - origin) * scale;
  // The negated test also catches a NaN offset, which a plain offset < 0 would let through to the
  // cast.
  if (!(offset >= 0.0)) return 0;
  // Values at the upper bound land here. With extent 120 and 12 columns the scale is 0.1, so the
  // highest x gives offset 12 and goes to column 11.
  if (offset >= static_cast<double>(last)) return last;
  return std::min(static_cast<int32>(offset), last);
}

// Sort key of a score; a NaN score sorts last instead of breaking the ordering.
double ScoreKey(double score) {
  return std::isnan(score) ? -std::numeric_limits<double>::infinity() : score;
}

}  // namespace

KeypointGrid::KeypointGrid(const ImageTargetTrackableData* target, const Camera* camera,
                           const std::vector<GridKeypoint>& keypoints)
    : mTarget(target), mCamera(camera), mCells(std::make_unique<Cells>()) {
  Cells& cells = *mCells;
  cells.members.assign(static_cast<std::size_t>(cells.columns * cells.rows), {});
  if (keypoints.empty()) return;

  Eigen::Vector2d low = Eigen::Vector2d::Constant(std::numeric_limits<double>::infinity());
  Eigen::Vector2d high = -low;
  for (const GridKeypoint& keypoint : keypoints) {
    if (!keypoint.position.allFinite()) continue;
    low = low.cwiseMin(keypoint.position);
    high = high.cwiseMax(keypoint.position);
  }
  // With no finite position the origin and extent stay zero, so the scale below is 0 and every
  // keypoint lands in cell 0.
  if (low.allFinite() && high.allFinite()) {
    cells.origin = low;
    cells.extent = high - low;
  }
  cells.scale.x() = cells.extent.x() > 0.0 ? cells.columns / cells.extent.x() : 0.0;
  cells.scale.y() = cells.extent.y() > 0.0 ? cells.rows / cells.extent.y() : 0.0;

  for (std::size_t i = 0; i < keypoints.size(); ++i) {
    const Eigen::Vector2d& p = keypoints[i].position;
    const int32 c = CellIndex(p.x(), cells.origin.x(), cells.scale.x(), cells.columns - 1);
    const int32 r = CellIndex(p.y(), cells.origin.y(), cells.scale.y(), cells.rows - 1);
    cells.members[static_cast<std::size_t>(r * cells.columns + c)].push_back(i);
  }
  for (std::vector<std::size_t>& cell : cells.members) {
    // Stable: equal scores keep the target's keypoint order.
    std::stable_sort(cell.begin(), cell.end(), [&](std::size_t a, std::size_t b) {
      return ScoreKey(keypoints[a].score) > ScoreKey(keypoints[b].score);
    });
  }

  mOrder.reserve(keypoints.size());
  // Round k takes the k-th best keypoint of every cell that has one, cells in row order. Each
  // keypoint sits in exactly one cell, so the rounds end once all are listed.
  for (std::size_t round = 0; mOrder.size() < keypoints.size(); ++round) {
    for (const std::vector<std::size_t>& cell : cells.members) {
      if (round < cell.size()) mOrder.push_back(keypoints[cell[round]].id);
    }
  }
}

}  // namespace RIRERI
