// ctest-labels: opengl;threaded
// Runs the plain C host (PluginHost.c) against the built plug-in, each scenario in its own
// process: the plug-in's state is process-wide, as in an engine.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "OKAAPI/Private/CameraModel.h"
#include "OKAVision/Image/Image.h"
#include "OKAVision/Image/ImageFile.h"
#include "support/CADTrackingScene.h"
#include "support/GLTestContext.h"
#include "support/HostExitScenes.h"
#include "support/ImageTargetWriter.h"
#include "support/MapTargetScene.h"
#include "support/SequenceWriter.h"
#include "support/TestPaths.h"
#include "support/TrackingScene.h"
#include "support/TrainedCADTarget.h"
#include "support/Trajectory.h"

namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;

const fs::path kPluginDir = fs::path(OKAAPI_BINARY_DIR) / "OKAAPI-Shared";

// Byte (x, y, channel) of frame k; PluginHost.c computes the same.
OKAVision::uint8 FrameByte(int x, int y, int c, int k) {
  return static_cast<OKAVision::uint8>((x * 3 + y * 5 + c * 85 + k * 40) & 255);
}

void WriteFrames(const fs::path& folder, int width, int height, int count) {
  fs::create_directories(folder);
  for (int k = 0; k < count; ++k) {
    OKAVision::RGBImage image(width, height, OKAVision::PixelRGB8{});
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) image.at(x, y)[c] = FrameByte(x, y, c, k);
      }
    }
    const fs::path file = folder / ("frame_" + std::to_string(k) + ".bmp");
    ASSERT_TRUE(OKAVision::SaveImage(image, file.string(), false, 90));
  }
}

// Runs the plain C host on `scenario` with the work folder `work` (and `targetData` when not
// empty, then the host's frame period when `framePeriodMs` is set) against the built plug-in, or
// against `plugin` without a library search path, so that it must find its libraries by itself;
// the exit status (77: no headless OpenGL context) and, in `output`, what it printed.
int RunPluginHost(const std::string& scenario, const fs::path& work, const fs::path& targetData,
                  std::string* output, const fs::path& plugin = {}, int framePeriodMs = 0) {
  const fs::path host = kPluginDir / "okaapi_plugin_host";
  if (!fs::exists(host)) return 77;
  const fs::path log = work / (scenario + ".log");
  std::string command = plugin.empty() ? "" : "env -u LD_LIBRARY_PATH ";
  command += "EGL_PLATFORM=surfaceless \"" + host.string() + "\" \"" +
             (plugin.empty() ? kPluginDir / "libOKAAPI-Shared.so" : plugin).string() + "\" " +
             scenario + " \"" + work.string() + "\"";
  if (!targetData.empty()) command += " \"" + targetData.string() + "\"";
  if (!targetData.empty() && framePeriodMs > 0) command += " " + std::to_string(framePeriodMs);
  command += " > \"" + log.string() + "\" 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(log);
  output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the plain C host's "leave" scenario: the target `target` of the scene folder `scene` (and
// the map target `map` recorded when not empty) loaded and tracked, then the host leaves as
// `how` says; `headless` hides the display from it. The exit status (-1 for a signal) and, in
// `output`, what it printed.
int RunLeavingHost(const fs::path& work, const fs::path& scene, const std::string& how,
                   bool headless, const std::string& target, const std::string& map,
                   std::string* output) {
  const fs::path host = kPluginDir / "okaapi_plugin_host";
  if (!fs::exists(host)) return 77;
  const fs::path log = work / ("leave_" + how + ".log");
  std::string command = headless ? "env -u DISPLAY -u WAYLAND_DISPLAY " : "";
  command += "EGL_PLATFORM=surfaceless \"" + host.string() + "\" \"" +
                        (kPluginDir / "libOKAAPI-Shared.so").string() + "\" leave \"" +
                        work.string() + "\" \"" + scene.string() + "\" " + how + " " + target;
  if (!map.empty()) command += " " + map;
  command += " > \"" + log.string() + "\" 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(log);
  output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PluginHostTest : public testing::Test {
 protected:
  void SetUp() override {
    mWork = okaapi_test::MakeTempDir("plugin_host");
    okaapi_test::ImageTargetFileRecord target = okaapi_test::SampleImageTargetRecord(1);
    target.name = "poster";
    ASSERT_TRUE(okaapi_test::WriteImageTargetFiles(mWork / "data" / "TRACK_poster", target));
    std::ofstream(mWork / "calibration.json")
        << R"({"Resolution": [640, 480], "FocalLength": [500.0, 500.0],)"
        << R"( "PrincipalPoint": [320.0, 250.0], "Distortion": [0.125, 0.0, 0.0, 0.0, 0.0]})";
    WriteFrames(mWork / "frames", 640, 480, 3);
    WriteFrames(mWork / "wide1920", 1920, 8, 1);
    WriteFrames(mWork / "wide1921", 1921, 8, 1);
    WriteFrames(mWork / "odd37", 37, 5, 1);
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(mWork, ignored);
  }

  int RunHost(const std::string& scenario) { return RunPluginHost(scenario, mWork, "", &mOutput); }

  fs::path mWork;
  std::string mOutput;
};

TEST_F(PluginHostTest, EveryPluginMessageReachesTheHostCallback) {
  EXPECT_EQ(RunHost("messages"), 0) << mOutput;
}

// The installed plug-in lies beside the installed library and finds it there by itself.
TEST_F(PluginHostTest, InstalledPluginLoadsBesideTheInstalledLibrary) {
#ifndef OKAAPI_CMAKE_COMMAND
  GTEST_SKIP() << "the plug-in host is not built";
#else
  const fs::path prefix = mWork / "install";
  const fs::path log = mWork / "install.log";
  const std::string command = std::string("\"") + OKAAPI_CMAKE_COMMAND + "\" --install \"" +
                              OKAAPI_BINARY_DIR + "\" --prefix \"" + prefix.string() + "\" > \"" +
                              log.string() + "\" 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(log);
  ASSERT_EQ(status, 0) << std::string(std::istreambuf_iterator<char>(in), {});
  fs::path plugin;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(prefix)) {
    if (entry.path().filename() == "libOKAAPI-Shared.so") plugin = entry.path();
  }
  ASSERT_FALSE(plugin.empty()) << "no plug-in under " << prefix;
  EXPECT_TRUE(fs::exists(plugin.parent_path() / "libOKAAPI.so.0"));
  EXPECT_TRUE(fs::exists(prefix / "include" / "OKAAPI-Shared" / "PluginInterface.h"));
  EXPECT_EQ(RunPluginHost("messages", mWork, "", &mOutput, plugin), 0) << mOutput;
#endif
}

TEST_F(PluginHostTest, SessionUploadsFramesIntoAHeadlessTexture) {
  const int status = RunHost("session");
  if (status == 77) GTEST_SKIP() << "no headless OpenGL context: " << mOutput;
  EXPECT_EQ(status, 0) << mOutput;
}

TEST_F(PluginHostTest, PluginLoadsOpenGLItselfWhenTheHostHasNot) {
  const int status = RunHost("session-fallback");
  if (status == 77) GTEST_SKIP() << "no headless OpenGL context: " << mOutput;
  EXPECT_EQ(status, 0) << mOutput;
}

TEST_F(PluginHostTest, RenderThreadRunsWhileTheHostProcessesAndCleansUp) {
  const int status = RunHost("threaded");
  if (status == 77) GTEST_SKIP() << "no headless OpenGL context: " << mOutput;
  EXPECT_EQ(status, 0) << mOutput;
}

// A host that leaves without cleanup (and one that unloads the plug-in first): the static
// destructors tear the library down in a safe order and finish the running recording.
TEST_F(PluginHostTest, HostLeavesWithoutCleanup) {
  for (const char* scenario : {"exit-without-cleanup", "unload-without-cleanup"}) {
    std::error_code ignored;
    fs::remove_all(mWork / "recordings", ignored);
    EXPECT_EQ(RunHost(scenario), 0) << scenario << ": " << mOutput;
    std::size_t images = 0;
    if (fs::exists(mWork / "recordings")) {
      for (const auto& entry : fs::recursive_directory_iterator(mWork / "recordings")) {
        images += entry.path().extension() == ".jpg";
      }
    }
    EXPECT_EQ(images, 3u) << scenario;
  }
}

// A log callback that calls the plug-in again (cleanup included) neither recurses nor deadlocks.
TEST_F(PluginHostTest, LogCallbackMayCallThePlugin) {
  EXPECT_EQ(RunHost("reentrant"), 0) << mOutput;
}

// cleanup() from a second thread while the host thread processes frames.
TEST_F(PluginHostTest, CleanupFromAnotherThreadWhileProcessing) {
  EXPECT_EQ(RunHost("cleanup-race"), 0) << mOutput;
}

// One frame's result as the host read it through the plug-in.
struct HostFrameResult {
  int frame = 0;
  int state = 0;
  Eigen::Vector3d translation;
  Eigen::Matrix3d rotation;
};

std::vector<HostFrameResult> ReadHostResults(const fs::path& file) {
  std::vector<HostFrameResult> rows;
  std::ifstream in(file);
  HostFrameResult row;
  while (in >> row.frame >> row.state) {
    for (int i = 0; i < 3; ++i) in >> row.translation[i];
    for (int i = 0; i < 9; ++i) in >> row.rotation(i / 3, i % 3);
    if (!in) break;
    rows.push_back(row);
  }
  return rows;
}

// Writes `c` as the sequence folder's calibration file (two radial coefficients).
void WriteCalibrationFile(const TALVIQ::CameraCalibration& c, const fs::path& sequence) {
  std::ofstream(sequence / okaapi_test::kCalibrationFileName)
      << "{\"Resolution\": [" << c.width << ", " << c.height << "], \"FocalLength\": [" << c.fx
      << ", " << c.fy << "], \"PrincipalPoint\": [" << c.cx << ", " << c.cy
      << "], \"Distortion\": [" << c.distortion[0] << ", " << c.distortion[1]
      << ", 0.0, 0.0, 0.0]}";
}

// Writes `gray` as frame `index` of `sequence` (BMP: quick to write and read).
bool WriteGrayFrame(const OKAVision::GrayImage& gray, const fs::path& sequence, int index) {
  OKAVision::RGBImage rgb(gray.width(), gray.height(), OKAVision::PixelRGB8{});
  for (int y = 0; y < gray.height(); ++y) {
    for (int x = 0; x < gray.width(); ++x) {
      for (int ch = 0; ch < 3; ++ch) rgb.at(x, y)[ch] = gray.at(x, y)[0];
    }
  }
  char name[32];
  std::snprintf(name, sizeof name, "%06d.bmp", index);
  return OKAVision::SaveImage(rgb, (sequence / name).string(), false, 90);
}

// The host drives a whole session over rendered frames of an image target; the poses it reads
// are compared with the rendered ones.
class PluginHostTrackingTest : public okaapi_test::TrackingSceneTest<1> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sScene->isValid());
    mWork = okaapi_test::MakeTempDir("plugin_host_tracking");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(mWork, ignored);
  }

  fs::path mWork;
};

TEST_F(PluginHostTrackingTest, HostReadsTheRenderedPoseOfTheTarget) {
  const OKAVision::CameraD& camera = *sScene->camera();
  okaapi_test::SequenceRequest request;
  request.calibration.width = camera.width();
  request.calibration.height = camera.height();
  request.calibration.fx = camera.mFocalLength.x();
  request.calibration.fy = camera.mFocalLength.y();
  request.calibration.cx = camera.mPrincipalPoint.x();
  request.calibration.cy = camera.mPrincipalPoint.y();
  request.calibration.distortion = {camera.mDistortion.k1, camera.mDistortion.k2, 0.0, 0.0, 0.0};
  request.render.supersampling = 1;
  request.render.noiseSigma = 1.0;
  // Six views from the start of a slow orbit, each shown for 4 frames (rendering is the costly
  // part under the sanitizers).
  request.T_camera_world = okaapi_test::MakeTrajectory(okaapi_test::TrajectoryPreset::kSlowOrbit,
                                                       60, okaapi_test::TrackingScene::kTargetWidth,
                                                       camera);
  request.T_camera_world.resize(6);
  request.reportedPlanes = {"target0"};
  std::vector<okaapi_test::GroundTruthPose> views;
  std::string error;
  ASSERT_TRUE(okaapi_test::RenderSequence(sScene->scene(), request, mWork / "views", &views,
                                          &error))
      << error;
  constexpr int kRepeats = 4;
  const fs::path sequence = mWork / "sequence";
  fs::create_directories(sequence);
  fs::copy_file(mWork / "views" / okaapi_test::kCalibrationFileName,
                sequence / okaapi_test::kCalibrationFileName);
  std::vector<okaapi_test::GroundTruthPose> truth;
  for (const okaapi_test::GroundTruthPose& view : views) {
    for (int k = 0; k < kRepeats; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "%06d.png", static_cast<int>(truth.size()));
      fs::copy_file(mWork / "views" / view.image, sequence / name);
      truth.push_back(view);
    }
  }

  std::string output;
  ASSERT_EQ(RunPluginHost("tracking", mWork, sScene->targetDataPath(), &output), 0) << output;

  // The interface's axes have y and z negated against the camera's.
  const Eigen::Matrix3d flip = Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal();
  int tracked = 0;
  for (const HostFrameResult& row : ReadHostResults(mWork / "tracking.txt")) {
    ASSERT_LT(row.frame, static_cast<int>(truth.size()));
    if (row.state != 1) continue;
    ++tracked;
    const okaapi_test::SE3d pose(Eigen::Matrix3d(flip * row.rotation * flip),
                                 flip * row.translation);
    const okaapi_test::SE3d& expected = truth[row.frame].T_camera_target;
    EXPECT_LT(sScene->cornerError(pose, expected), 1.0) << "frame " << row.frame;
    EXPECT_LT((pose.mTranslation - expected.mTranslation).norm(),
              0.01 * expected.mTranslation.norm())
        << "frame " << row.frame;
  }
  EXPECT_GE(tracked, 5) << output;
}

// Map poses the host read against the rendered world-to-camera poses of the same frames.
struct MapPathOutcome {
  int tracked = 0;
  int accurate = 0;  // within 2 % of the scene depth and 1 degree
  int firstTracked = -1;
  double worstCentre = 0.0;  // camera centre error as a share of the scene depth
  double worstDegrees = 0.0;
  std::string states;  // '+' tracked, '.' not
};

MapPathOutcome CompareMapPoses(const std::vector<HostFrameResult>& rows,
                               const std::vector<okaapi_test::SE3d>& truth) {
  // The interface's axes have y and z negated against the camera's.
  const Eigen::Matrix3d flip = Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal();
  MapPathOutcome outcome;
  for (const HostFrameResult& row : rows) {
    outcome.states += row.state == 1 ? '+' : '.';
    if (row.state != 1) continue;
    EXPECT_GE(row.frame, 0);
    if (row.frame < 0 || row.frame >= static_cast<int>(truth.size())) {
      ADD_FAILURE() << "frame " << row.frame << " is not in the sequence";
      continue;
    }
    ++outcome.tracked;
    if (outcome.firstTracked < 0) outcome.firstTracked = row.frame;
    const okaapi_test::SE3d pose(Eigen::Matrix3d(flip * row.rotation * flip),
                                 flip * row.translation);
    const okaapi_test::SE3d& expected = truth[static_cast<std::size_t>(row.frame)];
    const double centre = (pose.inverse().mTranslation - expected.inverse().mTranslation).norm() /
                          okaapi_test::MapTargetScene::kSceneDepth;
    const double degrees =
        Eigen::AngleAxisd(pose.rotationMatrix().transpose() * expected.rotationMatrix()).angle() *
        180.0 / 3.141592653589793;
    outcome.worstCentre = std::max(outcome.worstCentre, centre);
    outcome.worstDegrees = std::max(outcome.worstDegrees, degrees);
    if (centre < 0.02 && degrees < 1.0) ++outcome.accurate;
  }
  return outcome;
}

// The host tracks a saved map target through rendered frames that leave the image target's
// region; it reads the map's points and version first.
TEST(PluginHostMapTest, HostTracksASavedMapTargetAndReadsItsPoints) {
  const okaapi_test::MapTargetScene scene;
  ASSERT_NE(scene.map(), nullptr);
  const fs::path work = okaapi_test::MakeTempDir("plugin_host_map");
  const fs::path data = work / "data";
  ASSERT_TRUE(scene.writeMapTarget(data, "desk_map", 17));
  const fs::path sequence = work / "sequence";
  fs::create_directories(sequence);
  WriteCalibrationFile(scene.calibration(), sequence);
  // Sanitizer builds look for memory errors: the first frames of the same path, where the slower
  // relocalisation may not finish in time, so only the poses read are checked there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kFrames = 10;
  constexpr double kMinTrackedFraction = 0.0;
#else
  constexpr int kFrames = 30;
  constexpr double kMinTrackedFraction = 0.9;
#endif
  std::vector<okaapi_test::SE3d> path = okaapi_test::MapTargetScene::SweepPath(30);
  path.resize(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_TRUE(WriteGrayFrame(scene.renderGray(path[static_cast<std::size_t>(i)],
                                                static_cast<std::uint32_t>(i)),
                               sequence, i));
  }

  std::string output;
  const int status = RunPluginHost("map-tracking", work, data, &output);
  ASSERT_EQ(status, 0) << output;

  std::size_t expectedPoints = 0;
  for (const auto& [id, point] : scene.map()->mMapPoints) expectedPoints += (id.mID % 10 == 0);
  std::ifstream points(work / "map_points.txt");
  std::size_t readPoints = 0;
  double x = 0.0, y = 0.0, z = 0.0;
  while (points >> x >> y >> z) ++readPoints;
  EXPECT_EQ(readPoints, expectedPoints);

  const std::vector<HostFrameResult> rows = ReadHostResults(work / "tracking.txt");
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(kFrames));
  const MapPathOutcome outcome = CompareMapPoses(rows, path);
  EXPECT_EQ(outcome.accurate, outcome.tracked) << "within 2 % of depth and 1 degree";
  std::printf("the host read %d of %d frames tracked: %s\n", outcome.tracked, kFrames,
              outcome.states.c_str());
  EXPECT_GE(outcome.tracked, static_cast<int>(kMinTrackedFraction * kFrames)) << output;
  std::error_code ignored;
  fs::remove_all(work, ignored);
}

// Two host threads read map points into buffers that end at a guard page, one sized by a count
// taken before the other thread counted a larger map: no write passes a thread's own count.
TEST(PluginHostMapTest, EachHostThreadReadsAtMostItsOwnCount) {
  const okaapi_test::MapTargetScene small(3, 2);
  const okaapi_test::MapTargetScene large(3, 6);
  ASSERT_NE(small.map(), nullptr);
  ASSERT_NE(large.map(), nullptr);
  const fs::path work = okaapi_test::MakeTempDir("plugin_host_map_threads");
  const fs::path data = work / "data";
  ASSERT_TRUE(small.writeMapTarget(data, "desk_small", 1));
  ASSERT_TRUE(large.writeMapTarget(data, "desk_map", 1));
  fs::create_directories(work / "sequence");
  WriteCalibrationFile(large.calibration(), work / "sequence");

  std::string output;
  EXPECT_EQ(RunPluginHost("map-threads", work, data, &output), 0) << output;
  std::error_code ignored;
  fs::remove_all(work, ignored);
}

// Unsigned numbers of `file`, one a line.
std::vector<std::uint64_t> ReadNumbers(const fs::path& file) {
  std::vector<std::uint64_t> numbers;
  std::ifstream in(file);
  std::uint64_t number = 0;
  while (in >> number) numbers.push_back(number);
  return numbers;
}

std::size_t CountLines(const fs::path& file) {
  std::ifstream in(file);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) lines += !line.empty();
  return lines;
}

// The host records a map target from the image target while the camera moves over rendered
// frames, reads its points and versions, saves it (a second save without a change is refused),
// then loads it in a fresh session and tracks the same frames again.
TEST(PluginHostMapTest, HostRecordsSavesAndReloadsAMapTarget) {
  const okaapi_test::MapTargetScene scene(3, 0);  // no ground-truth map: the host records one
  const fs::path work = okaapi_test::MakeTempDir("plugin_host_map_recording");
  const fs::path data = work / "data";
  ASSERT_TRUE(scene.writeImageTarget(data, "desk_target"));
  fs::create_directories(work / "recorded");
  const fs::path sequence = work / "sequence";
  fs::create_directories(sequence);
  WriteCalibrationFile(scene.calibration(), sequence);
  // Sanitizer builds look for memory errors and races: a shorter sampling of the path, and a
  // camera as much slower as the library is there (250 ms a frame). The mapper's thread still
  // falls behind now and then; the camera is then tracked for a frame from the map's edge with a
  // pose 4-11 % of depth off (under ASan at 120 ms, under TSan at 250 ms), a keyframe may be made
  // there and the reloaded map is then tracked up to 2.3 % off. So accuracy and tracked shares
  // depend on the machine's speed there and are checked in optimised builds only; the map's
  // bookkeeping (versions, saving, reloading) is checked in every build.
  // The start view is held for a few frames, as a user holds the camera over the image target
  // until the map starts; the detector and the relocaliser run on their own threads, so how many
  // frames they take depends on the machine's speed and load (under ThreadSanitizer on a loaded
  // 2-core machine a first detection has taken over 2 s, a relocalisation in the reloaded map
  // 6.75 s; in an optimised build on a busy 8-core machine 11 frames of 33 ms). Sanitizer builds
  // hold the start view longer and only require that the target is found at all.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kPathFrames = 16;
  constexpr int kFramePeriodMs = 250;
  constexpr bool kCheckAccuracy = false;
  constexpr std::size_t kMinVersions = 1;
  constexpr int kLeadFrames = 48;
#else
  constexpr int kPathFrames = 30;
  constexpr int kFramePeriodMs = 33;
  constexpr bool kCheckAccuracy = true;
  constexpr std::size_t kMinVersions = 3;
  constexpr int kLeadFrames = 24;
#endif
  const std::vector<okaapi_test::SE3d> path =
      okaapi_test::MapTargetScene::RecordingPath(kPathFrames);
  std::vector<okaapi_test::SE3d> shown(kLeadFrames, path.front());
  shown.insert(shown.end(), path.begin() + 1, path.end());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    ASSERT_TRUE(WriteGrayFrame(scene.renderGray(shown[i], static_cast<std::uint32_t>(i)),
                               sequence, static_cast<int>(i)));
  }

  std::string output;
  ASSERT_EQ(RunPluginHost("map-recording", work, data, &output, {}, kFramePeriodMs), 0) << output;

  const std::vector<HostFrameResult> recorded = ReadHostResults(work / "recording.txt");
  ASSERT_EQ(recorded.size(), shown.size()) << output;
  const MapPathOutcome recording = CompareMapPoses(recorded, shown);
  const std::vector<std::uint64_t> versions = ReadNumbers(work / "versions.txt");
  const std::size_t points = CountLines(work / "recorded_points.txt");
  std::printf("recording through the plug-in: %s (first %d), worst %.2f %% of depth, %.2f deg; "
              "%zu versions, last %llu; %zu map points read\n",
              recording.states.c_str(), recording.firstTracked, 100.0 * recording.worstCentre,
              recording.worstDegrees, versions.size(),
              versions.empty() ? 0ULL : static_cast<unsigned long long>(versions.back()), points);
  // The map starts once the image target is tracked, while the camera is held at the start, and
  // follows the camera from there.
  ASSERT_GE(recording.firstTracked, 0) << output;
  if (kCheckAccuracy) {
    EXPECT_LT(recording.firstTracked, kLeadFrames);
    EXPECT_GE(recording.tracked, 0.9 * static_cast<double>(shown.size() - recording.firstTracked));
    EXPECT_LT(recording.worstCentre, 0.03) << "share of the scene depth";
  }
  // The version rises with keyframes and adjustments from 1 (the map's first keyframe).
  ASSERT_GE(versions.size(), kMinVersions);
  EXPECT_EQ(versions.front(), 1u);
  for (std::size_t k = 1; k < versions.size(); ++k) EXPECT_GT(versions[k], versions[k - 1]);
  EXPECT_GT(points, 10u);
  EXPECT_TRUE(fs::is_directory(work / "recorded" / "TRACK_desk_rec"));

  const std::vector<HostFrameResult> reloaded = ReadHostResults(work / "reloaded.txt");
  ASSERT_EQ(reloaded.size(), shown.size()) << output;
  const MapPathOutcome tracking = CompareMapPoses(reloaded, shown);
  std::printf("reloaded through the plug-in: %s, %d tracked, %d accurate; worst %.2f %% of depth, "
              "%.2f deg\n",
              tracking.states.c_str(), tracking.tracked, tracking.accurate,
              100.0 * tracking.worstCentre, tracking.worstDegrees);
  // The reloaded map is found while the camera is held at the start and followed from there.
  ASSERT_GE(tracking.firstTracked, 0) << output;
  if (kCheckAccuracy) {
    EXPECT_LT(tracking.firstTracked, kLeadFrames);
    EXPECT_GE(tracking.tracked,
              0.85 * static_cast<double>(shown.size() - tracking.firstTracked));
    EXPECT_GE(tracking.accurate, 0.95 * tracking.tracked) << "within 2 % of depth and 1 degree";
    EXPECT_LT(tracking.worstCentre, 0.03);
    EXPECT_LT(tracking.worstDegrees, 2.0);
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
}

// Appends `option` to the environment variable `name` for the programs this process starts, while
// it lives.
class ScopedOption {
 public:
  ScopedOption(const char* name, const std::string& option) : mName(name) {
    const char* value = std::getenv(name);
    mHad = value != nullptr;
    if (mHad) mSaved = value;
    const std::string joined = mSaved + (mSaved.empty() ? "" : ":") + option;
    setenv(name, joined.c_str(), 1);
  }
  ~ScopedOption() {
    if (mHad) {
      setenv(mName, mSaved.c_str(), 1);
    } else {
      unsetenv(mName);
    }
  }
  ScopedOption(const ScopedOption&) = delete;
  ScopedOption& operator=(const ScopedOption&) = delete;

 private:
  const char* mName;
  bool mHad = false;
  std::string mSaved;
};

// The host tracks the CAD target "box" through ray-cast frames: its first view held for a few
// frames (the detector's template is cut from it), then a smooth path around it. The poses read
// use the CAD axes (y and z of the camera negated, on the left only).
TEST(PluginHostCADTest, HostTracksTheBoxAlongItsPath) {
  OKA_REQUIRE_GL_CONTEXT();  // points the host at the same display
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kPathFrames = 10;
  // The detector's thread, slowed by the sanitizer, verifies its first match over more frames.
  constexpr int kLeadFrames = 12;
#else
  constexpr int kPathFrames = 24;
  constexpr int kLeadFrames = 6;
#endif
  const okaapi_test::CADTrackingScene scene =
      okaapi_test::MakeCADTrackingScene(okaapi_test::MakeBoxSolid(), kPathFrames);
  const fs::path work = okaapi_test::MakeTempDir("plugin_host_cad");
  const fs::path data = work / "data";
  ASSERT_TRUE(okaapi_test::WriteViewTemplateTarget(data, okaapi_test::MakeBoxSolid(), "box",
                                                   scene.mPoses[0], scene.mCamera));
  const fs::path sequence = work / "sequence";
  fs::create_directories(sequence);
  WriteCalibrationFile(TALVIQ::calibrationFromCamera(scene.frameCamera()), sequence);
  std::vector<int> shown;  // path frame of each sequence frame
  for (int i = 0; i < kLeadFrames; ++i) shown.push_back(0);
  for (int f = 1; f < kPathFrames; ++f) shown.push_back(f);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto pathFrame = static_cast<std::size_t>(shown[i]);
    ASSERT_TRUE(WriteGrayFrame(scene.render(pathFrame, {3.0, 0.0, 0, false}), sequence,
                               static_cast<int>(i)));
  }

  std::string output;
  // The host draws through Mesa's X driver. Its option strings stay allocated and its modules are
  // unloaded at exit, so LeakSanitizer cannot name them to suppress them, and its rasteriser
  // threads synchronise in code ThreadSanitizer does not see; the library's own leaks and races
  // are checked in process by the CAD end-to-end and lifecycle tests.
#if defined(__SANITIZE_ADDRESS__)
  const ScopedOption hostOptions("ASAN_OPTIONS", "detect_leaks=0");
#elif defined(__SANITIZE_THREAD__)
  std::ofstream(work / "tsan.supp") << "race:swrast_dri.so\nrace:libgallium\n"
                                    << "deadlock:__register_frame_info\n"
                                    << "deadlock:__deregister_frame_info\n";
  const ScopedOption hostOptions("TSAN_OPTIONS", "suppressions=" + (work / "tsan.supp").string());
#endif
  const int status = RunPluginHost("cad-tracking", work, data, &output);
  ASSERT_EQ(status, 0) << output;

  const Eigen::Matrix3d flip = Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal();
  const std::vector<HostFrameResult> rows = ReadHostResults(work / "cad_tracking.txt");
  ASSERT_EQ(rows.size(), shown.size()) << output;
  std::string states;
  int firstTracked = -1;
  int goodOnPath = 0;
  for (const HostFrameResult& row : rows) {
    states += row.state == 1 ? '+' : '.';
    if (row.state != 1) continue;
    if (firstTracked < 0) firstTracked = row.frame;
    const okaapi_test::SE3d pose(Eigen::Matrix3d(flip * row.rotation), flip * row.translation);
    const okaapi_test::SE3d& truth = scene.mPoses[static_cast<std::size_t>(shown[row.frame])];
    if (okaapi_test::RotationErrorDegrees(pose, truth) < 3.0 &&
        okaapi_test::RelativeTranslationError(pose, truth) < 0.02 && row.frame >= kLeadFrames) {
      ++goodOnPath;
    }
  }
  std::printf("the host read the box tracked in: %s\n", states.c_str());
  EXPECT_GE(firstTracked, 0) << output;
  EXPECT_LT(firstTracked, kLeadFrames) << states;
  EXPECT_GE(goodOnPath, (kPathFrames - 1) * 9 / 10) << states;
  std::error_code ignored;
  fs::remove_all(work, ignored);
}

// A host that leaves without cleanup while a target of each kind is loaded and tracked: through
// exit(), and after unloading the plug-in. For the CAD and map targets also after stop(), after
// unloading and loading the plug-in again for a second session, from inside the log callback
// during process(), and while another host thread processes frames; the CAD target also without
// a display (headless OpenGL). Every way ends with status 0 and no signal or hang.
TEST(PluginHostExitTest, HostLeavesWithEveryKindOfTargetLoaded) {
  OKA_REQUIRE_GL_CONTEXT();  // points the host at the same display
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kFrames = 4;
#else
  constexpr int kFrames = 8;
#endif
  const fs::path root = okaapi_test::MakeTempDir("plugin_host_leave");
  for (const okaapi_test::ExitTargetKind kind : okaapi_test::kExitTargetKinds) {
    std::string error;
    ASSERT_TRUE(okaapi_test::WriteExitScene(kind, root / okaapi_test::ExitTargetKindName(kind),
                                            kFrames, &error))
        << okaapi_test::ExitTargetKindName(kind) << ": " << error;
  }
#if defined(__SANITIZE_ADDRESS__)
  // Mesa's driver keeps allocations LeakSanitizer cannot name in the host (see
  // HostTracksTheBoxAlongItsPath); the library's own leaks are checked in process.
  const ScopedOption hostOptions("ASAN_OPTIONS", "detect_leaks=0");
#elif defined(__SANITIZE_THREAD__)
  std::ofstream(root / "tsan.supp") << "race:swrast_dri.so\nrace:libgallium\n"
                                    << "deadlock:__register_frame_info\n"
                                    << "deadlock:__deregister_frame_info\n";
  const ScopedOption hostOptions("TSAN_OPTIONS", "suppressions=" + (root / "tsan.supp").string());
#endif
  for (const okaapi_test::ExitTargetKind kind : okaapi_test::kExitTargetKinds) {
    const fs::path folder = root / okaapi_test::ExitTargetKindName(kind);
    const okaapi_test::ExitScene scene = okaapi_test::ExitSceneOf(kind, folder);
    std::vector<std::pair<std::string, bool>> ways = {{"exit", false}, {"unload", false}};
    if (kind == okaapi_test::ExitTargetKind::kCAD ||
        kind == okaapi_test::ExitTargetKind::kMapTracking ||
        kind == okaapi_test::ExitTargetKind::kMapRecording) {
      for (const char* how : {"stopped", "reload", "callback", "thread"}) ways.push_back({how, false});
    }
    if (kind == okaapi_test::ExitTargetKind::kCAD) {
      ways.insert(ways.end(), {{"exit", true}, {"unload", true}});
    }
    for (const auto& [how, headless] : ways) {
      std::string output;
      const int status = RunLeavingHost(folder, folder, how, headless, scene.names.front(),
                                        scene.recordedMap, &output);
      EXPECT_EQ(status, 0) << okaapi_test::ExitTargetKindName(kind) << ", " << how
                           << (headless ? " (headless)" : "") << ": " << output;
    }
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
