// Special files where the library expects regular ones: a FIFO (whose open would wait for a
// writer) and a link to /dev/zero (endless). Each call must end promptly with its coded error;
// it runs in a child process so that a hang fails the test instead of blocking it.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "OKAAPI/Tools.h"
#include "OKAAPI/TrackingFramework.h"
#include "OKAVision/Image/ImageFile.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "support/ChildProcess.h"
#include "support/InterfaceFixture.h"
#include "support/TrackingTestTargets.h"

namespace TALVIQ {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
using Codes = std::vector<std::uint32_t>;
using okaapi_test::ChildExit;
using okaapi_test::ChildOutcome;
using okaapi_test::RunInChild;

constexpr std::chrono::seconds kLimit{30};

class TrackingFrameworkNonRegularFilesTest : public okaapi_test::InterfaceFixture {
 protected:
  // Replaces `file` with a FIFO (kind "fifo") or a link to /dev/zero (kind "zero").
  static bool ReplaceWithSpecial(const fs::path& file, const std::string& kind) {
    std::error_code ignored;
    fs::remove(file, ignored);
    if (kind == "fifo") return mkfifo(file.c_str(), 0600) == 0;
    std::error_code error;
    fs::create_symlink("/dev/zero", file, error);
    return !error;
  }
};

TEST_F(TrackingFrameworkNonRegularFilesTest, NonRegularTargetFileFailsInitialization) {
  const fs::path folder = mData / "TRACK_poster";
  for (const std::string& file :
       {RIRERI::TargetFiles::kImageKeypointFile, RIRERI::TargetFiles::kImageConfigFile}) {
    for (const std::string kind : {"fifo", "zero"}) {
      fs::remove_all(folder);
      ASSERT_TRUE(okaapi_test::WriteSampleImageTarget(mData, "poster", 1));
      ASSERT_TRUE(ReplaceWithSpecial(folder / file, kind)) << file;
      const ChildOutcome outcome = RunInChild(
          [&] {
            mTracking->setTargetDataPath(mData.string());
            mTracking->setTargetNames({"poster"});
            NewCodes();
            if (mTracking->initialize()) return 1;
            // The file is not read: the target is reported missing, then the set-up failure.
            if (NewCodes() != Codes{12003, 12103, 12005}) return 2;
            const std::vector<std::string> payloads = mLog.payloads();
            const std::string named = "[E12103] [Configuration Error: Target \"poster\" does not "
                                      "exist in path \"" + mData.string() + "\"]";
            return payloads[payloads.size() - 2] == named ? 0 : 3;
          },
          ChildExit::kImmediate, kLimit);
      EXPECT_TRUE(outcome.cleanExit()) << file << " as " << kind << ": " << outcome.describe();
    }
  }
}

TEST_F(TrackingFrameworkNonRegularFilesTest, NonRegularImageFilesInAFolderAreReportedAndSkipped) {
  const fs::path folder = mData / "sequence";
  fs::create_directories(folder);
  const OKAVision::RGBImage frame(640, 480, OKAVision::PixelRGB8{{90, 0, 0}});
  ASSERT_TRUE(OKAVision::SaveImage(frame, (folder / "a_frame.png").string(), false, 80));
  ASSERT_TRUE(ReplaceWithSpecial(folder / "b_fifo.pgm", "fifo"));
  ASSERT_TRUE(ReplaceWithSpecial(folder / "c_zero.pgm", "zero"));
  ASSERT_TRUE(ReplaceWithSpecial(folder / "d_fifo.png", "fifo"));
  ASSERT_TRUE(OKAVision::SaveImage(frame, (folder / "e_frame.png").string(), false, 80));
  const ChildOutcome outcome = RunInChild(
      [&] {
        if (!Initialize()) return 1;
        if (!TOOLS::activateImageSourceFileSequence(folder.string(), false)) return 2;
        if (!mTracking->process()) return 3;
        NewCodes();
        for (int i = 0; i < 3; ++i) {
          if (mTracking->process()) return 4;
          const Codes codes = NewCodes();
          if (codes != Codes{42105, 29001}) return 5;
        }
        return mTracking->process() ? 0 : 6;
      },
      ChildExit::kImmediate, kLimit);
  EXPECT_TRUE(outcome.cleanExit()) << outcome.describe();
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace TALVIQ
