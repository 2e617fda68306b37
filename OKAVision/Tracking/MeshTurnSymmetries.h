#pragma once

#include <vector>

#include "OKAVision/Geometry/SE3.h"

namespace OKAVision {

class MeshModel;

// The turns that map a mesh's vertex positions onto themselves among the 24 quarter and half
// turns about the axes of its bounding box through the box's centre (object frame, metres),
// the identity first. A box has four (with its three half turns), a cube 24, most meshes only
// the identity. Two positions count as one within 1e-4 of the box's diagonal. Only the identity
// for an unloaded or empty mesh. A pose T_camera_object seen as the same outline is
// T_camera_object * turn.
std::vector<SE3<float>> MeshTurnSymmetries(const MeshModel& mesh);

}  // namespace OKAVision
