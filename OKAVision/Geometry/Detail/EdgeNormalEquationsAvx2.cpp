/*
 * Computes the same sums as the plain version with each column of H held in one eight-lane
 * register. For every usable residual, column j gains w J times the broadcast J[j], and g gains (w
 * d) J. Products are formed as (w J_i) J_j and w * d in the same order as the scalar code. The
 * registers are written out to H and g at the end.
 */
#include <immintrin.h>

#include "OKAVision/Geometry/Detail/EdgeNormalEquations.h"

namespace OKAVision {
namespace Detail {

// The six columns of H and g in eight-lane registers (lanes 6 and 7 stay zero).
__attribute__((target("avx2"))) void AccumulateEdgeNormalEquationsAvx2(
    const EdgeResidual* residuals, const EdgeCorrespondence* correspondences, std::size_t count,
    float* H, float* g) {
  // All accumulators start at zero, so H and g are overwritten like in the plain version.
  __m256 h0 = _mm256_setzero_ps(), h1 = h0, h2 = h0, h3 = h0, h4 = h0, h5 = h0, gv = h0;
  for (std::size_t c = 0; c < count; ++c) {
    const EdgeResidual& residual = residuals[c];
    const float w = residual.mWeight;
    if (!residual.mUsable || w == 0.0f) continue;
    float J[6];
    EdgeResidualJacobian(residual.mProjection.x(), residual.mProjection.y(),
                         residual.mCameraPoint.z(), correspondences[c].mNormal.x(),
                         correspondences[c].mNormal.y(), J);
    const __m256 j = _mm256_setr_ps(J[0], J[1], J[2], J[3], J[4], J[5], 0.0f, 0.0f);
    const __m256 wJ = _mm256_mul_ps(_mm256_set1_ps(w), j);
    // Separate multiply and add intrinsics rather than a fused multiply-add, so each entry rounds
    // in the same two steps as the scalar wJ[i] * J[j] then +=.
    h0 = _mm256_add_ps(h0, _mm256_mul_ps(wJ, _mm256_set1_ps(J[0])));
    h1 = _mm256_add_ps(h1, _mm256_mul_ps(wJ, _mm256_set1_ps(J[1])));
    h2 = _mm256_add_ps(h2, _mm256_mul_ps(wJ, _mm256_set1_ps(J[2])));
    h3 = _mm256_add_ps(h3, _mm256_mul_ps(wJ, _mm256_set1_ps(J[3])));
    h4 = _mm256_add_ps(h4, _mm256_mul_ps(wJ, _mm256_set1_ps(J[4])));
    h5 = _mm256_add_ps(h5, _mm256_mul_ps(wJ, _mm256_set1_ps(J[5])));
    gv = _mm256_add_ps(gv, _mm256_mul_ps(_mm256_set1_ps(w * residual.mDistance), j));
  }
  // _mm256_store_ps needs a 32-byte aligned target.
  alignas(32) float lanes[8];
  const __m256 columns[6] = {h0, h1, h2, h3, h4, h5};
  for (int col = 0; col < 6; ++col) {
    _mm256_store_ps(lanes, columns[col]);
    // Only lanes 0 to 5 are copied out; lanes 6 and 7 hold zero because j is zero there.
    for (int i = 0; i < 6; ++i) H[6 * col + i] = lanes[i];
  }
  _mm256_store_ps(lanes, gv);
  for (int i = 0; i < 6; ++i) g[i] = lanes[i];
}

}  // namespace Detail
}  // namespace OKAVision
