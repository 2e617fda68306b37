/*
 * Computes the same warped row as the scalar loop, four pixels per pass in double lanes, keeping
 * its order of additions, its division by the sample count and its final narrowing to float. Each
 * group of four samples takes one of three routes: a byte gather when every lane has a full 2 x 2
 * neighbourhood inside the picture, a broadcast of `outside` when no lane touches the picture, or
 * per-lane BilinearSample calls otherwise.
 */
#include <immintrin.h>

#include <cstdint>

#include "support/BilinearSample.h"
#include "support/PictureWarpRows.h"

namespace okaapi_test {

static_assert(sizeof(OKAVision::PixelGray8) == 1, "gray pixels are single bytes");

// Four pixels at a time, the same sums in the same order as the plain row. Where all four
// samples lie inside the picture's last row and column, their pixels are gathered 32 bits at a
// time ending with the pixel pair (offset - 2 .. offset + 1, so nothing past the pair is read);
// other samples are taken one by one as in the plain row.
__attribute__((target("avx2"))) void WarpPictureRowAvx2(const PictureWarpRow& row, float* out) {
  const OKAVision::GrayImage& picture = *row.picture;
  const std::int64_t stride = picture.stride();
  // Gather offsets are 32-bit: larger pictures take the plain row.
  if (static_cast<std::int64_t>(picture.height()) * stride >= (std::int64_t{1} << 31)) {
    WarpPictureRowPlain(row, out);
    return;
  }
  const auto* base = reinterpret_cast<const std::uint8_t*>(picture.row(0));
  const double maxX = picture.width() - 0.5;
  const double maxY = picture.height() - 0.5;
  const __m256d low = _mm256_set1_pd(-0.5);
  const __m256d highX = _mm256_set1_pd(maxX);
  const __m256d highY = _mm256_set1_pd(maxY);
  const __m256d zero = _mm256_setzero_pd();
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d lastX = _mm256_set1_pd(picture.width() - 1.0);
  const __m256d lastY = _mm256_set1_pd(picture.height() - 1.0);
  const __m256d outside = _mm256_set1_pd(row.outside);
  const __m256d shiftX = _mm256_set1_pd(row.shiftX);
  const __m256d shiftY = _mm256_set1_pd(row.shiftY);
  const __m256d count = _mm256_set1_pd(static_cast<double>(row.samplesX * row.samplesY));
  const __m128i strides = _mm_set1_epi32(static_cast<int>(stride));
  const __m128i two = _mm_set1_epi32(2);
  const __m128i before = _mm_set1_epi32(-2);
  const __m128i byteMask = _mm_set1_epi32(0xFF);
  // Top and bottom pairs share one offset vector: row1 starts one stride later, so the same offset
  // read from row1 lands on the pixel directly below.
  const int* row0 = reinterpret_cast<const int*>(base);
  const int* row1 = reinterpret_cast<const int*>(base + stride);
  const std::size_t width = static_cast<std::size_t>(row.width);
  std::size_t x = 0;
  for (; x + 4 <= width; x += 4) {
    __m256d sum = zero;
    for (int j = 0; j < row.samplesY; ++j) {
      const __m256d rowX = _mm256_set1_pd(row.rowX[j]);
      const __m256d rowY = _mm256_set1_pd(row.rowY[j]);
      for (int i = 0; i < row.samplesX; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) * width + x;
        const __m256d px =
            _mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(row.columnX + at), rowX), shiftX);
        const __m256d py =
            _mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(row.columnY + at), rowY), shiftY);
        // Gather test: 0 <= px < width - 1 and 0 <= py < height - 1 in every lane, so truncation
        // equals the floor and pixels ix + 1 and iy + 1 exist. Samples in the half-pixel border
        // band, such as px = -0.3 or px = width - 0.8, fail and take the slower route.
        const __m256d interior = _mm256_and_pd(
            _mm256_and_pd(_mm256_cmp_pd(px, zero, _CMP_GE_OQ), _mm256_cmp_pd(py, zero, _CMP_GE_OQ)),
            _mm256_and_pd(_mm256_cmp_pd(px, lastX, _CMP_LT_OQ),
                          _mm256_cmp_pd(py, lastY, _CMP_LT_OQ)));
        __m128i ix = _mm_setzero_si128();
        __m128i offsets = _mm_setzero_si128();
        bool gathered = _mm256_movemask_pd(interior) == 0xF;
        if (gathered) {
          ix = _mm256_cvttpd_epi32(px);
          offsets = _mm_add_epi32(_mm_mullo_epi32(_mm256_cvttpd_epi32(py), strides), ix);
          // offset - 2 must not lie before the first pixel.
          gathered = _mm_movemask_epi8(_mm_cmplt_epi32(offsets, two)) == 0;
          offsets = _mm_add_epi32(offsets, before);
        }
        __m256d sample;
        if (gathered) {
          const __m256d fx = _mm256_sub_pd(px, _mm256_cvtepi32_pd(ix));
          const __m256d fy = _mm256_sub_pd(py, _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(py)));
          // Each 32-bit gather reads bytes offset - 2 .. offset + 1; little-endian, the byte at
          // offset lands in bits 16-23 (p00) and offset + 1 in bits 24-31 (p01). Example: stride
          // 64, ix 3, iy 2 give offset 131, the read covers bytes 129..132, p00 is pixel (3, 2)
          // and p01 pixel (4, 2).
          const __m128i top = _mm_i32gather_epi32(row0, offsets, 1);
          const __m128i bottom = _mm_i32gather_epi32(row1, offsets, 1);
          const __m256d p00 = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(top, 16), byteMask));
          const __m256d p01 = _mm256_cvtepi32_pd(_mm_srli_epi32(top, 24));
          const __m256d p10 =
              _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(bottom, 16), byteMask));
          const __m256d p11 = _mm256_cvtepi32_pd(_mm_srli_epi32(bottom, 24));
          const __m256d restX = _mm256_sub_pd(one, fx);
          const __m256d upper = _mm256_add_pd(_mm256_mul_pd(restX, p00), _mm256_mul_pd(fx, p01));
          const __m256d lower = _mm256_add_pd(_mm256_mul_pd(restX, p10), _mm256_mul_pd(fx, p11));
          sample = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(one, fy), upper),
                                 _mm256_mul_pd(fy, lower));
        } else {
          // Slower route: the scalar row's bounds test, -0.5 <= coordinate <= side - 0.5; lanes
          // that pass are sampled one by one with BilinearSample, the rest get `outside`.
          const __m256d inside = _mm256_and_pd(
              _mm256_and_pd(_mm256_cmp_pd(px, low, _CMP_GE_OQ), _mm256_cmp_pd(py, low, _CMP_GE_OQ)),
              _mm256_and_pd(_mm256_cmp_pd(px, highX, _CMP_LE_OQ),
                            _mm256_cmp_pd(py, highY, _CMP_LE_OQ)));
          if (_mm256_movemask_pd(inside) == 0) {
            sample = outside;
          } else {
            alignas(32) double xs[4];
            alignas(32) double ys[4];
            alignas(32) double samples[4];
            _mm256_store_pd(xs, px);
            _mm256_store_pd(ys, py);
            for (int lane = 0; lane < 4; ++lane) {
              const bool on = xs[lane] >= -0.5 && ys[lane] >= -0.5 && xs[lane] <= maxX &&
                              ys[lane] <= maxY;
              samples[lane] = on ? BilinearSample(picture, xs[lane], ys[lane]) : row.outside;
            }
            sample = _mm256_load_pd(samples);
          }
        }
        sum = _mm256_add_pd(sum, sample);
      }
    }
    // Divides in double and only then narrows to float, the same two steps as the scalar row.
    _mm_storeu_ps(out + x, _mm256_cvtpd_ps(_mm256_div_pd(sum, count)));
  }
  // Width 10, for example, runs groups at x = 0 and 4 and leaves pixels 8 and 9 to the scalar
  // tail.
  if (x < width) WarpPictureRowTail(row, x, out);
}

}  // namespace okaapi_test
