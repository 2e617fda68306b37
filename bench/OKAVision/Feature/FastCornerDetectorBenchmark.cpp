// FAST corners with descriptors on 4-level pyramids of camera-sized frames (pyramid included).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "OKAVision/Feature/FastCornerDetector.h"
#include "OKAVision/Feature/FastSegmentTest.h"
#include "OKAVision/Common/CpuFeatures.h"

namespace {

using namespace OKAVision;

// Smoothed noise: a frame with corners everywhere, like a textured scene.
GrayImage MakeFrame(int width, int height) {
  std::mt19937 engine(42);
  GrayImage noise;
  noise.allocate(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) noise.at(x, y)[0] = static_cast<uint8>(engine() & 0xFF);
  }
  GrayImage frame = noise.clone();
  for (int y = 1; y + 1 < height; ++y) {
    for (int x = 1; x + 1 < width; ++x) {
      const int sum = noise.at(x - 1, y)[0] + noise.at(x + 1, y)[0] + noise.at(x, y - 1)[0] +
                      noise.at(x, y + 1)[0] + 4 * noise.at(x, y)[0];
      frame.at(x, y)[0] = static_cast<uint8>(sum / 8);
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

void BM_FastSearch(benchmark::State& state) {
  const GrayImage frame = MakeFrame(640, 480);
  SetSimdEnabled(state.range(0) != 0);
  std::vector<CornerPoint> corners;
  for (auto _ : state) {
    FastSearch(frame, 20, true, corners);
    benchmark::DoNotOptimize(corners.data());
  }
  SetSimdEnabled(true);
  state.SetLabel(state.range(0) != 0 ? "avx2" : "plain");
}
BENCHMARK(BM_FastSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
