/*
 * Vectorised twin of SamplePrintRow, which handles print points eight at a time and leaves the
 * tail of fewer than eight to the scalar kernel. Each block passes through PlaceInCamera
 * (transform plus facing and depth mask), ProjectLanes (lens distortion and intrinsics),
 * KeepInsideFrame (bounds mask) and SampleGreyLanes (masked gathers and bilinear blend). Every
 * lane dropped along the way gets NaN. Each sum keeps the scalar code's operand order, because
 * float rounding depends on that order. The target attribute means these functions may only run on
 * a processor with AVX2.
 */
#include <immintrin.h>

#include <limits>

#include "OKAVision/Tracking/Detail/PrintSampleRows.h"

namespace OKAVision {
namespace Detail {

namespace {

// Row `r` of R times (x, y, z) as Eigen sums it: R(r,0) x + (R(r,1) y + R(r,2) z).
__attribute__((target("avx2"))) inline __m256 RowTimes(const Eigen::Matrix3f& R, int r, __m256 x,
                                                       __m256 y, __m256 z) {
  // Multiplies and adds stay separate, with no fused multiply-add, because fusing would skip a
  // rounding step that the scalar path takes.
  const __m256 a = _mm256_mul_ps(_mm256_set1_ps(R(r, 0)), x);
  const __m256 b = _mm256_mul_ps(_mm256_set1_ps(R(r, 1)), y);
  const __m256 c = _mm256_mul_ps(_mm256_set1_ps(R(r, 2)), z);
  return _mm256_add_ps(a, _mm256_add_ps(b, c));
}

// Eight entries of `row` from entry `first` on, `stride` apart.
__attribute__((target("avx2"))) inline __m256 LoadRow(const float* row, std::size_t first,
                                                      __m256i offsets, bool contiguous) {
  // With unit stride, eight consecutive floats are read directly. Otherwise a gather uses element
  // offsets scaled by 4 bytes; for example, stride 3 gives offsets 0, 3, ..., 21.
  if (contiguous) return _mm256_loadu_ps(row + first);
  return _mm256_i32gather_ps(row + first, offsets, 4);
}

// The view's camera and frame figures, in every lane.
struct ViewLanes {
  __m256 mT0, mT1, mT2;           // translation
  __m256 mK1, mK2, mK3, mP1, mP2;  // lens
  __m256 mTwoP1, mTwoP2;
  __m256 mFocalX, mFocalY, mCentreX, mCentreY;
  __m256 mLastX, mLastY;  // last column and row of the frame
};

__attribute__((target("avx2"))) inline ViewLanes BroadcastView(const PrintView& view) {
  const CameraF& camera = *view.mCamera;
  const GrayImage& frame = *view.mFrame;
  ViewLanes lanes;
  // The last column and row bound the sample, so that each pixel has a right and a lower
  // neighbour. A 640-wide frame gives mLastX = 639, so u must stay below 639.
  lanes.mLastX = _mm256_set1_ps(float(frame.width() - 1));
  lanes.mLastY = _mm256_set1_ps(float(frame.height() - 1));
  lanes.mT0 = _mm256_set1_ps(view.mTranslation.x());
  lanes.mT1 = _mm256_set1_ps(view.mTranslation.y());
  lanes.mT2 = _mm256_set1_ps(view.mTranslation.z());
  const auto& lens = camera.mDistortion;
  lanes.mK1 = _mm256_set1_ps(lens.k1);
  lanes.mK2 = _mm256_set1_ps(lens.k2);
  lanes.mK3 = _mm256_set1_ps(lens.k3);
  lanes.mP1 = _mm256_set1_ps(lens.p1);
  lanes.mP2 = _mm256_set1_ps(lens.p2);
  // Twice the tangential coefficients, precomputed for the 2 p1 x y term of dx and the 2 p2 x y
  // term of dy.
  lanes.mTwoP1 = _mm256_set1_ps(2.0f * lens.p1);
  lanes.mTwoP2 = _mm256_set1_ps(2.0f * lens.p2);
  lanes.mFocalX = _mm256_set1_ps(camera.mFocalLength.x());
  lanes.mFocalY = _mm256_set1_ps(camera.mFocalLength.y());
  lanes.mCentreX = _mm256_set1_ps(camera.mPrincipalPoint.x());
  lanes.mCentreY = _mm256_set1_ps(camera.mPrincipalPoint.y());
  return lanes;
}

// Eight points from entry `k` on: their camera-frame positions X, Y, Z; the lanes whose
// triangle faces the camera and that lie in front of it.
__attribute__((target("avx2"))) inline __m256 PlaceInCamera(const PrintPointRows& points,
                                                            std::size_t k, __m256i offsets,
                                                            bool contiguous,
                                                            const Eigen::Matrix3f& R,
                                                            const ViewLanes& lanes, __m256& X,
                                                            __m256& Y, __m256& Z) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 px = LoadRow(points.mPosition[0], k, offsets, contiguous);
  const __m256 py = LoadRow(points.mPosition[1], k, offsets, contiguous);
  const __m256 pz = LoadRow(points.mPosition[2], k, offsets, contiguous);
  const __m256 nx = LoadRow(points.mNormal[0], k, offsets, contiguous);
  const __m256 ny = LoadRow(points.mNormal[1], k, offsets, contiguous);
  const __m256 nz = LoadRow(points.mNormal[2], k, offsets, contiguous);
  X = _mm256_add_ps(RowTimes(R, 0, px, py, pz), lanes.mT0);
  Y = _mm256_add_ps(RowTimes(R, 1, px, py, pz), lanes.mT1);
  Z = _mm256_add_ps(RowTimes(R, 2, px, py, pz), lanes.mT2);
  // Computes (R n) . X with the same grouping as the scalar dot product: x + (y + z).
  const __m256 facing = _mm256_add_ps(
      _mm256_mul_ps(RowTimes(R, 0, nx, ny, nz), X),
      _mm256_add_ps(_mm256_mul_ps(RowTimes(R, 1, nx, ny, nz), Y),
                    _mm256_mul_ps(RowTimes(R, 2, nx, ny, nz), Z)));
  // Not-greater-or-equal, unordered: keeps lanes where facing < 0 and also lanes where facing is
  // NaN. This matches the scalar test, which skips a point only when facing >= 0 holds.
  const __m256 keep = _mm256_cmp_ps(facing, zero, _CMP_NGE_UQ);
  // Lanes at or behind the camera plane (Z <= 0, or NaN) are dropped here, before ProjectLanes
  // divides by Z.
  return _mm256_and_ps(keep, _mm256_cmp_ps(Z, zero, _CMP_GT_OQ));
}

// CameraF::project of camera-frame positions: RadTanModel<5>::distort, then the intrinsics.
__attribute__((target("avx2"))) inline void ProjectLanes(const ViewLanes& lanes, __m256 X,
                                                         __m256 Y, __m256 Z, __m256& u,
                                                         __m256& v) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 two = _mm256_set1_ps(2.0f);
  // These are normalised image coordinates. Lanes already dropped may hold infinities or NaN here,
  // but they stay dropped, since KeepInsideFrame only narrows the mask.
  const __m256 x = _mm256_div_ps(X, Z);
  const __m256 y = _mm256_div_ps(Y, Z);
  const __m256 xx = _mm256_mul_ps(x, x);
  const __m256 yy = _mm256_mul_ps(y, y);
  const __m256 xy = _mm256_mul_ps(x, y);
  const __m256 r2 = _mm256_add_ps(xx, yy);
  const __m256 r4 = _mm256_mul_ps(r2, r2);
  const __m256 r6 = _mm256_mul_ps(r4, r2);
  // Computes 1 + k1 r^2 + k2 r^4 + k3 r^6, added left to right. Example: k1 = 0.1, r^2 = 0.25 and
  // k2 = k3 = 0 give 1.025.
  const __m256 radial = _mm256_add_ps(
      _mm256_add_ps(_mm256_add_ps(one, _mm256_mul_ps(lanes.mK1, r2)),
                    _mm256_mul_ps(lanes.mK2, r4)),
      _mm256_mul_ps(lanes.mK3, r6));
  // Adds the tangential terms: x radial + 2 p1 x y + p2 (r^2 + 2 x^2) for dx, and the mirrored
  // form with p1, y and 2 p2 for dy.
  const __m256 dx = _mm256_add_ps(
      _mm256_add_ps(_mm256_mul_ps(x, radial), _mm256_mul_ps(lanes.mTwoP1, xy)),
      _mm256_mul_ps(lanes.mP2, _mm256_add_ps(r2, _mm256_mul_ps(two, xx))));
  const __m256 dy = _mm256_add_ps(
      _mm256_add_ps(_mm256_mul_ps(y, radial),
                    _mm256_mul_ps(lanes.mP1, _mm256_add_ps(r2, _mm256_mul_ps(two, yy)))),
      _mm256_mul_ps(lanes.mTwoP2, xy));
  u = _mm256_add_ps(_mm256_mul_ps(lanes.mFocalX, dx), lanes.mCentreX);
  v = _mm256_add_ps(_mm256_mul_ps(lanes.mFocalY, dy), lanes.mCentreY);
}

// `keep` narrowed to the lanes whose pixel (u, v) is finite and has a right and a lower
// neighbour in the frame (SampleGrey).
__attribute__((target("avx2"))) inline __m256 KeepInsideFrame(__m256 keep, __m256 u, __m256 v,
                                                              const ViewLanes& lanes) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 infinity = _mm256_set1_ps(std::numeric_limits<float>::infinity());
  const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  // Clearing the sign bit and testing below infinity rejects both infinities. It also rejects NaN,
  // because ordered compares with NaN are false.
  keep = _mm256_and_ps(keep, _mm256_cmp_ps(_mm256_and_ps(u, absMask), infinity, _CMP_LT_OQ));
  keep = _mm256_and_ps(keep, _mm256_cmp_ps(_mm256_and_ps(v, absMask), infinity, _CMP_LT_OQ));
  keep = _mm256_and_ps(keep, _mm256_cmp_ps(u, zero, _CMP_GE_OQ));
  keep = _mm256_and_ps(keep, _mm256_cmp_ps(v, zero, _CMP_GE_OQ));
  // The strict bound ensures that column + 1 and row + 1 exist in the frame.
  keep = _mm256_and_ps(keep, _mm256_cmp_ps(u, lanes.mLastX, _CMP_LT_OQ));
  return _mm256_and_ps(keep, _mm256_cmp_ps(v, lanes.mLastY, _CMP_LT_OQ));
}

// Bilinear grey values of `frame` at (u, v) in the `keep` lanes (NaN in the others), whose
// pixels must have a right and a lower neighbour.
__attribute__((target("avx2"))) inline __m256 SampleGreyLanes(const GrayImage& frame, __m256 u,
                                                              __m256 v, __m256 keep) {
  static_assert(sizeof(PixelGray8) == 1, "grey pixels are single bytes");
  // The frame is read as 32-bit words at byte offsets (gather scale 1). Each gather therefore
  // fetches four consecutive bytes, starting at the addressed byte.
  const int* pixels = reinterpret_cast<const int*>(frame.data());
  const int32 rowStride = frame.stride();
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 nan = _mm256_set1_ps(std::numeric_limits<float>::quiet_NaN());
  const __m256i rows = _mm256_set1_epi32(rowStride);
  // The lower pair is read from two bytes before it, which lie in the upper row: the four bytes
  // never reach past the lower row's pixels.
  const __m256i lowerShift = _mm256_set1_epi32(rowStride - 2);
  const __m256i byteMask = _mm256_set1_epi32(0xff);
  // Zeroing the coordinates of dropped lanes keeps their conversions and index products small and
  // finite. Their gathers are masked off in any case.
  const __m256 safeU = _mm256_and_ps(u, keep);
  const __m256 safeV = _mm256_and_ps(v, keep);
  const __m256i column = _mm256_cvttps_epi32(safeU);
  const __m256i row = _mm256_cvttps_epi32(safeV);
  const __m256 fx = _mm256_sub_ps(safeU, _mm256_cvtepi32_ps(column));
  const __m256 fy = _mm256_sub_ps(safeV, _mm256_cvtepi32_ps(row));
  // Byte offset of the top-left pixel: row * stride + column. For example, row 2, column 5 with
  // stride 640 gives offset 1285.
  const __m256i upperAt = _mm256_add_epi32(_mm256_mullo_epi32(row, rows), column);
  const __m256i lowerAt = _mm256_add_epi32(upperAt, lowerShift);
  const __m256i keepBits = _mm256_castps_si256(keep);
  const __m256i upper =
      _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), pixels, upperAt, keepBits, 1);
  const __m256i lower =
      _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), pixels, lowerAt, keepBits, 1);
  // In the upper word, bytes 0 and 1 are pixels (x, y) and (x + 1, y). The lower word is read from
  // two bytes early, so (x, y + 1) and (x + 1, y + 1) sit in its bytes 2 and 3, in x86
  // little-endian order.
  const __m256 g00 = _mm256_cvtepi32_ps(_mm256_and_si256(upper, byteMask));
  const __m256 g10 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(upper, 8), byteMask));
  const __m256 g01 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(lower, 16), byteMask));
  // No mask is needed here, because the 24-bit shift leaves only the top byte.
  const __m256 g11 = _mm256_cvtepi32_ps(_mm256_srli_epi32(lower, 24));
  const __m256 restX = _mm256_sub_ps(one, fx);
  // The blend uses the same operand order as SampleGrey: the row blends first, then the vertical
  // blend.
  const __m256 top = _mm256_add_ps(_mm256_mul_ps(restX, g00), _mm256_mul_ps(fx, g10));
  const __m256 bottom = _mm256_add_ps(_mm256_mul_ps(restX, g01), _mm256_mul_ps(fx, g11));
  const __m256 value = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(one, fy), top),
                                     _mm256_mul_ps(fy, bottom));
  // Dropped lanes come out as NaN, whatever the zeroed gathers computed in them.
  return _mm256_blendv_ps(nan, value, keep);
}

}  // namespace

__attribute__((target("avx2"))) void SamplePrintRowAvx2(const PrintPointRows& points,
                                                        std::size_t first, std::size_t stride,
                                                        std::size_t count, const PrintView& view,
                                                        float* grey) {
  const Eigen::Matrix3f& R = view.mRotation;
  const ViewLanes lanes = BroadcastView(view);
  const __m256 nan = _mm256_set1_ps(std::numeric_limits<float>::quiet_NaN());
  const bool contiguous = stride == 1;
  // The lane offsets are 0 to 7 times the stride, as 32-bit element indices for the gather in
  // LoadRow.
  const __m256i offsets =
      _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                         _mm256_set1_epi32(static_cast<int32>(contiguous ? 1 : stride)));
  std::size_t i = 0;
  // Only full blocks of eight are processed here; afterwards, i marks the start of the unfinished
  // tail.
  for (; i + 8 <= count; i += 8) {
    __m256 X, Y, Z;
    __m256 keep = PlaceInCamera(points, first + i * stride, offsets, contiguous, R, lanes, X, Y, Z);
    // When no lane is left, the block skips projection and sampling, and all eight outputs become
    // NaN.
    if (_mm256_movemask_ps(keep) == 0) {
      _mm256_storeu_ps(grey + i, nan);
      continue;
    }
    __m256 u, v;
    ProjectLanes(lanes, X, Y, Z, u, v);
    keep = KeepInsideFrame(keep, u, v, lanes);
    if (_mm256_movemask_ps(keep) == 0) {
      _mm256_storeu_ps(grey + i, nan);
      continue;
    }
    _mm256_storeu_ps(grey + i, SampleGreyLanes(*view.mFrame, u, v, keep));
  }
  // The remaining count - i points (0 to 7) go through the scalar kernel, starting at the matching
  // point entry and output slot. When nothing remains, it writes nothing.
  SamplePrintRow(points, first + i * stride, stride, count - i, view, grey + i);
}

}  // namespace Detail
}  // namespace OKAVision
