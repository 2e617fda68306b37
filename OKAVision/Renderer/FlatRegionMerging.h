#pragma once

#include <Eigen/Core>
#include <vector>

#include "OKAVision/Common/Types.h"

namespace OKAVision {

// Triangles (corner indices into `vertices`, three per triangle, as `indices`) that cover the
// same surface as the mesh `indices` with fewer triangles where the mesh splits flat regions
// finely (a box whose faces carry a print on a grid of small quads): each flat region (edge-
// connected triangles that face one way and lie in one plane within a millionth of the mesh's
// size) whose outline is one simple loop is drawn again from that outline, with the outline's
// points on a straight run dropped where every region meeting there drops them too, so that
// neighbouring regions keep sharing their borders corner for corner (no cracks). Winding and
// facing stay the mesh's. Regions that would not get fewer triangles, regions with holes or
// pinched outlines, triangles at edges that more than two triangles share, and degenerate
// triangles are kept as they are (their own corners). The result may name any of the vertices
// that share a position in place of another. Indices past the vertex list, or a count not a
// multiple of 3, give `indices` back unchanged.
std::vector<uint32> MergeFlatRegions(const std::vector<Eigen::Vector3f>& vertices,
                                     const std::vector<uint32>& indices);

}  // namespace OKAVision
