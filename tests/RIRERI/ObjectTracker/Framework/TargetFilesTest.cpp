// Target files replaced by special files (a FIFO, whose open would wait for a writer, or a link to
// /dev/zero): each reader refuses them at once with kMissingFile. Every read runs in a child
// process, so that a hang fails the test instead of blocking it.
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "RIRERI/ObjectTracker/Framework/ImageTargetReader.h"
#include "RIRERI/ObjectTracker/Framework/MapTargetReader.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTargetReader.h"
#include "support/ChildProcess.h"
#include "support/MapTargetAuthoring.h"
#include "support/QRCodeTargetWriter.h"
#include "support/QRCodeTestKit.h"
#include "support/TestPaths.h"
#include "support/TrackingTestTargets.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;

// Deletes any existing file first, since both mkfifo and create_symlink fail on a path that
// already exists; the removal error is ignored because the file may be absent. Returns false when
// the special file cannot be made.
bool MakeSpecial(const fs::path& file, bool fifo) {
  std::error_code ignored;
  fs::remove(file, ignored);
  if (fifo) return mkfifo(file.c_str(), 0600) == 0;
  std::error_code error;
  fs::create_symlink("/dev/zero", file, error);
  return !error;
}

// A real file reads ok and fills the bytes. A missing file, or a directory, gives kMissingFile,
// and the result's mFile names the path that was asked for.
TEST(TargetFilesTest, ReadTargetFileReportsEachKindOfPath) {
  const fs::path dir = okaapi_test::MakeTempDir("target_files");
  ASSERT_TRUE(okaapi_test::WriteSampleImageTarget(dir, "poster", 1));
  const fs::path file = dir / "TRACK_poster" / TargetFiles::kImageConfigFile;
  std::string bytes;
  EXPECT_TRUE(readTargetFile(file, bytes).ok());
  EXPECT_FALSE(bytes.empty());
  const TargetReadResult missing = readTargetFile(dir / "absent.json", bytes);
  EXPECT_EQ(missing.mStatus, TargetFileStatus::kMissingFile);
  EXPECT_EQ(missing.mFile, dir / "absent.json");
  // The output is emptied on failure, even though the earlier successful read had filled it.
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(readTargetFile(dir, bytes).mStatus, TargetFileStatus::kMissingFile);
  fs::remove_all(dir);
}

// One target kind: how to write it, which of its files to replace, how to read it.
struct SpecialFileCase {
  std::string label;
  // Each writer returns false on failure, so the case stops at once through ASSERT.
  std::function<bool(const fs::path&)> write;  // writes the target "t" under the path
  // The file's name inside the TRACK_t folder, which gets replaced by a special file.
  std::string file;
  std::function<TargetReadResult(const fs::path&)> read;
};

TEST(TargetFilesTest, SpecialFilesInATargetFolderAreRefusedPromptly) {
  const fs::path dir = okaapi_test::MakeTempDir("target_special");
  const okaapi_test::QRBits bits = okaapi_test::LoadQRCodeFixture("C");
  const auto writeImage = [](const fs::path& path) {
    return okaapi_test::WriteSampleImageTarget(path, "t", 1);
  };
  const auto writeQRCode = [&](const fs::path& path) {
    return okaapi_test::WriteQRCodeTargetFiles(path, "t",
                                               okaapi_test::QRCodeConfigText("t", "0.1", "0.1", "4"),
                                               okaapi_test::QRCodePicture(bits, 4));
  };
  const auto writeMap = [](const fs::path& path) {
    return okaapi_test::WriteMapTargetFolder(path, "t", *okaapi_test::SampleMap(1, "t"));
  };
  const auto readImage = [](const fs::path& path) {
    ImageTargetDetectableData data;
    return readImageTarget(path, "t", data);
  };
  const auto readQRCode = [](const fs::path& path) {
    QRCodeTargetDetectableData data;
    return readQRCodeTarget(path, "t", data);
  };
  const auto readMap = [](const fs::path& path) {
    MapTargetDetectableData data;
    return readMapTarget(path, "t", data);
  };
  // Seven files across three target kinds; each is tried both as a FIFO and as a /dev/zero link,
  // giving 14 runs.
  const std::vector<SpecialFileCase> cases = {
      {"image config", writeImage, TargetFiles::kImageConfigFile, readImage},
      {"image keypoints", writeImage, TargetFiles::kImageKeypointFile, readImage},
      {"image camera", writeImage, TargetFiles::kImageCameraFile, readImage},
      {"QR-code config", writeQRCode, TargetFiles::kQRCodeConfigFile, readQRCode},
      {"QR-code picture", writeQRCode, TargetFiles::kQRCodePictureFile, readQRCode},
      {"map settings", writeMap, TargetFiles::kMapConfigFile, readMap},
      {"map data", writeMap, TargetFiles::kMapDataFile, readMap},
  };
  for (const SpecialFileCase& c : cases) {
    for (const bool fifo : {true, false}) {
      const std::string label = c.label + (fifo ? " as FIFO" : " as /dev/zero link");
      // The folder is rebuilt for every run, so a special file left over from the previous run
      // cannot affect this one.
      const fs::path path = dir / "data";
      fs::remove_all(path);
      fs::create_directories(path);
      ASSERT_TRUE(c.write(path)) << label;
      // Confirms that the untouched target reads, so the refusal checked below can only come from
      // the special file.
      ASSERT_TRUE(c.read(path).ok()) << label << ": the written target reads";
      ASSERT_TRUE(MakeSpecial(path / "TRACK_t" / c.file, fifo)) << label;
      // The child returns 0 only on kMissingFile. A read that blocks on the FIFO, or keeps reading
      // /dev/zero, shows up as a timeout after 30 seconds rather than hanging the test binary.
      const okaapi_test::ChildOutcome outcome = okaapi_test::RunInChild(
          [&] {
            const TargetReadResult result = c.read(path);
            return result.mStatus == TargetFileStatus::kMissingFile ? 0 : 1;
          },
          okaapi_test::ChildExit::kImmediate, std::chrono::seconds(30));
      // Fails for a nonzero exit, a crash or a timeout, and prints the outcome.
      EXPECT_TRUE(outcome.cleanExit()) << label << ": " << outcome.describe();
    }
  }
  fs::remove_all(dir);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
