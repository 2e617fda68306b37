// Authoring of an image target from an 850 x 680 picture with the default options, on 1 and on
// several threads (the files are the same for every count). Besides the wall time, the
// process's CPU seconds per run ("cpu_s", all threads): on a busy machine the wall time with
// many threads follows the load, the CPU time and the one-thread time do not.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "support/ImageTargetAuthoring.h"
#include "support/ProceduralPicture.h"

namespace {

// CPU seconds this process has used so far, all its threads (user and system).
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + 1e-6 * t.tv_usec; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_MakeImageTargetRecord(benchmark::State& state) {
  const OKAVision::GrayImage picture = okaapi_test::MakeCornerRichPicture(850, 680, 1);
  okaapi_test::ImageTargetOptions options;
  options.threads = static_cast<int>(state.range(0));
  std::size_t keypoints = 0;
  const double cpuBefore = ProcessCpuSeconds();
  for (auto _ : state) {
    const auto record = okaapi_test::MakeImageTargetRecord(picture, options);
    keypoints = record ? record->keypoints.size() : 0;
  }
  if (keypoints == 0) state.SkipWithError("no target record");
  state.counters["keypoints"] = static_cast<double>(keypoints);
  state.counters["cpu_s"] = (ProcessCpuSeconds() - cpuBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MakeImageTargetRecord)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
