/*
 * Pins down ElementID's observable contract. The default equals Invalid(), and the hash and
 * equality keep ids that differ only in key apart. operator< orders by signed mID then key, while
 * ElementIDLessByID compares mID alone. cereal archives write mID before mKey in binary and name
 * both fields in JSON.
 */
#include "RIRERI/SLAM/Common/ElementID.h"

#include <gtest/gtest.h>

#include <cereal/archives/binary.hpp>
#include <cereal/archives/json.hpp>

#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace {
namespace OKAAPI_TEST_UNIT {

using RIRERI::ElementID;

TEST(ElementIDTest, DefaultIsTheInvalidId) {
  const ElementID id;
  EXPECT_EQ(id.mID, 9223372036854775807LL);
  EXPECT_EQ(id.mKey, 255);
  EXPECT_FALSE(id.isValid());
  EXPECT_EQ(id, ElementID::Invalid());
  EXPECT_TRUE(ElementID::Frame(0).isValid());
  // An id built from ElementID::kInvalidID with key 0 is still valid, so validity depends on the
  // key and not on the id field alone.
  EXPECT_TRUE(ElementID(ElementID::kInvalidID, 0).isValid());
}

TEST(ElementIDTest, HashIsFnv1aOfIdXorFnv1aOfKey) {
  // Known answers: 64-bit FNV-1a over the little-endian bytes of mID, XOR FNV-1a over mKey.
  struct Case {
    OKAVision::int64 id;
    OKAVision::uint8 key;
    OKAVision::uint64 hash;
  };
  const Case cases[] = {
      {0, 255, 0x07a38a7eae18d2abull},
      {1, 0, 0x26ae8c659b2b587bull},
      {-1, 255, 0x239168c77aa16353ull},
      {9223372036854775807LL, 255, 0x2391e8c77aa68ad3ull},
      {0x0102030405060708LL, 7, 0xa30efeda6779eb13ull},
  };
  // SCOPED_TRACE attaches the case's id to any mismatch, since the table rows would otherwise be
  // indistinguishable in the failure output.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(std::hash<ElementID>()(ElementID(c.id, c.key)), c.hash);
  }
}

TEST(ElementIDTest, EqualityAndHashAgreeAndKeysAreNeverConfused) {
  const ElementID a(42, 0);
  const ElementID sameA(42, 0);
  const ElementID otherMap(42, 1);
  EXPECT_EQ(a, sameA);
  EXPECT_EQ(std::hash<ElementID>()(a), std::hash<ElementID>()(sameA));
  EXPECT_NE(a, otherMap);

  std::unordered_map<ElementID, std::string> table;
  table[a] = "map 0";
  table[otherMap] = "map 1";
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table.at(sameA), "map 0");
  EXPECT_EQ(table.at(ElementID(42, 1)), "map 1");

  // The total order is consistent with equality: two keys, two entries.
  std::map<ElementID, int> ordered{{a, 0}, {otherMap, 1}};
  EXPECT_EQ(ordered.size(), 2u);
}

TEST(ElementIDTest, OrderIsSignedIdThenKeyWithInvalidLast) {
  std::map<ElementID, int> ordered;
  ordered[ElementID::Invalid()] = 0;
  ordered[ElementID::Frame(5)] = 1;
  ordered[ElementID(-1, 255)] = 2;
  ordered[ElementID(5, 0)] = 3;
  ordered[ElementID::Frame(0)] = 4;
  std::vector<int> values;
  for (const auto& entry : ordered) values.push_back(entry.second);
  // The expected order, traced: mID -1 sorts first because mID compares as signed, then Frame(0).
  // ElementID(5, 0) comes before Frame(5), which puts Frame's key above 0. Invalid() comes last.
  EXPECT_EQ(values, (std::vector<int>{2, 4, 3, 1, 0}));
}

TEST(ElementIDTest, LessByIdTreatsKeysAsOneEntry) {
  std::map<ElementID, int, RIRERI::ElementIDLessByID> byID;
  byID.emplace(ElementID(3, 255), 1);
  // emplace reports false because the comparator treats (3, 0) as equivalent to (3, 255). The
  // stored value stays 1, and a lookup with any key, here 7, finds it.
  EXPECT_FALSE(byID.emplace(ElementID(3, 0), 2).second);
  EXPECT_EQ(byID.at(ElementID(3, 7)), 1);
}

TEST(ElementIDTest, SerialisesIdThenKey) {
  const ElementID id(0x0102030405060708LL, 9);
  std::stringstream binary;
  {
    cereal::BinaryOutputArchive archive(binary);
    archive(id);
  }
  const std::string bytes = binary.str();
  // Nine bytes: eight for mID in little-endian order and one for the key, with no size or tag
  // prefix in front.
  ASSERT_EQ(bytes.size(), 9u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x08);  // low byte of mID first
  EXPECT_EQ(static_cast<unsigned char>(bytes[7]), 0x01);
  EXPECT_EQ(static_cast<unsigned char>(bytes[8]), 9);
  ElementID back;
  {
    cereal::BinaryInputArchive archive(binary);
    archive(back);
  }
  EXPECT_EQ(back, id);

  std::stringstream json;
  {
    cereal::JSONOutputArchive archive(json);
    archive(cereal::make_nvp("id", id));
  }
  EXPECT_NE(json.str().find("\"mID\""), std::string::npos);
  EXPECT_NE(json.str().find("\"mKey\""), std::string::npos);
  ElementID fromJson;
  {
    cereal::JSONInputArchive archive(json);
    archive(cereal::make_nvp("id", fromJson));
  }
  EXPECT_EQ(fromJson, id);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
