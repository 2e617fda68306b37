/*
 * Checks the template file format byte for byte against a hand-written golden layout, and checks
 * round trips in both byte orders through cereal portable binary archives. It also checks that
 * every truncation and each corrupted count or matrix header is rejected without touching the
 * destination. Missing files and failed writes must be reported, and the fuzz corpus seeds must
 * load. `Bytes` serialises through `writeTemplateClass` and `ReadBytes` parses from memory.
 * `ExpectSame` compares two classes field by field, so each test can build bytes, read them back
 * and compare against the class it started from.
 */
#include "OKAVision/Detection/TemplateFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/HexBytes.h"
#include "support/TestPaths.h"

namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
using namespace OKAVision::Linemod;

using okaapi_test::ToHex;

// The archive lives in its own block, so it is finished before the stream's contents are taken.
std::string Bytes(const TrainedTemplateClass& templates, bool bigEndian) {
  std::ostringstream stream;
  {
    using Options = cereal::PortableBinaryOutputArchive::Options;
    cereal::PortableBinaryOutputArchive archive(
        stream, bigEndian ? Options::BigEndian() : Options::LittleEndian());
    writeTemplateClass(archive, templates);
  }
  return stream.str();
}

TemplateFileResult ReadBytes(const std::string& bytes, TrainedTemplateClass& out) {
  std::istringstream stream(bytes);
  return readTemplateFile(stream, out);
}

// Sizes are asserted before the loops so that no index runs past the shorter vector. An `ASSERT`
// failure returns from this helper only. Rotations are compared through their coefficients.
void ExpectSame(const TrainedTemplateClass& a, const TrainedTemplateClass& b) {
  EXPECT_EQ(a.mClassId, b.mClassId);
  EXPECT_EQ(a.mPyramidLevels, b.mPyramidLevels);
  EXPECT_EQ(a.mCamera.mResolution, b.mCamera.mResolution);
  EXPECT_EQ(a.mCamera.mFocalLength, b.mCamera.mFocalLength);
  EXPECT_EQ(a.mCamera.mPrincipalPoint, b.mCamera.mPrincipalPoint);
  EXPECT_EQ(a.mCamera.mInverseFocalLength, b.mCamera.mInverseFocalLength);
  EXPECT_EQ(a.mCamera.mIntrinsicMatrix, b.mCamera.mIntrinsicMatrix);
  ASSERT_EQ(a.mPyramids.size(), b.mPyramids.size());
  for (std::size_t p = 0; p < a.mPyramids.size(); ++p) {
    ASSERT_EQ(a.mPyramids[p].size(), b.mPyramids[p].size());
    for (std::size_t t = 0; t < a.mPyramids[p].size(); ++t) {
      const Template& x = a.mPyramids[p][t];
      const Template& y = b.mPyramids[p][t];
      EXPECT_EQ(x.mSize, y.mSize);
      EXPECT_EQ(x.mOffset, y.mOffset);
      EXPECT_EQ(x.pyramidLevel, y.pyramidLevel);
      EXPECT_EQ(x.rotation.coeffs(), y.rotation.coeffs());
      EXPECT_EQ(x.translation, y.translation);
      ASSERT_EQ(x.features.size(), y.features.size());
      for (std::size_t f = 0; f < x.features.size(); ++f) {
        EXPECT_EQ(x.features[f].x, y.features[f].x);
        EXPECT_EQ(x.features[f].y, y.features[f].y);
        EXPECT_EQ(x.features[f].label, y.features[f].label);
      }
    }
  }
}

// Holds one template with one feature. The negative offset x and the negative feature y exercise
// the signed encoding.
TrainedTemplateClass GoldenClass() {
  TrainedTemplateClass templates;
  templates.mClassId = "ab";
  templates.mPyramidLevels = 2;
  // Focal lengths 2 and 4 and principal point (0.5, 1) are exact in float. The inverse focal
  // lengths checked later are then exactly 0.5 and 0.25.
  templates.mCamera = TemplateCamera::make(640, 480, 2.0f, 4.0f, 0.5f, 1.0f);
  Template t;
  t.mSize = Eigen::Vector2i(3, 4);
  t.mOffset = Eigen::Vector2i(-1, 2);
  t.pyramidLevel = 1;
  // Eigen's constructor takes w first, while the file stores x, y, z, w.
  t.rotation = Eigen::Quaternionf(1.0f, 0.0f, 0.0f, 0.0f);  // w first: identity
  t.translation = Eigen::Vector3f(0.0f, 0.5f, 2.0f);
  t.features = {Feature{1, -2, 7}};
  templates.mPyramids = {{t}};
  return templates;
}

// Every byte of the little-endian file, by hand from the layout.
constexpr const char* kGoldenHex =
    "01"                                   // marker
    "0200000000000000" "6162"              // class id "ab"
    "0200000000000000"                     // pyramid levels
    "0200000001000000" "80020000" "e0010000"  // resolution 640 x 480
    "0200000001000000" "00000040" "00008040"  // focal length 2, 4
    "0200000001000000" "0000003f" "0000803f"  // principal point 0.5, 1
    "0100000000000000"                     // one pyramid
    "0100000000000000"                     // one template
    "0200000001000000" "03000000" "04000000"  // size 3 x 4
    "0200000001000000" "ffffffff" "02000000"  // offset (-1, 2)
    "01000000"                             // level 1
    "0400000001000000" "00000000" "00000000" "00000000" "0000803f"  // rotation x y z w
    "0300000001000000" "00000000" "0000003f" "00000040"             // translation
    "0100000000000000"                     // one feature
    "01000000" "feffffff" "07";            // (1, -2), label 7: 9 bytes

TEST(TemplateFileTest, GoldenBytesAndBothByteOrders) {
  const fs::path dir = okaapi_test::MakeTempDir("templates");
  const fs::path file = dir / "nested" / "folder" / "t.dat";
  // The write creates the missing nested folders. Its bytes must equal the little-endian archive
  // output.
  ASSERT_TRUE(writeTemplateFile(file, GoldenClass()).ok());
  std::ifstream in(file, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(ToHex(written), kGoldenHex);
  EXPECT_EQ(ToHex(Bytes(GoldenClass(), false)), kGoldenHex);
  // Each feature's fields are written one by one: 4 + 4 + 1 bytes, not the padded 12-byte struct.
  EXPECT_EQ(sizeof(Feature), 12u);  // 9 bytes in the file

  const std::string big = Bytes(GoldenClass(), true);
  // In big-endian output the leading byte is 00 instead of 01, and the class-id length 2 comes
  // most significant byte first.
  EXPECT_EQ(ToHex(big.substr(0, 9)), "000000000000000002");
  for (const std::string& bytes : {written, big}) {
    TrainedTemplateClass read;
    const TemplateFileResult result = ReadBytes(bytes, read);
    ASSERT_TRUE(result.ok()) << result.mError;
    ExpectSame(read, GoldenClass());
    // The inverse focal lengths and the intrinsic matrix are not in the file, so the reader
    // recomputes them: 1/2 and 1/4, cx 0.5 at (0, 2) and fy 4 at (1, 1).
    EXPECT_EQ(read.mCamera.mInverseFocalLength, Eigen::Vector2f(0.5f, 0.25f));
    EXPECT_EQ(read.mCamera.mIntrinsicMatrix(0, 2), 0.5f);
    EXPECT_EQ(read.mCamera.mIntrinsicMatrix(1, 1), 4.0f);
  }
}

// `many` has five pyramids of two levels with 20 to 100 features each, with labels cycling 0..7.
// `none` keeps the header but has no pyramids, which must still load.
TEST(TemplateFileTest, LargerClassRoundTripsAndEmptyClassLoads) {
  TrainedTemplateClass many = GoldenClass();
  many.mClassId = "box_target";
  for (int p = 0; p < 5; ++p) {
    TemplatePyramid pyramid;
    for (int level = 0; level < 2; ++level) {
      Template t;
      t.pyramidLevel = level;
      t.mSize = Eigen::Vector2i(10 + p, 20 - level);
      t.rotation = Eigen::Quaternionf(Eigen::AngleAxisf(0.3f * p, Eigen::Vector3f::UnitY()));
      t.translation = Eigen::Vector3f(0.01f * p, -0.02f, 0.5f);
      for (int f = 0; f < 20 * (p + 1); ++f) {
        t.features.push_back(Feature{f, -f, static_cast<OKAVision::uint8>(f % 8)});
      }
      pyramid.push_back(t);
    }
    many.mPyramids.push_back(pyramid);
  }
  TrainedTemplateClass none = GoldenClass();
  none.mPyramids.clear();
  for (const TrainedTemplateClass* want : {&many, &none}) {
    for (bool bigEndian : {false, true}) {
      TrainedTemplateClass read;
      const TemplateFileResult result = ReadBytes(Bytes(*want, bigEndian), read);
      ASSERT_TRUE(result.ok()) << result.mError;
      ExpectSame(read, *want);
    }
  }
}

// Every proper prefix fails and leaves the destination untouched.
TEST(TemplateFileTest, EveryTruncationFailsWithoutTouchingTheDestination) {
  // Lengths run from 0, an empty input, up to one byte short of the whole. The destination starts
  // with a class id of "untouched" so that any partial fill would show.
  for (bool bigEndian : {false, true}) {
    const std::string bytes = Bytes(GoldenClass(), bigEndian);
    for (std::size_t length = 0; length < bytes.size(); ++length) {
      TrainedTemplateClass read;
      read.mClassId = "untouched";
      const TemplateFileResult result = ReadBytes(bytes.substr(0, length), read);
      EXPECT_EQ(result.mStatus, TemplateFileStatus::kCorrupt) << length;
      EXPECT_EQ(read.mClassId, "untouched") << length;
      EXPECT_TRUE(read.mPyramids.empty()) << length;
    }
  }
}

TEST(TemplateFileTest, CorruptCountsAndMatrixHeadersFail) {
  const std::string golden = Bytes(GoldenClass(), false);
  // Marker 1 byte, class-id length 8, "ab" 2, pyramid levels 8. Each 2x1 camera matrix then takes
  // an 8-byte header plus two 4-byte values, 16 bytes in all.
  const std::size_t cameraAt = 1 + 8 + 2 + 8;
  const std::size_t pyramidsAt = cameraAt + 3 * 16;
  // Skips the pyramid count and the template count, 8 bytes each.
  const std::size_t templateAt = pyramidsAt + 16;
  // Size 16, offset 16, level 4, rotation 8 + 16 and translation 8 + 12 bytes bring the offset to
  // the feature count.
  const std::size_t featuresAt = templateAt + 16 + 16 + 4 + 24 + 20;
  // Each case overwrites bytes at a computed offset. The huge counts ask for more data than
  // remains, and a feature count of 2 with only one feature stored runs past the end.
  const struct {
    const char* what;
    std::size_t offset;
    std::string bytes;
  } cases[] = {
      {"huge class id", 1, std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8)},
      {"resolution 3 x 1", cameraAt, std::string("\x03\0\0\0", 4)},
      {"focal length 1 x 1", cameraAt + 16 + 4, std::string("\0\0\0\0", 4)},
      {"huge pyramid count", pyramidsAt, std::string("\0\0\0\0\0\0\0\x80", 8)},
      {"huge template count", pyramidsAt + 8, std::string("\xff\xff\xff\xff\0\0\0\0", 8)},
      {"size 2 x 2", templateAt + 4, std::string("\x02\0\0\0", 4)},
      {"rotation 3 x 1", templateAt + 36, std::string("\x03\0\0\0", 4)},
      {"translation 4 x 1", templateAt + 60, std::string("\x04\0\0\0", 4)},
      {"feature count 2", featuresAt, std::string("\x02\0\0\0\0\0\0\0", 8)},
      {"negative matrix rows", cameraAt, std::string("\xfe\xff\xff\xff\xff\xff\xff\xff", 8)},
  };
  for (const auto& c : cases) {
    std::string bytes = golden;
    // The replacement has the same length as the bytes it covers, so the total size is unchanged.
    bytes.replace(c.offset, c.bytes.size(), c.bytes);
    TrainedTemplateClass read;
    EXPECT_EQ(ReadBytes(bytes, read).mStatus, TemplateFileStatus::kCorrupt) << c.what;
  }
}

TEST(TemplateFileTest, MissingFileAndFailedWritesAreReported) {
  const fs::path dir = okaapi_test::MakeTempDir("templates");
  TrainedTemplateClass read;
  // A path that does not exist and a path that is a folder both report `kMissing`.
  EXPECT_EQ(readTemplateFile(dir / "none.dat", read).mStatus, TemplateFileStatus::kMissing);
  EXPECT_EQ(readTemplateFile(dir, read).mStatus, TemplateFileStatus::kMissing);
  // A regular file where a folder should be: the folder cannot be created.
  std::ofstream(dir / "blocker").put('x');
  // The nested folder cannot be created under a regular file, and the failure carries a message.
  TemplateFileResult written = writeTemplateFile(dir / "blocker" / "sub" / "t.dat", GoldenClass());
  EXPECT_EQ(written.mStatus, TemplateFileStatus::kWriteFailed);
  EXPECT_FALSE(written.mError.empty());
  // The path is a folder: the file cannot be opened.
  written = writeTemplateFile(dir, GoldenClass());
  EXPECT_EQ(written.mStatus, TemplateFileStatus::kWriteFailed);
  // A full device: the write itself fails.
  if (fs::exists("/dev/full")) {
    written = writeTemplateFile("/dev/full", GoldenClass());
    EXPECT_EQ(written.mStatus, TemplateFileStatus::kWriteFailed);
  }
}

// The fuzzer's seeds are files of the writer; each must load. Regenerated with
// OKAAPI_REGENERATE_GOLDEN=1.
TEST(TemplateFuzzSeedTest, SeedsAreWriterFiles) {
  const fs::path corpus =
      okaapi_test::TestDataDir() / ".." / ".." / "fuzz" / "corpus" / "TemplateFile";
  // `two` adds a second pyramid of two templates, the second of which has an extra feature. It is
  // written big-endian.
  TrainedTemplateClass two = GoldenClass();
  two.mPyramids.push_back(two.mPyramids[0]);
  two.mPyramids[1].push_back(two.mPyramids[0][0]);
  two.mPyramids[1][1].features.push_back(Feature{4, 5, 2});
  TrainedTemplateClass none = GoldenClass();
  none.mPyramids.clear();
  const struct {
    const char* name;
    TrainedTemplateClass templates;
    bool bigEndian;
  } seeds[] = {{"one_template_le.dat", GoldenClass(), false},
               {"two_pyramids_be.dat", two, true},
               {"no_pyramids_le.dat", none, false}};
  // Only with the variable set are the corpus files rewritten first. The read loop below checks
  // them either way.
  if (std::getenv("OKAAPI_REGENERATE_GOLDEN") != nullptr) {
    fs::create_directories(corpus);
    for (const auto& seed : seeds) {
      std::ofstream(corpus / seed.name, std::ios::binary) << Bytes(seed.templates, seed.bigEndian);
    }
  }
  for (const auto& seed : seeds) {
    TrainedTemplateClass read;
    const TemplateFileResult result = readTemplateFile(corpus / seed.name, read);
    ASSERT_TRUE(result.ok()) << seed.name << ": " << result.mError;
    ExpectSame(read, seed.templates);
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
