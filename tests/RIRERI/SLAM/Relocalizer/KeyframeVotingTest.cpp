#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "OKAVision/Feature/BinarySearchTree/BinaryMatchablePool.h"
#include "RIRERI/SLAM/Relocalizer/DescriptorMatching.h"
#include "RIRERI/SLAM/Relocalizer/KeyframeVoting.h"
#include "support/RandomDescriptors.h"

namespace RIRERI {
namespace SLAM {
namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::BinaryDescriptor;
using okaapi_test::Flipped;
using okaapi_test::RandomDescriptor;

// A tree of one leaf (fewer records than a split needs) holding records of the given keyframes.
class KeyframeVotingTest : public ::testing::Test {
 protected:
  void add(const BinaryDescriptor& descriptor, OKAVision::uint64 keyframe) {
    mTree.addImageIdentifier(keyframe);
    mTree.addPending({mPool.acquire(mNext++, descriptor, keyframe)});
    mTree.train(1);
  }

  OKAVision::BinaryMatchablePool mPool;
  OKAVision::BinaryTree mTree;
  OKAVision::uint64 mNext = 0;
  std::mt19937_64 mEngine{5};
};

TEST_F(KeyframeVotingTest, CountsRecordsStrictlyBelowTheDistanceBound) {
  const BinaryDescriptor stored = RandomDescriptor(mEngine);
  add(stored, 3);
  add(RandomDescriptor(mEngine), 4);
  struct Case {
    int flipped;
    OKAVision::uint64 votes;
  };
  for (const Case& c : {Case{64, 1}, Case{65, 0}, Case{0, 1}}) {
    const std::vector<KeyframeVote> votes = voteByObject(mTree, {Flipped(stored, c.flipped)}, true, 65);
    ASSERT_EQ(votes.size(), 2u);
    EXPECT_EQ(votes.front().mKeyframeID, 3u);  // without a vote, ties keep ascending ids
    EXPECT_EQ(votes.front().mVotes, c.votes) << c.flipped << " bits apart";
    EXPECT_DOUBLE_EQ(votes.front().mScore, static_cast<double>(c.votes));
  }
}

TEST_F(KeyframeVotingTest, OneVotePerKeyframeAndQueryAndSortedByScore) {
  const BinaryDescriptor a = RandomDescriptor(mEngine);
  const BinaryDescriptor b = RandomDescriptor(mEngine);
  add(a, 7);
  add(Flipped(a, 3), 7);  // a second record of keyframe 7 close to a
  add(b, 9);
  // Query a meets both records of keyframe 7 (one vote); queries b and a flipped each vote for
  // their keyframes: two queries reaching the same record give two votes.
  const std::vector<KeyframeVote> votes =
      voteByObject(mTree, {a, b, Flipped(b, 2), Flipped(a, 1)}, true, 65);
  ASSERT_EQ(votes.size(), 2u);
  EXPECT_EQ(votes[0].mVotes, 2u);
  EXPECT_EQ(votes[1].mVotes, 2u);
  EXPECT_EQ(votes[0].mKeyframeID, 7u);
  EXPECT_DOUBLE_EQ(votes[0].mScore, 0.5);

  const std::vector<KeyframeVote> only9 = voteByObject(mTree, {b}, true, 65);
  EXPECT_EQ(only9.front().mKeyframeID, 9u);
  EXPECT_EQ(only9.front().mVotes, 1u);
  EXPECT_EQ(only9.back().mVotes, 0u);
}

TEST_F(KeyframeVotingTest, AnEmptyTreeGivesNoRecordAndNoQueryGivesZeroScores) {
  EXPECT_TRUE(voteByObject(mTree, {RandomDescriptor(mEngine)}, true, 65).empty());
  add(RandomDescriptor(mEngine), 1);
  const std::vector<KeyframeVote> votes = voteByObject(mTree, {}, true, 65);
  ASSERT_EQ(votes.size(), 1u);
  EXPECT_EQ(votes[0].mVotes, 0u);
  EXPECT_EQ(votes[0].mScore, 0.0);
}

TEST(DescriptorMatchingTest, TakesTheClosestEntryBelowTheBoundOncePerQuery) {
  std::mt19937_64 engine(11);
  const BinaryDescriptor a = RandomDescriptor(engine);
  const BinaryDescriptor b = RandomDescriptor(engine);
  const std::vector<std::vector<BinaryDescriptor>> entries = {
      {Flipped(a, 40)},                   // 0: a, 40 bits off
      {RandomDescriptor(engine), Flipped(a, 10)},  // 1: a, 10 bits off (second descriptor)
      {Flipped(b, 79)},                   // 2: b, just below the bound
  };
  const std::vector<std::vector<BinaryDescriptor>> queries = {
      {a},                                // -> entry 1
      {RandomDescriptor(engine), Flipped(b, 0)},  // second level matches entry 2
      {RandomDescriptor(engine)},         // nothing below 80
      {a},                                // several queries may take one entry
  };
  const std::vector<DescriptorMatch> matches = matchDescriptors(queries, entries, 80);
  ASSERT_EQ(matches.size(), 3u);
  EXPECT_EQ(matches[0].mQueryIndex, 0u);
  EXPECT_EQ(matches[0].mTrainIndex, 1u);
  EXPECT_EQ(matches[0].mDistance, 10u);
  EXPECT_EQ(matches[1].mQueryIndex, 1u);
  EXPECT_EQ(matches[1].mTrainIndex, 2u);
  EXPECT_EQ(matches[1].mDistance, 79u);
  EXPECT_EQ(matches[2].mQueryIndex, 3u);
  EXPECT_EQ(matches[2].mTrainIndex, 1u);
  // Exactly at the bound is no match.
  EXPECT_TRUE(matchDescriptors({{b}}, {{Flipped(b, 80)}}, 80).empty());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace SLAM
}  // namespace RIRERI
