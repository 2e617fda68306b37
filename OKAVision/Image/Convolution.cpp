#include "OKAVision/Image/Convolution.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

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

// Unclear pixels of a row computed one by one up to this many; beyond, the row's exact rows are
// made (flat areas and even ramps are unclear throughout).
constexpr int32 kMaxUnclearPixels = 16;

// Whether the images' pixel bytes may overlap (the same image, or views of one).
bool convolutionImagesOverlap(const GrayImage& a, const GrayImage& b) {
  const auto span = [](const GrayImage& image) {
    const uint8* first = &image.row(0)[0][0];
    const uint8* last = &image.row(image.height() - 1)[0][0] + image.width();
    return std::pair<const uint8*, const uint8*>(first, last);
  };
  const auto [a0, a1] = span(a);
  const auto [b0, b1] = span(b);
  return std::less<const uint8*>()(a0, b1) && std::less<const uint8*>()(b0, a1);
}

// The double blur's output pixel (x, y), as the plain row kernels compute it.
template <int K>
uint8 exactBlurPixel(const GrayImage& src, int32 x, int32 y, const double* taps) {
  constexpr int32 r = GaussianKernel<K>::kRadius;
  double sum = 0.0;
  for (int32 i = 0; i < K; ++i) {
    const uint8* in = &src.row(y - r + i)[0][0] + x - r;
    double row = 0.0;
    for (int32 j = 0; j < K; ++j) row += static_cast<double>(in[j]) * taps[j];
    sum += row * taps[i];
  }
  return static_cast<uint8>(static_cast<int32>(sum));
}

// The AVX2 floating-point blur by screening: single-precision sums decide every pixel whose
// truncation they settle (nearly all of a textured image); the others are computed exactly, one
// by one or, when a row has many, from exactly filtered rows (kept in a ring of K, each made
// once); with AVX-512, sixteen columns are screened at a time. The output equals ConvolveFloat's. Preconditions: UseAvx2() and CpuHasFma(), symmetric taps,
// width - 2r >= 8, height > 2r, src and dst not overlapping.
template <int K>
void ConvolveFloatScreened(const GaussianKernel<K>& kernel, const GrayImage& src, GrayImage& dst,
                           Image<PixelGrayD>& work, std::vector<float>& screen) {
  constexpr int32 r = GaussianKernel<K>::kRadius;
  const int32 width = src.width();
  const int32 height = src.height();
  const double* taps = kernel.taps().data();
  float screenTaps[K];
  for (int32 j = 0; j < K; ++j) screenTaps[j] = static_cast<float>(taps[j]);
  screen.resize(static_cast<std::size_t>(K) * static_cast<std::size_t>(width));
  std::vector<int32> unclear(static_cast<std::size_t>(width) + 16);
  // Sixteen columns at a time where the rows are wide enough.
  const bool avx512 = UseAvx512() && width - 2 * r >= 16;
  const auto screenHorizontal = avx512 ? Detail::FloatScreenHorizontalRowAvx512
                                       : Detail::FloatScreenHorizontalRowAvx2;
  const auto screenVertical = avx512 ? Detail::FloatScreenVerticalRowAvx512
                                     : Detail::FloatScreenVerticalRowAvx2;
  int32 exactRow[K];  // the source row each exact ring row holds (-1: none)
  for (int32 j = 0; j < K; ++j) exactRow[j] = -1;
  double* scratch = &work.row(K)[0][0];
  const auto screenRow = [&](int32 y) { return screen.data() + static_cast<std::size_t>(y % K) * width; };
  for (int32 y = 0; y < 2 * r; ++y) {
    screenHorizontal(&src.row(y)[0][0], screenRow(y), width, screenTaps, K);
  }
  for (int32 y = r; y < height - r; ++y) {
    screenHorizontal(&src.row(y + r)[0][0], screenRow(y + r), width, screenTaps, K);
    const float* rows[K];
    for (int32 j = 0; j < K; ++j) rows[j] = screenRow(y - r + j);
    uint8* out = &dst.row(y)[0][0];
    const int32 count = screenVertical(rows, out, r, width - r, screenTaps, K, unclear.data());
    if (count == 0) continue;
    if (count <= kMaxUnclearPixels) {
      for (int32 i = 0; i < count; ++i) out[unclear[i]] = exactBlurPixel<K>(src, unclear[i], y, taps);
      continue;
    }
    const double* exact[K];
    for (int32 j = 0; j < K; ++j) {
      const int32 source = y - r + j;
      double* row = &work.row(source % K)[0][0];
      if (exactRow[source % K] != source) {
        Detail::FloatHorizontalRowAvx2(&src.row(source)[0][0], scratch, row, width, taps, K);
        exactRow[source % K] = source;
      }
      exact[j] = row;
    }
    Detail::FloatVerticalRowAvx2(exact, out, r, width - r, taps, K);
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
    constexpr int32 r = GaussianKernel<K>::kRadius;
    bool symmetric = true;
    for (int32 j = 0; j < r; ++j) symmetric = symmetric && kernel.taps()[j] == kernel.taps()[K - 1 - j];
    if (UseAvx2() && CpuHasFma() && symmetric && src.width() - 2 * r >= 8 && src.height() > 2 * r &&
        !convolutionImagesOverlap(src, dst)) {
      ConvolveFloatScreened(kernel, src, dst, work,
                            external ? workspace->mScreenWork : kernel.screenWork());
    } else {
      ConvolveFloat(kernel, src, dst, work);
    }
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
