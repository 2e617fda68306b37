/*
 * Tests the map target file format end to end. A hand-built byte image of a one-keyframe map
 * (ByteWriter filled by TinyMap::expected) is compared with what writeMapTarget produces. The same
 * bytes are then fed back through Map::load whole, cut short or patched field by field, to check
 * each refusal reason. The fixture gives every test a fresh temporary root, and its save helper
 * fills MapTargetDetectableData from a map before writing. Further tests cover the JSON settings
 * parser, byte-swapped files, missing files and unusable names, and failed saves that must leave
 * the earlier files untouched.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "RIRERI/ObjectTracker/Framework/MapTargetReader.h"
#include "RIRERI/ObjectTracker/Framework/MapTargetSettings.h"
#include "RIRERI/ObjectTracker/Framework/MapTargetWriter.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "support/MapTargetAuthoring.h"
#include "support/TestPaths.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
using okaapi_test::ByteOrder;
using SLAM::ElementID;
using SLAM::Map;

// Little-endian bytes written field by field, independently of the library's writer. Named
// offsets let tests corrupt single fields.
class ByteWriter {
 public:
  // mark records the current byte length, so the offset is where the next written field starts;
  // marking a name again keeps the later offset, and offset throws std::out_of_range for a name
  // never marked.
  void mark(const std::string& field) { mOffsets[field] = mBytes.size(); }
  std::size_t offset(const std::string& field) const { return mOffsets.at(field); }

  void u8(std::uint8_t v) { mBytes.push_back(static_cast<char>(v)); }
  // Casting to unsigned first writes negative values in two's complement, so -1 becomes FF FF FF
  // FF.
  void i32(std::int32_t v) { little(static_cast<std::uint32_t>(v), 4); }
  void u64(std::uint64_t v) { little(v, 8); }
  void i64(std::int64_t v) { little(static_cast<std::uint64_t>(v), 8); }
  // The double's bit pattern is copied with memcpy and then written like a 64-bit integer, low
  // byte first.
  void f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    little(bits, 8);
  }
  // An id takes nine bytes: the 64-bit value, then one key byte.
  void id(std::int64_t value, std::uint8_t key) {
    i64(value);
    u8(key);
  }
  // A vector is written as a column: row count, column count 1, then the values, so {3, 4} takes 4
  // + 4 + 16 = 24 bytes.
  void vector(std::initializer_list<double> values) {
    i32(static_cast<std::int32_t>(values.size()));
    i32(1);
    for (double v : values) f64(v);
  }
  // Rotation as a 4 x 1 vector in x, y, z, w order (40 bytes), then translation as 3 x 1 (32
  // bytes); offset 40 of a pose is therefore the translation's row count.
  void pose(const OKAVision::SE3d& p) {
    vector({p.mRotation.x(), p.mRotation.y(), p.mRotation.z(), p.mRotation.w()});
    vector({p.mTranslation.x(), p.mTranslation.y(), p.mTranslation.z()});
  }
  // Byte b comes from word b / 8 shifted right by 8 * (b % 8), so each word is written low byte
  // first; byte 9 is bits 8 to 15 of word 1.
  void descriptor(const OKAVision::BinaryDescriptor& d) {
    for (int b = 0; b < 32; ++b) u8(static_cast<std::uint8_t>(d.words[b / 8] >> (8 * (b % 8))));
  }
  const std::string& bytes() const { return mBytes; }

 private:
  // Writes the low count bytes of v, least significant first; higher bytes are dropped.
  void little(std::uint64_t v, int count) {
    for (int i = 0; i < count; ++i) mBytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  std::string mBytes;
  std::map<std::string, std::size_t> mOffsets;
};

// Each of the four words is seed times a fixed constant plus the word index, so the result depends
// only on the seed and different seeds give different descriptors.
OKAVision::BinaryDescriptor patternDescriptor(std::uint64_t seed) {
  OKAVision::BinaryDescriptor d;
  for (int w = 0; w < 4; ++w) d.words[w] = seed * 0x9E3779B97F4A7C15ull + w;
  return d;
}

// One keyframe (8 x 8 image, a region of a wider picture so that its stride is not its width),
// one keypoint, one map point, one observation.
struct TinyMap {
  // The name given here is the string expected() writes right after the marker.
  std::shared_ptr<Map> map = std::make_shared<Map>(0, "tiny");
  OKAVision::GrayImage picture;

  TinyMap() {
    OKAVision::GrayImage wide;
    // Pixel (x, y) of the 13 x 10 picture is 16 * y + x; the 8 x 8 region at (2, 1) then holds 16
    // * (y + 1) + x + 2, the formula expected() writes, and its rows are 13 bytes apart.
    wide.allocate(13, 10);
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 13; ++x) wide.at(x, y)[0] = static_cast<std::uint8_t>(16 * y + x);
    }
    picture = wide.getROI(OKAVision::Point2i{2, 1}, OKAVision::Size2i{8, 8});
    // Four levels and factor 0.9 are the values expected() writes in the levels and factor fields.
    auto pyramid = std::make_shared<OKAVision::GrayImagePyramid>(4, 0.9);
    EXPECT_TRUE(pyramid->build(picture, false, 5, 1.0, false));
    const OKAVision::SE3d pose(Eigen::Quaterniond(0.8, 0.0, 0.6, 0.0), Eigen::Vector3d(1, 2, 3));
    // expected() assumes that the ids handed out by a fresh map, here and below, equal
    // ElementID(1, 0).
    const ElementID k = map->addKeyframe(pose, pyramid);
    SLAM::Keypoint keypoint;
    keypoint.mPos = Eigen::Vector2d(1.5, 2.5);
    keypoint.mCornerValue = 17.0;
    keypoint.mIsObservation = true;
    keypoint.mDescriptors = {patternDescriptor(1)};
    map->mKeyframes.at(k).mKeypoints.push_back(keypoint);
    const ElementID p = map->addMapPoint(Eigen::Vector3d(0.1, -0.2, 0.3), true);
    const ElementID o = map->addMapPointObservation(k, p, Eigen::Vector2d(3, 4), Eigen::Vector2d(0.01, 0.02));
    // The reference keyframe and observation set here are the two ids written after the point's
    // flags.
    map->mMapPoints.at(p).mReferenceKeyframeID = k;
    map->mMapPoints.at(p).mReferenceObservationID = o;
    map->mMapPointObservations.at(o).mConstant = true;
    map->mMapPointObservations.at(o).mDescriptors = {patternDescriptor(2)};
    // The version is the last field of the data file; save also copies it into the settings file.
    map->mVersion.store(7);
  }

  // The data file as the format describes it.
  ByteWriter expected() const {
    const SLAM::Keyframe& keyframe = map->mKeyframes.at(ElementID(1, 0));
    ByteWriter w;
    w.mark("marker");
    // Marker 1 is the little-endian form; the byte-swapped test expects 0 for big-endian.
    w.u8(1);
    w.mark("name");
    // A string is its length as u64, followed by its characters.
    w.u64(4);
    for (char c : std::string("tiny")) w.u8(static_cast<std::uint8_t>(c));
    w.mark("keyframes");
    w.u64(1);
    w.mark("keyframe key");
    w.id(1, 0);
    w.mark("keyframe id");
    w.id(1, 0);
    w.mark("pose");
    w.pose(keyframe.mPoseWorldToCamera);
    w.mark("inverse pose");
    w.pose(keyframe.mPoseCameraToWorld);
    w.mark("levels");
    w.u8(4);
    w.mark("factor");
    w.f64(0.9);
    w.mark("channels");
    // The "3 channels" case replaces the first of these two numbers.
    w.i32(1);
    w.i32(8);
    w.mark("size header");
    // The picture size is a 2 x 1 header followed by width and height; the "width" mark covers
    // both, eight bytes in all.
    w.i32(2);
    w.i32(1);
    w.mark("width");
    w.i32(8);
    w.i32(8);
    w.mark("byte count");
    // The byte count must equal width times height, 8 * 8 = 64 here; 65 is refused.
    w.u64(64);
    // The pixels are written row by row without the source stride, and only this one picture is
    // stored; the loaded pyramid is rebuilt from it.
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) w.u8(static_cast<std::uint8_t>(16 * (y + 1) + x + 2));
    }
    w.mark("keypoints");
    // A keypoint is its position vector, corner value, a flag byte that must be 0 or 1, then a
    // descriptor count and the descriptors.
    w.u64(1);
    w.vector({1.5, 2.5});
    w.f64(17.0);
    w.mark("keypoint flag");
    w.u8(1);
    w.mark("keypoint descriptors");
    w.u64(1);
    w.descriptor(patternDescriptor(1));
    w.mark("points");
    // Each point repeats its id, which must equal its key, followed by its position and two flag
    // bytes.
    w.u64(1);
    w.mark("point key");
    w.id(1, 0);
    w.mark("point id");
    w.id(1, 0);
    w.vector({0.1, -0.2, 0.3});
    w.u8(1);
    w.u8(0);
    w.mark("point reference keyframe");
    w.id(1, 0);
    w.id(1, 0);
    w.mark("observations");
    // An observation is its key and id, two more ids, its two vectors, the constant flag and its
    // descriptors.
    w.u64(1);
    w.id(1, 0);
    w.id(1, 0);
    w.mark("observation point");
    w.id(1, 0);
    w.id(1, 0);
    w.vector({3, 4});
    w.vector({0.01, 0.02});
    w.u8(1);
    w.u64(1);
    w.descriptor(patternDescriptor(2));
    // The remaining tables are count-prefixed, and their ids must refer to elements read earlier,
    // as the "index keyframe", "keyframe-to-observation" and "keyframe-to-map-point" cases show.
    w.mark("point index");
    w.u64(1);
    w.id(1, 0);
    w.u64(1);
    w.mark("point index keyframe");
    w.id(1, 0);
    w.id(1, 0);
    w.mark("keyframe observations");
    w.u64(1);
    w.id(1, 0);
    w.mark("keyframe observations count");
    w.u64(1);
    w.id(1, 0);
    w.mark("keyframe points");
    w.u64(1);
    w.id(1, 0);
    w.u64(1);
    w.mark("keyframe points id");
    w.id(1, 0);
    // Last point and last keyframe ids: a stored id above them is refused with "exceeds the last
    // id", and the last keyframe's key byte is checked too.
    w.mark("last point");
    w.id(1, 0);
    w.mark("last keyframe");
    w.id(1, 0);
    w.id(1, 0);
    w.mark("version");
    // Anything after the version is ignored when loading.
    w.u64(7);
    return w;
  }
};

// Each test gets its own temporary root, removed with all its contents afterwards.
class MapTargetFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { mRoot = okaapi_test::MakeTempDir("map_target"); }
  void TearDown() override { fs::remove_all(mRoot); }

  fs::path folder(const std::string& name) const { return targetFolder(mRoot, name); }

  // Saves `map` as target `name`.
  bool save(const std::shared_ptr<Map>& map, const std::string& name, std::string* reason = nullptr) {
    MapTargetDetectableData data;
    data.mTargetName = name;
    data.mMap = map;
    data.mVersion.store(map->mVersion.load());
    return writeMapTarget(mRoot, data, reason);
  }

  fs::path mRoot;
};

// Loads a map body from bytes (marker included); false with the reader's reason.
bool loadBytes(const std::string& bytes, Map& map, std::string* reason = nullptr) {
  std::istringstream stream(bytes);
  OKAVision::PortableBinaryReader reader(stream);
  if (reader.ok()) map.load(reader);
  if (reason != nullptr) *reason = reader.error();
  return reader.ok();
}

TEST_F(MapTargetFilesTest, TinyMapGivesTheDocumentedBytes) {
  const TinyMap tiny;
  ASSERT_TRUE(save(tiny.map, "tiny"));
  // The data file must match the independent writer byte for byte, and the settings file must be
  // exactly this JSON, four-space indented, with no trailing newline.
  EXPECT_EQ(okaapi_test::ReadFileBytes(folder("tiny") / TargetFiles::kMapDataFile), tiny.expected().bytes());
  EXPECT_EQ(okaapi_test::ReadFileBytes(folder("tiny") / TargetFiles::kMapConfigFile),
            "{\n"
            "    \"mTargetName\": \"tiny\",\n"
            "    \"mAxisSize\": 0.1,\n"
            "    \"mVersion\": {\n"
            "        \"atomic_data\": 7\n"
            "    }\n"
            "}");
  // Counting the folder's entries checks that the write left only the two target files.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder("tiny"))) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 2u) << "no temporary file is left behind";
}

TEST_F(MapTargetFilesTest, EmptyMapFileHoldsMarkerNameCountsIdsAndVersion) {
  auto map = std::make_shared<Map>(0, "empty_map");
  ASSERT_TRUE(save(map, "e"));
  // 1 marker + 8 name length + 9 name characters + six 8-byte counts + 27 for the last point and
  // last keyframe ids + 8 version = 101 bytes.
  EXPECT_EQ(okaapi_test::ReadFileBytes(folder("e") / TargetFiles::kMapDataFile).size(),
            1u + 8 + 9 + 8 + 8 + 8 + 8 + 8 + 8 + 27 + 8);
  MapTargetDetectableData read;
  ASSERT_TRUE(readMapTarget(mRoot, "e", read).ok());
  EXPECT_EQ(read.mMap->mName, "empty_map");
  // Without points the box keeps its start values: every minimum at max() and every maximum at
  // lowest().
  EXPECT_EQ(read.mBoundingBox[0], std::numeric_limits<double>::max());
  EXPECT_EQ(read.mBoundingBox[5], std::numeric_limits<double>::lowest());
}

TEST_F(MapTargetFilesTest, RichMapRoundTripsAndRebuildsEachPyramidFromLevelZero) {
  const std::shared_ptr<Map> map = okaapi_test::SampleMap(7, "rich");
  ASSERT_TRUE(save(map, "rich"));
  MapTargetDetectableData read;
  const TargetReadResult result = readMapTarget(mRoot, "rich", read);
  ASSERT_TRUE(result.ok()) << result.mReason;
  EXPECT_EQ(read.mTargetName, "rich");
  EXPECT_EQ(read.mAxisSize, 0.1);
  EXPECT_EQ(read.mVersion.load(), 10u);
  okaapi_test::ExpectSameMap(*map, *read.mMap);

  for (const auto& [id, keyframe] : read.mMap->mKeyframes) {
    const OKAVision::GrayImagePyramid& pyramid = *keyframe.mImagePyramid;
    EXPECT_EQ(pyramid.getNumLevels(), 4);
    EXPECT_EQ(pyramid.getDownSamplingFactor(), 0.5);
    EXPECT_EQ(pyramid.getNumBuiltLevels(), 4u);
    // The loaded pyramid must be a new object, not shared with the saved map.
    EXPECT_NE(keyframe.mImagePyramid.get(), map->mKeyframes.at(id).mImagePyramid.get());
    // Every level is built as the camera builds a frame's pyramid: level 0 is the stored image
    // itself (no pre-blur), the others are its resized copies.
    const OKAVision::GrayImagePyramid& saved = *map->mKeyframes.at(id).mImagePyramid;
    // The reference pyramid is built from the saved level 0 with the same parameters; level 0
    // itself is compared with the saved image directly.
    OKAVision::GrayImagePyramid expected(4, 0.5);
    ASSERT_TRUE(expected.build(saved.getImage(0), false, 5, 1.0, false));
    for (int level = 0; level < 4; ++level) {
      const OKAVision::GrayImage& a = pyramid.getImage(level);
      const OKAVision::GrayImage& b = level == 0 ? saved.getImage(0) : expected.getImage(level);
      // Sample pictures are 64 x 48, so level n is (64 >> n) x (48 >> n); level 3 is 8 x 6.
      ASSERT_EQ(a.width(), 64 >> level);
      ASSERT_EQ(a.height(), 48 >> level);
      ASSERT_EQ(b.width(), a.width());
      ASSERT_EQ(b.height(), a.height());
      for (int y = 0; y < a.height(); ++y) {
        // Comparing row by row over the width ignores any padding between rows.
        EXPECT_EQ(std::memcmp(a.row(y), b.row(y), static_cast<std::size_t>(a.width())), 0)
            << "level " << level << " row " << y;
      }
    }
    // The two stored poses must be exact inverses of each other.
    const Eigen::Matrix4d product =
        keyframe.mPoseWorldToCamera.matrix() * keyframe.mPoseCameraToWorld.matrix();
    EXPECT_TRUE(product.isIdentity(1e-12));
  }
  // Box over the points: their z is 0 or negative.
  double minimum[3] = {1e9, 1e9, 1e9}, maximum[3] = {-1e9, -1e9, -1e9};
  for (const auto& entry : map->mMapPoints) {
    for (int axis = 0; axis < 3; ++axis) {
      minimum[axis] = std::min(minimum[axis], entry.second.mPos[axis]);
      maximum[axis] = std::max(maximum[axis], entry.second.mPos[axis]);
    }
  }
  for (int axis = 0; axis < 3; ++axis) {
    EXPECT_EQ(read.mBoundingBox[2 * axis], minimum[axis]);
    EXPECT_EQ(read.mBoundingBox[2 * axis + 1], maximum[axis]);
  }
  EXPECT_EQ(read.mBoundingBox[5], 0.0);

  // Saving the loaded map again and reading it back keeps every element.
  ASSERT_TRUE(save(read.mMap, "again"));
  MapTargetDetectableData again;
  ASSERT_TRUE(readMapTarget(mRoot, "again", again).ok());
  okaapi_test::ExpectSameMap(*map, *again.mMap);
}

TEST_F(MapTargetFilesTest, NegativeZMapHasANegativeMaximumZ) {
  auto map = std::make_shared<Map>(0, "");
  map->addMapPoint(Eigen::Vector3d(1, 2, -3), false);
  map->addMapPoint(Eigen::Vector3d(-1, 5, -0.5), false);
  ASSERT_TRUE(save(map, "below"));
  MapTargetDetectableData read;
  ASSERT_TRUE(readMapTarget(mRoot, "below", read).ok());
  // Points (1, 2, -3) and (-1, 5, -0.5) give x in [-1, 1], y in [2, 5], z in [-3, -0.5]; the
  // maximum z stays negative rather than being raised to 0.
  const std::array<double, 6> box{-1, 1, 2, 5, -3, -0.5};
  EXPECT_EQ(read.mBoundingBox, box);
}

TEST_F(MapTargetFilesTest, ByteSwappedFilesReadIdentically) {
  const std::shared_ptr<Map> map = okaapi_test::SampleMap(4, "swapped");
  ASSERT_TRUE(okaapi_test::WriteMapTargetFolder(mRoot, "big", *map, ByteOrder::kBig));
  const std::string bytes = okaapi_test::ReadFileBytes(folder("big") / TargetFiles::kMapDataFile);
  ASSERT_FALSE(bytes.empty());
  // A first byte of 0 marks a big-endian file.
  EXPECT_EQ(bytes[0], 0) << "big-endian marker";
  MapTargetDetectableData read;
  const TargetReadResult result = readMapTarget(mRoot, "big", read);
  ASSERT_TRUE(result.ok()) << result.mReason;
  okaapi_test::ExpectSameMap(*map, *read.mMap);
  EXPECT_EQ(read.mVersion.load(), 7u);

  // The tiny map too, byte for byte against the little-endian reading.
  const TinyMap tiny;
  // The tiny map is read from both byte orders and each result is compared with the other and with
  // the source map.
  Map little(0, "");
  Map big(0, "");
  ASSERT_TRUE(loadBytes(tiny.expected().bytes(), little));
  ASSERT_TRUE(loadBytes(okaapi_test::MapTargetDataBytes(*tiny.map, ByteOrder::kBig), big));
  okaapi_test::ExpectSameMap(little, big);
  okaapi_test::ExpectSameMap(*tiny.map, big);
}

TEST_F(MapTargetFilesTest, EveryTruncationFailsCleanly) {
  const TinyMap tiny;
  const std::string tinyBytes = tiny.expected().bytes();
  // Every proper prefix, the empty one included, must fail; the rich map is cut every 13 bytes to
  // keep the loop short.
  for (std::size_t size = 0; size < tinyBytes.size(); ++size) {
    Map map(0, "");
    EXPECT_FALSE(loadBytes(tinyBytes.substr(0, size), map)) << size;
  }
  const std::string rich = okaapi_test::MapTargetDataBytes(*okaapi_test::SampleMap(2), ByteOrder::kLittle);
  for (std::size_t size = 0; size < rich.size(); size += 13) {
    Map map(0, "");
    EXPECT_FALSE(loadBytes(rich.substr(0, size), map)) << size;
  }
  // Through the files: a cut data file is a corrupt target.
  ASSERT_TRUE(save(tiny.map, "cut"));
  // Cutting the saved data file to 200 bytes must give kCorrupt, name the data file and carry a
  // reason.
  okaapi_test::WriteFileBytes(folder("cut") / TargetFiles::kMapDataFile, tinyBytes.substr(0, 200));
  MapTargetDetectableData read;
  const TargetReadResult result = readMapTarget(mRoot, "cut", read);
  EXPECT_EQ(result.mStatus, TargetFileStatus::kCorrupt);
  EXPECT_EQ(result.mFile, folder("cut") / TargetFiles::kMapDataFile);
  EXPECT_FALSE(result.mReason.empty());
}

// These helpers mirror ByteWriter so that patches use the same layout as the expected bytes.
std::string littleBytes(std::uint64_t value, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}

std::string doubleBytes(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, 8);
  return littleBytes(bits, 8);
}

TEST_F(MapTargetFilesTest, CorruptFieldsFailWithAReason) {
  const TinyMap tiny;
  const ByteWriter writer = tiny.expected();
  // Each case overwrites as many bytes as it holds, starting extra bytes into the marked field,
  // and the load must fail with a reason containing the given text; e.g. offset 40 of the inverse
  // pose is its translation row count, and 0xFFFFFFFF there reads as -1.
  const struct {
    const char* field;
    std::size_t extra;  // bytes after the field's start
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"marker", 0, littleBytes(2, 1), "marker"},
      {"name", 0, littleBytes(~0ull, 8), "name count"},
      {"keyframes", 0, littleBytes(1ull << 40, 8), "keyframe count"},
      {"keyframe key", 0, littleBytes(2, 8), "differs from its key"},
      {"keyframe key", 8, littleBytes(3, 1), "differs from its key"},
      {"keyframe id", 0, littleBytes(0, 8), "differs from its key"},
      {"pose", 0, littleBytes(3, 4), "keyframe pose is 3 x 1"},
      {"pose", 4, littleBytes(2, 4), "keyframe pose is 4 x 2"},
      {"pose", 8, doubleBytes(std::numeric_limits<double>::quiet_NaN()), "not finite"},
      {"inverse pose", 40, littleBytes(0xFFFFFFFF, 4), "-1 x 1"},
      {"levels", 0, littleBytes(3, 1), "3 levels"},
      {"factor", 0, doubleBytes(1.0), "not in (0, 1)"},
      {"factor", 0, doubleBytes(0.0), "not in (0, 1)"},
      {"factor", 0, doubleBytes(std::numeric_limits<double>::quiet_NaN()), "not in (0, 1)"},
      {"channels", 0, littleBytes(3, 4), "3 channels"},
      {"size header", 0, littleBytes(3, 4), "3 x 1"},
      {"width", 0, littleBytes(0, 4), "not positive"},
      {"levels", 0, littleBytes(5, 1), "too small"},
      {"byte count", 0, littleBytes(65, 8), "byte count"},
      {"keypoints", 0, littleBytes(1ull << 61, 8), "keypoint count"},
      {"keypoint flag", 0, littleBytes(2, 1), "not 0 or 1"},
      {"keypoint descriptors", 0, littleBytes(1ull << 40, 8), "descriptor count"},
      {"points", 0, littleBytes(0xFFFFFFFFFFull, 8), "map point count"},
      {"point key", 0, littleBytes(0, 8), "differs from its key"},
      {"point id", 0, littleBytes(0, 8), "differs from its key"},
      {"point reference keyframe", 0, littleBytes(9, 8), "reference keyframe"},
      {"observation point", 0, littleBytes(5, 8), "observation's map point"},
      {"point index keyframe", 0, littleBytes(4, 8), "index keyframe"},
      {"keyframe observations count", 0, littleBytes(1ull << 50, 8), "keyframe-to-observation"},
      {"keyframe points id", 0, littleBytes(6, 8), "keyframe-to-map-point"},
      {"last point", 0, littleBytes(0, 8), "exceeds the last id"},
      {"last keyframe", 8, littleBytes(1, 1), "bad last keyframe"},
  };
  for (const auto& c : cases) {
    std::string bytes = writer.bytes();
    // Replacing bytes without changing the length keeps every later offset valid.
    bytes.replace(writer.offset(c.field) + c.extra, c.bytes.size(), c.bytes);
    Map map(0, "");
    std::string reason;
    EXPECT_FALSE(loadBytes(bytes, map, &reason)) << c.field;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.field << ": " << reason;
  }
  // A repeated keyframe: the count says two and the same entry follows twice.
  const std::size_t begin = writer.offset("keyframe key");
  const std::size_t end = writer.offset("points");
  std::string doubled = writer.bytes();
  doubled.insert(end, doubled.substr(begin, end - begin));
  doubled.replace(writer.offset("keyframes"), 8, littleBytes(2, 8));
  Map map(0, "");
  std::string reason;
  EXPECT_FALSE(loadBytes(doubled, map, &reason));
  EXPECT_NE(reason.find("stored twice"), std::string::npos) << reason;
  // Trailing bytes are ignored.
  Map trailing(0, "");
  EXPECT_TRUE(loadBytes(writer.bytes() + "xyz", trailing));
}

// A keyframe picture is bounded by the map's camera before its pixels are allocated: a small
// file announcing a huge picture (with the matching byte count) is refused on its size, not on
// the bytes that are missing, so the reader never asks for the announced storage.
TEST_F(MapTargetFilesTest, KeyframePictureLargerThanTheCameraFrameIsRefusedBeforeAllocating) {
  const TinyMap tiny;
  const ByteWriter writer = tiny.expected();
  const struct {
    std::uint64_t width;
    std::uint64_t height;
    const char* reason;
  } cases[] = {
      {2000000000, 2000000000, "exceeds 1280 x 960"},
      {1281, 1, "exceeds 1280 x 960"},
      {1, 961, "exceeds 1280 x 960"},
      {1280, 960, "bytes"},  // the largest picture passes the size check, then lacks its bytes
  };
  for (const auto& c : cases) {
    std::string bytes = writer.bytes();
    // Eight bytes at "width" hold both width and height, and the byte count is set to their
    // product so that only the size check can refuse; 2000000000 fits in four bytes and its square
    // fits in eight.
    bytes.replace(writer.offset("width"), 8, littleBytes(c.width, 4) + littleBytes(c.height, 4));
    bytes.replace(writer.offset("byte count"), 8, littleBytes(c.width * c.height, 8));
    Map map(0, "");
    std::string reason;
    EXPECT_FALSE(loadBytes(bytes, map, &reason)) << c.width << " x " << c.height;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.width << " x " << c.height << ": "
                                                        << reason;
    // A refused picture must leave the map without any keyframe.
    EXPECT_TRUE(map.mKeyframes.empty());
  }
}

TEST_F(MapTargetFilesTest, SettingsAreCheckedMemberByMember) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {R"({"mTargetName": "a", "mAxisSize": 0.5, "mVersion": {"atomic_data": 3}})", true},
      {R"({"mVersion": {"atomic_data": 18446744073709551615}, "x": [1], "mAxisSize": -2, "mTargetName": ""})", true},
      {"", false},
      {"not json", false},
      {"[]", false},
      {"{}", false},
      {R"({"mTargetName": 5, "mAxisSize": 0.5, "mVersion": {"atomic_data": 3}})", false},
      {R"({"mTargetName": "a", "mAxisSize": "big", "mVersion": {"atomic_data": 3}})", false},
      {R"({"mTargetName": "a", "mVersion": {"atomic_data": 3}})", false},
      {R"({"mTargetName": "a", "mAxisSize": 1e999, "mVersion": {"atomic_data": 3}})", false},
      {R"({"mTargetName": "a", "mAxisSize": 1, "mVersion": 3})", false},
      {R"({"mTargetName": "a", "mAxisSize": 1, "mVersion": {"atomic_data": -1}})", false},
      {R"({"mTargetName": "a", "mAxisSize": 1, "mVersion": {"atomic_data": 1.5}})", false},
      {R"({"mTargetName": "a", "mAxisSize": 1, "mVersion": {"atomic_data": 1e3}})", false},
      {R"({"mTargetName": "a", "mAxisSize": 1, "mVersion": {"atomic_data": 18446744073709551616}})", false},
      {R"({"mTargetName": "a", "mAxisSize": 1, "mVersion": {"atomic_data": 3})", false},
  };
  // A refused text must leave data as it was, which is checked on its target name.
  for (const auto& c : cases) {
    MapTargetDetectableData data;
    std::string reason;
    EXPECT_EQ(parseMapTargetSettingsJson(c.text, data, reason), c.valid) << c.text << ": " << reason;
    if (!c.valid) {
      EXPECT_FALSE(reason.empty());
      EXPECT_EQ(data.mTargetName, "ZIRODO_Dorodor") << "a refused file changes nothing";
    }
  }
  MapTargetDetectableData data;
  std::string reason;
  // Arrays nested 500 deep must be refused.
  const std::string deep = std::string(500, '[') + std::string(500, ']');
  EXPECT_FALSE(parseMapTargetSettingsJson(deep, data, reason));
  // The second case accepts members in any order, an extra member, a negative axis size, an empty
  // name and the largest u64 version; here its values are checked after parsing.
  ASSERT_TRUE(parseMapTargetSettingsJson(cases[1].text, data, reason));
  EXPECT_EQ(data.mVersion.load(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(data.mAxisSize, -2.0);
  EXPECT_EQ(data.mTargetName, "");
}

TEST_F(MapTargetFilesTest, MissingFilesAndUnusableNames) {
  MapTargetDetectableData data;
  // The settings file is looked for first, so a missing folder reports it; then the data file,
  // where a folder in its place also counts as missing.
  TargetReadResult result = readMapTarget(mRoot, "absent", data);
  EXPECT_EQ(result.mStatus, TargetFileStatus::kMissingFile);
  EXPECT_EQ(result.mFile, folder("absent") / TargetFiles::kMapConfigFile);

  fs::create_directories(folder("settings_only"));
  okaapi_test::WriteFileBytes(folder("settings_only") / TargetFiles::kMapConfigFile,
                              okaapi_test::MapTargetSettingsText("s", 0.1, 1));
  result = readMapTarget(mRoot, "settings_only", data);
  EXPECT_EQ(result.mStatus, TargetFileStatus::kMissingFile);
  EXPECT_EQ(result.mFile, folder("settings_only") / TargetFiles::kMapDataFile);

  fs::create_directories(folder("settings_only") / TargetFiles::kMapDataFile);
  EXPECT_EQ(readMapTarget(mRoot, "settings_only", data).mStatus, TargetFileStatus::kMissingFile);

  // A name with ".." is refused on reading and on writing, and the write must create nothing
  // beside the root.
  EXPECT_EQ(readMapTarget(mRoot, "../up", data).mStatus, TargetFileStatus::kInvalidName);
  MapTargetDetectableData unsafe;
  unsafe.mTargetName = "../up";
  std::string reason;
  EXPECT_FALSE(writeMapTarget(mRoot, unsafe, &reason));
  EXPECT_FALSE(fs::exists(mRoot.parent_path() / "TRACK_.." ));
}

TEST_F(MapTargetFilesTest, AFailedSaveKeepsTheEarlierFilesAndReportsFailure) {
  const std::shared_ptr<Map> first = okaapi_test::SampleMap(1, "first");
  ASSERT_TRUE(save(first, "kept"));
  const std::string settings = okaapi_test::ReadFileBytes(folder("kept") / TargetFiles::kMapConfigFile);
  const std::string data = okaapi_test::ReadFileBytes(folder("kept") / TargetFiles::kMapDataFile);
  // Checks that both earlier files are byte for byte as first saved and that no third file
  // remains.
  const auto unchanged = [&] {
    EXPECT_EQ(okaapi_test::ReadFileBytes(folder("kept") / TargetFiles::kMapConfigFile), settings);
    EXPECT_EQ(okaapi_test::ReadFileBytes(folder("kept") / TargetFiles::kMapDataFile), data);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder("kept"))) {
      (void)entry;
      ++files;
    }
    EXPECT_EQ(files, 2u) << "temporary files are removed";
  };

  // The file system refuses to write past 4 KiB: the data file of the larger map cannot be
  // completed.
  const std::shared_ptr<Map> second = okaapi_test::SampleMap(2, "second");
  {
    // The file size limit is set to 4096 bytes with SIGXFSZ ignored, so oversized writes fail with
    // an error instead of ending the process; both are restored right after the save, before the
    // expectations run.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::string reason;
    const bool saved_ok = save(second, "kept", &reason);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_FALSE(saved_ok);
    EXPECT_FALSE(reason.empty());
  }
  unchanged();

  // A keyframe without an image cannot be stored.
  const std::shared_ptr<Map> broken = okaapi_test::SampleMap(3, "broken");
  broken->mKeyframes.begin()->second.mImagePyramid.reset();
  std::string reason;
  EXPECT_FALSE(save(broken, "kept", &reason));
  EXPECT_NE(reason.find("no image"), std::string::npos) << reason;
  unchanged();

  // A pyramid of three levels could not be rebuilt on loading: it is not stored.
  const std::shared_ptr<Map> shallow = okaapi_test::SampleMap(3, "shallow");
  // A three-level pyramid is refused on saving, as the reader refuses a levels field of 3.
  auto threeLevels = std::make_shared<OKAVision::GrayImagePyramid>(3, 0.5);
  ASSERT_TRUE(threeLevels->build(shallow->mKeyframes.begin()->second.mImagePyramid->getImage(0),
                                 false, 5, 1.0, false));
  shallow->mKeyframes.begin()->second.mImagePyramid = threeLevels;
  EXPECT_FALSE(save(shallow, "kept", &reason));
  EXPECT_NE(reason.find("cannot be rebuilt"), std::string::npos) << reason;
  unchanged();

  // A non-finite axis size cannot be written as JSON.
  MapTargetDetectableData nan;
  nan.mTargetName = "kept";
  nan.mAxisSize = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(writeMapTarget(mRoot, nan, &reason));
  unchanged();

  // A target folder that cannot be made.
  okaapi_test::WriteFileBytes(folder("blocked"), "a file where the folder belongs");
  EXPECT_FALSE(save(first, "blocked", &reason));
  EXPECT_FALSE(reason.empty());

  // A working save replaces both files.
  ASSERT_TRUE(save(second, "kept"));
  MapTargetDetectableData read;
  ASSERT_TRUE(readMapTarget(mRoot, "kept", read).ok());
  EXPECT_EQ(read.mMap->mName, "second");
}

TEST_F(MapTargetFilesTest, SaveCreatesMissingParentFolders) {
  // Neither a nor b exists beforehand; writeMapTarget must create them.
  const fs::path nested = mRoot / "a" / "b";
  MapTargetDetectableData data;
  data.mTargetName = "n";
  data.mMap = okaapi_test::SampleMap(9, "n");
  ASSERT_TRUE(writeMapTarget(nested, data));
  MapTargetDetectableData read;
  EXPECT_TRUE(readMapTarget(nested, "n", read).ok());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
