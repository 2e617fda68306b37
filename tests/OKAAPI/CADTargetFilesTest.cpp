// Every file a CAD target reads - the model, the material library and texture the model names,
// the edge model and the template file - damaged, empty or replaced by a special file: initialize()
// ends promptly with a line that names the target, the file at fault and the reason, then the
// set-up failure. Each case runs in a child process so that a hang fails the test.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "OKAAPI/TrackingFramework.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "support/CADTargetWriter.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/TestPaths.h"

namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
using RIRERI::TargetFiles::kCADEdgeModelFile;
using RIRERI::TargetFiles::kCADModelFile;
using RIRERI::TargetFiles::kCADTemplateFile;

constexpr std::chrono::seconds kLimit{30};
const std::string kMaterialFile = "TRACK_CAD_TARGET_CAD_MODEL.mtl";
const std::string kTextureFile = "TRACK_CAD_TARGET_CAD_MODEL.png";

void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

void ReplaceWithFifo(const fs::path& file) {
  fs::remove(file);
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0) << file;
}

void ReplaceWithFolder(const fs::path& file) {
  fs::remove(file);
  fs::create_directory(file);
}

class CADTargetFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    mRoot = okaapi_test::MakeTempDir("cad_target_files");
    mFolder = mRoot / "TRACK_box";
  }
  void TearDown() override { fs::remove_all(mRoot); }

  // A fresh target folder; `spoil` then changes its files.
  void writeTarget(const std::function<void(const fs::path&)>& spoil) {
    fs::remove_all(mFolder);
    okaapi_test::CADTargetOptions options;
    options.name = "box";
    std::string error;
    ASSERT_TRUE(okaapi_test::WriteCADTarget(mRoot, okaapi_test::MakeBoxSolid(), options, &error))
        << error;
    spoil(mFolder);
  }

  // In a child: initialize() fails, and the last two lines are the target's line naming `file`
  // (with a reason) and the set-up failure. The child's exit status says which check failed.
  okaapi_test::ChildOutcome initializeFails(const fs::path& file) const {
    return okaapi_test::RunInChild(
        [&] {
          okaapi_test::LogCapture log;
          TALVIQ::TrackingFramework tracking;
          TALVIQ::CameraCalibration calibration;
          calibration.width = 640;
          calibration.height = 480;
          calibration.fx = calibration.fy = 600.0;
          calibration.cx = 320.0;
          calibration.cy = 240.0;
          if (!tracking.setCameraCalibration(calibration)) return 10;
          tracking.setTargetDataPath(mRoot.string());
          tracking.setTargetNames({"box"});
          if (tracking.initialize()) return 11;
          const std::vector<std::string> payloads = log.payloads();
          if (payloads.size() < 2) return 12;
          const std::string named = "[E12005] [Configuration Error: Target \"box\" could not be "
                                    "loaded from \"" + file.string() + "\": ";
          const std::string& line = payloads[payloads.size() - 2];
          if (line.rfind(named, 0) != 0) return 13;
          if (line.size() <= named.size() + 2) return 14;  // no reason given
          const bool failure = payloads.back() ==
              "[E12005] [Tracking framework could not be initialized - internal error]";
          return failure ? 0 : 15;
        },
        okaapi_test::ChildExit::kImmediate, kLimit);
  }

  fs::path mRoot;
  fs::path mFolder;
};

TEST_F(CADTargetFilesTest, EachSpoiledFileIsNamedWhenInitializationFails) {
  struct Case {
    const char* what;
    std::string file;  // in the target folder
    std::function<void(const fs::path&)> spoil;
  };
  const std::string templateMarker("\x01\x40\x00\x00\x00\x00\x00\x00\x00", 9);
  const std::vector<Case> cases = {
      {"empty model", kCADModelFile, [](const fs::path& f) { WriteBytes(f / kCADModelFile, ""); }},
      {"garbage model", kCADModelFile,
       [](const fs::path& f) { WriteBytes(f / kCADModelFile, "\x01\x02 not a model \xff\xfe"); }},
      {"model without faces", kCADModelFile,
       [](const fs::path& f) { WriteBytes(f / kCADModelFile, "v 0 0 0\nv 1 0 0\nv 0 1 0\n"); }},
      {"material library damaged", kMaterialFile,
       [](const fs::path& f) { WriteBytes(f / kMaterialFile, "newmtl skin\nKd ! ! !\n"); }},
      {"material library a FIFO", kMaterialFile,
       [](const fs::path& f) { ReplaceWithFifo(f / kMaterialFile); }},
      {"material library a folder", kMaterialFile,
       [](const fs::path& f) { ReplaceWithFolder(f / kMaterialFile); }},
      {"texture a FIFO", kTextureFile,
       [](const fs::path& f) { ReplaceWithFifo(f / kTextureFile); }},
      {"edge model a FIFO", kCADEdgeModelFile,
       [](const fs::path& f) { ReplaceWithFifo(f / kCADEdgeModelFile); }},
      {"template cut short", kCADTemplateFile,
       [&](const fs::path& f) { WriteBytes(f / kCADTemplateFile, templateMarker + "ab"); }},
      {"template of text", kCADTemplateFile,
       [](const fs::path& f) { WriteBytes(f / kCADTemplateFile, "no templates in here"); }},
      {"template truncated by one byte", kCADTemplateFile,
       [](const fs::path& f) {
         fs::resize_file(f / kCADTemplateFile, fs::file_size(f / kCADTemplateFile) - 1);
       }},
      {"template a FIFO", kCADTemplateFile,
       [](const fs::path& f) { ReplaceWithFifo(f / kCADTemplateFile); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeTarget(c.spoil);
    if (HasFatalFailure()) return;
    const okaapi_test::ChildOutcome outcome = initializeFails(mFolder / c.file);
    EXPECT_TRUE(outcome.cleanExit()) << outcome.describe();
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
