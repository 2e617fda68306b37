#include "OKAVision/Image/Convolution.h"

#include <algorithm>

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Image/Detail/ConvolutionRows.h"

namespace OKAVision {
namespace {

// Rows pass through a ring of K horizontally filtered rows (work rows 0 .. K - 1; row K holds the
// AVX2 kernel's converted source row): output row y is written after the horizontal pass of
// source row y + r, and no later pass reads a source row <= y + r, so dst may be src itself.
template <int K>
void ConvolveFloat(const GaussianKernel<K>& kernel, const GrayImage& src, GrayImage& dst,
                   Image<PixelGrayD>& work) {
  constexpr int32 r = GaussianKernel<K>::kRadius;
  const int32 width = src.width();
  const int32 height = src.height();
  if (width <= 2 * r || height <= 2 * r) return;
  const double* taps = kernel.taps().data();
  const bool avx2 = UseAvx2();
  double* scratch = &work.row(K)[0][0];
  auto horizontal = [&](int32 y) {
    const uint8* in = &src.row(y)[0][0];
    double* out = &work.row(y % K)[0][0];
    if (avx2) {
      Detail::FloatHorizontalRowAvx2(in, scratch, out, width, taps, K);
    } else {
      Detail::FloatHorizontalRow(in, out, width, taps, K);
    }
  };
  for (int32 y = 0; y < 2 * r; ++y) horizontal(y);
  for (int32 y = r; y < height - r; ++y) {
    horizontal(y + r);
    const double* rows[K];
    for (int32 j = 0; j < K; ++j) rows[j] = &work.row((y - r + j) % K)[0][0];
    uint8* out = &dst.row(y)[0][0];
    if (avx2) {
      Detail::FloatVerticalRowAvx2(rows, out, r, width - r, taps, K);
    } else {
      Detail::FloatVerticalRow(rows, out, r, width - r, taps, K);
    }
  }
}

template <int K>
void ConvolveFixed(const GaussianKernel<K>& kernel, const GrayImage& src, GrayImage& dst,
                   Image<PixelGray32>& work) {
  constexpr int32 r = GaussianKernel<K>::kRadius;
  const int32 width = src.width();
  const int32 height = src.height();
  const int32* taps = kernel.fixedTaps().data();
  const bool avx2 = UseAvx2();
  for (int32 y = 0; y < height; ++y) {
    int32* out = &work.row(y)[0][0];
    // Columns the horizontal pass never writes are cleared, so a reused workspace holds no
    // stale values there (a fresh work image would hold zero).
    const int32 left = std::min(r, width);
    std::fill(out, out + left, 0);
    std::fill(out + std::max(left, width - r), out + width, 0);
    if (width <= 2 * r) continue;
    const uint8* in = &src.row(y)[0][0];
    if (avx2) {
      Detail::FixedHorizontalRowAvx2(in, out, width, taps, K);
    } else {
      Detail::FixedHorizontalRow(in, out, width, taps, K);
    }
  }
  for (int32 y = r; y < height - r; ++y) {
    const int32* rows[K];
    for (int32 j = 0; j < K; ++j) rows[j] = &work.row(y - r + j)[0][0];
    uint8* out = &dst.row(y)[0][0];
    if (avx2) {
      Detail::FixedVerticalRowAvx2(rows, out, width, taps, K);
    } else {
      Detail::FixedVerticalRow(rows, out, width, taps, K);
    }
  }
}

template <int K>
void Convolve(GaussianKernel<K>& kernel, const GrayImage& src, GrayImage& dst,
              ConvolutionWorkspace* workspace, bool useWorkspace) {
  OKA_PROFILE_BLOCK("OKAVision::Convolve");
  if (src.empty() || src.data() == nullptr || !kernel.isValid()) return;
  if (dst.width() != src.width() || dst.height() != src.height() || dst.data() == nullptr) {
    dst.reallocate(src.width(), src.height());
  }
  const bool external = useWorkspace && workspace != nullptr;
  if (kernel.isFixedPoint()) {
    Image<PixelGray32>& work = external ? workspace->mFixedWork : kernel.fixedWork();
    work.reallocate(src.width(), src.height());
    ConvolveFixed(kernel, src, dst, work);
  } else {
    Image<PixelGrayD>& work = external ? workspace->mFloatWork : kernel.floatWork();
    work.reallocate(src.width(), K + 1);
    ConvolveFloat(kernel, src, dst, work);
  }
}

}  // namespace

void Convolve3x3(GaussianKernel<3>& kernel, const GrayImage& src, GrayImage& dst,
                 ConvolutionWorkspace* workspace, bool useWorkspace) {
  Convolve(kernel, src, dst, workspace, useWorkspace);
}

void Convolve5x5(GaussianKernel<5>& kernel, const GrayImage& src, GrayImage& dst,
                 ConvolutionWorkspace* workspace, bool useWorkspace) {
  Convolve(kernel, src, dst, workspace, useWorkspace);
}

void Convolve7x7(GaussianKernel<7>& kernel, const GrayImage& src, GrayImage& dst,
                 ConvolutionWorkspace* workspace, bool useWorkspace) {
  Convolve(kernel, src, dst, workspace, useWorkspace);
}

}  // namespace OKAVision
