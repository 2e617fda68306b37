// The hand-held postcard of the test kit (HandHeldCard: 10.5 cm on a plain table, 640 x 480,
// webcam noise, blur and JPEG) fed through the interface with the process held to one core, so
// that the detector's worker shares the core with the thread that calls process():
// - BM_AcquireHandHeldCardOnOneCore: one iteration feeds the 67 frames to a fresh interface
//   (set-up not timed); argument 1 feeds them at 30 per second (the pause is not timed), 0 back
//   to back. Counters: process_cpu_ms, the calling thread's processor time per process() (which
//   other programs sharing the core do not inflate as they do the wall time); process_ms_max,
//   the longest wall time of one process(); over_frame_time, the share of process() calls that
//   took longer than a 30 fps frame; detection_waits, frames per sequence that waited for the
//   detector's search; tracked, the share of frames reported tracked.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "OKAAPI/Private/InterfaceContext.h"
#include "OKAAPI/TrackingFramework.h"
#include "RIRERI/ObjectTracker/Framework/ObjectTrackerFramework.h"
#include "RIRERI/ObjectTracker/Node/TrackerNode.h"
#include "support/HandHeldCard.h"
#include "support/TestPaths.h"

namespace {

using okaapi_test::HandHeldCard;

constexpr int kFrames = 67;
constexpr double kFrameMs = 1000.0 / 30.0;

// Processor time of the calling thread so far, in milliseconds.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return 1e3 * double(t.tv_sec) + 1e-6 * double(t.tv_nsec);
}

struct Setup {
  std::filesystem::path root;
  HandHeldCard film;
};

const Setup& GetSetup() {
  static const Setup setup = [] {
    Setup s;
    s.root = okaapi_test::MakeTempDir("acquisition_bench");
    s.film = HandHeldCard::Film(11, kFrames, s.root);
    return s;
  }();
  return setup;
}

// Holds the process to the first CPU it may use for the scope.
class OneCore {
 public:
  OneCore() {
    mRestore = sched_getaffinity(0, sizeof(mOld), &mOld) == 0;
    if (!mRestore) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &mOld)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    sched_setaffinity(0, sizeof(one), &one);
  }
  ~OneCore() {
    if (mRestore) sched_setaffinity(0, sizeof(mOld), &mOld);
  }
  OneCore(const OneCore&) = delete;
  OneCore& operator=(const OneCore&) = delete;

 private:
  cpu_set_t mOld;
  bool mRestore = false;
};

void BM_AcquireHandHeldCardOnOneCore(benchmark::State& state) {
  const Setup& setup = GetSetup();
  if (setup.film.frames.size() != static_cast<std::size_t>(kFrames)) {
    state.SkipWithError("writing the target or rendering the frames failed");
    return;
  }
  const bool paced = state.range(0) != 0;
  const OneCore limit;
  double cpuMs = 0.0;
  double longestMs = 0.0;
  std::int64_t calls = 0;
  std::int64_t overFrameTime = 0;
  std::int64_t tracked = 0;
  std::uint64_t waits = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TALVIQ::TrackingFramework framework;
    framework.setCameraCalibration(HandHeldCard::Calibration());
    framework.setTargetDataPath(setup.root.string());
    framework.setTargetNames({HandHeldCard::kName});
    if (!framework.initialize()) {
      state.SkipWithError("initialize failed");
      return;
    }
    auto slot = std::chrono::steady_clock::now();
    state.ResumeTiming();
    for (const TALVIQ::Image<3>& frame : setup.film.frames) {
      const double cpuBefore = ThreadCpuMs();
      const auto wallBefore = std::chrono::steady_clock::now();
      framework.process(frame);
      const double wallMs =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallBefore)
              .count();
      state.PauseTiming();
      cpuMs += ThreadCpuMs() - cpuBefore;
      longestMs = std::max(longestMs, wallMs);
      overFrameTime += wallMs > kFrameMs ? 1 : 0;
      ++calls;
      const auto results = framework.getTrackingResult();
      const auto found = results.find(HandHeldCard::kName);
      tracked += found != results.end() && found->second.trackingState == 1 ? 1 : 0;
      if (paced) {
        slot += std::chrono::microseconds(33333);
        std::this_thread::sleep_until(slot);
      }
      state.ResumeTiming();
    }
    state.PauseTiming();
    const auto* pipeline = TALVIQ::InterfaceContext::instance().framework;
    const auto* trackerNode =
        pipeline != nullptr ? dynamic_cast<const RIRERI::TrackerNode*>(pipeline->trackerNode())
                            : nullptr;
    if (trackerNode != nullptr) waits += trackerNode->detectionWaits();
    state.ResumeTiming();
  }
  const double n = static_cast<double>(std::max<std::int64_t>(calls, 1));
  state.counters["process_cpu_ms"] = cpuMs / n;
  state.counters["process_ms_max"] = longestMs;
  state.counters["over_frame_time"] = static_cast<double>(overFrameTime) / n;
  state.counters["detection_waits"] =
      static_cast<double>(waits) / static_cast<double>(state.iterations());
  state.counters["tracked"] = static_cast<double>(tracked) / n;
}
BENCHMARK(BM_AcquireHandHeldCardOnOneCore)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
