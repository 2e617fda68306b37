// The test-kit programs, run as a user runs them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "OKAAPI/Private/CalibrationFile.h"
#include "OKAAPI/Private/FrameworkConfig.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "RIRERI/ObjectTracker/Framework/TargetMetaInfo.h"
#include "RIRERI/ObjectTracker/Framework/TargetTypeDetection.h"
#include "support/CADSolids.h"
#include "support/GroundTruthFile.h"
#include "support/TestPaths.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;

fs::path ToolPath(const std::string& tool) {
  return fs::path(OKAAPI_BINARY_DIR) / "tools" / tool / tool;
}

struct ToolRun {
  int status = -1;  // exit status; -1 when a signal ended the tool
  int signal = 0;   // the signal that ended it
  std::string output;
};

// Runs the tool with `arguments` (already quoted), capturing standard output and error. `shell`
// goes ahead of the tool's command in the same shell (e.g. "ulimit -f 64;").
ToolRun RunTool(const std::string& tool, const std::string& arguments, const fs::path& scratch,
                const std::string& shell = "") {
  const fs::path log = scratch / (tool + ".log");
  const std::string command = shell + " exec '" + ToolPath(tool).string() + "' " + arguments +
                              " > '" + log.string() + "' 2>&1";
  const int raw = std::system(command.c_str());
  ToolRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  if (WIFEXITED(raw) && WEXITSTATUS(raw) > 128) {
    // The shell reports a tool ended by a signal as 128 + the signal.
    run.status = -1;
    run.signal = WEXITSTATUS(raw) - 128;
  } else if (WIFSIGNALED(raw)) {
    run.signal = WTERMSIG(raw);
  }
  std::ifstream stream(log);
  std::ostringstream text;
  text << stream.rdbuf();
  run.output = text.str();
  return run;
}

// Runs the tool like RunTool, waits until its output shows `text` and kills it with SIGKILL.
// True when it was killed still running (it had neither ended nor failed to start).
bool KillToolWhenOutputShows(const std::string& tool, const std::string& arguments,
                             const fs::path& scratch, const std::string& text) {
  const fs::path log = scratch / (tool + ".log");
  const std::string command =
      "exec '" + ToolPath(tool).string() + "' " + arguments + " > '" + log.string() + "' 2>&1";
  const pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (child < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(child, &status, WNOHANG) == child) return false;  // ended on its own
    std::ifstream stream(log);
    std::ostringstream output;
    output << stream.rdbuf();
    if (output.str().find(text) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// File name -> bytes of every file of a folder.
std::map<std::string, std::string> FolderBytes(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::ifstream stream(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    files[entry.path().filename().string()] = bytes.str();
  }
  return files;
}

// The entries of `folder` other than those listed and other than staging folders a killed run
// left (".authoring.*", cleared by the next run).
std::vector<std::string> OtherEntries(const fs::path& folder, std::set<std::string> listed,
                                      bool allowStaging) {
  std::vector<std::string> others;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (listed.count(name) != 0) continue;
    if (allowStaging && name.rfind(".authoring.", 0) == 0) continue;
    others.push_back(name);
  }
  return others;
}

class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"make_image_target", "make_qrcode_target", "make_cad_target", "render_sequence"}) {
      if (!fs::exists(ToolPath(tool))) GTEST_SKIP() << "tool not built: " << ToolPath(tool);
    }
    mRoot = MakeTempDir("tools");
  }
  void TearDown() override {
    if (!mRoot.empty()) fs::remove_all(mRoot);
  }

  fs::path mRoot;
};

TEST_F(ToolsTest, EveryToolAnswersHelpAndRefusesUnknownOptions) {
  for (const char* tool : {"make_image_target", "make_qrcode_target", "make_cad_target", "render_sequence"}) {
    const ToolRun help = RunTool(tool, "--help", mRoot);
    EXPECT_EQ(help.status, 0) << tool;
    EXPECT_NE(help.output.find("Usage: " + std::string(tool)), std::string::npos) << tool;
    const ToolRun bad = RunTool(tool, "--no-such-option 1", mRoot);
    EXPECT_EQ(bad.status, 2) << tool;
    EXPECT_NE(bad.output.find("unknown option"), std::string::npos) << tool;
    EXPECT_EQ(RunTool(tool, "", mRoot).status, 2) << tool;
  }
}

// make_image_target output loads through the target manager; render_sequence renders it from
// the target folder with ground truth; make_qrcode_target output is detected as a QR-code target.
TEST_F(ToolsTest, AuthoredTargetsLoadAndRender) {
  const fs::path targets = mRoot / "targets";
  const ToolRun made = RunTool("make_image_target",
                           "--out '" + targets.string() +
                               "' --name poster --width 0.2 --procedural 240x180 --seed 3 --views 2",
                           mRoot);
  ASSERT_EQ(made.status, 0) << made.output;
  // The report of how each detection size covers a frame's view follows the files.
  EXPECT_NE(made.output.find("detection keypoints per frame-sized view"), std::string::npos)
      << made.output;
  TALVIQ::FrameworkConfig config;
  RIRERI::TargetManager manager(config);
  ASSERT_TRUE(manager.loadImageTarget("poster", targets));
  EXPECT_EQ(manager.mImageDetectableData.at("poster")->mSize.x(), 0.2);

  const ToolRun qr = RunTool("make_qrcode_target",
                         "--out '" + targets.string() + "' --name code --width 0.05 --block 4",
                         mRoot);
  ASSERT_EQ(qr.status, 0) << qr.output;
  EXPECT_EQ(RIRERI::getTargetType(targets, "code"), RIRERI::kTargetQRCode);

  // Templates are trained for a calibration's camera: 640 x 480, focal length 600, centred.
  const fs::path calibrationFile = mRoot / "calibration.json";
  ASSERT_TRUE(TALVIQ::writeCalibrationJson(calibrationFile, TALVIQ::CameraCalibration{}));
  // Without a display the tool trains through Mesa's EGL driver, which keeps small allocations
  // for the life of the process and is unloaded at exit, where LeakSanitizer cannot name it.
#if defined(__SANITIZE_ADDRESS__)
  const char* asanOptions = std::getenv("ASAN_OPTIONS");
  const std::string childOptions =
      (asanOptions != nullptr ? std::string(asanOptions) + ":" : std::string()) + "detect_leaks=0";
  ASSERT_EQ(setenv("ASAN_OPTIONS", childOptions.c_str(), 1), 0);
#endif
  const ToolRun cad = RunTool("make_cad_target",
                          "--out '" + targets.string() +
                              "' --name tool_lblock --shape lblock --templates 40 "
                              "--distance 0.3,0.45 --spacing 0.002 --calibration '" +
                              calibrationFile.string() + "'",
                          mRoot);
  ASSERT_EQ(cad.status, 0) << cad.output;
  EXPECT_EQ(RIRERI::getTargetType(targets, "tool_lblock"), RIRERI::kTargetCAD);
  ASSERT_TRUE(manager.loadCADTarget("tool_lblock", targets));
  ASSERT_TRUE(manager.mCADDetectableData.at("tool_lblock")->mEdgeModel);
  EXPECT_EQ(manager.mCADDetectableData.at("tool_lblock")->mEdgeModel->mEdges.size(), 18u);
  EXPECT_EQ(manager.getTargetInformation().at("tool_lblock").targetType, 3);

  const fs::path sequence = mRoot / "sequence";
  const ToolRun rendered = RunTool("render_sequence",
                               "--out '" + sequence.string() + "' --target '" + targets.string() +
                                   "' --name poster --preset leave --frames 5 --supersampling 1"
                                   " --noise 2 --distortion -0.1,0.01,0,0,0",
                               mRoot);
  ASSERT_EQ(rendered.status, 0) << rendered.output;
  const auto rows = ReadGroundTruthPoses(sequence / "groundtruth.csv");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 5u);
  EXPECT_EQ(rows->front().visible, 1.0);
  EXPECT_EQ((*rows)[2].visible, 0.0);  // the middle frame of "leave" shows no target
  for (const GroundTruthPose& row : *rows) EXPECT_TRUE(fs::exists(sequence / row.image));
  EXPECT_TRUE(fs::exists(sequence / "calibration.json"));

  const ToolRun refused = RunTool("make_image_target",
                              "--out '" + targets.string() +
                                  "' --name ../up --width 0.2 --procedural 240x180",
                              mRoot);
  EXPECT_EQ(refused.status, 2);
  EXPECT_FALSE(fs::exists(targets / "TRACK_../up"));
  // An unknown order of the training views is refused before anything is made.
  const ToolRun unknownViews = RunTool("make_cad_target",
                                   "--out '" + targets.string() +
                                       "' --name tool_box --shape box --views gaps --calibration '" +
                                       calibrationFile.string() + "'",
                                   mRoot);
  EXPECT_EQ(unknownViews.status, 2);
  EXPECT_NE(unknownViews.output.find("--views must be"), std::string::npos) << unknownViews.output;
  EXPECT_FALSE(fs::exists(targets / "TRACK_tool_box"));
  const ToolRun unknownUp = RunTool("make_cad_target",
                                "--out '" + targets.string() +
                                    "' --name tool_box --shape box --up w --calibration '" +
                                    calibrationFile.string() + "'",
                                mRoot);
  EXPECT_EQ(unknownUp.status, 2);
  EXPECT_NE(unknownUp.output.find("--up must be"), std::string::npos) << unknownUp.output;
  // A mesh in metres read as millimetres fails before training and names the unit.
  const fs::path metres = mRoot / "box_in_metres.ply";
  ASSERT_TRUE(WritePLYFile(MakeBoxSolid(), metres.string(), 0.001f));
  const ToolRun wrongUnit = RunTool("make_cad_target",
                                "--out '" + targets.string() + "' --name tool_box --mesh '" +
                                    metres.string() + "' --calibration '" +
                                    calibrationFile.string() + "'",
                                mRoot);
  EXPECT_EQ(wrongUnit.status, 2);
  EXPECT_NE(wrongUnit.output.find("use --unit m"), std::string::npos) << wrongUnit.output;
  EXPECT_EQ(wrongUnit.output.find("training templates"), std::string::npos) << wrongUnit.output;
  EXPECT_FALSE(fs::exists(targets / "TRACK_tool_box"));
}

// A make_image_target run that fails on a full disk (files limited in size), is killed while it
// writes (the size limit's signal) or is killed with SIGKILL while it works leaves the earlier
// target of that name byte for byte and loadable; the next run replaces it whole and clears
// what the killed runs left.
TEST_F(ToolsTest, FailedOrKilledImageAuthoringKeepsTheEarlierTarget) {
  const fs::path targets = mRoot / "targets";
  const std::string common =
      "--out '" + targets.string() + "' --name poster --width 0.2 --procedural 240x180 --views 2";
  const ToolRun made = RunTool("make_image_target", common + " --seed 3", mRoot);
  ASSERT_EQ(made.status, 0) << made.output;
  const auto before = FolderBytes(targets / "TRACK_poster");
  ASSERT_EQ(before.size(), 4u);
  const std::string other = common + " --seed 4";

  auto expectEarlierTarget = [&](const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(FolderBytes(targets / "TRACK_poster") == before);
    TALVIQ::FrameworkConfig config;
    RIRERI::TargetManager manager(config);
    EXPECT_TRUE(manager.loadImageTarget("poster", targets));
    EXPECT_EQ(OtherEntries(targets, {"TRACK_poster"}, true), std::vector<std::string>{});
  };
  // dash counts the size limit in blocks of 512 bytes: 20 KB, more than the configuration and
  // camera files, less than the keypoints and the picture.
  const ToolRun full = RunTool("make_image_target", other, mRoot, "trap '' XFSZ; ulimit -f 40;");
  EXPECT_EQ(full.status, 2) << full.output;
  EXPECT_NE(full.output.find("TRACK_poster"), std::string::npos) << full.output;
  expectEarlierTarget("full disk");
  const ToolRun cut = RunTool("make_image_target", other, mRoot, "ulimit -f 40;");
  EXPECT_EQ(cut.signal, SIGXFSZ) << cut.output;
  expectEarlierTarget("killed while writing");
  EXPECT_TRUE(KillToolWhenOutputShows("make_image_target", other, mRoot, "detection view 1 of"));
  expectEarlierTarget("killed while working");

  const ToolRun again = RunTool("make_image_target", other, mRoot);
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_FALSE(FolderBytes(targets / "TRACK_poster") == before);
  EXPECT_EQ(OtherEntries(targets, {"TRACK_poster"}, false), std::vector<std::string>{});
}

// A CAD authoring killed while it trains, or failing on a full disk, leaves the earlier target
// loadable and byte for byte; the targets "X.previous" and "X.authoring" beside "X" survive every
// authoring of X; the next run clears what the killed one left.
TEST_F(ToolsTest, FailedOrKilledCADAuthoringKeepsTheEarlierTargetAndItsNeighbours) {
  const fs::path targets = mRoot / "targets";
  const fs::path calibrationFile = mRoot / "calibration.json";
  ASSERT_TRUE(TALVIQ::writeCalibrationJson(calibrationFile, TALVIQ::CameraCalibration{}));
#if defined(__SANITIZE_ADDRESS__)
  const char* asanOptions = std::getenv("ASAN_OPTIONS");
  const std::string childOptions =
      (asanOptions != nullptr ? std::string(asanOptions) + ":" : std::string()) + "detect_leaks=0";
  ASSERT_EQ(setenv("ASAN_OPTIONS", childOptions.c_str(), 1), 0);
#endif
  const std::set<std::string> all = {"TRACK_box", "TRACK_box.previous", "TRACK_box.authoring"};
  for (const char* neighbour : {"TRACK_box.previous", "TRACK_box.authoring"}) {
    fs::create_directories(targets / neighbour);
    std::ofstream(targets / neighbour / "own.txt") << neighbour;
  }
  const std::string common = "--out '" + targets.string() +
                             "' --name box --shape box --distance 0.3,0.45 --spacing 0.002 "
                             "--calibration '" + calibrationFile.string() + "'";
  const ToolRun made = RunTool("make_cad_target", common + " --templates 30", mRoot);
  ASSERT_EQ(made.status, 0) << made.output;
  const auto before = FolderBytes(targets / "TRACK_box");
  auto expectEarlierTarget = [&](const std::string& what, bool allowStaging) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(FolderBytes(targets / "TRACK_box") == before);
    TALVIQ::FrameworkConfig config;
    RIRERI::TargetManager manager(config);
    EXPECT_TRUE(manager.loadCADTarget("box", targets));
    for (const char* neighbour : {"TRACK_box.previous", "TRACK_box.authoring"}) {
      std::ifstream stream(targets / neighbour / "own.txt");
      std::string text;
      stream >> text;
      EXPECT_EQ(text, neighbour);
    }
    EXPECT_EQ(OtherEntries(targets, all, allowStaging), std::vector<std::string>{});
  };
  expectEarlierTarget("made", false);
  EXPECT_TRUE(KillToolWhenOutputShows("make_cad_target", common + " --templates 2000", mRoot,
                                      "training templates"));
  expectEarlierTarget("killed while training", true);
  const ToolRun full = RunTool("make_cad_target", common + " --templates 30 --seed 2", mRoot,
                               "trap '' XFSZ; ulimit -f 40;");
  EXPECT_EQ(full.status, 2) << full.output;
  expectEarlierTarget("full disk", false);
  const ToolRun again = RunTool("make_cad_target", common + " --templates 30 --seed 2", mRoot);
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_FALSE(FolderBytes(targets / "TRACK_box") == before);
  EXPECT_EQ(OtherEntries(targets, all, false), std::vector<std::string>{});
}

// Every refusal of a tool's input names the file: a picture too small or unreadable, a mesh cut
// inside its faces, lying about its count or holding a NaN vertex, a mesh in the wrong unit, a
// calibration that cannot be read.
TEST_F(ToolsTest, RefusalsNameTheFile) {
  const fs::path small = mRoot / "small.pgm";
  std::ofstream(small, std::ios::binary) << "P5\n40 40\n255\n" << std::string(1600, '\x80');
  const fs::path calibrationFile = mRoot / "calibration.json";
  ASSERT_TRUE(TALVIQ::writeCalibrationJson(calibrationFile, TALVIQ::CameraCalibration{}));
  // A box of 8 corners and 12 triangles as a binary PLY, in millimetres.
  std::string ply =
      "ply\nformat binary_little_endian 1.0\nelement vertex 8\nproperty float x\n"
      "property float y\nproperty float z\nelement face 12\n"
      "property list uchar int vertex_indices\nend_header\n";
  const float corners[8][3] = {{0, 0, 0},   {60, 0, 0},   {60, 40, 0},  {0, 40, 0},
                               {0, 0, 30},  {60, 0, 30},  {60, 40, 30}, {0, 40, 30}};
  const std::int32_t faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7},
                                     {0, 1, 5}, {0, 5, 4}, {2, 3, 7}, {2, 7, 6},
                                     {1, 2, 6}, {1, 6, 5}, {0, 7, 3}, {0, 4, 7}};
  std::string nan = ply;
  for (int v = 0; v < 8; ++v) {
    ply.append(reinterpret_cast<const char*>(corners[v]), sizeof(corners[v]));
    float corner[3] = {corners[v][0], corners[v][1], corners[v][2]};
    if (v == 5) corner[2] = std::numeric_limits<float>::quiet_NaN();
    nan.append(reinterpret_cast<const char*>(corner), sizeof(corner));
  }
  for (const auto& face : faces) {
    for (std::string* bytes : {&ply, &nan}) {
      bytes->push_back(3);
      bytes->append(reinterpret_cast<const char*>(face), sizeof(face));
    }
  }
  std::string lying = ply;
  lying.replace(lying.find("vertex 8"), 8, "vertex 2000000000");
  const std::pair<const char*, std::string> meshes[] = {
      {"cut.ply", ply.substr(0, ply.size() - 6)}, {"lying.ply", lying}, {"nan.ply", nan},
      {"box.ply", ply}};
  for (const auto& [name, bytes] : meshes) {
    std::ofstream(mRoot / name, std::ios::binary) << bytes;
  }
  const fs::path noFocal = mRoot / "no_focal.json";
  std::ofstream(noFocal)
      << R"({"Resolution": [640, 480], "FocalLength": [0, 600], "PrincipalPoint": [320, 240]})";
  const std::string out = "--out '" + (mRoot / "targets").string() + "' --name refused ";
  const std::string cad = out + "--calibration '" + calibrationFile.string() + "' --mesh '";
  struct Case {
    const char* tool;
    std::string arguments;
    std::string file;    // named in the refusal
    const char* reason;  // part of the refusal
  };
  const Case cases[] = {
      {"make_image_target", out + "--width 0.2 --picture '" + small.string() + "'", small.string(),
       "(40 x 40 pixels) is smaller than 64 x 64 pixels"},
      {"make_image_target", out + "--width 0.2 --picture '" + (mRoot / "none.png").string() + "'",
       (mRoot / "none.png").string(), "cannot read the picture"},
      {"make_image_target", out + "--width -1 --picture '" + small.string() + "'",
       small.string(), ""},
      {"make_cad_target", cad + (mRoot / "cut.ply").string() + "'",
       (mRoot / "cut.ply").string(), "cannot be read"},
      {"make_cad_target", cad + (mRoot / "lying.ply").string() + "'",
       (mRoot / "lying.ply").string(), "declares 2000000000 \"vertex\" records"},
      {"make_cad_target", cad + (mRoot / "nan.ply").string() + "'",
       (mRoot / "nan.ply").string(),
       "vertex 5 of mesh 0 has a coordinate that is not a finite number: (60, 0, nan)"},
      {"make_cad_target", cad + (mRoot / "box.ply").string() + "' --unit m",
       (mRoot / "box.ply").string(), "use --unit mm"},
      {"make_cad_target", cad + (mRoot / "none.ply").string() + "'",
       (mRoot / "none.ply").string(), "not a regular file"},
      {"make_cad_target",
       out + "--calibration '" + (mRoot / "none.json").string() + "' --shape box",
       (mRoot / "none.json").string(), "cannot read the calibration file"},
      {"make_cad_target", out + "--calibration '" + noFocal.string() + "' --shape box",
       noFocal.string(), "focal length must be positive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun run = RunTool(c.tool, c.arguments, mRoot);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find(c.file), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
  }
  EXPECT_FALSE(fs::exists(mRoot / "targets" / "TRACK_refused"));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
