// ctest-labels: threaded
// CAD targets on a machine without a display, each case in a child process whose environment
// has no DISPLAY before the OpenGL context is first made: with Mesa's EGL the context is the
// headless one and an authored target is detected and tracked at its pose (templates trained
// with several seeds); without any EGL driver initialize refuses the CAD target with code 12401
// naming why, and authoring says the same.
//
// The tracking runs are repeatable: the detector runs inline (the first detection and the
// re-checks land in the same frames whatever the machine's load) and the CAD tracker's particle
// noise is seeded ("Tracker.CADTarget.NoiseSeed"; each child tracks on its own fresh main
// thread), so a case gives the same frames and figures on every run. With CAD_PACED set the
// children keep the interface's own set-up instead (detector on its own thread, noise from the
// random device), whose outcome depends on how many frames a search spans under the load.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include <Eigen/Geometry>

#include "OKAAPI/Private/LogCatalogue.h"
#include "OKAAPI/TrackingFramework.h"
#include "OKAVision/Renderer/OpenGL/WindowManager.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetAuthoring.h"
#include "support/AuthoredCADScene.h"
#include "support/CADSolids.h"
#include "support/CADTargetWriter.h"
#include "support/CADTrackingScene.h"
#include "support/ChildProcess.h"
#include "support/Gate.h"
#include "support/InterfaceImage.h"
#include "support/LogCapture.h"
#include "support/RepeatableCADRun.h"
#include "support/TestPaths.h"

namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
using okaapi_test::ChildExit;
using okaapi_test::RunInChild;

// Exit codes of the children.
enum HeadlessOutcome : int {
  kHeadlessOk = 0,
  kNoEGLHere = 10,           // this machine has no EGL surfaceless platform
  kContextMadeEarlier = 11,  // the window manager existed before the display was removed
  kAuthoringFailed = 2,
  kInitializeFailed = 3,
  kNeverDetected = 4,
  kTrackedBadly = 5,
  kInitializeSucceeded = 6,
  kCodeMissing = 7,
  kReasonMissing = 8,
};

void RemoveDisplay() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
}

// A training seed of the house's templates for tracking without a display, and whether each
// tracked pose is checked against the truth. Each set starts the path at another view (that of
// template 20). With 25 one face of the house takes the desk's shade through the turn and the
// right pose shows under half its edges: the track holds on, but its pose may drift several
// degrees late in the turn and lose a few frames, so only its tracking is checked, in 6 of the
// 9 frames. With 1 and 23 the house's faces are lit alike at the start and its inner edges
// barely show: a pose turned so that it lays them along the outline has more inliers than the
// right one, which a start tells apart by the image cells its fits cover, by its detections'
// scores and by how closely each inlier fits; with 23 the first frames of the turn also offer a
// fit a few degrees off with more, looser inliers.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitized frames are many times slower: a detector search spans many frames and its re-checks
// land late in the short sequence, so only the tracking is checked there, not the poses.
constexpr bool kChecksPoses = false;
#else
constexpr bool kChecksPoses = true;
#endif

struct HouseCase {
  unsigned seed;
  bool checkPose;
  // Least of the 9 frames after the first tracked (and where checked, right). One short of all
  // nine where poses are checked: a change in the tracker's arithmetic that merely moves one
  // frame's fit past 8 degrees or 1 cm passes, a track that slips for two frames fails. With 25
  // the pose drifts late in the turn, and a tracker that drops such a track does no wrong.
  int leastTracked;
};
constexpr HouseCase kHouseCases[] = {{7u, true, 8},  {13u, true, 8}, {25u, false, 6},
                                     {1u, true, 8},  {23u, true, 8}};

RIRERI::CADAuthoringSettings HouseSettings(const fs::path& ply, unsigned seed = 7u) {
  RIRERI::CADAuthoringSettings settings;
  settings.mMeshFile = ply;
  settings.mEdges.sampleSpacing = 0.002f;
  settings.mTraining.mNumTemplates = 100;
  settings.mTraining.mSeed = seed;
  settings.mTraining.mMinRadius = 0.3f;
  settings.mTraining.mMaxRadius = 0.45f;
  settings.mCamera = OKAVision::Linemod::TemplateCamera::make(640, 480, 600, 600, 320, 240);
  return settings;
}

// The degrees and metres between a tracked pose reported through the interface (whose CAD
// poses have y and z negated) and `truth`.
std::pair<double, double> PoseError(const TALVIQ::ObjectTrackResult& result,
                                    const OKAVision::SE3<double>& truth) {
  Eigen::Matrix3d rotation;
  for (int i = 0; i < 9; ++i) rotation(i / 3, i % 3) = result.rotation[i];
  const Eigen::Matrix3d flip = Eigen::Vector3d(1, -1, -1).asDiagonal();
  const Eigen::Vector3d translation =
      flip * Eigen::Vector3d(result.translation[0], result.translation[1], result.translation[2]);
  const Eigen::AngleAxisd turn(flip * rotation * truth.mRotation.toRotationMatrix().transpose());
  return {turn.angle() * 180.0 / 3.14159265358979, (translation - truth.mTranslation).norm()};
}

// The CAD tracker's particle noise seed of the repeatable runs.
constexpr std::int32_t kNoiseSeed = 1;

int TrackWithoutDisplay(const fs::path& root, const HouseCase& house) {
  RemoveDisplay();
  const auto& windows = OKAVision::OpenGL::WindowManager::getInstance();
  if (!windows.hasContext()) return kNoEGLHere;
  if (!windows.isHeadless()) return kContextMadeEarlier;
  const fs::path ply = root / "house.ply";
  if (!okaapi_test::WritePLYFile(okaapi_test::MakeHouseSolid(), ply.string(), 1.0f)) {
    return kAuthoringFailed;
  }
  const auto report =
      RIRERI::authorCADTarget(root / "targets", "house", HouseSettings(ply, house.seed));
  if (!report.mOk) return kAuthoringFailed;
  constexpr int kFrames = 10;
  const auto scene = okaapi_test::MakeAuthoredCADScene(report.mFolder, kFrames, 20);
  TALVIQ::TrackingFramework tracking;
  if (!tracking.setTargetDataPath((root / "targets").string()) ||
      !tracking.setTargetNames({"house"}) || !tracking.initialize()) {
    return kInitializeFailed;
  }
  if (!okaapi_test::CADRunsPaced() && !okaapi_test::MakeCADRunRepeatable(kNoiseSeed)) {
    return kInitializeFailed;
  }
  auto process = [&](std::size_t frame) {
    tracking.process(okaapi_test::InterfaceImage(scene.render(frame)));
    const auto results = tracking.getTrackingResult();
    return results.count("house") ? results.at("house") : TALVIQ::ObjectTrackResult();
  };
  // The first frame is fed until the detector's find arrives (from its own thread when paced).
  const bool started =
      okaapi_test::WaitUntil([&] { return process(0).trackingState == 1; },
                             std::chrono::seconds(30), std::chrono::milliseconds(10));
  if (!started) return kNeverDetected;
  // Tracked, and where checked within 8 degrees and 1 cm (2.5 % of the distance) of the truth.
  // Each frame's outcome is printed.
  int trackedRight = 0;
  std::string outcomes;
  for (std::size_t f = 1; f < kFrames; ++f) {
    const TALVIQ::ObjectTrackResult result = process(f);
    if (result.trackingState != 1) {
      outcomes += "frame " + std::to_string(f) + ": not tracked\n";
      continue;
    }
    const auto [degrees, metres] = PoseError(result, scene.mPoses[f]);
    char line[96];
    std::snprintf(line, sizeof(line), "frame %zu: %.1f degrees, %.1f mm off\n", f, degrees,
                  metres * 1000.0);
    outcomes += line;
    const bool checked = house.checkPose && kChecksPoses;
    trackedRight += !checked || (degrees <= 8.0 && metres <= 0.01) ? 1 : 0;
  }
  std::fprintf(stderr, "house, seed %u: %d of %d frames right\n%s", house.seed, trackedRight,
               kFrames - 1, outcomes.c_str());
  return trackedRight >= house.leastTracked ? kHeadlessOk : kTrackedBadly;
}

int RefuseWithoutAnyContext(const fs::path& root) {
  RemoveDisplay();
  // libglvnd finds no EGL driver through a vendor file that does not exist.
  setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/egl_vendor.json", 1);
  okaapi_test::CADTargetOptions options;
  options.name = "box";
  if (!okaapi_test::WriteCADTarget(root, okaapi_test::MakeBoxSolid(), options)) {
    return kAuthoringFailed;
  }
  okaapi_test::LogCapture log;
  TALVIQ::TrackingFramework tracking;
  if (!tracking.setTargetDataPath(root.string()) || !tracking.setTargetNames({"box"})) {
    return kInitializeFailed;
  }
  if (tracking.initialize()) return kInitializeSucceeded;
  bool coded = false;
  bool named = false;
  const auto codes = log.codes();
  const auto payloads = log.payloads();
  for (std::size_t i = 0; i < codes.size() && i < payloads.size(); ++i) {
    if (codes[i] != TALVIQ::Messages::kCADNoOpenGLContext.code) continue;
    coded = true;
    named = payloads[i].find("DISPLAY is not set") != std::string::npos &&
            payloads[i].find("EGL") != std::string::npos;
  }
  if (!coded) return kCodeMissing;
  if (!named) return kReasonMissing;
  // Authoring needs the context as well and says so.
  const fs::path ply = root / "house.ply";
  okaapi_test::WritePLYFile(okaapi_test::MakeHouseSolid(), ply.string(), 1.0f);
  const auto report = RIRERI::authorCADTarget(root / "authored", "house", HouseSettings(ply));
  if (report.mOk || report.mError.find("no OpenGL context") == std::string::npos) {
    return kReasonMissing;
  }
  return kHeadlessOk;
}

// The house authored with each training seed is detected at the path's first view and tracked
// through the turn (at its pose where checked).
class CADTargetHeadlessTrackTest : public testing::TestWithParam<HouseCase> {};

TEST_P(CADTargetHeadlessTrackTest, AuthoredTargetIsTrackedThroughEGLWithoutADisplay) {
  const fs::path root = okaapi_test::MakeTempDir("cad_headless");
  const HouseCase house = GetParam();
  const auto outcome =
      RunInChild([&] { return TrackWithoutDisplay(root, house); }, ChildExit::kImmediate,
                 std::chrono::seconds(240));
  fs::remove_all(root);
  if (outcome.exited && outcome.exitCode == kNoEGLHere) GTEST_SKIP() << "no EGL on this machine";
  ASSERT_TRUE(outcome.exited) << outcome.describe();
  EXPECT_NE(outcome.exitCode, kContextMadeEarlier) << "run this test in a process of its own";
  EXPECT_EQ(outcome.exitCode, kHeadlessOk) << outcome.describe();
}

INSTANTIATE_TEST_SUITE_P(TrainingSeeds, CADTargetHeadlessTrackTest,
                         testing::ValuesIn(kHouseCases),
                         [](const testing::TestParamInfo<HouseCase>& info) {
                           return "seed" + std::to_string(info.param.seed);
                         });

TEST(CADTargetHeadlessTest, WithoutAnyContextInitializeRefusesTheCADTarget) {
  const fs::path root = okaapi_test::MakeTempDir("cad_no_context");
  const auto outcome =
      RunInChild([&] { return RefuseWithoutAnyContext(root); }, ChildExit::kImmediate,
                 std::chrono::seconds(120));
  fs::remove_all(root);
  ASSERT_TRUE(outcome.exited) << outcome.describe();
  EXPECT_EQ(outcome.exitCode, kHeadlessOk) << outcome.describe();
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
