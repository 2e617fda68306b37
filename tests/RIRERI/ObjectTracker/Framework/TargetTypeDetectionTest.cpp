/*
 * Checks how getTargetType tells a target's kind from the files in its folder, how it caches that
 * kind per data folder and name, and that target names which climb out of the data folder reach no
 * file. Each test builds its folders under a fresh temporary directory, fills them with one-byte
 * placeholder files and removes the directory at the end.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetMetaInfo.h"
#include "RIRERI/ObjectTracker/Framework/TargetTypeDetection.h"
#include "support/TestPaths.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace files = TargetFiles;
namespace fs = std::filesystem;

// Creates the folder with any missing parents, then writes a single "x" to each named file so that
// each one exists; an empty list leaves just the folder.
void touchFiles(const fs::path& folder, const std::vector<std::string>& names) {
  fs::create_directories(folder);
  for (const std::string& name : names) std::ofstream(folder / name) << "x";
}

// One detection row: a label printed on failure, the files to create and the kind expected from
// them.
struct DetectionCase {
  const char* label;
  std::vector<std::string> files;
  OKAVision::int32 expected;
};

TEST(TargetTypeDetectionTest, KindFollowsTheFilesPresent) {
  const std::vector<std::string> image = {files::kImageCameraFile, files::kImagePictureFile,
                                          files::kImageKeypointFile, files::kImageConfigFile};
  const std::vector<std::string> qr = {files::kQRCodePictureFile, files::kQRCodeConfigFile};
  std::vector<std::string> imageAndQR = image;
  imageAndQR.insert(imageAndQR.end(), qr.begin(), qr.end());
  // A kind is reported only when every file it needs is present: extra QR files beside a full
  // image target still give an image, the CAD edge model is optional, and a kind with any needed
  // file missing gives kTargetUnknown.
  const DetectionCase cases[] = {
      {"image", image, kTargetImage},
      {"image and QR files", imageAndQR, kTargetImage},
      {"image without camera",
       {files::kImagePictureFile, files::kImageKeypointFile, files::kImageConfigFile},
       kTargetUnknown},
      {"QR code", qr, kTargetQRCode},
      {"QR picture only", {files::kQRCodePictureFile}, kTargetUnknown},
      {"CAD", {files::kCADModelFile, files::kCADTemplateFile}, kTargetCAD},
      {"CAD with edges",
       {files::kCADModelFile, files::kCADTemplateFile, files::kCADEdgeModelFile},
       kTargetCAD},
      {"CAD model only", {files::kCADModelFile, files::kCADEdgeModelFile}, kTargetUnknown},
      {"map", {files::kMapDataFile, files::kMapConfigFile}, kTargetMap},
      {"map data only", {files::kMapDataFile}, kTargetUnknown},
      {"empty folder", {}, kTargetUnknown},
  };
  const fs::path root = okaapi_test::MakeTempDir("type");
  int index = 0;
  for (const DetectionCase& c : cases) {
    // Each case gets its own name (t0, t1, ...) because known kinds are cached per folder and
    // name, so a reused name could return an earlier case's kind.
    const std::string name = "t" + std::to_string(index++);
    touchFiles(targetFolder(root, name), c.files);
    EXPECT_EQ(getTargetType(root, name), c.expected) << c.label;
  }
  EXPECT_EQ(getTargetType(root, "no_such_folder"), kTargetUnknown);
  // A data folder that does not exist at all gives unknown, even for a name that exists under
  // root.
  EXPECT_EQ(getTargetType(root / "missing", "t0"), kTargetUnknown);
  // t0 holds the "image" case, so its config file exists and the QR config file does not.
  EXPECT_TRUE(checkTargetFileExists(root, "t0", files::kImageConfigFile));
  EXPECT_FALSE(checkTargetFileExists(root, "t0", files::kQRCodeConfigFile));
  fs::remove_all(root);
}

TEST(TargetTypeDetectionTest, KindIsRememberedPerFolderNotByNameAlone) {
  const fs::path root = okaapi_test::MakeTempDir("cache");
  const fs::path first = root / "first";
  const fs::path second = root / "second";
  touchFiles(targetFolder(first, "shared"), {files::kCADModelFile, files::kCADTemplateFile});
  touchFiles(targetFolder(second, "shared"), {files::kMapDataFile, files::kMapConfigFile});

  EXPECT_EQ(getTargetType(first, "shared"), kTargetCAD);
  // Another folder holding a target of the same name gets its own kind.
  EXPECT_EQ(getTargetType(second, "shared"), kTargetMap);
  // This folder is never created, so the name "shared" alone does not carry a cached kind across
  // folders.
  EXPECT_EQ(getTargetType(root / "third", "shared"), kTargetUnknown);
  // The same folder spelled differently shares the cached entry.
  EXPECT_EQ(getTargetType(first / "." / "", "shared"), kTargetCAD);

  // A known kind is remembered for its folder even after the files go away.
  fs::remove_all(targetFolder(first, "shared"));
  EXPECT_EQ(getTargetType(first, "shared"), kTargetCAD);

  // Kind 0 is not remembered: the folder is probed again once files appear.
  EXPECT_EQ(getTargetType(root, "later"), kTargetUnknown);
  touchFiles(targetFolder(root, "later"), {files::kMapDataFile, files::kMapConfigFile});
  EXPECT_EQ(getTargetType(root, "later"), kTargetMap);
  fs::remove_all(root);
}

TEST(TargetTypeDetectionTest, NamesThatLeaveTheTargetFolderReachNoFile) {
  const fs::path root = okaapi_test::MakeTempDir("escape");
  const fs::path data = root / "data";
  fs::create_directories(data);
  // A complete map target outside the target data folder, reachable through "..".
  touchFiles(root / "outside", {files::kMapDataFile, files::kMapConfigFile});
  // Folder "a" exists and is empty, so the ".." steps in the first name run through a real
  // directory.
  touchFiles(targetFolder(data, "a"), {});
  // Names that climb with "/" or "\\", a drive-relative form, and one through a missing first
  // folder; none may reach the map files in "outside".
  const char* names[] = {"a/../../outside", "../outside", "a\\..\\outside", "C:outside",
                         "x/../../outside"};
  for (const char* name : names) {
    EXPECT_EQ(getTargetType(data, name), kTargetUnknown) << name;
    EXPECT_FALSE(checkTargetFileExists(data, name, files::kMapDataFile)) << name;
    EXPECT_FALSE(checkMapTargetFiles(data, name)) << name;
  }
  fs::remove_all(root);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
