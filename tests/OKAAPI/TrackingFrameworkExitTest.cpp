// ctest-labels: opengl;threaded
// A host that keeps its handle in a static or global and leaves through exit(): the handle is
// destroyed among the static destructors, after or before the library's own process-wide state.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OKAAPI/Log.h"
#include "OKAAPI/Tools.h"
#include "OKAAPI/TrackingFramework.h"
#include "support/ChildProcess.h"
#include "support/GLTestContext.h"
#include "support/HostExitScenes.h"
#include "support/InterfaceFixture.h"
#include "support/LogCapture.h"
#include "support/TestPaths.h"
#include "support/TrackingTestTargets.h"

namespace TALVIQ {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
using okaapi_test::ChildExit;
using okaapi_test::ChildOutcome;
using okaapi_test::ExitScene;
using okaapi_test::ExitTargetKind;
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

// ---- every kind of target loaded at exit ----

// Frames of each scene; the host processes them all, so the sequence is not exhausted and the
// framework is running (its worker threads busy) when the host leaves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSceneFrames = 4;
#else
constexpr int kSceneFrames = 8;
#endif

// Exit codes of the host children besides 0.
enum LeaveOutcome : int {
  kSetupFailed = 3,
  kInitializeFailed = 4,
  kFrameRefused = 5,
  kNoContext = 10,  // CAD: no OpenGL context could be made here (12401)
};

// Where the host keeps its handle.
enum class Holder {
  kStatic,  // a function-local static, made before the library's OpenGL state
  kLeaked,  // allocated, kept in a global and never deleted: the library's own state ends the
            // framework at exit
};

struct LeaveCase {
  ExitTargetKind kind;
  Holder holder;
  bool headless;   // no display: the CAD context is the headless EGL one
  bool lateCalls;  // a host object made first calls every operation after the library's teardown
};

std::string LeaveCaseName(const LeaveCase& c) {
  return std::string(okaapi_test::ExitTargetKindName(c.kind)) +
         (c.holder == Holder::kStatic ? ", static handle" : ", leaked handle") +
         (c.headless ? ", headless" : ", display") + (c.lateCalls ? ", late calls" : "");
}

// A host object made before the first handle, so it ends after the library's state at exit; its
// destructor uses the interface once more, every operation through a new handle (which it then
// destroys), as a host's teardown code may.
struct LateCaller {
  ExitScene scene;
  bool armed = false;
  ~LateCaller() {
    if (!armed) return;
    auto* late = new TrackingFramework();
    late->getVersion();
    late->getSupportedTargetVersion();
    late->setTargetDataPath(scene.data.string());
    late->setTargetNames(scene.names);
    CameraCalibration calibration;
    TOOLS::readCalibrationFile((scene.sequence / "calibration.json").string(), calibration);
    late->setCameraCalibration(calibration);
    late->enableMapTargetGeneration(false, "", "");
    late->initialize();
    late->getFrameworkState();
    late->getCameraCalibration();
    late->process(UniformImage<3>(64, 48, 7));
    late->process(UniformImage<4>(64, 48, 7));
    TOOLS::activateImageSourceFileSequence(scene.sequence.string(), false);
    late->process();
    late->getTrackingResult();
    late->getConcurrentTrackingResult(4);
    late->getLastProcessedImage();
    late->setTargetInformation(late->getTargetInformation());
    late->getMapPoints(scene.names.front());
    late->getMapVersion(scene.names.front());
    late->saveMapTarget();
    late->getCADModel();
    TOOLS::RECORDER::isRecording();
    TOOLS::RECORDER::stopRecording();
    LOG::registerLogCallbackFunction(&CountLine);
    late->stop();
    delete late;
  }
};

void HideDisplay() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
}

// The host: its first use of the library is the handle, then it loads the scene's target,
// processes every frame of the scene and leaves through exit() without taking anything down.
int LeaveWithTarget(const LeaveCase& c, const fs::path& root) {
  static LateCaller lateCaller;
  TrackingFramework* handle = nullptr;
  if (c.holder == Holder::kStatic) {
    static TrackingFramework kept;
    handle = &kept;
  } else {
    static TrackingFramework* volatile kept = nullptr;  // never deleted
    kept = new TrackingFramework();
    handle = kept;
  }
  if (c.headless) {
    HideDisplay();
  } else {
    okaapi_test::PointAtTestDisplay();
  }
  okaapi_test::LogCapture log;
  const ExitScene scene = okaapi_test::ExitSceneOf(c.kind, root);
  CameraCalibration calibration;
  if (!TOOLS::readCalibrationFile((scene.sequence / "calibration.json").string(), calibration) ||
      !handle->setCameraCalibration(calibration) ||
      !handle->setTargetDataPath(scene.data.string()) || !handle->setTargetNames(scene.names)) {
    return kSetupFailed;
  }
  if (!scene.recordedMap.empty() &&
      !handle->enableMapTargetGeneration(true, scene.recordedMap, (root / "recorded").string())) {
    return kSetupFailed;
  }
  if (!handle->initialize()) {
    for (const std::uint32_t code : log.codes()) {
      if (code == 12401) return kNoContext;
    }
    return kInitializeFailed;
  }
  if (!TOOLS::activateImageSourceFileSequence(scene.sequence.string(), false)) return kSetupFailed;
  for (int i = 0; i < kSceneFrames; ++i) {
    if (!handle->process()) return kFrameRefused;
  }
  lateCaller.scene = scene;
  lateCaller.armed = c.lateCalls;
  return 0;
}

// Each kind of target, loaded by a handle that the host never takes down, leaves the process
// through exit() cleanly (status 0, no signal, no hang), the CAD target also through each
// OpenGL context, and also when host code uses the interface after the library's teardown.
TEST(TrackingFrameworkExitTest, EveryKindOfTargetLeavesCleanlyWithoutTakedown) {
  const fs::path root = okaapi_test::MakeTempDir("exit_kinds");
  std::vector<LeaveCase> cases;
  for (const ExitTargetKind kind : okaapi_test::kExitTargetKinds) {
    for (const Holder holder : {Holder::kStatic, Holder::kLeaked}) {
      cases.push_back({kind, holder, false, false});
      if (kind == ExitTargetKind::kCAD) cases.push_back({kind, holder, true, false});
    }
    cases.push_back({kind, Holder::kStatic, false, true});
  }
  for (const ExitTargetKind kind : okaapi_test::kExitTargetKinds) {
    const fs::path folder = root / okaapi_test::ExitTargetKindName(kind);
    // The scene is written by a child of its own: its worker threads must not be in the
    // process the hosts are forked from.
    const ChildOutcome written = RunInChild(
        [&] {
          std::string error;
          if (okaapi_test::WriteExitScene(kind, folder, kSceneFrames, &error)) return 0;
          std::fprintf(stderr, "%s\n", error.c_str());
          return 1;
        },
        ChildExit::kImmediate, std::chrono::seconds(240));
    ASSERT_TRUE(written.cleanExit()) << okaapi_test::ExitTargetKindName(kind) << ": "
                                     << written.describe();
  }
  for (const LeaveCase& c : cases) {
    const fs::path folder = root / okaapi_test::ExitTargetKindName(c.kind);
    const ChildOutcome outcome = RunInChild([&] { return LeaveWithTarget(c, folder); },
                                            ChildExit::kNormal, std::chrono::seconds(240));
    if (outcome.exited && outcome.exitCode == kNoContext) {
      if (okaapi_test::RunningUnderCI() && !c.headless) {
        ADD_FAILURE() << LeaveCaseName(c) << ": no OpenGL context under CI";
      } else {
        std::printf("%s: no OpenGL context here, not checked\n", LeaveCaseName(c).c_str());
      }
      continue;
    }
    EXPECT_TRUE(outcome.cleanExit()) << LeaveCaseName(c) << ": " << outcome.describe();
  }
  fs::remove_all(root);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace TALVIQ
