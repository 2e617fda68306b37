// ctest-labels: threaded
// A host that keeps its handle in a static or global and leaves through exit(): the handle is
// destroyed among the static destructors, after or before the library's own process-wide state.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OKAAPI/Log.h"
#include "OKAAPI/Tools.h"
#include "OKAAPI/TrackingFramework.h"
#include "support/ChildProcess.h"
#include "support/InterfaceFixture.h"
#include "support/TestPaths.h"
#include "support/TrackingTestTargets.h"

namespace TALVIQ {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
using okaapi_test::ChildExit;
using okaapi_test::ChildOutcome;
using okaapi_test::RunInChild;
using okaapi_test::UniformImage;

struct ExitCase {
  const char* name;
  bool initialize;
  int frames;
  bool recording;  // a threaded recording still running at exit
  bool stop;       // stop() before leaving
  bool callback;   // a log callback registered
};

void CountLine(const std::string&, LOG::LogLevel) {}

// The host's program: its first use of the library is a handle in a function-local static, so
// the library's own state is created after it and (without care) destroyed before it.
int HostMain(const ExitCase& c, const fs::path& data) {
  static TrackingFramework handle;
  if (c.callback) LOG::registerLogCallbackFunction(&CountLine);
  if (!c.initialize) return 0;
  if (!handle.setTargetDataPath(data.string()) || !handle.setTargetNames({"poster"}) ||
      !handle.initialize()) {
    return 3;
  }
  for (int i = 0; i < c.frames; ++i) {
    if (!handle.process(UniformImage<3>(640, 480, static_cast<std::uint8_t>(40 * i)))) return 4;
  }
  if (c.recording) {
    if (!TOOLS::RECORDER::startRecording((data / "recordings").string(), false)) return 5;
    for (int i = 0; i < 3; ++i) {
      if (!handle.process(UniformImage<3>(640, 480, static_cast<std::uint8_t>(9 * i)))) return 6;
    }
  }
  if (c.stop) handle.stop();
  return 0;
}

TEST(TrackingFrameworkExitTest, StaticHandleLeavesCleanlyAtExit) {
  const fs::path data = okaapi_test::MakeTempDir("exit_host");
  ASSERT_TRUE(okaapi_test::WriteSampleImageTarget(data, "poster", 1));
  const std::vector<ExitCase> cases = {
      {"never initialised", false, 0, false, false, false},
      {"initialised, frames processed", true, 3, false, false, false},
      {"stopped before exit", true, 3, false, true, false},
      {"recording at exit", true, 1, true, false, false},
      {"log callback registered", true, 2, false, false, true},
  };
  for (const ExitCase& c : cases) {
    const ChildOutcome outcome =
        RunInChild([&] { return HostMain(c, data); }, ChildExit::kNormal, std::chrono::seconds(60));
    EXPECT_TRUE(outcome.cleanExit()) << c.name << ": " << outcome.describe();
  }
  // The recording the host left running was finished on its way out.
  std::size_t images = 0;
  if (fs::exists(data / "recordings")) {
    for (const auto& entry : fs::recursive_directory_iterator(data / "recordings")) {
      images += entry.path().extension() == ".jpg";
    }
  }
  EXPECT_EQ(images, 3u);
  fs::remove_all(data);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace TALVIQ
