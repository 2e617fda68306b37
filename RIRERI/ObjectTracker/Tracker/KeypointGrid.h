#pragma once

#include <memory>
#include <vector>

#include <Eigen/Core>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/Camera.h"

namespace RIRERI {

class ImageTargetTrackableData;

// What the grid needs of one target keypoint: its id, its level-0 template position and its
// detector score.
struct GridKeypoint {
  OKAVision::uint64 id = 0;
  Eigen::Vector2d position = Eigen::Vector2d::Zero();
  double score = 0.0;
};

// Spreads a target's keypoints over a coarse grid of 12 x 10 cells spanning their template
// positions and lists their ids round robin over the cells (each cell's best-scored keypoint
// first), so that any prefix of the list covers the whole target.
//
// A value built once; read-only afterwards.
class KeypointGrid {
 public:
  using Camera = OKAVision::Camera<OKAVision::RadTanModel<5, double>, double>;
  static constexpr OKAVision::uint8 kColumns = 12;
  static constexpr OKAVision::uint8 kRows = 10;

  struct Cells {
    OKAVision::int32 columns = kColumns;
    OKAVision::int32 rows = kRows;
    Eigen::Vector2d origin = Eigen::Vector2d::Zero();
    Eigen::Vector2d extent = Eigen::Vector2d::Zero();
    // columns / extent x, rows / extent y; 0 along an axis on which all keypoints coincide.
    Eigen::Vector2d scale = Eigen::Vector2d::Zero();
    // Per cell, row by row: indices into the keypoint list, highest score first.
    std::vector<std::vector<std::size_t>> members;
  };

  // Builds the grid over `keypoints` (in the target's keypoint order). `target` and `camera` are
  // kept for reference and not owned. Keypoints whose positions share one x (or y) all fall in
  // the first column (row); non-finite positions fall in the first cell.
  KeypointGrid(const ImageTargetTrackableData* target, const Camera* camera,
               const std::vector<GridKeypoint>& keypoints);

  const Cells& cells() const { return *mCells; }
  // All keypoint ids in grid order.
  const std::vector<OKAVision::uint64>& order() const { return mOrder; }
  const ImageTargetTrackableData* target() const { return mTarget; }
  const Camera* camera() const { return mCamera; }

 private:
  const ImageTargetTrackableData* mTarget;
  const Camera* mCamera;
  std::unique_ptr<Cells> mCells;
  std::vector<OKAVision::uint64> mOrder;
};

}  // namespace RIRERI
