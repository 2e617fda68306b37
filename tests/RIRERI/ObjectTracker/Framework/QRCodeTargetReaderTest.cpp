/*
 * Tests readQRCodeTarget, which reads a QR-code target's configuration JSON and picture from a
 * named folder under a base directory into QRCodeTargetDetectableData. The fixture makes a
 * temporary directory and loads a 25 by 25 module bit pattern. Each test writes the target files
 * with the test kit's writer, reads them back, and checks the returned status, the parsed fields
 * and the module bits sampled from the picture. A separate test checks that the stored fuzz corpus
 * seeds match what the writer produces.
 */
#include "RIRERI/ObjectTracker/Framework/QRCodeTargetReader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

#include "support/QRCodeTargetWriter.h"
#include "support/QRCodeTestKit.h"
#include "support/TestPaths.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::QRCodeConfigText;
using okaapi_test::WriteQRCodeTargetFiles;

class QRCodeTargetReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mDir = okaapi_test::MakeTempDir("qrcode_reader");
    mBits = okaapi_test::LoadQRCodeFixture("C");
    // At least one bit must be set, or the search for the first light module below would run past
    // the pattern.
    ASSERT_TRUE(mBits.any());
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(mDir, ignored);
  }

  // Reads the folder from the fixture's temporary directory.
  TargetReadResult read(const std::string& folder, QRCodeTargetDetectableData& data) {
    return readQRCodeTarget(mDir, folder, data);
  }

  std::filesystem::path mDir;
  okaapi_test::QRBits mBits;
};

TEST_F(QRCodeTargetReaderTest, ReadsConfigurationPictureAndModel) {
  // 25 modules at 15 pixels each give a 375 pixel side.
  OKAVision::GrayImage picture = okaapi_test::QRCodePicture(mBits, 15);
  ASSERT_EQ(picture.width(), 375);
  // 254 is dark: the first light module's sampled pixel (c 15 + 7, r 15 + 7) set to 254.
  std::size_t light = 0;
  while (!mBits.test(light)) ++light;
  picture.at(static_cast<int>(light % 25) * 15 + 7, static_cast<int>(light / 25) * 15 + 7)[0] = 254;
  ASSERT_TRUE(WriteQRCodeTargetFiles(mDir, "folder", QRCodeConfigText("code C", "0.12", "0.1", "15"),
                                picture));
  QRCodeTargetDetectableData data;
  const TargetReadResult result = read("folder", data);
  ASSERT_TRUE(result.ok()) << result.mReason;
  EXPECT_EQ(data.mName, "code C");
  EXPECT_EQ(data.mPhysicalSize, Eigen::Vector2d(0.12, 0.1));
  EXPECT_EQ(data.mPixelsPerBlock, 15);
  // mSize stays (1, 1, 0) whatever physical size is configured, here 0.12 by 0.1.
  EXPECT_EQ(data.mSize, Eigen::Vector3d(1.0, 1.0, 0.0));
  ASSERT_TRUE(data.mModel);
  EXPECT_EQ(data.mModel->mName, "code C");
  EXPECT_EQ(data.mModel->mBlockSize, 15.0);
  EXPECT_NEAR(data.mExpectedCrossRatio, 1.3881, 1e-4);
  okaapi_test::QRBits expected = mBits;
  expected.reset(light);
  // The model's bits equal the fixture's with only that one module cleared, so a single sampled
  // pixel decides each module.
  EXPECT_EQ(data.mModel->mBits, expected);
  // Bit 600 is 24 * 25, row 24 and column 0, which is the bottom-left module.
  EXPECT_EQ(data.mModel->mBits.test(0), expected.test(0));      // top-left
  EXPECT_EQ(data.mModel->mBits.test(600), expected.test(600));  // bottom-left
}

TEST_F(QRCodeTargetReaderTest, ValueTypesAndLimits) {
  // 4 pixels per block gives a 100 by 100 picture for the valid cases.
  const OKAVision::GrayImage picture = okaapi_test::QRCodePicture(mBits, 4);
  struct Case {
    const char* label;
    std::string json;
    OKAVision::GrayImage picture;
    TargetFileStatus status;
  };
  const OKAVision::GrayImage wrongSize(104, 100, OKAVision::PixelGray8{{255}});
  const OKAVision::GrayImage tooManyModules(130, 130, OKAVision::PixelGray8{{255}});
  // The table shows that a zero height is accepted but a zero width is not, and that the block
  // size must be a plain positive integer that fits in 32 bits. It also shows that the first of a
  // repeated key wins and that a JSON array root is read through its first element.
  const std::vector<Case> cases{
      {"integer width", QRCodeConfigText("a", "1", "1", "4"), picture, TargetFileStatus::kOk},
      {"zero height", QRCodeConfigText("a", "0.1", "0", "4"), picture, TargetFileStatus::kOk},
      {"zero width", QRCodeConfigText("a", "0", "0.1", "4"), picture, TargetFileStatus::kCorrupt},
      {"real block size", QRCodeConfigText("a", "0.1", "0.1", "4.0"), picture,
       TargetFileStatus::kCorrupt},
      {"block size 0", QRCodeConfigText("a", "0.1", "0.1", "0"), picture, TargetFileStatus::kCorrupt},
      {"block size with exponent", QRCodeConfigText("a", "0.1", "0.1", "4e0"), picture,
       TargetFileStatus::kCorrupt},
      {"block size beyond 32 bits", QRCodeConfigText("a", "0.1", "0.1", "4294967300"), picture,
       TargetFileStatus::kCorrupt},
      {"negative block size", QRCodeConfigText("a", "0.1", "0.1", "-4"), picture,
       TargetFileStatus::kCorrupt},
      {"width as text", QRCodeConfigText("a", "\"0.1\"", "0.1", "4"), picture,
       TargetFileStatus::kCorrupt},
      {"number beyond double", QRCodeConfigText("a", "1e400", "0.1", "4"), picture,
       TargetFileStatus::kCorrupt},
      {"first of a repeated name counts",
       "{\"v\": {\"Pixel per Block\": 4, \"Target Name\": \"a\", \"Target Width (m)\": 1, "
       "\"Target Height (m)\": 1, \"Pixel per Block\": 4.5}}",
       picture, TargetFileStatus::kOk},
      {"trailing text", QRCodeConfigText("a", "0.1", "0.1", "4") + " x", picture,
       TargetFileStatus::kCorrupt},
      {"deep nesting", std::string(300, '[') + std::string(300, ']'), picture,
       TargetFileStatus::kCorrupt},
      {"name not a string",
       "{\"v\": {\"Target Name\": 3, \"Target Width (m)\": 1, \"Target Height (m)\": 1, "
       "\"Pixel per Block\": 4}}",
       picture, TargetFileStatus::kCorrupt},
      {"missing key", "{\"v\": {\"Target Name\": \"a\", \"Target Width (m)\": 1}}", picture,
       TargetFileStatus::kCorrupt},
      {"not JSON", "{\"v\": [", picture, TargetFileStatus::kCorrupt},
      {"first member not an object", "{\"v\": 3}", picture, TargetFileStatus::kCorrupt},
      {"array root", "[{\"Pixel per Block\": 4, \"Target Name\": \"a\", \"Target Width (m)\": 0.1, "
                     "\"Target Height (m)\": 0.1}]",
       picture, TargetFileStatus::kOk},
      {"picture not a multiple", QRCodeConfigText("a", "0.1", "0.1", "4"), wrongSize,
       TargetFileStatus::kCorrupt},
      {"more than 625 modules", QRCodeConfigText("a", "0.1", "0.1", "4"), tooManyModules,
       TargetFileStatus::kCorrupt},
      {"missing picture", QRCodeConfigText("a", "0.1", "0.1", "4"), OKAVision::GrayImage(),
       TargetFileStatus::kMissingFile},
      {"missing configuration", "", picture, TargetFileStatus::kMissingFile},
  };
  int index = 0;
  for (const Case& c : cases) {
    // Each case writes to its own folder, so files from earlier cases cannot affect the next one.
    const std::string folder = "case" + std::to_string(index++);
    ASSERT_TRUE(WriteQRCodeTargetFiles(mDir, folder, c.json, c.picture)) << c.label;
    QRCodeTargetDetectableData data;
    const TargetReadResult result = read(folder, data);
    EXPECT_EQ(result.mStatus, c.status) << c.label << ": " << result.mReason;
    // A model is produced exactly when the read succeeds.
    EXPECT_EQ(static_cast<bool>(data.mModel), c.status == TargetFileStatus::kOk) << c.label;
  }
}

TEST_F(QRCodeTargetReaderTest, BadPathsAndNamesOpenNothing) {
  QRCodeTargetDetectableData data;
  // An empty base directory is reported as a missing file, not as a bad name.
  EXPECT_EQ(readQRCodeTarget("", "a", data).mStatus, TargetFileStatus::kMissingFile);
  // A name that climbs out of the base directory is rejected as invalid before any file is opened.
  EXPECT_EQ(read("../a", data).mStatus, TargetFileStatus::kInvalidName);
  EXPECT_EQ(read("absent", data).mStatus, TargetFileStatus::kMissingFile);
  // A picture file that is not an image.
  ASSERT_TRUE(WriteQRCodeTargetFiles(mDir, "junk", QRCodeConfigText("a", "1", "1", "4"),
                                OKAVision::GrayImage()));
  // Overwrites the picture in the TRACK_ folder with plain text, so the configuration is valid but
  // the image cannot be decoded.
  std::ofstream(mDir / "TRACK_junk" / "TRACK_QRCODE_TARGET_IMG.png") << "not a png";
  EXPECT_EQ(read("junk", data).mStatus, TargetFileStatus::kCorrupt);
}

// The QR-code configuration fuzzer's seeds are files of the test kit's writer; its fixed picture
// has 2 pixels per block, so the first seed reads and the second fails on the picture size.
// Regenerated with OKAAPI_REGENERATE_GOLDEN=1.
TEST(QRCodeTargetFuzzSeedTest, SeedsAreWriterFiles) {
  // The corpus is found relative to the test data directory.
  const std::filesystem::path corpus =
      okaapi_test::TestDataDir() / ".." / ".." / "fuzz" / "corpus" / "QRCodeTargetConfig";
  okaapi_test::QRCodeTargetOptions matching;
  matching.pixelsPerBlock = 2;
  const okaapi_test::QRCodeTargetOptions other;  // 15 pixels per block
  const std::pair<const char*, const okaapi_test::QRCodeTargetOptions*> seeds[] = {
      {"ppb2.json", &matching}, {"ppb15.json", &other}};
  for (const auto& [file, options] : seeds) {
    const std::string text = okaapi_test::QRCodeTargetConfigJson(*options);
    // When the variable is set, the seeds are first rewritten from the writer, so the comparison
    // below then checks what was just written.
    if (std::getenv("OKAAPI_REGENERATE_GOLDEN") != nullptr) {
      std::filesystem::create_directories(corpus);
      std::ofstream(corpus / file, std::ios::binary) << text;
    }
    std::ifstream in(corpus / file, std::ios::binary);
    // Reads the whole seed file. A missing file reads as empty and fails the comparison.
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored, text) << file;
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
