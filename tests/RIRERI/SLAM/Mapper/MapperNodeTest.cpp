#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RIRERI/SLAM/Mapper/MapperNode.h"
#include "support/SLAMMappingSequence.h"

namespace RIRERI {
namespace SLAM {
namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::SE3d;

// Orbits at 0.9 m around the target; each suite renders its own frames once per test process.
// MapperNodeTest: 2 degrees per frame over 10 frames (the camera turns past the 5-degree limit
// every third frame while its centre moves only 3 cm per frame); MapperNodeShortTest: the first
// 7 of them; MapperNodeStepTest: frames at 0, 8, 10 and 16 degrees; MapperNodeNearTest: 7 frames
// of the same orbit at 0.4 m.
template <int Kind>
class MapperOrbitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sSequence = std::make_unique<okaapi_test::SLAMMappingSequence>(
        Kind == 0   ? okaapi_test::MakeSLAMMappingSequence(10, 2.0)
        : Kind == 1 ? okaapi_test::MakeSLAMMappingSequence(7, 2.0)
        : Kind == 2 ? okaapi_test::MakeSLAMMappingSequenceAt({0.0, 8.0, 10.0, 16.0})
                    : okaapi_test::MakeSLAMMappingSequence(7, 2.0, 0.4));
  }
  static void TearDownTestSuite() { sSequence.reset(); }

  static std::unique_ptr<okaapi_test::SLAMMappingSequence> sSequence;
};

template <int Kind>
std::unique_ptr<okaapi_test::SLAMMappingSequence> MapperOrbitTest<Kind>::sSequence;

using MapperNodeTest = MapperOrbitTest<0>;
using MapperNodeShortTest = MapperOrbitTest<1>;
using MapperNodeFewFramesTest = MapperOrbitTest<2>;
using MapperNodeNearTest = MapperOrbitTest<3>;

// New points are triangulated from two keyframes about 6 degrees apart (the turn limit) with
// whole-pixel patch matches: half a pixel moves a point at 0.9 m by about 1.6 % of its depth, so
// a few points beyond 2 % are the quantisation; a wrong match along the epipolar line cannot be
// told from a right one in two views and lands farther off (about one point in thirty).
// Measured on the 10-frame orbit: 93.6 % within 2 %, 97.3 % within 5 %.
void ExpectMappingAccuracy(const okaapi_test::MapDepthAccuracy& accuracy) {
  const int measured = accuracy.newPoints - accuracy.onDepthEdges - accuracy.unknownReference;
  EXPECT_GE(accuracy.withinTwoPercent, 0.9 * measured);
  EXPECT_GE(accuracy.withinFivePercent, 0.95 * measured);
}

void ExpectKeyframesNearTheirFrames(const okaapi_test::SLAMMappingSequence& sequence,
                                    const okaapi_test::MapperRunResult& run) {
  for (std::size_t k = 0; k < run.keyframeFrames.size(); ++k) {
    const int frame = run.keyframeFrames[k];
    ASSERT_GE(frame, 0);
    const Keyframe& keyframe = run.map->mKeyframes.at(ElementID(static_cast<std::int64_t>(k) + 1, 0));
    const SE3d& truth = sequence.poses[static_cast<std::size_t>(frame)];
    EXPECT_LT((keyframe.mPoseCameraToWorld.mTranslation - truth.inverse().mTranslation).norm(), 0.005)
        << "keyframe " << k + 1;
    EXPECT_LT(keyframe.mPoseWorldToCamera.mRotation.angularDistance(truth.mRotation), 0.005)
        << "keyframe " << k + 1;
  }
}

TEST_F(MapperNodeTest, TurningPastTheLimitMakesKeyframesWithPointsAtTheirDepth) {
  const okaapi_test::MapperRunResult run =
      okaapi_test::RunMapperOverSequence(*sSequence, okaapi_test::MapperRunOptions());
  ASSERT_TRUE(run.initialized);
  EXPECT_EQ(run.keyframeFrames, (std::vector<int>{0, 3, 6, 9}));
  // One per keyframe made by the mapper (3) and one per adjustment: the steps that gave the map
  // its third and fourth keyframe.
  EXPECT_EQ(run.adjustments, 2u);
  EXPECT_EQ(run.version, 3u + 2u);
  EXPECT_TRUE(run.treeExists);
  EXPECT_EQ(run.treeKeyframes, 4u);
  EXPECT_EQ(run.candidatesLeft, 0u);
  const okaapi_test::MapDepthAccuracy accuracy = okaapi_test::MeasureMapDepthAccuracy(*sSequence, *run.map);
  std::printf("inline: %zu keyframes, %d new points (%d on depth edges), %d within 2 %%, "
              "%d within 5 %%, worst %.3f\n",
              run.keyframeFrames.size(), accuracy.newPoints, accuracy.onDepthEdges,
              accuracy.withinTwoPercent, accuracy.withinFivePercent, accuracy.worstRelativeError);
  EXPECT_GT(accuracy.newPoints, 150);
  EXPECT_EQ(accuracy.unknownReference, 0);
  ExpectMappingAccuracy(accuracy);
  ExpectKeyframesNearTheirFrames(*sSequence, run);
  for (const auto& [id, keyframe] : run.map->mKeyframes) {
    EXPECT_EQ(keyframe.mPoseCameraToWorld.mTranslation, keyframe.mPoseWorldToCamera.inverse().mTranslation);
  }
}

// At 0.4 m, far from the 1 m a constant search depth would assume, corners are still searched
// where they are (at the depth of the points the keyframe sees), so the new points are right.
TEST_F(MapperNodeNearTest, NewPointsNearTheCameraAreFoundAtTheirDepth) {
  const okaapi_test::MapperRunResult run =
      okaapi_test::RunMapperOverSequence(*sSequence, okaapi_test::MapperRunOptions());
  EXPECT_EQ(run.keyframeFrames, (std::vector<int>{0, 3, 6}));
  const okaapi_test::MapDepthAccuracy accuracy = okaapi_test::MeasureMapDepthAccuracy(*sSequence, *run.map);
  const int measured = accuracy.newPoints - accuracy.onDepthEdges - accuracy.unknownReference;
  std::printf("0.4 m: %d new points (%d on depth edges), %d within 2 %%, %d within 5 %%\n",
              accuracy.newPoints, accuracy.onDepthEdges, accuracy.withinTwoPercent,
              accuracy.withinFivePercent);
  EXPECT_GT(accuracy.newPoints, 150);
  EXPECT_GE(accuracy.withinFivePercent, 0.85 * measured);
}

// A camera sliding sideways 0.4 m from the scene without turning: its keyframes come from the
// distance moved, 0.15 of the scene depth (about 6 cm here; an absolute 0.25 m made none
// on this 25 cm slide), and their points are at their depth.
TEST(MapperNodeSlideTest, ASidewaysSlideCloseToTheSceneMakesKeyframes) {
  const okaapi_test::SLAMMappingSequence sequence = okaapi_test::MakeSLAMSlideSequence(11, 0.025, 0.4);
  const okaapi_test::MapperRunResult run =
      okaapi_test::RunMapperOverSequence(sequence, okaapi_test::MapperRunOptions());
  ASSERT_TRUE(run.initialized);
  const okaapi_test::MapDepthAccuracy accuracy = okaapi_test::MeasureMapDepthAccuracy(sequence, *run.map);
  const int measured = accuracy.newPoints - accuracy.onDepthEdges - accuracy.unknownReference;
  std::printf("slide at 0.4 m: keyframes at frames");
  for (int frame : run.keyframeFrames) std::printf(" %d", frame);
  std::printf("; %d new points (%d on depth edges), %d within 2 %%, %d within 5 %%\n",
              accuracy.newPoints, accuracy.onDepthEdges, accuracy.withinTwoPercent,
              accuracy.withinFivePercent);
  EXPECT_EQ(run.keyframeFrames, (std::vector<int>{0, 3, 6, 9}));
  EXPECT_GT(accuracy.newPoints, 100);
  EXPECT_GE(accuracy.withinFivePercent, 0.85 * measured);
}

// Every frame is proposed (a burst that built up while the mapper was busy): each candidate is
// tested again against the newest keyframe, so keyframes still come only past the limits.
TEST_F(MapperNodeShortTest, CandidatesNearTheNewestKeyframeMakeNoKeyframe) {
  okaapi_test::MapperRunOptions options;
  options.proposeEveryFrame = true;
  const okaapi_test::MapperRunResult run = okaapi_test::RunMapperOverSequence(*sSequence, options);
  EXPECT_EQ(run.keyframeFrames, (std::vector<int>{0, 3, 6}));
  EXPECT_EQ(run.candidatesLeft, 0u);
}

TEST_F(MapperNodeFewFramesTest, WithKeyframeCreationOffCandidatesAreDroppedAndTheTreeIsSeeded) {
  okaapi_test::MapperRunOptions options;
  options.createKeyframes = false;
  options.proposeEveryFrame = true;
  const okaapi_test::MapperRunResult run = okaapi_test::RunMapperOverSequence(*sSequence, options);
  EXPECT_EQ(run.keyframeFrames, (std::vector<int>{0}));
  EXPECT_EQ(run.version, 0u);
  EXPECT_EQ(run.adjustments, 0u);
  EXPECT_TRUE(run.treeExists);
  EXPECT_EQ(run.treeKeyframes, 1u);
  EXPECT_EQ(run.candidatesLeft, 0u);
}

// One frame state with the map started in frame 0 (0 degrees); frames 1, 2 and 3 lie 8, 10 and
// 16 degrees on. Driven step by step.
class MapperNodeStepTest : public MapperNodeFewFramesTest {
 protected:
  // Also called again by table tests: every call starts from a fresh state.
  void SetUp() override {
    mMapper.reset();
    mStatePointer = std::make_unique<SLAMFrameState>();
    mStatePointer->mCamera = sSequence->camera;
    mMapper = std::make_unique<MapperNode>(MapperNode::kDefaultName, false, mStatePointer.get(),
                                           SLAMConfig());
    ASSERT_TRUE(mMapper->initialize());
    mMap = std::make_shared<Map>(0, "desk");
    KeyframeCreator starter(sSequence->camera, &mStartMaps);
    ASSERT_TRUE(starter
                    .createAndAddFromKnownPoints(
                        *mMap, frame(0), sSequence->poses[0],
                        okaapi_test::MakeTargetKnownPoints(*sSequence->camera, sSequence->poses[0],
                                                           sSequence->pyramids[0]->getImage(0)))
                    .isValid());
    mStatePointer->lockMaps().maps()["desk"] = mMap;
  }
  void TearDown() override { mMapper.reset(); }

  static FrameData frame(int index) {
    return {ElementID::Frame(index), sSequence->pyramids[static_cast<std::size_t>(index)],
            sSequence->poses[static_cast<std::size_t>(index)]};
  }

  TrackResult result(int index) const {
    return okaapi_test::MakeTruthTrackResult(*sSequence, index, *mMap, 0.3, 7);
  }

  void propose(const std::string& name, int index) {
    mStatePointer->lockMaps().keyframeCandidates().emplace(name, ElementID::Frame(index));
  }

  SLAMFrameState& state() { return *mStatePointer; }

  GuardedMaps mStartMaps;
  std::unique_ptr<SLAMFrameState> mStatePointer;
  std::unique_ptr<MapperNode> mMapper;
  std::shared_ptr<Map> mMap;
};

// A candidate is built only from its own map's successful result of its own frame, and only
// while that frame is still held; every other candidate is dropped without a keyframe.
TEST_F(MapperNodeStepTest, CandidatesWithoutTheirOwnResultAndFrameAreDropped) {
  struct Case {
    const char* what;
    std::string resultName;
    int resultFrame;  // frame id written into the result
    bool success;
    bool storeResult;
    bool storeFrame;
    bool keyframe;
  };
  const Case cases[] = {
      {"own result and frame", "desk", 1, true, true, true, true},
      {"another map's result", "other", 1, true, true, true, false},
      {"a stale result kept from an earlier frame", "desk", 0, true, true, true, false},
      {"a failed result", "desk", 1, false, true, true, false},
      {"no result", "desk", 1, true, false, true, false},
      {"frame no longer held", "desk", 1, true, true, false, false},
  };
  for (const Case& c : cases) {
    SetUp();
    TrackResult r = result(1);
    r.mName = c.resultName;
    r.mFrameID = ElementID::Frame(c.resultFrame);
    r.mSuccess = c.success;
    if (c.storeResult) state().mTrackResults.push(ElementID::Frame(1), r);
    if (c.storeFrame) state().addFrame(ElementID::Frame(1), frame(1));
    propose("desk", 1);
    propose("gone", 1);  // a map that is not in mMaps
    mMapper->process();
    EXPECT_EQ(mMap->mKeyframes.size(), c.keyframe ? 2u : 1u) << c.what;
    EXPECT_EQ(mMap->mVersion.load(), c.keyframe ? 1u : 0u) << c.what;
    EXPECT_TRUE(state().lockMaps().keyframeCandidates().empty()) << c.what;
  }
}

TEST_F(MapperNodeStepTest, TwoDistantCandidatesInOneStepMakeTwoKeyframesAndAnAdjustment) {
  for (int index : {1, 3}) {
    state().addFrame(ElementID::Frame(index), frame(index));
    state().mTrackResults.push(ElementID::Frame(index), result(index));
    propose("desk", index);
  }
  mMapper->process();
  EXPECT_EQ(mMap->mKeyframes.size(), 3u);
  EXPECT_EQ(mMapper->keyframesMade(), 2u);
  EXPECT_EQ(mMapper->adjustmentsRun(), 1u);
  EXPECT_EQ(mMap->mVersion.load(), 3u);
  EXPECT_EQ(state().lockMaps().keyframeMatchables().size(), 3u) << "the first keyframe seeded the tree";
}

TEST_F(MapperNodeStepTest, ANearDuplicateCandidateInTheSameStepIsSkipped) {
  // Frames 1 and 2 are 8 and 10 degrees from the first keyframe but only 2 degrees apart.
  for (int index : {1, 2}) {
    state().addFrame(ElementID::Frame(index), frame(index));
    state().mTrackResults.push(ElementID::Frame(index), result(index));
    propose("desk", index);
  }
  mMapper->process();
  EXPECT_EQ(mMap->mKeyframes.size(), 2u);
  EXPECT_EQ(mMap->mVersion.load(), 1u);
  EXPECT_EQ(mMapper->adjustmentsRun(), 0u);
}

TEST(MapperNodeSetUpTest, InitializeNeedsTheStateAndItsCamera) {
  SLAMFrameState state;
  MapperNode noState(MapperNode::kDefaultName, false, nullptr, SLAMConfig());
  EXPECT_FALSE(noState.initialize());
  noState.process();  // does nothing
  MapperNode noCamera(MapperNode::kDefaultName, false, &state, SLAMConfig());
  EXPECT_FALSE(noCamera.initialize());
  state.mCamera = std::make_shared<OKAVision::CameraD>();
  MapperNode ready(MapperNode::kDefaultName, false, &state, SLAMConfig());
  EXPECT_TRUE(ready.initialize());
  EXPECT_EQ(ready.name(), "SLAM Mapper Node");
  EXPECT_FALSE(ready.addKeyframe()) << "no candidates";
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace SLAM
}  // namespace RIRERI
