/*
 * Tests FrameHistory, a bounded store of records keyed by frame ElementID. With the default
 * capacity it keeps the five newest frames and drops the oldest when a sixth is stored; a larger
 * capacity set as a template argument keeps that many. Storing an id already present is refused
 * without replacing the record or evicting anything, update changes a record in place only when
 * its id is found, and ids that share their first number count as one entry. The helpers build
 * expectations from frameIDs(), which the tests read oldest first.
 */
#include "RIRERI/ObjectTracker/Framework/FrameHistory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
namespace OKAAPI_TEST_UNIT {

using RIRERI::ElementID;
using History = RIRERI::FrameHistory<std::string>;

// Reduces the stored ids to their numbers in the order frameIDs() gives, so whole sequences can be
// compared, for example {1, 2, 3, 4, 5} after six stores.
std::vector<OKAVision::int64> StoredIDs(const History& history) {
  std::vector<OKAVision::int64> ids;
  for (const ElementID& id : history.frameIDs()) ids.push_back(id.mID);
  return ids;
}

// Stores every id from first to last inclusive, each with the text "frame <id>". A failed ASSERT
// here returns only from this helper, and the calling test goes on.
void StoreFrames(History& history, OKAVision::int64 first, OKAVision::int64 last) {
  for (OKAVision::int64 id = first; id <= last; ++id) {
    ASSERT_TRUE(history.store(ElementID::Frame(id), "frame " + std::to_string(id)));
  }
}

TEST(FrameHistoryTest, KeepsTheFiveNewestFrames) {
  History history;
  StoreFrames(history, 0, 4);
  EXPECT_EQ(StoredIDs(history), (std::vector<OKAVision::int64>{0, 1, 2, 3, 4}));
  StoreFrames(history, 5, 5);
  // The sixth store evicts frame 0, the oldest, and keeps frames 1 to 5 in order.
  EXPECT_EQ(StoredIDs(history), (std::vector<OKAVision::int64>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(history.find(ElementID::Frame(0)).has_value());
  EXPECT_EQ(history.find(ElementID::Frame(3)).value(), "frame 3");
  EXPECT_EQ(history.latest().value(), "frame 5");
  const auto entry = history.latestEntry();
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->first, ElementID::Frame(5));
  EXPECT_EQ(entry->second, "frame 5");
}

// A history made for more frames keeps that many before it drops the oldest.
TEST(FrameHistoryTest, KeepsAsManyFramesAsItsCapacity) {
  // The second template argument is the capacity, 8 here instead of the default five.
  RIRERI::FrameHistory<std::string, 8> history;
  for (OKAVision::int64 id = 0; id < 8; ++id) {
    ASSERT_TRUE(history.store(ElementID::Frame(id), "frame " + std::to_string(id)));
  }
  EXPECT_EQ(history.size(), 8u);
  EXPECT_EQ(history.find(ElementID::Frame(0)).value(), "frame 0");
  // The ninth store drops frame 0 and the size stays at 8.
  ASSERT_TRUE(history.store(ElementID::Frame(8), "frame 8"));
  EXPECT_EQ(history.size(), 8u);
  EXPECT_FALSE(history.find(ElementID::Frame(0)).has_value());
  EXPECT_EQ(history.find(ElementID::Frame(1)).value(), "frame 1");
  EXPECT_EQ(history.latest().value(), "frame 8");
}

TEST(FrameHistoryTest, StoringAPresentFrameKeepsTheRecordAndEvictsNothing) {
  History history;
  StoreFrames(history, 10, 14);
  // Full history, id present (also the oldest one): the record stays and no frame is lost.
  for (OKAVision::int64 id : {12, 10}) {
    SCOPED_TRACE(id);
    // Frame 10 is the oldest in a full history; the refusal must come before any eviction, or
    // frame 10 would be lost although it was already present.
    EXPECT_FALSE(history.store(ElementID::Frame(id), "replacement"));
    EXPECT_EQ(history.find(ElementID::Frame(id)).value(), "frame " + std::to_string(id));
    EXPECT_EQ(StoredIDs(history), (std::vector<OKAVision::int64>{10, 11, 12, 13, 14}));
  }
}

TEST(FrameHistoryTest, UpdateChangesAStoredRecordInPlaceAndNothingElse) {
  History history;
  StoreFrames(history, 1, 3);
  EXPECT_TRUE(history.update(ElementID::Frame(2), [](std::string& record) { record += " and more"; }));
  EXPECT_EQ(history.find(ElementID::Frame(2)).value(), "frame 2 and more");
  EXPECT_EQ(history.find(ElementID::Frame(3)).value(), "frame 3");
  bool called = false;
  EXPECT_FALSE(history.update(ElementID::Frame(7), [&called](std::string&) { called = true; }));
  EXPECT_FALSE(called);
  EXPECT_EQ(StoredIDs(history), (std::vector<OKAVision::int64>{1, 2, 3}));
}

TEST(FrameHistoryTest, IdsWithOneNumberAndDifferentKeysAreOneEntry) {
  History history;
  ASSERT_TRUE(history.store(ElementID(7, 255), "frame"));
  // Same first number 7 with a different second argument: refused as a duplicate, and a lookup
  // with a third value still finds the first record.
  EXPECT_FALSE(history.store(ElementID(7, 0), "other key"));
  EXPECT_EQ(history.find(ElementID(7, 3)).value(), "frame");
  EXPECT_EQ(history.size(), 1u);
}

TEST(FrameHistoryTest, EmptyHistoryHasNoLatestAndFindsNothing) {
  History history;
  EXPECT_FALSE(history.latest().has_value());
  EXPECT_FALSE(history.latestEntry().has_value());
  EXPECT_FALSE(history.find(ElementID::Frame(0)).has_value());
  StoreFrames(history, 0, 1);
  // clear empties a history that held two frames.
  history.clear();
  EXPECT_EQ(history.size(), 0u);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
