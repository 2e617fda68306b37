#pragma once

#include <cstdint>
#include <thread>
#include <utility>

namespace okaapi_test {

// Whether CAD_PACED is set in the environment. CAD tests that run the interface's pipeline
// repeatably by default keep, with it, the interface's own set-up instead (detector on its own
// thread, the CAD tracker's particle noise from the random device) and feed their frames at
// 30 per second, so that they show the spread a live camera's timing brings
// (tools/cad_stability.sh -p).
bool CADRunsPaced();

// Rebuilds the framework that TALVIQ::TrackingFramework::initialize() set up with the detector
// inline (every frame's search ends within that frame, whatever the machine's load) and the CAD
// tracker's particle noise and resampling seeded with `seed` (0 .. 2^31 - 1). The noise engines
// are per thread and seeded at their first draw, so a run repeats exactly when it is the first
// on its thread (RunOnFreshThread). False when the interface has no framework, it does not
// initialise again or its detector still runs on its own thread.
bool MakeCADRunRepeatable(std::int32_t seed);

// Runs `work` on a thread of its own and waits for it to end.
template <typename Work>
void RunOnFreshThread(Work&& work) {
  std::thread(std::forward<Work>(work)).join();
}

}  // namespace okaapi_test
