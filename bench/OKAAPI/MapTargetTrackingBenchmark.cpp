// Per-frame process() of the interface while it tracks a map target at 640 x 480: colour
// conversion, the camera node's pyramid and the SLAM pipeline (the map-point tracker on the
// calling thread; the relocaliser idles while the map is tracked). The frames go back and forth
// along a sweep over the desk, so every frame continues the last: the whole sweep, or only its
// part with the image target out of view. Arguments: the map's keyframes, and 1 for the part
// off the target.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "OKAAPI/TrackingFramework.h"
#include "support/MapTargetScene.h"
#include "support/TestPaths.h"

namespace {

struct Setup {
  std::filesystem::path data;
  std::unique_ptr<okaapi_test::MapTargetScene> scene;
  std::vector<TALVIQ::Image<3>> frames;
};

const Setup& GetSetup(int keyframes, bool offTarget) {
  static std::map<std::pair<int, bool>, Setup> setups;
  Setup& s = setups[{keyframes, offTarget}];
  if (s.scene != nullptr) return s;
  s.scene = std::make_unique<okaapi_test::MapTargetScene>(3, keyframes);
  s.data = okaapi_test::MakeTempDir("map_target_benchmark");
  s.scene->writeMapTarget(s.data, "bench_map", 1);
  std::vector<okaapi_test::SE3d> path;
  for (const okaapi_test::SE3d& pose : okaapi_test::MapTargetScene::SweepPath(60)) {
    if (!offTarget || !s.scene->imageTargetInView(pose)) path.push_back(pose);
  }
  for (std::size_t i = 0; i < path.size(); ++i) {
    s.frames.push_back(s.scene->renderRGB(path[i], static_cast<std::uint32_t>(i)));
  }
  for (std::size_t i = path.size() - 1; i-- > 1;) s.frames.push_back(s.frames[i]);
  return s;
}

void BM_ProcessWhileTrackingMapTarget(benchmark::State& state) {
  const Setup& setup = GetSetup(static_cast<int>(state.range(0)), state.range(1) != 0);
  TALVIQ::TrackingFramework framework;
  framework.setCameraCalibration(setup.scene->calibration());
  framework.setTargetDataPath(setup.data.string());
  framework.setTargetNames({"bench_map"});
  if (!framework.initialize()) {
    state.SkipWithError("initialize failed");
    return;
  }
  // Until the map is found (the relocaliser works on its own thread).
  std::size_t next = 0;
  for (int i = 0; i < 200; ++i) {
    framework.process(setup.frames[next]);
    next = (next + 1) % setup.frames.size();
    const auto results = framework.getTrackingResult();
    const auto found = results.find("bench_map");
    if (found != results.end() && found->second.trackingState == 1) break;
  }
  std::int64_t tracked = 0;
  std::int64_t processed = 0;
  for (auto _ : state) {
    framework.process(setup.frames[next]);
    next = (next + 1) % setup.frames.size();
    state.PauseTiming();
    const auto results = framework.getTrackingResult();
    const auto found = results.find("bench_map");
    tracked += (found != results.end() && found->second.trackingState == 1) ? 1 : 0;
    ++processed;
    state.ResumeTiming();
  }
  state.counters["tracked_fraction"] =
      processed > 0 ? static_cast<double>(tracked) / static_cast<double>(processed) : 0.0;
}
BENCHMARK(BM_ProcessWhileTrackingMapTarget)
    ->Args({20, 0})
    ->Args({40, 0})
    ->Args({40, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
