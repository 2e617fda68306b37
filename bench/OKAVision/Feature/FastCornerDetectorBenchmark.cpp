// FAST corners with descriptors on 4-level pyramids of camera-sized frames (pyramid included).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "OKAVision/Feature/FastCornerDetector.h"
#include "OKAVision/Feature/FastSegmentTest.h"
#include "OKAVision/Common/CpuFeatures.h"
#include "support/PhotoLikePicture.h"

namespace {

using namespace OKAVision;

// A cluttered scene: overlapping rectangles of random grey levels on a gradient, with a little
// sensor noise, so corners sit where rectangles meet (a few thousand per VGA frame).
GrayImage MakeFrame(int width, int height) {
  std::mt19937 engine(42);
  GrayImage frame;
  frame.allocate(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) frame.at(x, y)[0] = static_cast<uint8>(60 + (x + y) * 100 / (width + height));
  }
  const int rectangles = width * height / 600;
  for (int r = 0; r < rectangles; ++r) {
    const int x0 = static_cast<int>(engine() % width);
    const int y0 = static_cast<int>(engine() % height);
    const int w = 4 + static_cast<int>(engine() % 40);
    const int h = 4 + static_cast<int>(engine() % 40);
    const uint8 value = static_cast<uint8>(engine() & 0xFF);
    for (int y = y0; y < std::min(height, y0 + h); ++y) {
      for (int x = x0; x < std::min(width, x0 + w); ++x) frame.at(x, y)[0] = value;
    }
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int v = frame.at(x, y)[0] + static_cast<int>(engine() % 7) - 3;
      frame.at(x, y)[0] = static_cast<uint8>(std::clamp(v, 0, 255));
    }
  }
  return frame;
}

void BM_FastWithDescriptors(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const GrayImage frame = MakeFrame(width, height);
  FastCornerDetector detector;
  detector.initialize(width, height);
  for (auto _ : state) {
    detector.detect(frame, 4, 0.5, false);
    benchmark::DoNotOptimize(detector.featurePoints().data());
  }
  state.counters["points"] = static_cast<double>(detector.featurePoints().size());
}
BENCHMARK(BM_FastWithDescriptors)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

// FAST corners with descriptors at a budget of 1000 on one 640 x 480 photo-like frame (the
// corner budget and frame of a common ORB set-up; compare with ORB's detect-and-compute at
// 1000 features on the same frame), one thread, on 1 level or a 4-level pyramid (0.5).
void BM_FastWithDescriptors1000(benchmark::State& state) {
  const int levels = static_cast<int>(state.range(0));
  const GrayImage frame = okaapi_test::MakePhotoLikePicture(640, 480, 2);
  FastCornerDetector detector;
  detector.settings().mMaximumFeatures = 1000;
  detector.settings().mThreadCount = 1;
  detector.initialize(640, 480);
  for (auto _ : state) {
    detector.detect(frame, static_cast<uint8>(levels), 0.5, false);
    benchmark::DoNotOptimize(detector.featurePoints().data());
  }
  state.counters["points"] = static_cast<double>(detector.featurePoints().size());
}
BENCHMARK(BM_FastWithDescriptors1000)->ArgName("levels")->Arg(1)->Arg(4)
    ->Unit(benchmark::kMillisecond);

void BM_FastSearch(benchmark::State& state) {
  const GrayImage frame = MakeFrame(640, 480);
  SetSimdEnabled(state.range(0) != 0);
  std::vector<CornerPoint> corners;
  for (auto _ : state) {
    FastSearch(frame, 25, true, corners);
    benchmark::DoNotOptimize(corners.data());
  }
  SetSimdEnabled(true);
  state.counters["corners"] = static_cast<double>(corners.size());
  state.SetLabel(state.range(0) != 0 ? "avx2" : "plain");
}
BENCHMARK(BM_FastSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
