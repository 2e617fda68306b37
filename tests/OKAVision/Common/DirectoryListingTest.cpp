/*
 * Tests ListFilesMatching, which lists the non-folder entries of a directory whose whole path
 * fully matches a regular expression, sorted by file name when asked. The fixture fills a fresh
 * temporary folder with image-like files, near misses, text files and a folder named like an
 * image. The tests also cover the unsorted order, and show that missing folders, files passed as
 * folders, an empty path and invalid patterns give empty lists without throwing. Symbolic links to
 * folders are left out, while dangling links are kept.
 */
#include "OKAVision/Common/DirectoryListing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/TestPaths.h"

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;

// The whole name must end in one of these extensions, in all-lower or all-upper case only, so
// "c.Png" does not match.
const char* const kSequencePattern = ".+\\.(?:jpg|JPG|jpeg|JPEG|png|PNG|bmp|BMP|pgm|PGM)$";

void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

// Reduces listed paths to bare file names so they can be compared with the expected tables.
std::vector<std::string> Names(const std::vector<fs::path>& paths) {
  std::vector<std::string> names;
  for (const fs::path& path : paths) names.push_back(path.filename().string());
  return names;
}

class DirectoryListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mDir = okaapi_test::MakeTempDir("listing");
    for (const char* name :
         {"00002.png", "00010.png", "00001.png", "a.PNG.txt", "notes.txt", "b.JPEG", "c.Png"}) {
      Touch(mDir / name);
    }
    // A folder whose name matches the image pattern checks that matching alone does not admit
    // folders.
    fs::create_directory(mDir / "00003.png");
  }
  fs::path mDir;
};

TEST_F(DirectoryListingTest, ListsMatchingFilesByTable) {
  struct Case {
    const char* pattern;
    std::vector<std::string> sortedNames;
  };
  const Case cases[] = {
      // Whole-path full match; folders and near misses (a.PNG.txt, c.Png) are left out.
      {kSequencePattern, {"00001.png", "00002.png", "00010.png", "b.JPEG"}},
      // An empty pattern lists every entry that is not a folder.
      {"", {"00001.png", "00002.png", "00010.png", "a.PNG.txt", "b.JPEG", "c.Png", "notes.txt"}},
      // A full match: the pattern must cover the directory part as well.
      {"0000\\d\\.png", {}},
      {".*/0000\\d\\.png", {"00001.png", "00002.png"}},
      {".*\\.txt", {"a.PNG.txt", "notes.txt"}},
  };
  for (const Case& c : cases) {
    const std::vector<fs::path> files = ListFilesMatching(mDir, c.pattern, true);
    EXPECT_EQ(Names(files), c.sortedNames) << c.pattern;
    // Every returned path lies directly in mDir.
    for (const fs::path& file : files) EXPECT_EQ(file.parent_path(), mDir);
  }
}

TEST_F(DirectoryListingTest, UnsortedListingKeepsTheFileSystemOrder) {
  std::vector<std::string> fileSystemOrder;
  // The expected order is taken from directory_iterator with folders filtered out, which is the
  // order the unsorted listing must keep.
  for (const auto& entry : fs::directory_iterator(mDir)) {
    if (!entry.is_directory()) fileSystemOrder.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(Names(ListFilesMatching(mDir, "", false)), fileSystemOrder);
}

TEST_F(DirectoryListingTest, BadFoldersAndPatternsGiveEmptyListsWithoutThrowing) {
  EXPECT_TRUE(ListFilesMatching(mDir / "missing", "", true).empty());
  EXPECT_TRUE(ListFilesMatching(mDir / "notes.txt", "", true).empty());  // a file, not a folder
  EXPECT_TRUE(ListFilesMatching("", "", true).empty());
  // An unclosed group and a pattern starting with "*" are not valid regular expressions; both give
  // an empty list.
  EXPECT_TRUE(ListFilesMatching(mDir, "([unclosed", true).empty());
  EXPECT_TRUE(ListFilesMatching(mDir, "*png", true).empty());
  EXPECT_TRUE(ListFilesMatching(mDir / "00003.png", kSequencePattern, true).empty());
}

// A link to a folder is skipped even though its name matches. A dangling link still matches and is
// listed, since its target cannot be checked as a folder. The test is skipped where links cannot
// be created.
TEST_F(DirectoryListingTest, SkipsLinksToFoldersAndKeepsDanglingLinks) {
  std::error_code error;
  fs::create_directory_symlink(mDir / "00003.png", mDir / "folder_link.png", error);
  if (error) GTEST_SKIP() << "symbolic links unavailable: " << error.message();
  fs::create_symlink(mDir / "gone.png", mDir / "dangling.png", error);
  ASSERT_FALSE(error);
  const std::vector<std::string> names = Names(ListFilesMatching(mDir, kSequencePattern, true));
  EXPECT_EQ(std::count(names.begin(), names.end(), "folder_link.png"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "dangling.png"), 1);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
