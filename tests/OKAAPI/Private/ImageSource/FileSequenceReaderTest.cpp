/*
 * Tests FileSequenceReader, which lists a folder's image files by name. listImages() fails only
 * when the path is not an existing folder, while load() additionally fails when no image was
 * found. images() gives full paths in byte-wise order, and next() returns a Frame whose image is
 * empty at the end, with endReached() reporting it. An empty list is never read, even when
 * looping.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OKAAPI/Private/ImageSource/FileSequenceReader.h"
#include "support/TestPaths.h"

namespace TALVIQ {
namespace {
namespace OKAAPI_TEST_UNIT {

// Writes a single byte that is not an image; load() still succeeds on such files in the first
// test, so listing goes by name alone.
void Touch(const std::filesystem::path& path) { std::ofstream(path) << "x"; }

std::vector<std::string> Names(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> names;
  for (const auto& path : paths) names.push_back(path.filename().string());
  return names;
}

// Byte-wise order puts '.' before digits and uppercase before lowercase, which gives ".png",
// "000001.png", …, "Z.png", "a.jpg". Only all-lowercase or all-uppercase endings count, so "j.Png"
// is left out.
TEST(FileSequenceReaderTest, ListsExactlyTheImageEndingsInByteWiseOrder) {
  const std::filesystem::path folder = okaapi_test::MakeTempDir("sequence_listing");
  for (const char* name :
       {"000010.png", "000002.png", "000001.png", "Z.png", "a.jpg", "b.JPG", "c.jpeg", "d.JPEG",
        "e.bmp", "f.BMP", "g.pgm", "h.PGM", "i.PNG",
        // the pattern covers the whole path, so a bare ending names an image file too
        ".png",
        // not listed: other endings, mixed case, endings followed by more text
        "calibration.json", "data.csv", "j.Png", "k.png.txt", "l.tif", "m.jpgx"}) {
    Touch(folder / name);
  }
  // A folder whose name ends like an image is not listed.
  std::filesystem::create_directory(folder / "000003.png");
  FileSequenceReader reader(folder, false);
  ASSERT_TRUE(reader.load());
  EXPECT_EQ(Names(reader.images()),
            (std::vector<std::string>{".png", "000001.png", "000002.png", "000010.png", "Z.png",
                                      "a.jpg", "b.JPG", "c.jpeg", "d.JPEG", "e.bmp", "f.BMP",
                                      "g.pgm", "h.PGM", "i.PNG"}));
  // Full paths inside the folder itself.
  EXPECT_EQ(reader.images()[1], folder / "000001.png");
  std::filesystem::remove_all(folder);
}

TEST(FileSequenceReaderTest, MissingEmptyOrNonMatchingFoldersGiveNoList) {
  const std::filesystem::path folder = okaapi_test::MakeTempDir("sequence_empty");
  Touch(folder / "data.csv");
  Touch(folder / "file.png");
  // Both a missing path and a regular file fail listing and loading.
  const std::filesystem::path cases[] = {folder / "missing", folder / "file.png"};
  for (const auto& path : cases) {
    FileSequenceReader reader(path, true);
    EXPECT_FALSE(reader.listImages()) << path;
    EXPECT_FALSE(reader.load()) << path;
  }
  std::filesystem::remove(folder / "file.png");
  // The folder exists but holds only data.csv, so listing succeeds with an empty list while load()
  // reports failure.
  FileSequenceReader nonMatching(folder, true);
  EXPECT_TRUE(nonMatching.listImages());
  EXPECT_FALSE(nonMatching.load());
  // An empty list never reads, even when looping.
  const FileSequenceReader::Frame frame = nonMatching.next();
  EXPECT_TRUE(frame.image.empty());
  EXPECT_TRUE(nonMatching.endReached());
  std::filesystem::remove_all(folder);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace TALVIQ
