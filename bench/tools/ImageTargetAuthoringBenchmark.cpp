// Authoring of an image target from an 850 x 680 picture with the default options, on 1 and on
// several threads (the files are the same for every count).
#include <benchmark/benchmark.h>

#include "support/ImageTargetAuthoring.h"
#include "support/ProceduralPicture.h"

namespace {

void BM_MakeImageTargetRecord(benchmark::State& state) {
  const OKAVision::GrayImage picture = okaapi_test::MakeCornerRichPicture(850, 680, 1);
  okaapi_test::ImageTargetOptions options;
  options.threads = static_cast<int>(state.range(0));
  std::size_t keypoints = 0;
  for (auto _ : state) {
    const auto record = okaapi_test::MakeImageTargetRecord(picture, options);
    keypoints = record ? record->keypoints.size() : 0;
  }
  if (keypoints == 0) state.SkipWithError("no target record");
  state.counters["keypoints"] = static_cast<double>(keypoints);
}
BENCHMARK(BM_MakeImageTargetRecord)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
