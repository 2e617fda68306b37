/*
 * Tests reading an image target from its folder: a configuration text plus keypoint, picture and
 * camera files, each binary file opening with a byte-order marker byte. A test-side writer builds
 * the files from an ImageTargetFileRecord, and expectMatchesRecord compares the loaded
 * ImageTargetDetectableData with that record field by field. The tests cover both byte orders, a
 * hand-derived big-endian keypoint file, the fuzz seed corpora, which configuration shapes are
 * accepted or refused, every truncation of each binary file, single-file corruptions that must
 * report their status and file name, and target names that would lead outside the data folder.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "OKAVision/Image/BinaryImage.h"
#include "RIRERI/ObjectTracker/Framework/ImageTargetConfig.h"
#include "RIRERI/ObjectTracker/Framework/ImageTargetReader.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "support/ImageTargetWriter.h"
#include "support/ImageTestUtils.h"
#include "support/HexBytes.h"
#include "support/TestPaths.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
namespace files = TargetFiles;
using okaapi_test::ByteOrder;
using okaapi_test::ImageTargetFileRecord;

// Reads the whole file as raw bytes, in binary mode so no newline translation changes them.
std::string readFileBytes(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::ostringstream buffer;
  buffer << stream.rdbuf();
  return buffer.str();
}

// Overwrites sizeof(T) bytes at offset with the value's bytes. The ASSERT returns from this helper
// before memcpy when the write would run past the end.
template <class T>
void patch(std::string& bytes, std::size_t offset, T value) {
  ASSERT_LE(offset + sizeof(T), bytes.size());
  std::memcpy(&bytes[offset], &value, sizeof(T));  // the test machine is little-endian
}

// Spells out how the record maps onto loaded data: the size gets z = 0, the first two plane values
// become the offset and the last two the scale, only the first template image holds the picture
// with stride equal to its width, and every further template slot stays empty. The camera's
// inverse focal length and intrinsic matrix are derived from the stored focal length and principal
// point.
void expectMatchesRecord(const ImageTargetDetectableData& data, const ImageTargetFileRecord& r) {
  EXPECT_EQ(data.mName, r.name);
  EXPECT_EQ(data.mSize, Eigen::Vector3d(r.width, r.height, 0.0));
  EXPECT_EQ(data.mBoundingBoxMin, Eigen::Vector2d(r.boxMin[0], r.boxMin[1]));
  EXPECT_EQ(data.mBoundingBoxMax, Eigen::Vector2d(r.boxMax[0], r.boxMax[1]));
  EXPECT_EQ(data.mPlaneOffset, Eigen::Vector2d(r.planeValues[0], r.planeValues[1]));
  EXPECT_EQ(data.mPlaneScale, Eigen::Vector2d(r.planeValues[2], r.planeValues[3]));
  EXPECT_EQ(data.mConfigValues, r.configValues);
  ASSERT_EQ(data.mTemplateImages.size(), r.templateCount);
  EXPECT_TRUE(okaapi_test::SamePixels(data.mTemplateImages[0], r.picture));
  EXPECT_EQ(data.mTemplateImages[0].stride(), r.picture.width());
  for (std::size_t i = 1; i < data.mTemplateImages.size(); ++i) {
    EXPECT_TRUE(data.mTemplateImages[i].empty());
  }
  ASSERT_EQ(data.mKeypoints.size(), r.keypoints.size());
  for (std::size_t i = 0; i < r.keypoints.size(); ++i) {
    const TargetKeypoint& got = data.mKeypoints[i];
    const TargetKeypoint& want = r.keypoints[i];
    EXPECT_EQ(got.mPos, want.mPos);
    EXPECT_EQ(got.mPosRes, want.mPosRes);
    EXPECT_EQ(got.mObjPos, want.mObjPos);
    EXPECT_EQ(got.mValue, want.mValue);
    EXPECT_EQ(got.mLevel, want.mLevel);
    EXPECT_EQ(got.mDescriptor, want.mDescriptor);
  }
  const OKAVision::CameraD& camera = data.mCamera;
  EXPECT_EQ(camera.width(), r.cameraResolution[0]);
  EXPECT_EQ(camera.height(), r.cameraResolution[1]);
  EXPECT_EQ(camera.mFocalLength, Eigen::Vector2d(r.focalLength[0], r.focalLength[1]));
  EXPECT_EQ(camera.mInverseFocalLength,
            Eigen::Vector2d(1.0 / r.focalLength[0], 1.0 / r.focalLength[1]));
  EXPECT_EQ(camera.mPrincipalPoint, Eigen::Vector2d(r.principalPoint[0], r.principalPoint[1]));
  Eigen::Matrix3d k;
  // The comma initializer fills row by row, giving [fx 0 cx; 0 fy cy; 0 0 1].
  k << r.focalLength[0], 0, r.principalPoint[0], 0, r.focalLength[1], r.principalPoint[1], 0, 0, 1;
  EXPECT_EQ(camera.mIntrinsicMatrix, k);
  EXPECT_EQ(camera.mDistortion.k1, r.distortion[0]);
  EXPECT_EQ(camera.mDistortion.k2, r.distortion[1]);
  EXPECT_EQ(camera.mDistortion.p1, r.distortion[2]);
  EXPECT_EQ(camera.mDistortion.p2, r.distortion[3]);
  EXPECT_EQ(camera.mDistortion.k3, r.distortion[4]);
  EXPECT_FALSE(camera.hasUndistortionTable());
}

class ImageTargetReaderTest : public ::testing::Test {
 protected:
  // Each test gets a new temporary root and a fresh sample record to write or change.
  void SetUp() override {
    mRoot = okaapi_test::MakeTempDir("imgtarget");
    mRecord = okaapi_test::SampleImageTargetRecord(7);
  }
  // Removes the root with everything written under it, including files the corruption cases
  // rewrote.
  void TearDown() override { fs::remove_all(mRoot); }

  // write() and read() use the same root and the name "poster", so the reader resolves the folder
  // the writer filled.
  fs::path folder() const { return targetFolder(mRoot, "poster"); }
  void write(ByteOrder order = ByteOrder::kLittle) {
    ASSERT_TRUE(okaapi_test::WriteImageTargetFiles(folder(), mRecord, order));
  }
  TargetReadResult read(ImageTargetDetectableData& data) {
    return readImageTarget(mRoot, "poster", data);
  }

  fs::path mRoot;
  ImageTargetFileRecord mRecord;
};

TEST_F(ImageTargetReaderTest, BothByteOrdersLoadTheWrittenTarget) {
  for (ByteOrder order : {ByteOrder::kLittle, ByteOrder::kBig}) {
    // Both orders write into the same folder; the second write replaces the first one's files.
    write(order);
    // The marker byte is 1 for little-endian and 0 for big-endian files.
    EXPECT_EQ(readFileBytes(folder() / files::kImageKeypointFile)[0],
              order == ByteOrder::kLittle ? 1 : 0);
    ImageTargetDetectableData data;
    const TargetReadResult result = read(data);
    ASSERT_TRUE(result.ok()) << result.mReason;
    expectMatchesRecord(data, mRecord);
  }
}

// Edge shapes: no keypoints, the distortion stored as a row instead of a column, and a single
// template image.
TEST_F(ImageTargetReaderTest, CountsAndMatrixShapesAtTheirLimits) {
  mRecord.keypoints.clear();
  mRecord.distortionAsRow = true;
  mRecord.templateCount = 1;
  write(ByteOrder::kBig);
  ImageTargetDetectableData data;
  const TargetReadResult result = read(data);
  ASSERT_TRUE(result.ok()) << result.mReason;
  expectMatchesRecord(data, mRecord);
}

// One keypoint, big-endian: every byte derived by hand from the file layout.
constexpr const char* kGoldenKeypointHex =
    "00"                // marker: big-endian
    "0000000000000001"  // count 1
    "0000000200000001"
    "3ff8000000000000"
    "c000000000000000"  // mPos (1.5, -2)
    "0000000200000001"
    "3fe0000000000000"
    "3fd0000000000000"  // mPosRes (0.5, 0.25)
    "0000000200000001"
    "4024000000000000"
    "bfc0000000000000"                                                   // mObjPos (10, -0.125)
    "00000000"                                                           // level 0
    "40400000"                                                           // value 3.0f
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";  // descriptor

// Builds the one-keypoint record behind kGoldenKeypointHex, with descriptor bytes 0, 1, ..., 31 in
// order.
ImageTargetFileRecord goldenRecord() {
  ImageTargetFileRecord record;
  TargetKeypoint keypoint;
  keypoint.mPos = Eigen::Vector2d(1.5, -2.0);
  keypoint.mPosRes = Eigen::Vector2d(0.5, 0.25);
  keypoint.mObjPos = Eigen::Vector2d(10.0, -0.125);
  keypoint.mLevel = 0;
  keypoint.mValue = 3.0f;
  OKAVision::uint8 descriptor[32];
  for (int i = 0; i < 32; ++i) descriptor[i] = static_cast<OKAVision::uint8>(i);
  keypoint.mDescriptor = OKAVision::BinaryDescriptor::fromBytes(descriptor);
  record.keypoints.push_back(keypoint);
  return record;
}

TEST(ImageTargetGoldenTest, KeypointFileMatchesItsHexAndLoads) {
  const fs::path golden = okaapi_test::TestDataDir() / "image_target" / "golden_keypoints_be.dat";
  const std::string written =
      okaapi_test::ImageTargetKeypointBytes(goldenRecord(), ByteOrder::kBig);
  // With OKAAPI_REGENERATE_GOLDEN set, the writer's output replaces the golden file before the
  // comparison.
  if (std::getenv("OKAAPI_REGENERATE_GOLDEN") != nullptr) {
    fs::create_directories(golden.parent_path());
    ASSERT_TRUE(okaapi_test::WriteFileBytes(golden, written));
  }
  const std::string bytes = readFileBytes(golden);
  // Both the stored file and fresh writer output must equal the hand-derived hex, so a writer
  // change and a stale file both fail here.
  EXPECT_EQ(okaapi_test::ToHex(bytes), kGoldenKeypointHex);
  EXPECT_EQ(okaapi_test::ToHex(written), kGoldenKeypointHex);

  std::istringstream stream(bytes);
  OKAVision::PortableBinaryReader reader(stream);
  std::vector<TargetKeypoint> keypoints;
  ASSERT_TRUE(loadTargetKeypoints(reader, keypoints)) << reader.error();
  ASSERT_EQ(keypoints.size(), 1u);
  const ImageTargetFileRecord record = goldenRecord();
  const TargetKeypoint& want = record.keypoints[0];
  EXPECT_EQ(keypoints[0].mPos, want.mPos);
  EXPECT_EQ(keypoints[0].mPosRes, want.mPosRes);
  EXPECT_EQ(keypoints[0].mObjPos, want.mObjPos);
  EXPECT_EQ(keypoints[0].mLevel, 0);
  EXPECT_EQ(keypoints[0].mValue, 3.0f);
  EXPECT_EQ(keypoints[0].mDescriptor, want.mDescriptor);
  // The reader must use up every byte; nothing may follow the single keypoint.
  EXPECT_EQ(reader.remaining(), 0u);
}

// The fuzzers' seed corpora are files of this writer; each seed must load. Regenerated with
// OKAAPI_REGENERATE_GOLDEN=1.
TEST(ImageTargetFuzzSeedTest, SeedsAreValidFiles) {
  // The corpus is found relative to the test data folder.
  const fs::path corpus = okaapi_test::TestDataDir() / ".." / ".." / "fuzz" / "corpus";
  ImageTargetFileRecord sample = okaapi_test::SampleImageTargetRecord(3);
  // A second, near-empty seed: no keypoints, distortion as a row, and a 3 x 2 picture.
  ImageTargetFileRecord empty = goldenRecord();
  empty.keypoints.clear();
  empty.distortionAsRow = true;
  empty.picture.allocate(3, 2);
  if (std::getenv("OKAAPI_REGENERATE_GOLDEN") != nullptr) {
    for (const char* dir :
         {"ImageTargetConfig", "ImageTargetKeypoint", "ImageTargetPicture", "ImageTargetCamera"}) {
      fs::create_directories(corpus / dir);
    }
    ASSERT_TRUE(okaapi_test::WriteFileBytes(corpus / "ImageTargetConfig" / "sample.json",
                                            okaapi_test::ImageTargetConfigJson(sample)));
    // The index runs across both records and both orders, giving seed0 to seed3 in each binary
    // directory.
    int index = 0;
    for (const ImageTargetFileRecord* record : {&sample, &empty}) {
      for (ByteOrder order : {ByteOrder::kLittle, ByteOrder::kBig}) {
        const std::string stem = "seed" + std::to_string(index++);
        ASSERT_TRUE(
            okaapi_test::WriteFileBytes(corpus / "ImageTargetKeypoint" / (stem + ".dat"),
                                        okaapi_test::ImageTargetKeypointBytes(*record, order)));
        ASSERT_TRUE(
            okaapi_test::WriteFileBytes(corpus / "ImageTargetPicture" / (stem + ".dat"),
                                        okaapi_test::ImageTargetPictureBytes(*record, order)));
        ASSERT_TRUE(
            okaapi_test::WriteFileBytes(corpus / "ImageTargetCamera" / (stem + ".cam"),
                                        okaapi_test::ImageTargetCameraBytes(*record, order)));
      }
    }
  }
  // Counts every seed file loaded, the configuration ones included.
  int seeds = 0;
  for (const auto& entry : fs::directory_iterator(corpus / "ImageTargetConfig")) {
    ImageTargetDetectableData data;
    std::string reason;
    EXPECT_TRUE(readImageTargetConfig(data, readFileBytes(entry.path()), reason)) << reason;
    ++seeds;
  }
  // Pairs each binary corpus directory with the loader that its files must pass.
  const std::pair<const char*, std::function<bool(OKAVision::PortableBinaryReader&)>> readers[] = {
      {"ImageTargetKeypoint",
       [](OKAVision::PortableBinaryReader& reader) {
         std::vector<TargetKeypoint> keypoints;
         return loadTargetKeypoints(reader, keypoints);
       }},
      {"ImageTargetPicture",
       [](OKAVision::PortableBinaryReader& reader) {
         OKAVision::GrayImage image;
         return loadBinaryImage(image, reader);
       }},
      {"ImageTargetCamera",
       [](OKAVision::PortableBinaryReader& reader) {
         OKAVision::CameraD camera;
         return loadTargetCamera(reader, camera);
       }},
  };
  for (const auto& [dir, load] : readers) {
    for (const auto& entry : fs::directory_iterator(corpus / dir)) {
      std::istringstream stream(readFileBytes(entry.path()));
      OKAVision::PortableBinaryReader reader(stream);
      EXPECT_TRUE(load(reader)) << entry.path() << ": " << reader.error();
      ++seeds;
    }
  }
  // 13 = one configuration seed plus four seeds (two records times two byte orders) in each of
  // three binary directories; any file added to or removed from the corpus changes the count.
  EXPECT_EQ(seeds, 13);
}

// The configuration reader takes the values of the first container by position. In order they are
// the name, width, height, template count, box min x and y, box max x and y, plane offset x and y,
// plane scale x and y, and two config floats, as the expectations below show.
TEST(ImageTargetConfigTest, OnlyOrderAndTypesOfTheValuesCount) {
  const std::string values =
      "\"cover\", 0.2, 0.1, 2, -0.1, -0.05, 0.1, 0.05, 1.5, 2.5, 0.01, 0.02, 0.5, 7";
  std::string named = "{\"anything\": {";
  {
    std::istringstream in(values);
    std::string item;
    // Member names repeat: only their order counts.
    for (int i = 0; std::getline(in, item, ','); ++i) {
      // Names cycle through k0, k1 and k2; for example, the fifth value (i = 4) is stored under
      // "k1".
      named += std::string(i == 0 ? "" : ", ") + "\"k" + std::to_string(i % 3) + "\":" + item;
    }
  }
  named += "}}";
  // The same fourteen values as an object with repeated names, as nested arrays, as an array
  // followed by ignored items, and as an object inside an array.
  const std::string texts[] = {
      named,
      "[[" + values + "]]",
      "{\"outer\": [" + values + ", \"ignored\", {}]}",
      "[{\"value0\": \"cover\", \"a\": 0.2, \"b\": 0.1, \"c\": 2, \"d\": -0.1, \"e\": -0.05,"
      " \"f\": 0.1, \"g\": 0.05, \"h\": 1.5, \"i\": 2.5, \"j\": 0.01, \"k\": 0.02, \"l\": 0.5,"
      " \"m\": 7}, 5]",
  };
  for (const std::string& text : texts) {
    ImageTargetDetectableData data;
    std::string reason;
    ASSERT_TRUE(readImageTargetConfig(data, text, reason)) << text << ": " << reason;
    EXPECT_EQ(data.mName, "cover");
    EXPECT_EQ(data.mSize, Eigen::Vector3d(0.2, 0.1, 0.0));
    EXPECT_EQ(data.mTemplateImages.size(), 2u);
    EXPECT_EQ(data.mBoundingBoxMin, Eigen::Vector2d(-0.1, -0.05));
    EXPECT_EQ(data.mBoundingBoxMax, Eigen::Vector2d(0.1, 0.05));
    EXPECT_EQ(data.mPlaneOffset, Eigen::Vector2d(1.5, 2.5));
    EXPECT_EQ(data.mPlaneScale, Eigen::Vector2d(0.01, 0.02));
    EXPECT_EQ(data.mConfigValues, (std::array<float, 2>{0.5f, 7.0f}));
  }
}

// Each refused text must leave the name and template images as they were and must give a reason.
TEST(ImageTargetConfigTest, BadConfigurationsAreRefusedAndLeaveTheDataAlone) {
  const std::string tail = ", -0.1, -0.05, 0.1, 0.05, 1.5, 2.5, 0.01, 0.02, 0.5, 7";
  const std::string texts[] = {
      "",
      "not json",
      "{\"a\": {\"b\": \"cover\", \"c\": 0.2}",  // unterminated
      "\"cover\"",                               // not an object or array
      "{}",
      "{\"a\": 5}",  // first member not a container
      "[[\"cover\", 0.2, 0.1, 1, -0.1, -0.05, 0.1, 0.05, 1.5, 2.5, 0.01, 0.02, 0.5]]",  // 13
      "[[\"cover\", 0.2, 0.1, 0" + tail + "]]",  // no template image
      "[[\"cover\", 0.2, 0.1, -1" + tail + "]]",
      "[[\"cover\", 0.2, 0.1, 2.5" + tail + "]]",
      "[[\"cover\", 0.2, 0.1, 256" + tail + "]]",
      "[[\"cover\", 0.2, 0.1, 1e300" + tail + "]]",
      "[[\"cover\", 0.2, 0.1, \"1\"" + tail + "]]",
      "[[7, 0.2, 0.1, 1" + tail + "]]",  // name not a string
      "[[\"cover\", \"0.2\", 0.1, 1" + tail + "]]",
      "[[\"cover\", null, 0.1, 1" + tail + "]]",
      "[[\"cover\", 0.2, 0.1, 1, -0.1, -0.05, 0.1, 0.05, 1.5, 2.5, 0.01, 0.02, 1e39, 7]]",
      "[[\"cover\", 0.2, 0.1, 1, -0.1, -0.05, 0.1, 0.05, 1.5, 2.5, 0.01, 0.02, 0.5, true]]",
      "[[\"cover\", 1e999, 0.1, 1" + tail + "]]",
      std::string(200000, '[') + std::string(200000, ']'),
      "[[\"cover\", 0.2, 0.1, 1" + tail + "]] trailing",
  };
  for (const std::string& text : texts) {
    ImageTargetDetectableData data;
    data.mName = "before";
    std::string reason;
    EXPECT_FALSE(readImageTargetConfig(data, text, reason)) << text.substr(0, 80);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(data.mName, "before");
    EXPECT_TRUE(data.mTemplateImages.empty());
  }
}

// Every proper prefix of each binary file must fail, report an error, and leave its output
// unchanged; the two-element keypoint vector stays at size 2.
TEST_F(ImageTargetReaderTest, EveryShortBinaryFileFailsCleanly) {
  for (ByteOrder order : {ByteOrder::kLittle, ByteOrder::kBig}) {
    const std::string kpt = okaapi_test::ImageTargetKeypointBytes(mRecord, order);
    const std::string img = okaapi_test::ImageTargetPictureBytes(mRecord, order);
    const std::string cam = okaapi_test::ImageTargetCameraBytes(mRecord, order);
    for (std::size_t length = 0; length < kpt.size(); ++length) {
      std::istringstream stream(kpt.substr(0, length));
      OKAVision::PortableBinaryReader reader(stream);
      std::vector<TargetKeypoint> keypoints(2);
      EXPECT_FALSE(loadTargetKeypoints(reader, keypoints)) << length;
      EXPECT_EQ(keypoints.size(), 2u);
      EXPECT_FALSE(reader.error().empty());
    }
    // The picture file is large, so prefixes step by 1 up to length 64 and then by 97: 63, 64,
    // 161, 258 and so on.
    for (std::size_t length = 0; length < img.size(); length += (length < 64 ? 1 : 97)) {
      std::istringstream stream(img.substr(0, length));
      OKAVision::PortableBinaryReader reader(stream);
      OKAVision::GrayImage image;
      EXPECT_FALSE(loadBinaryImage(image, reader)) << length;
      EXPECT_TRUE(image.empty());
    }
    for (std::size_t length = 0; length < cam.size(); ++length) {
      std::istringstream stream(cam.substr(0, length));
      OKAVision::PortableBinaryReader reader(stream);
      OKAVision::CameraD camera;
      EXPECT_FALSE(loadTargetCamera(reader, camera)) << length;
      EXPECT_EQ(camera.width(), 0);
    }
  }
}

// One corruption: file names a file in TargetFiles, and expected is the status the reader must
// return.
struct CorruptCase {
  const char* label;
  const std::string* file;
  std::function<void(std::string&)> mutate;  // on the little-endian bytes; nullptr removes
  TargetFileStatus expected;
};

TEST_F(ImageTargetReaderTest, CorruptFilesFailWithTheirStatus) {
  const auto kCorrupt = TargetFileStatus::kCorrupt;
  const auto kMissing = TargetFileStatus::kMissingFile;
  // Every bit set, the largest 64-bit count.
  const std::uint64_t huge = ~std::uint64_t(0);
  // In the keypoint file, offset 1 is the eight-byte count after the marker, and offset 9 is the
  // first 32-bit shape value of mPos, following the layout in kGoldenKeypointHex.
  const CorruptCase cases[] = {
      {"keypoint count max", &files::kImageKeypointFile,
       [&](std::string& b) { patch<std::uint64_t>(b, 1, huge); }, kCorrupt},
      {"keypoint count one too many", &files::kImageKeypointFile,
       [&](std::string& b) { patch<std::uint64_t>(b, 1, mRecord.keypoints.size() + 1); }, kCorrupt},
      {"keypoint marker 2", &files::kImageKeypointFile, [](std::string& b) { b[0] = 2; }, kCorrupt},
      {"keypoint marker says big-endian", &files::kImageKeypointFile,
       [](std::string& b) { b[0] = 0; }, kCorrupt},
      {"keypoint mPos 3 x 1", &files::kImageKeypointFile,
       [](std::string& b) { patch<std::int32_t>(b, 9, 3); }, kCorrupt},
      {"keypoint mPos -2 x -1", &files::kImageKeypointFile,
       [](std::string& b) {
         // A negative shape, -2 by -1, instead of 2 by 1.
         patch<std::int32_t>(b, 9, -2);
         patch<std::int32_t>(b, 13, -1);
       },
       kCorrupt},
      {"keypoint file empty", &files::kImageKeypointFile, [](std::string& b) { b.clear(); },
       kCorrupt},
      {"keypoint file missing", &files::kImageKeypointFile, nullptr, kMissing},
      {"picture marker 255", &files::kImagePictureFile,
       [](std::string& b) { b[0] = static_cast<char>(255); }, kCorrupt},
      {"picture 3 channels", &files::kImagePictureFile,
       [](std::string& b) { patch<std::int32_t>(b, 1, 3); }, kCorrupt},
      {"picture byte count differs", &files::kImagePictureFile,
       [](std::string& b) { patch<std::uint64_t>(b, 25, 64 * 48 - 1); }, kCorrupt},
      {"picture size huge, count matching", &files::kImagePictureFile,
       [](std::string& b) {
         // Width and height are 100000 each, and the byte count 10000000000 equals their product,
         // so the count matches and the file must still be refused.
         patch<std::int32_t>(b, 17, 100000);
         patch<std::int32_t>(b, 21, 100000);
         patch<std::uint64_t>(b, 25, 10000000000ull);
       },
       kCorrupt},
      {"picture width negative", &files::kImagePictureFile,
       [](std::string& b) {
         // Negative width and height, with the byte count left unchanged.
         patch<std::int32_t>(b, 17, -64);
         patch<std::int32_t>(b, 21, -48);
       },
       kCorrupt},
      {"picture size 0 x 0", &files::kImagePictureFile,
       [](std::string& b) {
         // A 0 x 0 picture with a matching byte count of 0 is refused too.
         patch<std::int32_t>(b, 17, 0);
         patch<std::int32_t>(b, 21, 0);
         patch<std::uint64_t>(b, 25, 0);
       },
       kCorrupt},
      {"picture size matrix 1 x 3", &files::kImagePictureFile,
       [](std::string& b) { patch<std::int32_t>(b, 13, 3); }, kCorrupt},
      {"picture file missing", &files::kImagePictureFile, nullptr, kMissing},
      {"camera marker 7", &files::kImageCameraFile, [](std::string& b) { b[0] = 7; }, kCorrupt},
      {"camera distortion 4 x 1", &files::kImageCameraFile,
       [](std::string& b) { patch<std::int32_t>(b, 65, 4); }, kCorrupt},
      {"camera focal length 0", &files::kImageCameraFile,
       [](std::string& b) { patch<double>(b, 25, 0.0); }, kCorrupt},
      {"camera distortion NaN", &files::kImageCameraFile,
       [](std::string& b) { patch<double>(b, 73, std::nan("")); }, kCorrupt},
      {"camera width 0", &files::kImageCameraFile,
       [](std::string& b) { patch<std::int32_t>(b, 9, 0); }, kCorrupt},
      {"camera file missing", &files::kImageCameraFile, nullptr, kMissing},
      {"configuration truncated", &files::kImageConfigFile,
       [](std::string& b) { b.resize(b.size() / 2); }, kCorrupt},
  };
  // Each case first rewrites a complete target, so exactly one file is broken or missing when it
  // is read.
  for (const CorruptCase& c : cases) {
    write();
    const fs::path file = folder() / *c.file;
    if (c.mutate) {
      std::string bytes = readFileBytes(file);
      c.mutate(bytes);
      ASSERT_TRUE(okaapi_test::WriteFileBytes(file, bytes));
    } else {
      fs::remove(file);
    }
    ImageTargetDetectableData data;
    const TargetReadResult result = read(data);
    // The result must give the expected status, name the broken file, and give a reason.
    EXPECT_EQ(result.mStatus, c.expected) << c.label << ": " << result.mReason;
    EXPECT_EQ(result.mFile.filename(), *c.file) << c.label;
    EXPECT_FALSE(result.mReason.empty()) << c.label;
  }
}

// Removing the configuration stops the read there: no keypoints are loaded and the name keeps its
// default "unknown".
TEST_F(ImageTargetReaderTest, MissingConfigurationReadsNothingElse) {
  write();
  fs::remove(folder() / files::kImageConfigFile);
  ImageTargetDetectableData data;
  const TargetReadResult result = read(data);
  EXPECT_EQ(result.mStatus, TargetFileStatus::kMissingFile);
  EXPECT_EQ(result.mFile.filename(), files::kImageConfigFile);
  EXPECT_TRUE(data.mKeypoints.empty());
  EXPECT_EQ(data.mName, "unknown");
}

// A complete, valid target sits outside the data folder, so escaping the folder would make the
// read succeed instead of failing.
TEST_F(ImageTargetReaderTest, UnsafeNamesOpenNoFile) {
  // A complete target outside the target data folder.
  ASSERT_TRUE(okaapi_test::WriteImageTargetFiles(mRoot / "outside", mRecord));
  const fs::path data = mRoot / "data";
  fs::create_directories(targetFolder(data, "a"));
  // Parent steps, a trailing slash, a colon, and the empty name must all be refused as
  // kInvalidName, and the target's name stays "unknown".
  for (const char* name : {"a/../../outside", "a/../../outside/", "a:b", ""}) {
    ImageTargetDetectableData target;
    EXPECT_EQ(readImageTarget(data, name, target).mStatus, TargetFileStatus::kInvalidName) << name;
    EXPECT_EQ(target.mName, "unknown");
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
