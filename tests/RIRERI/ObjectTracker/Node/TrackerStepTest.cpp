// A target kind plugged into the tracker node through its own step: the shared per-frame flow
// (choice, hand-over, tracking, publishing, not-tracked marks) seen from the kind's side.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "RIRERI/ObjectTracker/Node/TrackerNode.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using RIRERI::ElementID;
using RIRERI::TrackerNodeData;
using Pose = OKAVision::SE3<double>;

ElementID Frame(OKAVision::int64 id) { return ElementID(id, ElementID::kFrameKey); }

// Records what the shared flow asks of a tracker.
struct RecordingTracker {
  struct HandOver {
    std::string name;
    ElementID frame;
    Pose pose;
  };
  void setTargetPose(const std::string& name, ElementID frame, const Pose& pose) {
    handOvers.push_back({name, frame, pose});
  }
  void track(const OKAVision::GrayImagePyramid&, ElementID frame,
             const std::set<std::string>& names) {
    tracked.push_back({frame, names});
  }
  std::vector<HandOver> handOvers;
  std::vector<std::pair<ElementID, std::set<std::string>>> tracked;
};

// A CAD-like kind with two targets; every target tracked on a frame is published found.
class RecordingStep final : public RIRERI::TrackerStepOf<RecordingTracker> {
 public:
  RecordingStep()
      : TrackerStepOf(RIRERI::kTargetCAD, &TALVIQ::FrameworkConfig::mTrackerCADTargetEnabled) {}
  void initialize(const RIRERI::TargetFrameState&, const TALVIQ::FrameworkConfig&) override {
    mTracker = std::make_unique<RecordingTracker>();
  }
  RecordingTracker* recorder() const { return mTracker.get(); }

 private:
  std::vector<std::string> targetNames(const RIRERI::TargetManager&) const override {
    return {"engine", "pump"};
  }
  void publish(const RIRERI::TrackerFrame& frame, const RIRERI::CameraNodeData&,
               TrackerNodeData& out) override {
    for (const std::string& name : mTracker->tracked.back().second) {
      RIRERI::TrackingResult& result = out.mResults[name];
      result.mTargetType = RIRERI::kTargetCAD;
      result.mTargetName = name;
      result.mFrameID = frame.frameID;
      result.mStatus = RIRERI::kTargetFound;
    }
  }
};

class TrackerStepTest : public testing::Test {
 protected:
  void SetUp() override {
    mConfig.mTrackerCADTargetEnabled.value = true;
    mState.mTargetManager = std::make_shared<RIRERI::TargetManager>(mConfig);
    auto step = std::make_unique<RecordingStep>();
    mStep = step.get();
    mNode.setState(&mState);
    mNode.addStep(std::move(step));
    mNode.initialize();
  }

  // Runs the node on frame `id`, with a pyramid to track on when `withPyramid`.
  TrackerNodeData step(OKAVision::int64 id, bool withPyramid) {
    mState.setCurrentFrameID(Frame(id));
    RIRERI::CameraNodeData camera;
    camera.mFrameID = Frame(id);
    if (withPyramid) camera.mImagePyramid = std::make_shared<OKAVision::GrayImagePyramid>(1, 0.5);
    mState.mCameraNodeData.store(Frame(id), camera);
    EXPECT_TRUE(mNode.precondition());
    mNode.process();
    return mState.getLatestTrackerData();
  }

  // A found detection of `name` made on frame `id` at `pose`.
  void detect(OKAVision::int64 id, const std::string& name, const Pose& pose) {
    RIRERI::DetectorNodeData data;
    data.mFrameID = Frame(id);
    RIRERI::DetectionResult& result = data.mResults[name];
    result.mTargetType = RIRERI::kTargetCAD;
    result.mTargetName = name;
    result.mFrameID = Frame(id);
    result.mStatus = RIRERI::kTargetFound;
    result.mOrientation = pose.mRotation;
    result.mPosition = pose.mTranslation;
    mState.mDetectorNodeData.store(Frame(id), data);
  }

  TALVIQ::FrameworkConfig mConfig;
  RIRERI::TargetFrameState mState;
  RIRERI::TrackerNode mNode{"TrackerNode", &mConfig};
  RecordingStep* mStep = nullptr;  // owned by mNode
};

TEST_F(TrackerStepTest, RegisteredKindGetsItsDetectionsAndPublishesItsTargets) {
  const Pose detected(Eigen::Quaterniond(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitY())),
                      Eigen::Vector3d(0.1, -0.2, 0.9));
  detect(3, "engine", detected);
  const TrackerNodeData first = step(5, true);
  ASSERT_EQ(mStep->recorder()->handOvers.size(), 1u);
  const RecordingTracker::HandOver& handOver = mStep->recorder()->handOvers[0];
  EXPECT_EQ(handOver.name, "engine");
  EXPECT_EQ(handOver.frame, Frame(3));
  EXPECT_TRUE(handOver.pose.mTranslation.isApprox(detected.mTranslation));
  EXPECT_TRUE(handOver.pose.mRotation.isApprox(detected.mRotation));
  ASSERT_EQ(mStep->recorder()->tracked.size(), 1u);
  EXPECT_EQ(mStep->recorder()->tracked[0].first, Frame(5));
  EXPECT_EQ(mStep->recorder()->tracked[0].second, std::set<std::string>{"engine"});
  ASSERT_EQ(first.mResults.size(), 1u);
  EXPECT_EQ(first.mResults.at("engine").mStatus, RIRERI::kTargetFound);

  // Found in its own newest output, the target is tracked again on the next frame.
  const TrackerNodeData second = step(6, true);
  ASSERT_EQ(mStep->recorder()->tracked.size(), 2u);
  EXPECT_EQ(mStep->recorder()->tracked[1].first, Frame(6));
  EXPECT_EQ(mStep->recorder()->tracked[1].second, std::set<std::string>{"engine"});
  EXPECT_EQ(second.mResults.at("engine").mStatus, RIRERI::kTargetFound);
}

TEST_F(TrackerStepTest, WithoutAFrameOrATargetEveryTargetOfTheKindIsMarkedNotTracked) {
  struct Case {
    const char* what;
    OKAVision::int64 frame;
    bool detection;
    bool pyramid;
  };
  for (const Case& c :
       {Case{"nothing to track", 2, false, true}, Case{"no pyramid", 12, true, false}}) {
    SCOPED_TRACE(c.what);
    mNode.initialize();  // a fresh tracker
    if (c.detection) detect(c.frame - 1, "pump", Pose());
    const TrackerNodeData record = step(c.frame, c.pyramid);
    EXPECT_TRUE(mStep->recorder()->tracked.empty());
    ASSERT_EQ(record.mResults.size(), 2u);
    for (const char* name : {"engine", "pump"}) {
      EXPECT_EQ(record.mResults.at(name).mStatus, RIRERI::kTargetNotFound);
      EXPECT_EQ(record.mResults.at(name).mTargetType, RIRERI::kTargetCAD);
    }
  }
}

TEST_F(TrackerStepTest, KindRunsOnlyWhileItsKeyIsOn) {
  mConfig.mTrackerCADTargetEnabled.value = false;
  detect(1, "engine", Pose());
  EXPECT_TRUE(step(2, true).mResults.empty());
  EXPECT_TRUE(mStep->recorder()->handOvers.empty());
}

// A detection with status 0 reaches the tracker only as a re-check's loss of a target it
// tracks or as a resumption offered to a target it does not track (which is then chosen); a
// replacement and plain detections reach it as before.
TEST(ChooseTargetsToTrackTest, RecheckVerdictsReachOnlyTrackedTargets) {
  struct Case {
    const char* what;
    bool tracked;
    OKAVision::int32 status;
    bool overrides;
    bool mayResume;
    bool handedOver;
  };
  const Case cases[] = {
      {"loss of a tracked target", true, RIRERI::kTargetNotFound, true, false, true},
      {"loss of a target no longer tracked", false, RIRERI::kTargetNotFound, true, false, false},
      {"plain miss of a tracked target", true, RIRERI::kTargetNotFound, false, false, false},
      {"replacement of a tracked target", true, RIRERI::kTargetFound, true, false, true},
      {"detection of an untracked target", false, RIRERI::kTargetFound, false, false, true},
      {"resumption of an untracked target", false, RIRERI::kTargetNotFound, false, true, true},
      {"resumption of a tracked target", true, RIRERI::kTargetNotFound, false, true, false},
      {"plain miss of an untracked target", false, RIRERI::kTargetNotFound, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RIRERI::TargetFrameState state;
    TrackerNodeData tracked;
    tracked.mFrameID = Frame(4);
    RIRERI::TrackingResult& track = tracked.mResults["engine"];
    track.mTargetType = RIRERI::kTargetCAD;
    track.mStatus = c.tracked ? RIRERI::kTargetFound : RIRERI::kTargetNotFound;
    state.mTrackerNodeData.store(Frame(4), tracked);
    RIRERI::DetectorNodeData detected;
    detected.mFrameID = Frame(3);
    RIRERI::DetectionResult& detection = detected.mResults["engine"];
    detection.mTargetType = RIRERI::kTargetCAD;
    detection.mFrameID = Frame(3);
    detection.mStatus = c.status;
    detection.mOverridesTrack = c.overrides;
    detection.mMayResume = c.mayResume;
    state.mDetectorNodeData.store(Frame(3), detected);

    const RIRERI::TargetChoice choice = RIRERI::ChooseTargetsToTrack(state, Frame(5),
                                                                     RIRERI::kTargetCAD);
    ASSERT_EQ(choice.handOver.count("engine"), c.handedOver ? 1u : 0u);
    if (c.handedOver) {
      EXPECT_EQ(choice.handOver.at("engine").mStatus, c.status);
      EXPECT_EQ(choice.handOver.at("engine").mOverridesTrack, c.overrides);
      EXPECT_EQ(choice.handOver.at("engine").mMayResume, c.mayResume);
    }
    EXPECT_EQ(choice.names.count("engine") != 0,
              c.tracked || c.status == RIRERI::kTargetFound || c.handedOver);
  }
}

// The buffered frames a detection is tracked through before the current frame: from its own
// frame to the one before the current, only while every one of them is there with a pyramid and
// the detection is at most the limit of frames old.
TEST(CatchUpFramesTest, CoverTheFramesSinceTheDetectionWithinTheLimit) {
  struct Case {
    const char* what;
    OKAVision::int64 detected;
    OKAVision::int64 current;
    OKAVision::int64 maxFrames;
    std::vector<OKAVision::int64> expected;
  };
  const Case cases[] = {
      {"made on the current frame", 7, 7, 4, {}},
      {"made on a later frame", 8, 7, 4, {}},
      {"one frame old", 6, 7, 4, {6}},
      {"at the limit", 5, 7, 2, {5, 6}},
      {"beyond the limit", 5, 7, 1, {}},
      {"a frame without its pyramid", 3, 6, 4, {}},
      {"frames no longer buffered", 2, 6, 4, {}},
      {"before the first frame", -1, 2, 4, {}},
      {"invalid detection frame", ElementID::kInvalidID, 4, 4, {}},
  };
  // Frames 0 .. 7 pass; the history keeps 3 .. 7, and frame 4 has no pyramid.
  RIRERI::TargetFrameState state;
  const auto pyramid = std::make_shared<OKAVision::GrayImagePyramid>(1, 0.5);
  for (OKAVision::int64 id = 0; id <= 7; ++id) {
    RIRERI::CameraNodeData camera;
    camera.mFrameID = Frame(id);
    if (id != 4) camera.mImagePyramid = pyramid;
    state.mCameraNodeData.store(Frame(id), camera);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<RIRERI::CameraNodeData> frames =
        RIRERI::CatchUpFrames(state, Frame(c.detected), Frame(c.current), c.maxFrames);
    std::vector<OKAVision::int64> ids;
    for (const auto& frame : frames) {
      ids.push_back(frame.mFrameID.mID);
      EXPECT_NE(frame.mImagePyramid, nullptr);
    }
    EXPECT_EQ(ids, c.expected);
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
