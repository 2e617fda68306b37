// A target folder written beside the old one and swapped in whole; leftovers of killed runs are
// cleared and nothing else is touched.
#include "RIRERI/ObjectTracker/Framework/StagedTargetFolder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/ImageTargetWriter.h"
#include "support/TestPaths.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
using okaapi_test::ReadFileBytes;
using okaapi_test::WriteFileBytes;

// The id of a process that has ended and been reaped.
long long EndedProcessId() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return static_cast<long long>(child);
}

std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class StagedTargetFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { mRoot = okaapi_test::MakeTempDir("staged_target"); }
  void TearDown() override {
    if (!mRoot.empty()) fs::remove_all(mRoot);
  }
  // A folder holding one file `name` with `content`.
  void MakeFolder(const std::string& folder, const std::string& content) {
    fs::create_directories(mRoot / folder);
    ASSERT_TRUE(WriteFileBytes(mRoot / folder / "file.txt", content));
  }
  std::string Content(const std::string& folder) {
    return ReadFileBytes(mRoot / folder / "file.txt");
  }

  fs::path mRoot;
};

// Commits in one exchange, or by moving the old folder aside (file systems without the exchange).
class StagedTargetFolderCommitTest : public StagedTargetFolderTest,
                                     public ::testing::WithParamInterface<bool> {
 protected:
  bool Commit(StagedTargetFolder& staged, std::string& error) {
    return GetParam() ? staged.commitByMovingAside(error) : staged.commit(error);
  }
};

INSTANTIATE_TEST_SUITE_P(Method, StagedTargetFolderCommitTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MovingAside" : "Exchange"; });

// A committed folder replaces the old one whole; an abandoned one leaves the old one as it was.
// Folders of other targets whose names extend the target's ("X.previous", "X.authoring", "X_2")
// are never touched; no staging folder is left behind.
TEST_P(StagedTargetFolderCommitTest, CommitReplacesWholeAndAbandonKeepsTheOld) {
  MakeFolder("TRACK_X", "old");
  MakeFolder("TRACK_X.previous", "target X.previous");
  MakeFolder("TRACK_X.authoring", "target X.authoring");
  MakeFolder("TRACK_X_2", "target X_2");
  const std::set<std::string> before = Entries(mRoot);
  {
    std::string error;
    auto staged = StagedTargetFolder::begin(mRoot, "X", error);
    ASSERT_TRUE(staged) << error;
    EXPECT_EQ(staged->folder(), mRoot / "TRACK_X");
    EXPECT_EQ(staged->staging().parent_path(), mRoot);
    EXPECT_EQ(staged->staging().filename().string().rfind("TRACK_", 0), std::string::npos);
    ASSERT_TRUE(WriteFileBytes(staged->staging() / "file.txt", "abandoned"));
    EXPECT_EQ(Content("TRACK_X"), "old");
  }
  EXPECT_EQ(Entries(mRoot), before);
  EXPECT_EQ(Content("TRACK_X"), "old");
  {
    std::string error;
    auto staged = StagedTargetFolder::begin(mRoot, "X", error);
    ASSERT_TRUE(staged) << error;
    ASSERT_TRUE(WriteFileBytes(staged->staging() / "file.txt", "new"));
    ASSERT_TRUE(Commit(*staged, error)) << error;
    std::string again;
    EXPECT_FALSE(Commit(*staged, again));
  }
  EXPECT_EQ(Entries(mRoot), before);
  EXPECT_EQ(Content("TRACK_X"), "new");
  EXPECT_EQ(Content("TRACK_X.previous"), "target X.previous");
  EXPECT_EQ(Content("TRACK_X.authoring"), "target X.authoring");
  EXPECT_EQ(Content("TRACK_X_2"), "target X_2");
  // A first target of a name, in a target data path that does not exist yet.
  {
    std::string error;
    auto staged = StagedTargetFolder::begin(mRoot / "new" / "data", "Y", error);
    ASSERT_TRUE(staged) << error;
    ASSERT_TRUE(WriteFileBytes(staged->staging() / "file.txt", "first"));
    ASSERT_TRUE(Commit(*staged, error)) << error;
  }
  EXPECT_EQ(Entries(mRoot / "new" / "data"), std::set<std::string>{"TRACK_Y"});
}

TEST_F(StagedTargetFolderTest, UnsafeNameIsRefused) {
  for (const std::string name : {"", "../X", "a/b", "C:x"}) {
    std::string error;
    EXPECT_FALSE(StagedTargetFolder::begin(mRoot, name, error)) << name;
    EXPECT_NE(error.find("not usable in a path"), std::string::npos) << error;
  }
  EXPECT_TRUE(Entries(mRoot).empty());
}

// What killed runs leave is cleared: a staging folder is removed; an old folder set aside goes
// back when its target folder is missing and is removed when the new one stands. Folders of a run
// whose process still runs, and every folder not named like a run's, stay.
TEST_F(StagedTargetFolderTest, LeftoversOfEndedRunsAreClearedAndNothingElse) {
  const std::string ended = std::to_string(EndedProcessId());
  const std::string running = std::to_string(static_cast<long long>(getppid()));
  MakeFolder(".authoring." + ended + ".0.TRACK_X", "half written");
  MakeFolder(".previous." + ended + ".1.TRACK_gone", "old gone");   // killed between the moves
  MakeFolder(".previous." + ended + ".2.TRACK_X", "old X");         // killed before removing it
  MakeFolder("TRACK_X", "new X");
  MakeFolder(".authoring." + running + ".0.TRACK_X", "still being written");
  MakeFolder(".authoring.12x.0.TRACK_X", "not a run's name");
  MakeFolder(".authoring." + ended + ".0.X", "not a run's name");
  MakeFolder("TRACK_X.authoring", "target X.authoring");
  ASSERT_TRUE(WriteFileBytes(mRoot / (".authoring." + ended + ".5.TRACK_file"), "a file"));

  EXPECT_EQ(clearStagingLeftovers(mRoot), 3);
  EXPECT_EQ(Entries(mRoot),
            (std::set<std::string>{"TRACK_X", "TRACK_gone", ".authoring." + running + ".0.TRACK_X",
                                   ".authoring.12x.0.TRACK_X", ".authoring." + ended + ".0.X",
                                   "TRACK_X.authoring", ".authoring." + ended + ".5.TRACK_file"}));
  EXPECT_EQ(Content("TRACK_gone"), "old gone");
  EXPECT_EQ(Content("TRACK_X"), "new X");
  EXPECT_EQ(Content(".authoring." + running + ".0.TRACK_X"), "still being written");
  EXPECT_EQ(Content("TRACK_X.authoring"), "target X.authoring");
}

// A folder whose commit fails (the target folder's place cannot be taken) leaves the old folder.
TEST_P(StagedTargetFolderCommitTest, FailedCommitKeepsTheOldTarget) {
  MakeFolder("TRACK_X", "old");
  std::string error;
  auto staged = StagedTargetFolder::begin(mRoot, "X", error);
  ASSERT_TRUE(staged) << error;
  ASSERT_TRUE(WriteFileBytes(staged->staging() / "file.txt", "new"));
  // The staging folder vanishes under the run (as on a file system that lost it).
  fs::remove_all(staged->staging());
  EXPECT_FALSE(Commit(*staged, error));
  EXPECT_NE(error.find(staged->staging().string()), std::string::npos) << error;
  staged.reset();
  EXPECT_EQ(Content("TRACK_X"), "old");
  EXPECT_EQ(Entries(mRoot), std::set<std::string>{"TRACK_X"});
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
