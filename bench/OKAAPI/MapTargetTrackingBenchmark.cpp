// Per-frame process() of the interface while it tracks a map target of 20 keyframes at
// 640 x 480: colour conversion, the camera node's pyramid and the SLAM pipeline (the map-point
// tracker on the calling thread; the relocaliser idles while the map is tracked). The frames
// go back and forth along a sweep over the desk, so every frame continues the last.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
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

const Setup& GetSetup() {
  static const Setup setup = [] {
    Setup s;
    s.scene = std::make_unique<okaapi_test::MapTargetScene>(3, 20);
    s.data = okaapi_test::MakeTempDir("map_target_benchmark");
    s.scene->writeMapTarget(s.data, "bench_map", 1);
    const std::vector<okaapi_test::SE3d> path = okaapi_test::MapTargetScene::SweepPath(30);
    for (std::size_t i = 0; i < path.size(); ++i) {
      s.frames.push_back(s.scene->renderRGB(path[i], static_cast<std::uint32_t>(i)));
    }
    for (std::size_t i = path.size() - 1; i-- > 1;) s.frames.push_back(s.frames[i]);
    return s;
  }();
  return setup;
}

void BM_ProcessWhileTrackingMapTarget(benchmark::State& state) {
  const Setup& setup = GetSetup();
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
BENCHMARK(BM_ProcessWhileTrackingMapTarget)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
