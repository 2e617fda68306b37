#pragma once

#include <cstddef>
#include <vector>

#include <Eigen/Core>

#include "OKAVision/Common/Types.h"

namespace RIRERI {

// One descriptor match of a frame corner to a target keypoint.
struct SupportPoint {
  Eigen::Vector2d mFrame;  // corner in frame pixels
  Eigen::Vector2d mPlane;  // keypoint on the target plane
  double mScale = 0.0;     // frame pixels per plane unit of the view the keypoint describes
};

// Neighbour support of each match: how many other matches within `radius` frame pixels agree
// with it. A right match's frame neighbours are mostly right too, matched in views of a similar
// scale, with plane points about as far from its own as their frame distance divided by that
// scale; wrong matches scatter over the plane. Two matches agree when their scales differ by
// less than `tolerance` times and the plane distance lies within `tolerance` times of the frame
// distance over the scale. Matches with a non-positive or non-finite scale, or a frame position
// a billion pixels or more away, get no support and give none. Returns one count per point, in
// order.
std::vector<OKAVision::uint32> NeighbourSupport(const std::vector<SupportPoint>& points,
                                                double radius, double tolerance);

// NeighbourSupport of `points` grown from that of their first `counted`: `support` holds
// NeighbourSupport of points[0, counted) (the same radius and tolerance) and becomes that of all
// of them, the earlier points gaining the agreeing ones among the later, the later counted among
// all, so that a set of matches that only grows is not counted again from the start. A `support`
// of another size than `counted`, or `counted` 0 or beyond the points, is counted anew.
void ExtendNeighbourSupport(const std::vector<SupportPoint>& points, std::size_t counted,
                            double radius, double tolerance,
                            std::vector<OKAVision::uint32>& support);

}  // namespace RIRERI
