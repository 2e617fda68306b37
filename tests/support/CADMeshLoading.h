#pragma once

#include <Eigen/Core>
#include <memory>
#include <vector>

#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "support/CADSolids.h"

namespace okaapi_test {

// `solid` as the system reads it: written as OBJ (with `texture` when not empty) into a fresh
// temporary folder and loaded through MeshModel with millimetres scaled to metres. The mesh's
// mLoaded tells whether that worked.
std::shared_ptr<OKAVision::MeshModel> LoadCADSolidMesh(const CADSolid& solid,
                                                        const OKAVision::RGBImage& texture = {});

// Positions (metres) and fan-triangulated indices of `solid`, corners counter-clockwise seen
// from outside, without going through a file.
struct TriangleSoup {
  std::vector<Eigen::Vector3f> mPositions;
  std::vector<OKAVision::uint32> mIndices;
};
TriangleSoup TriangulateCADSolid(const CADSolid& solid, float unitScale = 0.001f);

// Mean distance of `mesh`'s vertices placed by `a` from them placed by `b` (0 without vertices).
double MeanVertexOffset(const OKAVision::MeshModel& mesh, const OKAVision::SE3<double>& a,
                        const OKAVision::SE3<double>& b);

}  // namespace okaapi_test
