// Recording through the exported interface while frames are fed without pause: the memory the
// process holds (the recorder's pending images are bounded) and how long stopRecording takes
// (what is left to write). One run per frame size; counters in MB and milliseconds.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "OKAAPI/Tools.h"
#include "OKAAPI/TrackingFramework.h"
#include "support/TestPaths.h"
#include "support/TrackingTestTargets.h"

namespace {

namespace fs = std::filesystem;

// Resident memory of the process now, in MB.
double ResidentMegabytes() {
  // Reads the second field of /proc/self/statm, the resident page count, and converts it at 4096
  // bytes a page. If the file cannot be read, both fields stay 0 and the result is 0.
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

// Peak resident memory since the process started; on Linux ru_maxrss is in kilobytes, so dividing
// by 1024 gives MB.
double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A frame with a diagonal pattern that moves with `k` (compresses like a camera image).
TALVIQ::Image<3> PatternFrame(int width, int height, int k) {
  TALVIQ::Image<3> image;
  image.width = width;
  image.height = height;
  image.channels = 3;
  // Rows are packed with no padding: three bytes per pixel.
  image.step = width * 3;
  image.data.resize(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* pixel = &image.data[(static_cast<std::size_t>(y) * width + x) * 3];
      // The cast wraps each value modulo 256, so the bands repeat; for example x = 300 with k = 16
      // gives 316, stored as 60.
      pixel[0] = static_cast<std::uint8_t>(x + k);
      pixel[1] = static_cast<std::uint8_t>(y * 2 + k);
      pixel[2] = static_cast<std::uint8_t>((x ^ y) + 3 * k);
    }
  }
  return image;
}

void BM_RecordFramesFedWithoutPause(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const int frames = static_cast<int>(state.range(2));
  const fs::path data = okaapi_test::MakeTempDir("recorder_bench");
  okaapi_test::WriteSampleImageTarget(data, "poster", 1);
  // Four frames with k = 0, 16, 32 and 48, cycled so that each frame differs from the one before
  // it.
  TALVIQ::Image<3> images[4];
  for (int k = 0; k < 4; ++k) images[k] = PatternFrame(width, height, 16 * k);
  double stopMilliseconds = 0.0;
  double residentBefore = 0.0;
  double residentAtStop = 0.0;
  bool stopped = false;
  // With Iterations(1) the body runs once; the values set inside are overwritten each pass, so the
  // counters report the last pass.
  for (auto _ : state) {
    TALVIQ::TrackingFramework tracking;
    TALVIQ::CameraCalibration calibration;
    calibration.width = width;
    calibration.height = height;
    calibration.cx = width / 2.0;
    calibration.cy = height / 2.0;
    tracking.setCameraCalibration(calibration);
    tracking.setTargetDataPath(data.string());
    tracking.setTargetNames({"poster"});
    if (!tracking.initialize()) {
      state.SkipWithError("initialize failed");
      break;
    }
    // Sampled after initialize() and before recording starts, so the change up to residentAtStop
    // comes from recording and feeding frames.
    residentBefore = ResidentMegabytes();
    if (!TALVIQ::TOOLS::RECORDER::startRecording((data / "recordings").string(), false)) {
      state.SkipWithError("startRecording failed");
      break;
    }
    // Fed back to back; i % 4 cycles the patterns, so 2000 frames use each one 500 times.
    for (int i = 0; i < frames; ++i) tracking.process(images[i % 4]);
    residentAtStop = ResidentMegabytes();
    // Times stopRecording() alone, which includes whatever was still pending when the feeding
    // ended.
    const auto start = std::chrono::steady_clock::now();
    stopped = TALVIQ::TOOLS::RECORDER::stopRecording();
    stopMilliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  std::size_t written = 0;
  // Counts .jpg files at any depth under the recordings folder; the bool comparison adds 0 or 1.
  for (const auto& entry : fs::recursive_directory_iterator(data / "recordings")) {
    written += entry.path().extension() == ".jpg";
  }
  state.counters["resident_before_MB"] = residentBefore;
  state.counters["resident_at_stop_MB"] = residentAtStop;
  state.counters["peak_resident_MB"] = PeakMegabytes();
  state.counters["stop_ms"] = stopMilliseconds;
  state.counters["frames_written"] = static_cast<double>(written);
  state.counters["stop_succeeded"] = stopped ? 1.0 : 0.0;
  // The temporary folder, including the recordings, is removed only after the files have been
  // counted.
  fs::remove_all(data);
}
BENCHMARK(BM_RecordFramesFedWithoutPause)
    ->Args({640, 480, 2000})
    ->Args({1280, 720, 2000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
