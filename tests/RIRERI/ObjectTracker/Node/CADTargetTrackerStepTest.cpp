// ctest-labels: opengl
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "RIRERI/ObjectTracker/Node/TrackerNode.h"
#include "RIRERI/ObjectTracker/Tracker/CAD/CADTrackerImpl.h"
#include "support/CADTrackingScene.h"
#include "support/GLTestContext.h"
#include "support/TestPaths.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::SE3;
using RIRERI::CADTrackerImpl;
using RIRERI::DetectionCandidate;
using RIRERI::DetectionResult;
using RIRERI::DetectorNodeData;
using RIRERI::ElementID;
using RIRERI::TrackerNode;
using RIRERI::TrackerNodeData;
using okaapi_test::CADTrackingScene;

ElementID Frame(OKAVision::int64 id) { return ElementID::Frame(id); }

class CADTargetTrackerStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OKA_REQUIRE_GL_CONTEXT();
    mRoot = okaapi_test::MakeTempDir("cad_tracker_step");
    std::string error;
    ASSERT_TRUE(okaapi_test::WriteBoxTrackingTargets(mRoot, &error)) << error;
    mConfig.mTrackerCADTargetEnabled.value = true;
    auto manager = std::make_shared<RIRERI::TargetManager>(mConfig);
    ASSERT_TRUE(manager->loadCADTarget("box", mRoot));
    ASSERT_TRUE(manager->loadCADTarget("bare", mRoot));
    mState.mTargetManager = manager;
    mState.mCamera = std::make_shared<OKAVision::CameraD>(mScene.frameCamera());
    mNode = std::make_unique<TrackerNode>("TrackerNode", &mConfig);
    mNode->setState(&mState);
    mNode->initialize();
  }

  void TearDown() override {
    if (!mRoot.empty()) std::filesystem::remove_all(mRoot);
  }

  // A CAD detection of `name` made on frame `id` with the given candidates.
  void detect(OKAVision::int64 id, const std::string& name, std::vector<DetectionCandidate> candidates) {
    DetectorNodeData data;
    data.mFrameID = Frame(id);
    DetectionResult& result = data.mResults[name];
    result.mTargetName = name;
    result.mTargetType = RIRERI::kTargetCAD;
    result.mFrameID = Frame(id);
    result.mStatus = RIRERI::kTargetFound;
    if (!candidates.empty()) {
      result.mOrientation = candidates.front().mOrientation;
      result.mPosition = candidates.front().mPosition;
    }
    result.mCandidates = std::move(candidates);
    mState.mDetectorNodeData.store(Frame(id), data);
  }

  // A detector record of the box for frame `id` with `status`, nothing else set.
  static DetectorNodeData boxRecord(OKAVision::int64 id, decltype(DetectionResult::mStatus) status) {
    DetectorNodeData data;
    data.mFrameID = Frame(id);
    DetectionResult& result = data.mResults["box"];
    result.mTargetName = "box";
    result.mTargetType = RIRERI::kTargetCAD;
    result.mFrameID = Frame(id);
    result.mStatus = status;
    return data;
  }

  // A re-check's verdict on the box made on frame `id`: a loss, or with `candidates` a
  // replacement.
  static DetectorNodeData recheckVerdict(OKAVision::int64 id,
                                         std::vector<DetectionCandidate> candidates = {}) {
    DetectorNodeData data = boxRecord(
        id, candidates.empty() ? RIRERI::kTargetNotFound : RIRERI::kTargetFound);
    DetectionResult& result = data.mResults["box"];
    if (!candidates.empty()) result.setPose(candidates.front().pose());
    result.mCandidates = std::move(candidates);
    result.mOverridesTrack = true;
    return data;
  }

  DetectionCandidate candidate(std::size_t frame, double degrees, double metres) const {
    return okaapi_test::CandidateAt(okaapi_test::PerturbedPose(mScene.mPoses[frame], degrees, metres), 90.0);
  }

  // Runs the node on frame `id` showing path frame `index` (or `image` when given).
  TrackerNodeData step(OKAVision::int64 id, std::size_t index, const OKAVision::GrayImage* image = nullptr) {
    mState.setCurrentFrameID(Frame(id));
    RIRERI::CameraNodeData camera;
    camera.mFrameID = Frame(id);
    camera.mGrayImage = image != nullptr ? *image : mScene.render(index, {3.0, 0.0, 0, false});
    camera.mImagePyramid = std::make_shared<OKAVision::GrayImagePyramid>(1, 0.5);
    camera.mImagePyramid->build(camera.mGrayImage, false, 1, 1.0, false);
    mState.mCameraNodeData.store(Frame(id), camera);
    EXPECT_TRUE(mNode->precondition());
    mNode->process();
    return mState.getLatestTrackerData();
  }

  bool near(const RIRERI::TrackingResult& result, std::size_t index) const {
    const SE3<double> pose(result.mOrientation, result.mPosition);
    return okaapi_test::RotationErrorDegrees(pose, mScene.mPoses[index]) < 3.0 &&
           okaapi_test::RelativeTranslationError(pose, mScene.mPoses[index]) < 0.02;
  }

  std::filesystem::path mRoot;
  CADTrackingScene mScene = okaapi_test::MakeCADTrackingScene(okaapi_test::MakeBoxSolid(), 12);
  TALVIQ::FrameworkConfig mConfig;
  RIRERI::TargetFrameState mState;
  std::unique_ptr<TrackerNode> mNode;
};

// Whether `data` records `name` as tracked (status 3).
bool Tracked(const TrackerNodeData& data, const std::string& name) {
  const auto found = data.mResults.find(name);
  return found != data.mResults.end() && found->second.mStatus == RIRERI::kTargetFound;
}

// Started by one detection, the box is tracked on every frame and published as a CAD record
// with status 3 and its pose; the target without an edge model is never recorded as tracked.
TEST_F(CADTargetTrackerStepTest, TracksADetectedTargetAndPublishesItsPose) {
  ASSERT_NE(mNode->cadTracker(), nullptr);
  detect(0, "box", {candidate(0, 2.5, 0.004)});
  detect(0, "bare", {candidate(0, 0.0, 0.0)});
  for (std::size_t f = 0; f < 6; ++f) {
    const TrackerNodeData data = step(static_cast<OKAVision::int64>(f), f);
    ASSERT_EQ(data.mResults.count("box"), 1u) << f;
    const RIRERI::TrackingResult& result = data.mResults.at("box");
    EXPECT_EQ(result.mTargetType, RIRERI::kTargetCAD);
    EXPECT_EQ(result.mStatus, RIRERI::kTargetFound) << f;
    EXPECT_EQ(result.mNumInliers, 0u);
    EXPECT_EQ(result.mRMSE, 0.0);
    EXPECT_TRUE(near(result, f)) << f;
    EXPECT_FALSE(Tracked(data, "bare"));
  }
}

// Nothing detected and nothing tracked: every CAD target is recorded as not tracked (status 0),
// so that a detection of the frame the tracker never checked is not what the frame reports.
TEST_F(CADTargetTrackerStepTest, NothingToTrackRecordsEveryTargetAsNotTracked) {
  const TrackerNodeData data = step(0, 0);
  for (const char* name : {"box", "bare"}) {
    ASSERT_EQ(data.mResults.count(name), 1u) << name;
    EXPECT_EQ(data.mResults.at(name).mStatus, RIRERI::kTargetNotFound) << name;
    EXPECT_EQ(data.mResults.at(name).mTargetType, RIRERI::kTargetCAD) << name;
  }
  ASSERT_NE(mNode->cadTracker(), nullptr);
  EXPECT_EQ(mNode->cadTracker()->state("box")->mFrameId, ElementID::Invalid());
}

// A target tracked without a fresh detection gets an empty candidate list stamped with the
// current frame; a frame without the object is published with status 0, after which the target
// waits for a detection.
TEST_F(CADTargetTrackerStepTest, LossIsPublishedAndTrackingWaitsForADetection) {
  detect(0, "box", {candidate(0, 2.0, 0.003)});
  ASSERT_EQ(step(0, 0).mResults.at("box").mStatus, RIRERI::kTargetFound);
  mState.mDetectorNodeData.clear();
  ASSERT_EQ(step(1, 1).mResults.at("box").mStatus, RIRERI::kTargetFound);
  const auto* detections = mNode->cadTracker()->detections("box");
  ASSERT_NE(detections, nullptr);
  EXPECT_EQ(detections->mFrameId, Frame(1));
  EXPECT_TRUE(detections->mPoses.empty());

  const OKAVision::GrayImage blank(mScene.mCamera.width, mScene.mCamera.height, {{70}});
  const TrackerNodeData lost = step(2, 2, &blank);
  ASSERT_EQ(lost.mResults.count("box"), 1u);
  EXPECT_EQ(lost.mResults.at("box").mStatus, RIRERI::kTargetNotFound);
  EXPECT_EQ(lost.mResults.at("box").mTargetType, RIRERI::kTargetCAD);

  EXPECT_FALSE(Tracked(step(3, 3), "box")) << "not tracked and not detected";
  detect(3, "box", {candidate(4, 2.0, 0.003)});
  EXPECT_EQ(step(4, 4).mResults.at("box").mStatus, RIRERI::kTargetFound);
}

// A re-check that gives the tracked box up takes effect on the next frame although the box is
// in view: published with status 0, then neither tracked nor detected until a new detection.
// The same verdict seen again later (still the newest detector record) is not applied twice.
TEST_F(CADTargetTrackerStepTest, RecheckLossIsAppliedOnce) {
  detect(0, "box", {candidate(0, 2.0, 0.003)});
  ASSERT_EQ(step(0, 0).mResults.at("box").mStatus, RIRERI::kTargetFound);
  ASSERT_EQ(step(1, 1).mResults.at("box").mStatus, RIRERI::kTargetFound);
  const DetectorNodeData loss = recheckVerdict(1);
  mState.mDetectorNodeData.store(Frame(1), loss);

  const TrackerNodeData givenUp = step(2, 2);
  ASSERT_EQ(givenUp.mResults.count("box"), 1u);
  EXPECT_EQ(givenUp.mResults.at("box").mStatus, RIRERI::kTargetNotFound);
  EXPECT_FALSE(Tracked(step(3, 3), "box")) << "not tracked and not detected";

  detect(3, "box", {candidate(4, 2.0, 0.003)});
  EXPECT_EQ(step(4, 4).mResults.at("box").mStatus, RIRERI::kTargetFound);
  mState.mDetectorNodeData.store(Frame(4), loss);  // the verdict of frame 1 once more
  const TrackerNodeData kept = step(5, 5);
  EXPECT_EQ(kept.mResults.at("box").mStatus, RIRERI::kTargetFound);
  EXPECT_TRUE(near(kept.mResults.at("box"), 5));
}

// A re-check's replacement found on frame 1 reaches the tracker eight frames later, while the
// camera turned about 30 degrees: the tracker restarts from the replacement moved as the track
// moved since frame 1, so the box stays tracked right.
TEST_F(CADTargetTrackerStepTest, LateRecheckReplacementFollowsTheTrackedMotion) {
  detect(0, "box", {candidate(0, 2.0, 0.003)});
  for (std::size_t f = 0; f < 9; ++f) {
    ASSERT_EQ(step(static_cast<OKAVision::int64>(f), f).mResults.at("box").mStatus,
              RIRERI::kTargetFound)
        << f;
  }
  mState.mDetectorNodeData.store(Frame(9), recheckVerdict(1, {candidate(1, 0.0, 0.0)}));
  for (std::size_t f = 9; f < 12; ++f) {
    const TrackerNodeData data = step(static_cast<OKAVision::int64>(f), f);
    ASSERT_EQ(data.mResults.at("box").mStatus, RIRERI::kTargetFound) << f;
    EXPECT_TRUE(near(data.mResults.at("box"), f)) << f;
  }
}

// A box the tracker lost, whose newest detector record only lets it resume (status 0,
// mMayResume: the search found nothing to hand over), is tried at its last pose on every frame:
// frames without it are published with status 0 and nothing is started, and the frame that shows
// it back where it was lost has it tracked there, without a detection. After a re-check gave it
// up, the same record brings nothing back.
TEST_F(CADTargetTrackerStepTest, ALostBoxOfferedOnlyAResumptionIsTrackedOnItsReturn) {
  const OKAVision::GrayImage blank(mScene.mCamera.width, mScene.mCamera.height, {{70}});
  // The detector's record of frame `id`: nothing found, the track may resume.
  const auto resumable = [this](OKAVision::int64 id) {
    DetectorNodeData data = boxRecord(id, RIRERI::kTargetNotFound);
    data.mResults["box"].mMayResume = true;
    mState.mDetectorNodeData.store(Frame(id), data);
  };
  for (const bool givenUp : {false, true}) {
    SCOPED_TRACE(givenUp ? "given up by a re-check" : "lost by the tracker");
    const OKAVision::int64 first = givenUp ? 100 : 0;
    mState.mDetectorNodeData.clear();
    detect(first, "box", {candidate(0, 2.0, 0.003)});
    for (std::size_t f = 0; f < 3; ++f) {
      ASSERT_EQ(step(first + static_cast<OKAVision::int64>(f), f).mResults.at("box").mStatus,
                RIRERI::kTargetFound)
          << f;
    }
    if (givenUp) {
      mState.mDetectorNodeData.store(Frame(first + 2), recheckVerdict(first + 2));
      EXPECT_EQ(step(first + 3, 2).mResults.at("box").mStatus, RIRERI::kTargetNotFound);
    } else {
      EXPECT_EQ(step(first + 3, 2, &blank).mResults.at("box").mStatus, RIRERI::kTargetNotFound);
    }
    resumable(first + 3);
    for (OKAVision::int64 id = first + 4; id < first + 7; ++id) {
      const TrackerNodeData away = step(id, 2, &blank);
      ASSERT_EQ(away.mResults.count("box"), 1u) << id;
      EXPECT_EQ(away.mResults.at("box").mStatus, RIRERI::kTargetNotFound) << id;
      const auto* detections = mNode->cadTracker()->detections("box");
      EXPECT_TRUE(detections->mPoses.empty());
      EXPECT_TRUE(detections->mResumeOnly);
    }
    const TrackerNodeData back = step(first + 7, 2);
    ASSERT_EQ(back.mResults.count("box"), 1u);
    EXPECT_EQ(back.mResults.at("box").mStatus,
              givenUp ? RIRERI::kTargetNotFound : RIRERI::kTargetFound);
    if (!givenUp) {
      EXPECT_TRUE(near(back.mResults.at("box"), 2));
    }
    EXPECT_FALSE(Tracked(back, "bare"));
  }
}

// With "Tracker.CADTarget.Enabled" off the node makes no CAD tracker and writes no CAD record.
TEST_F(CADTargetTrackerStepTest, DisabledStepMakesNoTrackerAndNoRecords) {
  mConfig.mTrackerCADTargetEnabled.value = false;
  mNode = std::make_unique<TrackerNode>("TrackerNode", &mConfig);
  mNode->setState(&mState);
  mNode->initialize();
  EXPECT_EQ(mNode->cadTracker(), nullptr);
  detect(0, "box", {candidate(0, 0.0, 0.0)});
  EXPECT_EQ(step(0, 0).mResults.count("box"), 0u);
}

// "Tracker.CADTarget.NoiseSeed" seeds the particle noise and resampling of every CAD target's
// edge tracker; a negative value (the default) leaves both to the random device.
TEST_F(CADTargetTrackerStepTest, NoiseSeedReachesEveryEdgeTracker) {
  ASSERT_NE(mNode->cadTracker(), nullptr);
  ASSERT_NE(mNode->cadTracker()->tracker("box"), nullptr);
  EXPECT_EQ(mConfig.mTrackerCADTargetNoiseSeed.value, -1);
  EXPECT_FALSE(mNode->cadTracker()->tracker("box")->options().mNoiseSeed.has_value());
  EXPECT_FALSE(mNode->cadTracker()->tracker("box")->options().mResampleSeed.has_value());
  for (const std::int32_t seed : {0, 23, 2147483647}) {
    mConfig.mTrackerCADTargetNoiseSeed.value = seed;
    mNode->initialize();
    ASSERT_NE(mNode->cadTracker(), nullptr);
    const auto* edges = mNode->cadTracker()->tracker("box");
    ASSERT_NE(edges, nullptr);
    EXPECT_EQ(edges->options().mNoiseSeed, std::optional<std::uint32_t>(std::uint32_t(seed)));
    EXPECT_EQ(edges->options().mResampleSeed, std::optional<std::uint32_t>(std::uint32_t(seed)));
  }
  mConfig.mTrackerCADTargetNoiseSeed.value = -5;
  mNode->initialize();
  EXPECT_FALSE(mNode->cadTracker()->tracker("box")->options().mNoiseSeed.has_value());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
