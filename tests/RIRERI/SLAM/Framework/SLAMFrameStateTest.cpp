// ctest-labels: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RIRERI/SLAM/Framework/SLAMFrameState.h"
#include "support/MapTargetAuthoring.h"

namespace RIRERI {
namespace SLAM {
namespace {
namespace OKAAPI_TEST_UNIT {

// Builds a FrameData whose id and pose-prior x translation both equal `number`, so a lookup shows
// which frame's data came back; for example, frame 3 carries x = 3.
FrameData frame(OKAVision::int64 number) {
  FrameData data;
  data.mFrameID = ElementID::Frame(number);
  data.mPosePrior.mTranslation = Eigen::Vector3d(number, 0, 0);
  return data;
}

TEST(SLAMFrameStateTest, FramesKeepTheFiveNewestAndNeverReplaceAnEntry) {
  SLAMFrameState state;
  const FrameData none = state.getLatestFrame();
  EXPECT_FALSE(none.mFrameID.isValid());
  EXPECT_EQ(none.mImagePyramid, nullptr);
  EXPECT_TRUE(none.mPosePrior.mTranslation.isZero());

  // Frames 0 to 4 fill the store to its five entries. Re-adding id 3 with x = 99 must return false
  // and leave the stored x at 3, which is checked after frame 0 has been dropped.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(state.addFrame(ElementID::Frame(i), frame(i)));
  FrameData replacement = frame(3);
  replacement.mPosePrior.mTranslation.x() = 99;
  EXPECT_FALSE(state.addFrame(ElementID::Frame(3), replacement));
  EXPECT_EQ(state.frameCount(), 5u) << "a frame already held drops nothing";
  FrameData found;
  EXPECT_TRUE(state.findFrame(ElementID::Frame(0), found));
  // A sixth id evicts id 0, the lowest. The count stays at 5 and id 5 becomes the latest frame.
  EXPECT_TRUE(state.addFrame(ElementID::Frame(5), frame(5)));
  EXPECT_EQ(state.frameCount(), 5u);
  EXPECT_FALSE(state.findFrame(ElementID::Frame(0), found)) << "the lowest id was dropped";
  ASSERT_TRUE(state.findFrame(ElementID::Frame(3), found));
  EXPECT_EQ(found.mPosePrior.mTranslation.x(), 3.0);
  EXPECT_EQ(state.getLatestFrame().mFrameID, ElementID::Frame(5));
}

TEST(SLAMFrameStateTest, TrackResultHistoryKeepsFiveAndTheFirstResultOfAFrame) {
  TrackResultHistory history;
  const TrackResult empty = history.latest();
  EXPECT_FALSE(empty.mFrameID.isValid());
  EXPECT_FALSE(empty.mSuccess);
  EXPECT_TRUE(empty.mName.empty());
  EXPECT_EQ(empty.mInlierCount, 0u);

  // Pushing frames 0 to 5 into a history of five drops frame 0. The later push for frame 5, named
  // "other", is ignored, so both latest and find still give "m5".
  for (int i = 0; i < 6; ++i) {
    TrackResult result;
    result.mName = "m" + std::to_string(i);
    result.mFrameID = ElementID::Frame(i);
    history.push(ElementID::Frame(i), result);
  }
  TrackResult again;
  again.mName = "other";
  history.push(ElementID::Frame(5), again);
  EXPECT_EQ(history.size(), 5u) << "a frame already held drops nothing";
  EXPECT_EQ(history.latest().mName, "m5");
  EXPECT_EQ(history.latest().mName, "m5") << "latest leaves the entry in place";

  TrackResult found;
  found.mName = "untouched";
  // A failed find leaves its output argument as it was, which the "untouched" name checks.
  EXPECT_FALSE(history.find(ElementID::Frame(0), found)) << "dropped as the oldest";
  EXPECT_EQ(found.mName, "untouched");
  ASSERT_TRUE(history.find(ElementID::Frame(3), found));
  EXPECT_EQ(found.mName, "m3");
  EXPECT_EQ(found.mFrameID, ElementID::Frame(3));
  ASSERT_TRUE(history.find(ElementID::Frame(5), found));
  EXPECT_EQ(found.mName, "m5") << "the first result of a frame is kept";
}

TEST(SLAMFrameStateTest, KeyframeTreeTakesEachKeyframeOnceWithItsKeypointIndex) {
  SLAMFrameState state;
  const GuardedMaps::View maps = state.lockMaps();
  const std::shared_ptr<Map> map = okaapi_test::SampleMap(3);
  std::size_t descriptors = 0;
  for (const auto& [id, keyframe] : map->mKeyframes) {
    insertKeyframeToTree(maps.keyframeTree(), maps.keyframeMatchables(), maps.matchablePool(),
                         keyframe);
    // Each keyframe id maps to an index from record number to keypoint position, with one record
    // per descriptor. For example, keypoints holding 2 and 1 descriptors give records 0 and 1 for
    // keypoint 0 and record 2 for keypoint 1.
    const auto& index = maps.keyframeMatchables().at(id);
    std::size_t expected = 0;
    for (const Keypoint& keypoint : keyframe.mKeypoints) expected += keypoint.mDescriptors.size();
    ASSERT_EQ(index.size(), expected);
    // Record h came from the keypoint that holds the h-th descriptor in keypoint order.
    OKAVision::uint64 h = 0;
    for (std::size_t i = 0; i < keyframe.mKeypoints.size(); ++i) {
      for (std::size_t d = 0; d < keyframe.mKeypoints[i].mDescriptors.size(); ++d) {
        EXPECT_EQ(index.at(h++), i);
      }
    }
    descriptors += expected;
  }
  ASSERT_NE(maps.keyframeTree(), nullptr);
  // The tree holds one record per descriptor across all keyframes, and it lists each keyframe's
  // identifier once.
  EXPECT_EQ(maps.keyframeTree()->size(), descriptors);
  EXPECT_EQ(maps.keyframeTree()->imageIdentifiers().size(), map->mKeyframes.size());
  // Each descriptor takes one matchable from the pool, so the pool's handed-out count equals the
  // tree's size.
  EXPECT_EQ(maps.matchablePool().numberHandedOut(), descriptors);

  const Keyframe& first = map->mKeyframes.begin()->second;
  // Inserting an already-held keyframe again must add no records.
  insertKeyframeToTree(maps.keyframeTree(), maps.keyframeMatchables(), maps.matchablePool(), first);
  EXPECT_EQ(maps.keyframeTree()->size(), descriptors) << "a keyframe is added once";

  // Each stored record names its keyframe and its index within it, and matches itself.
  for (const OKAVision::BinaryMatchable* record : maps.keyframeTree()->matchables()) {
    EXPECT_EQ(record->mObjects.size(), 1u);
    // The record's image identifier is rebuilt as ElementID(id, 0) to find the keyframe's index,
    // which must contain the record's object key.
    const auto keyframeID = ElementID(static_cast<OKAVision::int64>(record->mImageIdentifier), 0);
    ASSERT_EQ(maps.keyframeMatchables().count(keyframeID), 1u);
    EXPECT_EQ(maps.keyframeMatchables().at(keyframeID).count(record->mObject), 1u);
  }
}

TEST(SLAMFrameStateTest, KeyframeWithoutDescriptorsStillCreatesTheTree) {
  SLAMFrameState state;
  const GuardedMaps::View maps = state.lockMaps();
  // A keyframe with no keypoints still creates the tree and an empty index entry, but the tree
  // gains no image identifier.
  Keyframe bare(ElementID(1, 0), OKAVision::SE3d(), nullptr);
  insertKeyframeToTree(maps.keyframeTree(), maps.keyframeMatchables(), maps.matchablePool(), bare);
  ASSERT_NE(maps.keyframeTree(), nullptr);
  EXPECT_EQ(maps.keyframeTree()->size(), 0u);
  EXPECT_TRUE(maps.keyframeTree()->imageIdentifiers().empty());
  EXPECT_EQ(maps.keyframeMatchables().count(bare.mID), 1u);
}

// The calling thread advances frames and the tracking status while a worker reads them and
// walks the maps through snapshots; run under ThreadSanitizer.
TEST(SLAMFrameStateTest, WorkersReadStatusAndMapsWhileTheCallerWrites) {
  SLAMFrameState state;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    // The worker loops until the caller sets done after its 300 frames. Every read goes through
    // the state's own accessors, so ThreadSanitizer reports any access that is not synchronised.
    while (!done.load()) {
      // Read together, the previous id is always the one before the current id.
      const auto [current, previous] = state.frameIDs();
      state.currentFrameID();
      state.previousFrameID();
      if (current.isValid() && previous.isValid()) {
        EXPECT_LT(previous.mID, current.mID);
      }
      const bool tracking = state.isTrackingMap();
      const std::string name = state.trackedMapName();
      (void)tracking;
      EXPECT_TRUE(name.empty() || name.rfind("map", 0) == 0);
      // Each snapshot entry is read while holding the maps lock, because the caller adds map
      // points to these same maps under that lock.
      for (const auto& entry : state.snapshotMaps()) {
        const GuardedMaps::View maps = state.lockMaps();
        EXPECT_EQ(entry.second->mName, entry.first);
        (void)entry.second->mMapPoints.size();
      }
      state.mTrackResults.latest();
      state.getLatestFrame();
    }
  });
  for (int i = 0; i < 300; ++i) {
    state.advanceFrame(ElementID::Frame(i));
    state.addFrame(ElementID::Frame(i), frame(i));
    // Even frames mark a map as tracked under a name from "map0" to "map6", and odd frames clear
    // the name. The worker therefore accepts either an empty name or one with the "map" prefix.
    state.setTrackedMap(i % 2 == 0, i % 2 == 0 ? "map" + std::to_string(i % 7) : std::string());
    TrackResult result;
    result.mFrameID = ElementID::Frame(i);
    state.mTrackResults.push(result.mFrameID, result);
    const GuardedMaps::View maps = state.lockMaps();
    const std::string name = "map" + std::to_string(i % 7);
    // Maps are created on first use while the lock is held. The name follows i % 7, so at most
    // seven maps exist.
    auto& map = maps.maps()[name];
    if (map == nullptr) map = std::make_shared<Map>(0, name);
    map->addMapPoint(Eigen::Vector3d::Zero(), false);
  }
  done.store(true);
  worker.join();
  // After the loop, the current and previous ids are the last two frames advanced, 299 and 298.
  EXPECT_EQ(state.currentFrameID(), ElementID::Frame(299));
  EXPECT_EQ(state.previousFrameID(), ElementID::Frame(298));
  EXPECT_EQ(state.frameIDs(), std::make_pair(ElementID::Frame(299), ElementID::Frame(298)));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace SLAM
}  // namespace RIRERI
