#pragma once

#include <array>
#include <vector>

#include <Eigen/Core>

#include "OKAVision/Common/Types.h"

namespace RIRERI {

// A position-marker candidate (a square finder pattern found in a binary image) or a marker
// template in model coordinates.
struct QRCodeMarker {
  std::array<Eigen::Vector2d, 4> mCorners{Eigen::Vector2d::Zero(), Eigen::Vector2d::Zero(),
                                          Eigen::Vector2d::Zero(), Eigen::Vector2d::Zero()};
  Eigen::Vector2d mCenter = Eigen::Vector2d::Zero();  // where the diagonals cross
  OKAVision::uint8 mUsed = 0;                         // part of a found code
  std::vector<OKAVision::int32> mLinksA;  // markers linked along the edge corner 0 - corner 1
  std::vector<OKAVision::int32> mLinksB;  // markers linked along the edge corner 1 - corner 2
};

}  // namespace RIRERI
