/*
 * Exercises TargetManager's map-target loading on disk: each test writes a sample SLAM map into a
 * fresh temporary root with the authoring helpers, then calls loadMapTarget and checks the
 * manager's per-name tables (mMapDetectableData, mTargetMetaInfo), the records from
 * getTargetInformation, and loadErrors. A successful load fills all three views under the
 * requested name. The failures here leave the tables untouched and append one error whose message
 * code tells the cause. setTargetInformation drives the listed flag that isExcluded reads back.
 */
#include <gtest/gtest.h>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAAPI/Private/LogCatalogue.h"
#include "RIRERI/ObjectTracker/Framework/MapTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "RIRERI/ObjectTracker/Framework/TargetTypeDetection.h"
#include "support/MapTargetAuthoring.h"
#include "support/TestPaths.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
namespace Messages = TALVIQ::Messages;

class TargetManagerMapTest : public ::testing::Test {
 protected:
  // Each test gets its own empty root, so folders written by one test cannot be found by another;
  // TearDown removes the whole tree.
  void SetUp() override { mRoot = okaapi_test::MakeTempDir("manager_map"); }
  void TearDown() override { fs::remove_all(mRoot); }

  fs::path mRoot;
  TALVIQ::FrameworkConfig mConfig;
};

TEST_F(TargetManagerMapTest, MapTargetLoadsAndIsListedWithItsTypeAndBox) {
  const std::shared_ptr<SLAM::Map> map = okaapi_test::SampleMap(6, "office");
  ASSERT_TRUE(okaapi_test::WriteMapTargetFolder(mRoot, "office", *map));
  // The folder is recognised as a map target from its files alone, before any manager exists.
  EXPECT_EQ(getTargetType(mRoot, "office"), kTargetMap);

  TargetManager manager(mConfig);
  ASSERT_TRUE(manager.loadMapTarget("office", mRoot));
  EXPECT_TRUE(manager.loadErrors().empty());
  ASSERT_EQ(manager.mMapDetectableData.count("office"), 1u);
  const MapTargetDetectableData& data = *manager.mMapDetectableData.at("office");
  EXPECT_EQ(data.getType(), kTargetMap);
  EXPECT_EQ(data.mName, "office");
  EXPECT_EQ(data.mMap->mKeyframes.size(), map->mKeyframes.size());
  EXPECT_EQ(data.mMap->mMapPoints.size(), map->mMapPoints.size());
  EXPECT_EQ(data.mVersion.load(), map->mVersion.load());

  const TargetMetaInfo& meta = manager.mTargetMetaInfo.at("office");
  EXPECT_EQ(meta.mType, kTargetMap);
  EXPECT_EQ(meta.mBoundingBoxMin, Eigen::Vector3f(-0.1f, -0.1f, 0.0f));
  EXPECT_EQ(meta.mBoundingBoxMax, Eigen::Vector3f(0.1f, 0.1f, 0.0f));

  const auto information = manager.getTargetInformation();
  ASSERT_EQ(information.count("office"), 1u);
  const TALVIQ::TargetInformation& record = information.at("office");
  EXPECT_EQ(record.targetName, "office");
  EXPECT_EQ(record.targetType, kTargetMap);
  // A freshly loaded target starts unlisted; only setTargetInformation changes that here.
  EXPECT_FALSE(record.listed);
  // The expected extremes are recomputed from the map points, seeded with minZ 0 and maxX -1. If
  // every point has z >= 0, minZ stays 0. maxX takes the largest x once some point lies above -1.
  double minZ = 0.0;
  double maxX = -1.0;
  for (const auto& entry : map->mMapPoints) {
    minZ = std::min(minZ, entry.second.mPos.z());
    maxX = std::max(maxX, entry.second.mPos.x());
  }
  EXPECT_EQ(record.minZ, minZ);
  // Unlike minZ and maxX, maxZ is expected to be exactly 0 whatever the points are.
  EXPECT_EQ(record.maxZ, 0.0);
  EXPECT_EQ(record.maxX, maxX);

  // Listing works for map targets too.
  std::unordered_map<std::string, TALVIQ::TargetInformation> update{{"office", record}};
  // The record is a copy from getTargetInformation with only listed flipped, so its name and type
  // match the loaded target.
  update.at("office").listed = true;
  manager.setTargetInformation(update);
  // isExcluded reflects the listed flag as soon as setTargetInformation returns.
  EXPECT_TRUE(manager.isExcluded("office"));
  EXPECT_TRUE(manager.getTargetInformation().at("office").listed);
}

TEST_F(TargetManagerMapTest, RenamedFolderLoadsUnderTheRequestedName) {
  const std::shared_ptr<SLAM::Map> map = okaapi_test::SampleMap(2, "recorded_as");
  ASSERT_TRUE(okaapi_test::WriteMapTargetFolder(mRoot, "recorded_as", *map));
  // After the rename, the folder name no longer matches the name recorded inside the map. The load
  // below is expected to use the requested name for all three stored names and for the information
  // record.
  fs::rename(targetFolder(mRoot, "recorded_as"), targetFolder(mRoot, "renamed"));

  TargetManager manager(mConfig);
  ASSERT_TRUE(manager.loadMapTarget("renamed", mRoot));
  const MapTargetDetectableData& data = *manager.mMapDetectableData.at("renamed");
  EXPECT_EQ(data.mName, "renamed");
  EXPECT_EQ(data.mTargetName, "renamed");
  EXPECT_EQ(data.mMap->mName, "renamed");
  EXPECT_EQ(manager.getTargetInformation().at("renamed").targetName, "renamed");
}

TEST_F(TargetManagerMapTest, BrokenMapTargetsFailWithTheirCodes) {
  const std::shared_ptr<SLAM::Map> map = okaapi_test::SampleMap(3, "m");
  ASSERT_TRUE(okaapi_test::WriteMapTargetFolder(mRoot, "corrupt", *map));
  const fs::path dataFile = targetFolder(mRoot, "corrupt") / TargetFiles::kMapDataFile;
  // Overwrites the map data file with nine bytes that the reader rejects. The resulting error is
  // expected to carry this file's path and a reason mentioning the name count.
  ASSERT_TRUE(okaapi_test::WriteFileBytes(dataFile, std::string("\x01\xff\xff\xff\xff\xff\xff\xff\xff", 9)));
  ASSERT_TRUE(okaapi_test::WriteMapTargetFolder(mRoot, "no_data", *map));
  fs::remove(targetFolder(mRoot, "no_data") / TargetFiles::kMapDataFile);

  TargetManager manager(mConfig);
  EXPECT_FALSE(manager.loadMapTarget("corrupt", mRoot));
  // Exactly one entry after the first failure: each failed load appends one, and the checks read
  // the newest with back().
  ASSERT_EQ(manager.loadErrors().size(), 1u);
  EXPECT_EQ(manager.loadErrors().back().mMessage.code, Messages::kTargetNotLoaded.code);
  EXPECT_EQ(manager.loadErrors().back().mPath, dataFile);
  EXPECT_NE(manager.loadErrors().back().mReason.find("name count"), std::string::npos);

  EXPECT_FALSE(manager.loadMapTarget("no_data", mRoot));
  EXPECT_EQ(manager.loadErrors().back().mMessage.code, Messages::kTargetDoesNotExist.code);
  // An empty root path is reported like a missing folder, not as an invalid name.
  EXPECT_FALSE(manager.loadMapTarget("m", fs::path()));
  EXPECT_EQ(manager.loadErrors().back().mMessage.code, Messages::kTargetDoesNotExist.code);
  EXPECT_FALSE(manager.loadMapTarget("a/b", mRoot));
  EXPECT_EQ(manager.loadErrors().back().mMessage.code, Messages::kMapTargetNameInvalid.code);

  // None of the four failures left a partial entry in any table.
  EXPECT_TRUE(manager.mMapDetectableData.empty());
  EXPECT_TRUE(manager.mTargetMetaInfo.empty());
  EXPECT_TRUE(manager.getTargetInformation().empty());

  // A name loaded once is not loaded a second time.
  ASSERT_TRUE(okaapi_test::WriteMapTargetFolder(mRoot, "twice", *map));
  EXPECT_TRUE(manager.loadMapTarget("twice", mRoot));
  // A second load of an already registered name fails, and the first entry stays, so the count
  // remains 1.
  EXPECT_FALSE(manager.loadMapTarget("twice", mRoot));
  EXPECT_EQ(manager.mMapDetectableData.size(), 1u);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
