// Grey conversion, Gaussian blur, resampling and pyramids of camera-sized frames, with the AVX2
// kernels switched on (simd = 1) and off (simd = 0), and OpenCV's kernels on the same images
// where OpenCV is there (the *OpenCV benchmarks, one thread).
#include <benchmark/benchmark.h>

#ifdef OKAAPI_BENCH_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <random>

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Image/ColorConversion.h"
#include "OKAVision/Image/GaussianBlur.h"
#include "OKAVision/Image/ImagePyramid.h"
#include "OKAVision/Image/Resize.h"
#include "OKAVision/Image/Threshold.h"

namespace OKAVision {
namespace {

// Fills every channel byte with values from an engine seeded with 7, so each call with the same
// size and pixel type returns the same image.
template <typename P>
Image<P> NoiseImage(int32 width, int32 height) {
  Image<P> image;
  image.allocate(width, height);
  std::mt19937 engine(7);
  // Writes numPixels * kChannels bytes in one run, starting at the first pixel.
  uint8* bytes = &image.data()[0][0];
  for (int64 i = 0; i < image.numPixels() * P::kChannels; ++i)
    bytes[i] = static_cast<uint8>(engine());
  return image;
}

// Applies the benchmark's simd argument for its run and restores the default afterwards.
class SimdSetting {
 public:
  // Reads the third benchmark argument, so every benchmark that uses this class must place its
  // simd flag at index 2.
  explicit SimdSetting(const benchmark::State& state) { SetSimdEnabled(state.range(2) != 0); }
  // Switches SIMD back on even after a simd = 0 run, so the next benchmark starts from the
  // default.
  ~SimdSetting() { SetSimdEnabled(true); }
};

// Registers four runs: 640 x 480 and 1280 x 720 with simd 0, then the same two sizes with simd 1.
void FrameSizes(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"width", "height", "simd"});
  for (int simd : {0, 1}) {
    bench->Args({640, 480, simd});
    bench->Args({1280, 720, simd});
  }
}

void BM_ConvertRGBToGray(benchmark::State& state) {
  SimdSetting simd(state);
  const RGBImage rgb = NoiseImage<PixelRGB8>(state.range(0), state.range(1));
  // The output is allocated once at the input's size, so each timed call writes into the same
  // buffer.
  GrayImage gray(rgb.width(), rgb.height(), PixelGray8{{0}});
  for (auto _ : state) {
    ConvertRGBToGray(rgb, gray, false);
    benchmark::DoNotOptimize(gray.data());
  }
}
BENCHMARK(BM_ConvertRGBToGray)->Apply(FrameSizes);

void BM_GaussianBlurFixedPoint(benchmark::State& state) {
  SimdSetting simd(state);
  const GrayImage src = NoiseImage<PixelGray8>(state.range(0), state.range(1));
  GrayImage dst;
  // The same workspace is handed to every call in the loop.
  ConvolutionWorkspace workspace;
  for (auto _ : state) {
    // Differs from BM_GaussianBlurFloat only in its fifth argument, true here and false there.
    GaussianBlur(src, dst, 5, 1.0, true, &workspace, true);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_GaussianBlurFixedPoint)->Apply(FrameSizes);

void BM_GaussianBlurFloat(benchmark::State& state) {
  SimdSetting simd(state);
  const GrayImage src = NoiseImage<PixelGray8>(state.range(0), state.range(1));
  GrayImage dst;
  ConvolutionWorkspace workspace;
  for (auto _ : state) {
    GaussianBlur(src, dst, 5, 1.0, false, &workspace, true);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_GaussianBlurFloat)->Apply(FrameSizes);

// The float blur with each kernel size, without a workspace (as most callers use it).
void BM_GaussianBlurFloatBySize(benchmark::State& state) {
  SimdSetting simd(state);
  const GrayImage src = NoiseImage<PixelGray8>(640, 480);
  GrayImage dst;
  for (auto _ : state) {
    // The kernel size comes from the first argument and sigma is fixed at 1.2.
    GaussianBlur(src, dst, static_cast<int32>(state.range(0)), 1.2, false);
    benchmark::DoNotOptimize(dst.data());
  }
}
// The second argument is unused; it only keeps simd at index 2, where SimdSetting reads it.
BENCHMARK(BM_GaussianBlurFloatBySize)
    ->ArgNames({"kernel", "unused", "simd"})
    ->Args({3, 0, 0})->Args({5, 0, 0})->Args({7, 0, 0})
    ->Args({3, 0, 1})->Args({5, 0, 1})->Args({7, 0, 1});

// Bilinear resampling of a 640 x 480 frame to width x height.
void BM_ResizeBilinear(benchmark::State& state) {
  SimdSetting simd(state);
  const GrayImage src = NoiseImage<PixelGray8>(640, 480);
  // The output size comes from the first two arguments, so 400 x 300 times a downscale and 1024 x
  // 768 an upscale.
  GrayImage dst(static_cast<int32>(state.range(0)), static_cast<int32>(state.range(1)),
                PixelGray8{{0}});
  for (auto _ : state) {
    benchmark::DoNotOptimize(ResizeBilinear(src, dst));
  }
}
BENCHMARK(BM_ResizeBilinear)
    ->ArgNames({"width", "height", "simd"})
    ->Args({400, 300, 0})->Args({1024, 768, 0})->Args({400, 300, 1})->Args({1024, 768, 1});

// One pyramid level at the factor 0.66 (bilinear with the step 1 / 0.66).
void BM_ResizeBilinearByFactor066(benchmark::State& state) {
  SimdSetting simd(state);
  const GrayImage src = NoiseImage<PixelGray8>(state.range(0), state.range(1));
  // Truncating casts give the output size: 640 x 480 gives 422 x 316, and 1280 x 720 gives 844 x
  // 475.
  GrayImage dst(static_cast<int32>(src.width() * 0.66), static_cast<int32>(src.height() * 0.66),
                PixelGray8{{0}});
  for (auto _ : state) {
    benchmark::DoNotOptimize(ResizeBilinearByFactor(src, dst, 0.66));
  }
}
BENCHMARK(BM_ResizeBilinearByFactor066)->Apply(FrameSizes);

#ifdef OKAAPI_BENCH_HAVE_OPENCV
// Our image's pixels as an OpenCV matrix (no copy).
cv::Mat AsMat(const GrayImage& image) {
  // Wraps the image's pixels with its stride as the row step; the matrix shares memory with the
  // image, so the image must outlive it. The const_cast only satisfies cv::Mat's constructor, and
  // the pixels are only read.
  return cv::Mat(image.height(), image.width(), CV_8UC1, const_cast<uint8*>(&image.row(0)[0][0]),
                 static_cast<std::size_t>(image.stride()));
}

// Takes no simd argument, because SetSimdEnabled does not apply to OpenCV's kernels.
void OpenCVFrameSizes(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"width", "height"})->Args({640, 480})->Args({1280, 720});
}

// The peer of BM_GaussianBlurFloat: OpenCV's 5 x 5 Gaussian blur, sigma 1.
void BM_GaussianBlurFloatOpenCV(benchmark::State& state) {
  // Limits OpenCV to one thread.
  cv::setNumThreads(1);
  const GrayImage src = NoiseImage<PixelGray8>(state.range(0), state.range(1));
  const cv::Mat in = AsMat(src);
  cv::Mat out;
  for (auto _ : state) {
    cv::GaussianBlur(in, out, cv::Size(5, 5), 1.0, 1.0);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_GaussianBlurFloatOpenCV)->Apply(OpenCVFrameSizes);

// The peer of BM_ResizeBilinear: OpenCV's bilinear resize of a 640 x 480 frame.
void BM_ResizeBilinearOpenCV(benchmark::State& state) {
  cv::setNumThreads(1);
  const GrayImage src = NoiseImage<PixelGray8>(640, 480);
  const cv::Mat in = AsMat(src);
  // cv::Mat takes rows before columns, so the height (range(1)) comes first, the reverse of the
  // image classes' order.
  cv::Mat out(static_cast<int>(state.range(1)), static_cast<int>(state.range(0)), CV_8UC1);
  for (auto _ : state) {
    // With fx and fy at 0, OpenCV takes the target size from out.size().
    cv::resize(in, out, out.size(), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_ResizeBilinearOpenCV)->ArgNames({"width", "height"})->Args({400, 300})->Args({1024, 768});

// The peer of BM_ResizeBilinearByFactor066: OpenCV's bilinear resize to the same size.
void BM_ResizeBilinearByFactor066OpenCV(benchmark::State& state) {
  cv::setNumThreads(1);
  const GrayImage src = NoiseImage<PixelGray8>(state.range(0), state.range(1));
  const cv::Mat in = AsMat(src);
  // Uses the same truncated sizes as BM_ResizeBilinearByFactor066, so both produce equal output
  // sizes.
  cv::Mat out(static_cast<int>(src.height() * 0.66), static_cast<int>(src.width() * 0.66), CV_8UC1);
  for (auto _ : state) {
    cv::resize(in, out, out.size(), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_ResizeBilinearByFactor066OpenCV)->Apply(OpenCVFrameSizes);
#endif

void BM_ImagePyramid4Levels(benchmark::State& state) {
  SimdSetting simd(state);
  const GrayImage src = NoiseImage<PixelGray8>(state.range(0), state.range(1));
  // Four levels, each half the size of the one before.
  GrayImagePyramid pyramid(4, 0.5);
  for (auto _ : state) {
    benchmark::DoNotOptimize(pyramid.build(src, false, 5, 1.0, false));
  }
}
BENCHMARK(BM_ImagePyramid4Levels)->Apply(FrameSizes);

void BM_ImagePyramid4LevelsTwoThirds(benchmark::State& state) {
  SimdSetting simd(state);
  const GrayImage src = NoiseImage<PixelGray8>(state.range(0), state.range(1));
  // Four levels with the factor 0.66 between them.
  GrayImagePyramid pyramid(4, 0.66);
  for (auto _ : state) {
    benchmark::DoNotOptimize(pyramid.build(src, false, 5, 1.0, false));
  }
}
BENCHMARK(BM_ImagePyramid4LevelsTwoThirds)->Apply(FrameSizes);

void BM_Threshold(benchmark::State& state) {
  SimdSetting simd(state);
  const GrayImage src = NoiseImage<PixelGray8>(state.range(0), state.range(1));
  // Allocated once at the source size; the loop thresholds every pixel at 128.
  GrayImage dst(src.width(), src.height(), PixelGray8{{0}});
  for (auto _ : state) {
    Threshold(src, dst, 128);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_Threshold)->Apply(FrameSizes);

}  // namespace
}  // namespace OKAVision
