/*
 * Builds the 6 x 6 normal matrix H and gradient g of the edge refinement in one pass over the
 * residuals. Each usable residual with a nonzero weight adds its weighted Jacobian outer product
 * to H and its weighted distance times its Jacobian to g.
 */
#include "OKAVision/Geometry/Detail/EdgeNormalEquations.h"

namespace OKAVision {
namespace Detail {

void AccumulateEdgeNormalEquations(const EdgeResidual* residuals,
                                   const EdgeCorrespondence* correspondences, std::size_t count,
                                   float* H, float* g) {
  // The outputs are overwritten, not added to, so callers need not clear them first.
  for (int k = 0; k < 36; ++k) H[k] = 0.0f;
  for (int k = 0; k < 6; ++k) g[k] = 0.0f;
  for (std::size_t c = 0; c < count; ++c) {
    const EdgeResidual& residual = residuals[c];
    const float w = residual.mWeight;
    if (!residual.mUsable || w == 0.0f) continue;
    float J[6];
    EdgeResidualJacobian(residual.mProjection.x(), residual.mProjection.y(),
                         residual.mCameraPoint.z(), correspondences[c].mNormal.x(),
                         correspondences[c].mNormal.y(), J);
    float wJ[6];
    for (int i = 0; i < 6; ++i) wJ[i] = w * J[i];
    for (int j = 0; j < 6; ++j) {
      // Column-major: entry (i, j) sits at 6 * j + i; the sum is symmetric, and both halves are
      // still written.
      for (int i = 0; i < 6; ++i) H[6 * j + i] += wJ[i] * J[j];
    }
    const float wd = w * residual.mDistance;
    for (int i = 0; i < 6; ++i) g[i] += wd * J[i];
  }
}

}  // namespace Detail
}  // namespace OKAVision
