// The test-kit programs, run as a user runs them.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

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
  int status = -1;
  std::string output;
};

// Runs the tool with `arguments` (already quoted), capturing standard output and error.
ToolRun RunTool(const std::string& tool, const std::string& arguments, const fs::path& scratch) {
  const fs::path log = scratch / (tool + ".log");
  const std::string command =
      "'" + ToolPath(tool).string() + "' " + arguments + " > '" + log.string() + "' 2>&1";
  const int raw = std::system(command.c_str());
  ToolRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream stream(log);
  std::ostringstream text;
  text << stream.rdbuf();
  run.output = text.str();
  return run;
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

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
