/*
 * Times the 8 x 8 patch matcher on 500 patches cut from a sinusoid texture. Each patch is searched
 * near a point offset from where it was cut, and the argument switches SIMD off or on.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "OKAVision/Common/CpuFeatures.h"
#include "RIRERI/ObjectTracker/Tracker/Patch8x8Matcher.h"

namespace {

using OKAVision::GrayImage;

GrayImage MakeTexture(int width, int height) {
  GrayImage image;
  image.allocate(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Two sinusoids of amplitude 60 around 127.5 stay within [7.5, 247.5], so the uint8 cast
      // keeps every value.
      const double value = 127.5 + 60.0 * std::sin(0.31 * x + 0.05 * y) +
                           60.0 * std::sin(0.07 * x - 0.27 * y + 1.3);
      image.at(x, y)[0] = static_cast<OKAVision::uint8>(value);
    }
  }
  return image;
}

// One tracking level's worth of work: 500 patches cut and searched with radius 5.
void MatchPatches(benchmark::State& state) {
  OKAVision::SetSimdEnabled(state.range(0) != 0);
  const GrayImage image = MakeTexture(640, 480);
  std::vector<RIRERI::Patch8x8> patches(500);
  std::vector<std::array<double, 2>> positions(500);
  for (int i = 0; i < 500; ++i) {
    // Strides 37 and 53 scatter the centres over [20, 619] x [20, 459], 20 px inside the 640 x 480
    // borders; for example, i = 20 gives (160, 200).
    const double x = 20.0 + (i * 37) % 600, y = 20.0 + (i * 53) % 440;
    RIRERI::PatchWarp warp;
    warp.cx = x;
    warp.cy = y;
    RIRERI::Patch8x8Matcher::extractPatch(patches[i], image, warp);
    // The search starts off by (+1.7, -2.2) from the cut centre, inside the radius of 5 set below.
    positions[i] = {x + 1.7, y - 2.2};
  }
  RIRERI::Patch8x8Matcher matcher;
  matcher.initialize(5);
  for (auto _ : state) {
    for (int i = 0; i < 500; ++i) {
      benchmark::DoNotOptimize(
          matcher.run(patches[i], image, positions[i][0], positions[i][1], 100));
    }
  }
  // SIMD is switched back on so the setting does not carry into later benchmarks in the same
  // process.
  OKAVision::SetSimdEnabled(true);
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(MatchPatches)->Arg(0)->Arg(1)->ArgName("avx2");

}  // namespace
