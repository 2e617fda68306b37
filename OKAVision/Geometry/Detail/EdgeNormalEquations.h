#pragma once

#include <cstddef>

#include "OKAVision/Geometry/EdgeCorrespondence.h"
#include "OKAVision/Geometry/PoseRefinerByEdge.h"

// Normal equations of the edge refinement (PoseRefinerByEdge::solveUpdate). The plain C++
// version defines the result; the AVX2 version (only when UseAvx2()) matches it bit for bit.
namespace OKAVision {
namespace Detail {

// Jacobian of a residual along the normal (nx, ny) at the projection (x, y) of a camera point
// of depth z, with respect to a left-multiplied twist (translation first).
inline void EdgeResidualJacobian(float x, float y, float z, float nx, float ny, float J[6]) {
  J[0] = nx / z;
  J[1] = ny / z;
  J[2] = -(x * nx + y * ny) / z;
  J[3] = -x * y * nx - (1.0f + y * y) * ny;
  J[4] = (1.0f + x * x) * nx + x * y * ny;
  J[5] = -y * nx + x * ny;
}

// H (6 x 6, column-major) = sum of w J J^T and g (6) = sum of w d J over residuals[0 .. count)
// that are usable with a weight w other than 0, d their distance and J their Jacobian
// (EdgeResidualJacobian with correspondences[c]'s normal), summed in residual order; each
// entry of H adds (w J_i) J_j and each of g adds (w d) J_i.
void AccumulateEdgeNormalEquations(const EdgeResidual* residuals,
                                   const EdgeCorrespondence* correspondences, std::size_t count,
                                   float* H, float* g);
void AccumulateEdgeNormalEquationsAvx2(const EdgeResidual* residuals,
                                       const EdgeCorrespondence* correspondences,
                                       std::size_t count, float* H, float* g);

}  // namespace Detail
}  // namespace OKAVision
