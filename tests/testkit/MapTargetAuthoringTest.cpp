/*
 * Checks the test kit's map-target writer against the library readers. Folders written in little-
 * and big-endian byte order must load back through readMapTarget with the same name, version,
 * keyframe count and observation count. The fuzz seed files in the corpus must equal the bytes the
 * writer produces now, and each seed must parse.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "RIRERI/ObjectTracker/Framework/MapTargetReader.h"
#include "RIRERI/ObjectTracker/Framework/MapTargetSettings.h"
#include "support/MapTargetAuthoring.h"
#include "support/TestPaths.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;

TEST(MapTargetAuthoringTest, WrittenFoldersLoadInBothByteOrders) {
  const fs::path root = MakeTempDir("map_authoring");
  // Every byte order and map pair is written to the same "kit" folder under one temp root, so each
  // pass overwrites the files that the previous pass read.
  for (const ByteOrder order : {ByteOrder::kLittle, ByteOrder::kBig}) {
    for (const auto& map : {SampleMap(1, "kit"), SmallMap("kit")}) {
      ASSERT_TRUE(WriteMapTargetFolder(root, "kit", *map, order));
      RIRERI::MapTargetDetectableData data;
      const RIRERI::TargetReadResult result = RIRERI::readMapTarget(root, "kit", data);
      ASSERT_TRUE(result.ok()) << result.mReason;
      EXPECT_EQ(data.mTargetName, "kit");
      EXPECT_EQ(data.mVersion.load(), map->mVersion.load());
      EXPECT_EQ(data.mMap->mKeyframes.size(), map->mKeyframes.size());
      EXPECT_EQ(data.mMap->mMapPointObservations.size(), map->mMapPointObservations.size());
    }
  }
  // The loop above only compares writer output with reader output, so SampleMap's own shape is
  // fixed here: 3 keyframes, 6 points, and a first point seen by 2 keyframes.
  const auto sample = SampleMap(1);
  EXPECT_EQ(sample->mKeyframes.size(), 3u);
  EXPECT_EQ(sample->mMapPoints.size(), 6u);
  EXPECT_EQ(sample->mMapPointToKeyframeObservations.at(RIRERI::ElementID(1, 0)).size(), 2u);
  EXPECT_EQ(sample->mKeyframeToObservations.at(RIRERI::ElementID(1, 0)).size(),
            sample->mKeyframeToMapPoints.at(RIRERI::ElementID(1, 0)).size() + 1)
      << "one point is observed twice by the first keyframe";
  fs::remove_all(root);
}

// Seed inputs of the map-target fuzzers are files of the test kit's writer; each must load.
// Regenerated with OKAAPI_REGENERATE_GOLDEN=1.
TEST(MapTargetAuthoringTest, FuzzSeedsAreWriterFiles) {
  // The corpus sits two directory levels above the test data directory.
  const fs::path corpus = TestDataDir() / ".." / ".." / "fuzz" / "corpus";
  const fs::path dataSeeds = corpus / "MapTargetData";
  const fs::path settingsSeeds = corpus / "MapTargetSettings";
  const struct {
    const char* name;
    std::string bytes;
  } data[] = {
      {"small_little.dat", MapTargetDataBytes(*SmallMap(), ByteOrder::kLittle)},
      {"small_big.dat", MapTargetDataBytes(*SmallMap(), ByteOrder::kBig)},
      {"empty.dat", MapTargetDataBytes(RIRERI::SLAM::Map(0, "empty"), ByteOrder::kLittle)},
      {"sample.dat", MapTargetDataBytes(*SampleMap(1), ByteOrder::kLittle)},
  };
  // Passing ~0ull as the version gives the largest 64-bit unsigned value, which is an edge case
  // for the JSON parser.
  const struct {
    const char* name;
    std::string text;
  } settings[] = {
      {"small.json", MapTargetSettingsText("small", 0.1, 1)},
      {"largest_version.json", MapTargetSettingsText("Default_Map_Target", 2.5e-3, ~0ull)},
  };
  // With the variable set, the seeds are rewritten before the comparison below. In that mode the
  // comparison only confirms that the write round-trips, and a failed write stops the test.
  if (std::getenv("OKAAPI_REGENERATE_GOLDEN") != nullptr) {
    fs::create_directories(dataSeeds);
    fs::create_directories(settingsSeeds);
    for (const auto& seed : data) ASSERT_TRUE(WriteFileBytes(dataSeeds / seed.name, seed.bytes));
    for (const auto& seed : settings) {
      ASSERT_TRUE(WriteFileBytes(settingsSeeds / seed.name, seed.text));
    }
  }
  for (const auto& seed : data) {
    EXPECT_EQ(ReadFileBytes(dataSeeds / seed.name), seed.bytes) << seed.name;
    // Each data seed is also decoded straight from memory with Map::load, so a failure reports the
    // binary reader's own error text.
    std::istringstream stream(seed.bytes);
    OKAVision::PortableBinaryReader reader(stream);
    RIRERI::SLAM::Map map(0, "");
    EXPECT_TRUE(map.load(reader)) << seed.name << ": " << reader.error();
  }
  for (const auto& seed : settings) {
    EXPECT_EQ(ReadFileBytes(settingsSeeds / seed.name), seed.text) << seed.name;
    RIRERI::MapTargetDetectableData target;
    std::string reason;
    EXPECT_TRUE(RIRERI::parseMapTargetSettingsJson(seed.text, target, reason)) << reason;
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
