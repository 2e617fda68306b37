/*
 * Builds a temporary folder holding a regular file, an empty file, a good symlink, a dangling
 * symlink, a symlink to /dev/zero and a FIFO. It then checks the status and bytes ReadRegularFile
 * gives for each path, and whether IsRegularFile accepts it. Only regular files, reached directly
 * or through a symlink, are read; every other case leaves the buffer empty.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "OKAVision/Common/RegularFile.h"
#include "support/TestPaths.h"

namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
using OKAVision::FileReadStatus;

// Every kind of path a reader may be handed; none of the reads may block.
TEST(RegularFileTest, ReadsRegularFilesAndRefusesEverythingElse) {
  const fs::path dir = okaapi_test::MakeTempDir("regular_file");
  // The explicit length of 13 fixes the buffer to exactly these bytes, so the maxBytes cases of 13
  // and 12 fall on either side of the file size.
  const std::string content("P5\n2 1\n255\n\x01\x02", 13);
  std::ofstream(dir / "plain.pgm", std::ios::binary) << content;
  std::ofstream(dir / "empty.pgm", std::ios::binary);
  fs::create_symlink(dir / "plain.pgm", dir / "link.pgm");
  fs::create_symlink(dir / "gone.pgm", dir / "dangling.pgm");
  // /dev/zero has no end, so even with a limit of 1u << 30 (1073741824 bytes) it must be refused
  // as not regular instead of being read.
  fs::create_symlink("/dev/zero", dir / "zero.pgm");
  ASSERT_EQ(mkfifo((dir / "fifo.pgm").c_str(), 0600), 0);

  struct Case {
    std::string name;
    std::uint64_t maxBytes;
    FileReadStatus status;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"plain.pgm", 1000, FileReadStatus::kOk, content},
      {"plain.pgm", 13, FileReadStatus::kOk, content},
      {"plain.pgm", 12, FileReadStatus::kTooLarge, ""},
      {"empty.pgm", 0, FileReadStatus::kOk, ""},
      {"link.pgm", 1000, FileReadStatus::kOk, content},
      {"dangling.pgm", 1000, FileReadStatus::kMissing, ""},
      {"missing.pgm", 1000, FileReadStatus::kMissing, ""},
      {"plain.pgm/inside", 1000, FileReadStatus::kMissing, ""},
      {"", 1000, FileReadStatus::kNotRegular, ""},  // the folder itself
      {"zero.pgm", 1u << 30, FileReadStatus::kNotRegular, ""},
      {"fifo.pgm", 1000, FileReadStatus::kNotRegular, ""},
  };
  for (const Case& c : cases) {
    // Seeded with "stale" so the check below shows the buffer is emptied on every refused read,
    // not merely left as it was.
    std::string bytes = "stale";
    EXPECT_EQ(OKAVision::ReadRegularFile(dir / c.name, c.maxBytes, bytes), c.status) << c.name;
    EXPECT_EQ(bytes, c.bytes) << c.name;
    EXPECT_EQ(OKAVision::IsRegularFile(dir / c.name),
              c.name == "plain.pgm" || c.name == "empty.pgm" || c.name == "link.pgm")
        << c.name;
  }
  fs::remove_all(dir);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
