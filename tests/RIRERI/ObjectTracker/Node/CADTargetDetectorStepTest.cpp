// ctest-labels: opengl;threaded
// The detector node's CAD-target step.
#include "RIRERI/ObjectTracker/Node/CADTargetDetectorStep.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <fstream>
#include <functional>
#include <new>
#include <memory>
#include <optional>
#include <vector>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAVision/Common/CoreCount.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "RIRERI/ObjectTracker/Node/DetectorNode.h"
#include "support/CADRayCaster.h"
#include "support/CADSceneFrame.h"
#include "support/CameraEffects.h"
#include "support/CADSolids.h"
#include "support/CADTargetWriter.h"
#include "support/DetectorNodeFixture.h"
#include "support/GLTestContext.h"
#include "support/TestPaths.h"
#include "support/TrainedCADTarget.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::DetectionHypothesis;
using RIRERI::CADDetectionResult;
using RIRERI::CADDetectorImpl;
using RIRERI::DetectorNodeData;
using RIRERI::ElementID;

const OKAVision::SE3<double> kViewPose =
    okaapi_test::LookAtPose({0.05, 0.08, 0.28}, {0, 0, 0}, Eigen::Vector3d::UnitY());

// The tracker's record of the box at `place`, unturned, found or not.
RIRERI::TrackerNodeData TrackedBox(const Eigen::Vector3f& place, bool found = true) {
  RIRERI::TrackerNodeData tracker;
  tracker.mResults["box"].mTargetType = RIRERI::kTargetCAD;
  tracker.mResults["box"].mStatus = found ? RIRERI::kTargetFound : RIRERI::kTargetNotFound;
  tracker.mResults["box"].setPose(
      OKAVision::SE3<double>(Eigen::Quaterniond::Identity(), place.cast<double>()));
  return tracker;
}

class RecheckScript;

class CADTargetDetectorStepTest : public testing::Test {
 protected:
  void SetUp() override {
    // The detector verifies its matches by edge fits whenever a context can be made.
    okaapi_test::SharedGLContextAvailable();
    mRoot = okaapi_test::MakeTempDir("cad-step");
    const double none[5] = {0, 0, 0, 0, 0};
    mState.mCamera = std::make_shared<OKAVision::CameraD>(320, 240, 300.0, 300.0, 160.0, 120.0,
                                                          none);
    mState.mTargetManager = std::make_shared<RIRERI::TargetManager>(mConfig);
    mState.setCurrentFrameID(RIRERI::TargetFrameState::kBeforeFirstFrame);
    // As the interface sets it for CAD targets only.
    mConfig.mDetectImageTargetEnabled.value = false;
    mConfig.mDetectQRCodeEnabled.value = false;
    mConfig.mDetectCADTargetEnabled.value = true;
  }
  void TearDown() override {
    mScripted.reset();  // before the files it loaded go
    std::filesystem::remove_all(mRoot);
  }

  // The box target "box" with a template of kViewPose, loaded by the manager.
  void loadViewTarget() {
    ASSERT_TRUE(okaapi_test::WriteViewTemplateTarget(mRoot, okaapi_test::MakeBoxSolid(), "box",
                                                     kViewPose, okaapi_test::RayCastCamera()));
    ASSERT_TRUE(mState.mTargetManager->loadCADTarget("box", mRoot));
  }

  OKAVision::GrayImage viewFrame() const {
    const auto& target = mState.mTargetManager->mCADDetectableData.at("box");
    okaapi_test::RayCastOptions render;
    render.noiseSigma = 3.0;
    return okaapi_test::RayCastMesh(*target->mObjectModel->getMeshModel(false), kViewPose,
                                    okaapi_test::RayCastCamera(), render)
        .grey;
  }

  // Makes mScripted, a step over a RecheckScript (mScript), initialises it and pushes the view
  // frame, whose camera data mShown holds.
  void startScriptedStep();
  // Clears the tracker's record, starts a scripted step and records the box tracked at `place`
  // on the frame before `searched`, and on `searched` itself when `trackedOnSearched`.
  void startTrackedBefore(OKAVision::int64 searched, const Eigen::Vector3f& place,
                          bool trackedOnSearched);
  // Re-checks frame 400 with the scripted step and expects `sideBySide` side-by-side
  // verifications and a result for the box exactly when `replaced`, which then overrides the
  // track as found. Returns that result (held in mRecheck), null without one.
  const RIRERI::DetectionResult* recheckOverrides(int sideBySide, bool replaced);

  std::filesystem::path mRoot;
  TALVIQ::FrameworkConfig mConfig;
  RIRERI::TargetFrameState mState;
  RIRERI::DetectorNodeData mRecheck;  // the last recheckOverrides() output
  RecheckScript* mScript = nullptr;
  std::unique_ptr<RIRERI::DetectorStep> mScripted;
  std::optional<RIRERI::CameraNodeData> mShown;
};

// A node with CAD targets only sets up (it failed before the CAD step existed) and reports the
// target in a frame showing it: type 3, status 3, the view's pose, candidates best first.
TEST_F(CADTargetDetectorStepTest, CADOnlyNodeSetsUpAndFindsTheTarget) {
  loadViewTarget();
  RIRERI::DetectorNode node("DetectorNode", false, &mConfig);
  node.setState(&mState);
  ASSERT_TRUE(node.initalize());
  ASSERT_NE(node.cadDetector(), nullptr);
  EXPECT_TRUE(node.cadDetector()->isRegistered("box"));
  EXPECT_EQ(node.cadDetector()->camera().mResolution, Eigen::Vector2i(320, 240));
  EXPECT_TRUE(node.cadDetector()->mask().has_value());  // "Detector.CADTarget.DetectOnlyCenter"

  const ElementID id = okaapi_test::PushCameraFrame(mState, viewFrame(), false);
  EXPECT_EQ(node.visit(), RIRERI::BaseNode::VisitOutcome::kRanInline);
  const auto record = mState.mDetectorNodeData.find(id);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->mFrameID, id);
  ASSERT_EQ(record->mResults.count("box"), 1u);
  const RIRERI::DetectionResult& box = record->mResults.at("box");
  EXPECT_EQ(box.mTargetType, RIRERI::kTargetCAD);
  EXPECT_EQ(box.mTargetName, "box");
  EXPECT_EQ(box.mFrameID, id);
  EXPECT_EQ(box.mStatus, RIRERI::kTargetFound);
  ASSERT_FALSE(box.mCandidates.empty());
  for (std::size_t k = 1; k < box.mCandidates.size(); ++k) {
    EXPECT_GE(box.mCandidates[k - 1].mScore, box.mCandidates[k].mScore);
  }
  // The match's similarity (100 for the view itself), verified: times the share of the box's
  // edge points fitted by image edges (0.9 on this frame when this was written).
  EXPECT_GT(box.mCandidates[0].mScore, 80.0);
  // The view's pose as the image shows it: with an OpenGL context the match is refined on the
  // frame's edges, whose positions hold the box's corners to about a pixel (at 320 x 240 that
  // leaves its turn open by about 2 degrees); without one it is the template's pose itself.
  const auto& target = mState.mTargetManager->mCADDetectableData.at("box");
  EXPECT_LT(okaapi_test::LargestVertexShiftPx(*target->mObjectModel->getMeshModel(false), box.pose(),
                                              kViewPose, okaapi_test::RayCastCamera()),
            1.5);
  EXPECT_LT(box.mOrientation.angularDistance(kViewPose.mRotation.normalized()) * 180.0 / 3.14159265,
            3.0);
  EXPECT_LT((box.mPosition - kViewPose.mTranslation).norm(), 0.003);
  EXPECT_EQ(box.mPosition, box.mCandidates[0].mPosition);

  // Tracked by the tracker node at the view's pose: re-checked on the first frame it is seen
  // tracked, confirmed by the match there, which leaves no record; not re-checked on the next.
  RIRERI::TrackerNodeData tracker;
  tracker.mResults["box"].mStatus = RIRERI::kTargetFound;
  tracker.mResults["box"].setPose(kViewPose);
  mState.mTrackerNodeData.store(ElementID(id.mID, 255), tracker);
  for (int k = 0; k < 2; ++k) {
    const ElementID next = okaapi_test::PushCameraFrame(mState, viewFrame(), false);
    mState.mTrackerNodeData.store(ElementID(next.mID, 255), tracker);
    EXPECT_EQ(node.visit(), RIRERI::BaseNode::VisitOutcome::kRanInline);
    ASSERT_TRUE(mState.mDetectorNodeData.find(next).has_value());
    EXPECT_TRUE(mState.mDetectorNodeData.find(next)->mResults.empty()) << k;
  }
}

// A tracked pose that the frame does not show (the box half a metre aside, out of the picture)
// is replaced on its re-check by the box the frame does show: a record of status 3 overriding
// the track, with the view's pose first.
TEST_F(CADTargetDetectorStepTest, RecheckReplacesATrackedPoseTheFrameDoesNotShow) {
  if (!okaapi_test::SharedGLContextAvailable()) GTEST_SKIP() << "no OpenGL context to verify with";
  loadViewTarget();
  RIRERI::DetectorNode node("DetectorNode", false, &mConfig);
  node.setState(&mState);
  ASSERT_TRUE(node.initalize());
  const ElementID first = okaapi_test::PushCameraFrame(mState, viewFrame(), false);
  RIRERI::TrackerNodeData tracker;
  tracker.mResults["box"].mStatus = RIRERI::kTargetFound;
  const Eigen::Vector3d aside(0.5, 0.0, 0.0);
  tracker.mResults["box"].setPose(
      OKAVision::SE3<double>(kViewPose.mRotation, kViewPose.mTranslation + aside));
  mState.mTrackerNodeData.store(first, tracker);
  EXPECT_EQ(node.visit(), RIRERI::BaseNode::VisitOutcome::kRanInline);
  const auto record = mState.mDetectorNodeData.find(first);
  ASSERT_TRUE(record.has_value());
  ASSERT_EQ(record->mResults.count("box"), 1u);
  const RIRERI::DetectionResult& box = record->mResults.at("box");
  EXPECT_TRUE(box.mOverridesTrack);
  EXPECT_EQ(box.mStatus, RIRERI::kTargetFound);
  ASSERT_FALSE(box.mCandidates.empty());
  EXPECT_LT((box.mPosition - kViewPose.mTranslation).norm(), 0.003);
}

// Set-up outcomes: CAD detection off, or the only target's template file damaged, leave the
// node without a ready kind (the framework then reports that no target data is loaded).
TEST_F(CADTargetDetectorStepTest, SetUpFailsWithoutUsableCADTargets) {
  loadViewTarget();
  mConfig.mDetectCADTargetEnabled.value = false;
  RIRERI::DetectorNode off("DetectorNode", false, &mConfig);
  off.setState(&mState);
  EXPECT_FALSE(off.initalize());
  EXPECT_EQ(off.cadDetector(), nullptr);

  mConfig.mDetectCADTargetEnabled.value = true;
  std::ofstream(mRoot / "TRACK_box" / "TRACK_CAD_TARGET_TEMPLATE.dat", std::ios::binary)
      << std::string("\x01\x03", 2);
  RIRERI::DetectorNode damaged("DetectorNode", false, &mConfig);
  damaged.setState(&mState);
  EXPECT_FALSE(damaged.initalize());
  ASSERT_NE(damaged.cadDetector(), nullptr);
  EXPECT_TRUE(damaged.cadDetector()->isRegistered("box"));
}

// Stands in for the CAD detector: registers targets as the real one does, then returns fixed
// hypotheses or throws.
class ScriptedDetector : public CADDetectorImpl {
 public:
  ScriptedDetector(const OKAVision::Linemod::TemplateCamera& camera, bool fail)
      : CADDetectorImpl(camera), mFail(fail) {}

  CADDetectionResult& detect(CADDetectionResult& out, const OKAVision::GrayImage&,
                             const ElementID&, const std::set<std::string>& names) const override {
    if (mFail) throw std::bad_alloc();
    out.clear();
    if (names.count("box") == 0) return out;
    for (float score : {0.7f, 0.9f, 0.8f}) {
      DetectionHypothesis h;
      h.mScore = score;
      h.mPose.translation = Eigen::Vector3f(0, 0, score);
      h.mBox = {1, 2, 3, static_cast<OKAVision::int32>(score * 10)};
      out[":box"].push_back(h);
    }
    out[":unknown"].push_back(DetectionHypothesis());
    return out;
  }

 private:
  bool mFail;
};

TEST_F(CADTargetDetectorStepTest, CandidatesBestFirstAndFailedDetectionCountsAsNone) {
  loadViewTarget();
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    auto step = RIRERI::MakeCADTargetDetectorStep(
        [fail](const OKAVision::Linemod::TemplateCamera& camera) {
          return std::make_unique<ScriptedDetector>(camera, fail);
        });
    ASSERT_TRUE(step->initialize(mState, mConfig));
    const ElementID id = okaapi_test::PushCameraFrame(mState, viewFrame(), false);
    const auto camera = mState.mCameraNodeData.find(id);
    ASSERT_TRUE(camera.has_value());
    DetectorNodeData out;
    step->detect({mState, mConfig, *camera, id, nullptr}, out);
    if (fail) {
      EXPECT_TRUE(out.mResults.empty());
      continue;
    }
    ASSERT_EQ(out.mResults.size(), 1u);  // keys of unknown targets are not reported
    const RIRERI::DetectionResult& box = out.mResults.at("box");
    ASSERT_EQ(box.mCandidates.size(), 3u);
    EXPECT_FLOAT_EQ(box.mCandidates[0].mScore, 0.9f);
    EXPECT_FLOAT_EQ(box.mCandidates[1].mScore, 0.8f);
    EXPECT_FLOAT_EQ(box.mCandidates[2].mScore, 0.7f);
    EXPECT_EQ(box.mCandidates[0].mBox, Eigen::Vector4i(1, 2, 3, 9));
    EXPECT_NEAR(box.mPosition.z(), 0.9, 1e-6);
    EXPECT_EQ(box.mStatus, RIRERI::kTargetFound);
  }
}

// A failing detection inside the node: the frame is stored without records, the node stays
// free for the next frame.
TEST_F(CADTargetDetectorStepTest, NodeGoesOnAfterAFailedDetection) {
  loadViewTarget();
  RIRERI::DetectorNode node("DetectorNode", false, &mConfig);
  node.setState(&mState);
  node.addStep(RIRERI::MakeCADTargetDetectorStep(
      [](const OKAVision::Linemod::TemplateCamera& camera) {
        return std::make_unique<ScriptedDetector>(camera, true);
      }));
  ASSERT_TRUE(node.initalize());
  for (int k = 0; k < 2; ++k) {
    const ElementID id = okaapi_test::PushCameraFrame(mState, viewFrame(), false);
    EXPECT_EQ(node.visit(), RIRERI::BaseNode::VisitOutcome::kRanInline);
    EXPECT_FALSE(node.isBusy());
    EXPECT_TRUE(mState.mDetectorNodeData.find(id).has_value());
  }
}

// Stands in for a verifying CAD detector: every search returns the scripted hypotheses of "box"
// and the tracked pose scores mTrackedScore.
class RecheckScript : public CADDetectorImpl {
 public:
  using CADDetectorImpl::CADDetectorImpl;

  CADDetectionResult& detect(CADDetectionResult& out, const OKAVision::GrayImage&,
                             const ElementID&, const std::set<std::string>& names) const override {
    ++mSearches;
    if (mDuringSearch) mDuringSearch();
    out.clear();
    if (names.count("box") != 0 && !mHypotheses.empty()) out[":box"] = mHypotheses;
    return out;
  }
  bool verifies(const std::string&) const override { return true; }
  float verifiedPoseScore(const OKAVision::GrayImage&, const std::string&,
                          const OKAVision::SE3<float>& pose) const override {
    if (mTurnedScore && pose.mRotation.angularDistance(Eigen::Quaternionf::Identity()) > 0.02f) {
      return *mTurnedScore;
    }
    if (mShownPlace && (pose.mTranslation - *mShownPlace).norm() > 0.01f) return mAwayScore;
    return mTrackedScore;
  }

  bool weighsPrint(const std::string&) const override { return mPrinted; }
  bool reaches(const std::string&, const OKAVision::SE3<float>&) const override {
    return mReaches;
  }

  // Side by side: each pose scores as verifiedPoseScore gives it, refined mFitShift aside; a
  // print that agrees as mRivalPrintAgrees says. The first pose alone scores the same.
  std::vector<RIRERI::CADHypothesisVerifier::SideBySideScore> scoreSideBySide(
      const OKAVision::GrayImage& frame, const std::string& name,
      const std::vector<OKAVision::SE3<float>>& poses,
      RIRERI::CADHypothesisVerifier::SideBySideScore* firstAlone) const override {
    ++mSideBySide;
    std::vector<RIRERI::CADHypothesisVerifier::SideBySideScore> scores;
    for (const OKAVision::SE3<float>& pose : poses) {
      RIRERI::CADHypothesisVerifier::SideBySideScore score;
      score.scored = true;
      score.pose = OKAVision::SE3<float>(pose.mRotation, pose.mTranslation + mFitShift);
      score.score = score.edgeScore = verifiedPoseScore(frame, name, pose);
      score.printAgrees = mRivalPrintAgrees;
      score.printed = true;
      scores.push_back(score);
    }
    if (firstAlone != nullptr && !scores.empty()) *firstAlone = scores.front();
    return scores;
  }

  // One verified hypothesis at `translation` (metres, no turn) with `score` (its edge score too)
  // and, with `printAgrees`, a print that agrees with the frame.
  void show(const Eigen::Vector3f& translation, float score, bool printAgrees = false) {
    DetectionHypothesis h;
    h.mPose.translation = translation;
    h.mScore = score;
    h.mEdgeScore = score;
    h.mPrintAgrees = printAgrees;
    mHypotheses = {h};
  }

  std::vector<DetectionHypothesis> mHypotheses;
  float mTrackedScore = 80.0f;
  // When set, only poses within 1 cm of it score mTrackedScore, others mAwayScore.
  std::optional<Eigen::Vector3f> mShownPlace;
  float mAwayScore = 30.0f;
  // When set, poses turned more than about a degree score it (before mShownPlace is asked).
  std::optional<float> mTurnedScore;
  std::function<void()> mDuringSearch;  // runs inside every search (the tracker moving on)
  Eigen::Vector3f mFitShift = Eigen::Vector3f::Zero();
  bool mRivalPrintAgrees = true;
  bool mPrinted = true;  // the verifier weighs the target's print
  bool mReaches = true;  // every pose lies where the detector can find the target
  mutable int mSearches = 0;
  mutable int mSideBySide = 0;  // side-by-side verifications
};

// A CAD detector step over a RecheckScript, which `script` points to once it is initialised.
std::unique_ptr<RIRERI::DetectorStep> MakeScriptedRecheckStep(RecheckScript*& script) {
  return RIRERI::MakeCADTargetDetectorStep(
      [&script](const OKAVision::Linemod::TemplateCamera& camera) {
        auto detector = std::make_unique<RecheckScript>(camera);
        script = detector.get();
        return detector;
      });
}

void CADTargetDetectorStepTest::startScriptedStep() {
  mScripted.reset();  // one scripted step at a time, as each case had its own
  mScript = nullptr;
  mScripted = MakeScriptedRecheckStep(mScript);
  ASSERT_TRUE(mScripted->initialize(mState, mConfig));
  ASSERT_NE(mScript, nullptr);
  const ElementID shown = okaapi_test::PushCameraFrame(mState, viewFrame(), false);
  mShown = mState.mCameraNodeData.find(shown);
  ASSERT_TRUE(mShown.has_value());
}

const RIRERI::DetectionResult* CADTargetDetectorStepTest::recheckOverrides(int sideBySide,
                                                                           bool replaced) {
  mRecheck = {};
  mScripted->detect({mState, mConfig, *mShown, ElementID::Frame(400), nullptr}, mRecheck);
  EXPECT_EQ(mScript->mSideBySide, sideBySide);
  const auto found = mRecheck.mResults.find("box");
  EXPECT_EQ(found != mRecheck.mResults.end(), replaced);
  if (found == mRecheck.mResults.end()) return nullptr;
  EXPECT_TRUE(found->second.mOverridesTrack);
  EXPECT_EQ(found->second.mStatus, RIRERI::kTargetFound);
  return &found->second;
}

void CADTargetDetectorStepTest::startTrackedBefore(OKAVision::int64 searched,
                                                   const Eigen::Vector3f& place,
                                                   bool trackedOnSearched) {
  mState.mTrackerNodeData.clear();
  startScriptedStep();
  if (HasFatalFailure()) return;
  mState.mTrackerNodeData.store(ElementID::Frame(searched - 1), TrackedBox(place));
  if (trackedOnSearched) {
    mState.mTrackerNodeData.store(ElementID::Frame(searched), TrackedBox(place));
  }
}

// The step's bookkeeping of re-checks with the default settings: a tracked target confirmed
// at its place is recognised and left alone for 6 frames; then three misses, 3 frames apart,
// give it up with a record overriding the track; lost, it is handed over again only on a
// detection at the present level (48).
TEST_F(CADTargetDetectorStepTest, RechecksGiveUpAPoseTheDetectorDoesNotConfirm) {
  loadViewTarget();
  startScriptedStep();
  ASSERT_FALSE(HasFatalFailure());
  const Eigen::Vector3f place(0.0f, 0.0f, 0.4f);
  // Runs the step on frame `id` with the box tracked at `place` or not; its record of "box".
  const auto run = [&](OKAVision::int64 id, bool tracked) {
    mState.mTrackerNodeData.store(ElementID::Frame(id), TrackedBox(place, tracked));
    DetectorNodeData out;
    mScripted->detect({mState, mConfig, *mShown, ElementID::Frame(id), nullptr}, out);
    const auto found = out.mResults.find("box");
    return found == out.mResults.end() ? std::optional<RIRERI::DetectionResult>()
                                       : std::optional<RIRERI::DetectionResult>(found->second);
  };

  mScript->show(place, 60.0f);  // 75 % of the tracked pose's 80 at its place
  EXPECT_FALSE(run(100, true).has_value());
  for (OKAVision::int64 id = 101; id < 106; ++id) EXPECT_FALSE(run(id, true).has_value()) << id;
  EXPECT_EQ(mScript->mSearches, 1) << "not re-checked within 6 frames";

  // The box taken away: clutter where it stood matches weakly (20, a miss) and the tracked pose
  // there verifies under the present level (40).
  mScript->show(place, 20.0f);
  mScript->mTrackedScore = 40.0f;
  EXPECT_FALSE(run(106, true).has_value());
  EXPECT_FALSE(run(107, true).has_value());
  EXPECT_FALSE(run(108, true).has_value());
  EXPECT_EQ(mScript->mSearches, 2) << "a miss waits 3 frames";
  EXPECT_FALSE(run(109, true).has_value());
  const auto loss = run(112, true);
  ASSERT_TRUE(loss.has_value()) << "the third miss gives the box up";
  EXPECT_EQ(loss->mStatus, RIRERI::kTargetNotFound);
  EXPECT_TRUE(loss->mOverridesTrack);
  EXPECT_EQ(loss->mFrameID, ElementID::Frame(112));

  mScript->show(place + Eigen::Vector3f(0.1f, 0.0f, 0.0f), 47.0f);
  const auto weak = run(113, false);
  ASSERT_TRUE(weak.has_value());
  EXPECT_EQ(weak->mStatus, RIRERI::kTargetNotFound) << "below the present level";
  EXPECT_FALSE(weak->mOverridesTrack);
  mScript->show(place + Eigen::Vector3f(0.1f, 0.0f, 0.0f), 49.0f);
  const auto found = run(114, false);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->mStatus, RIRERI::kTargetFound);
  EXPECT_FALSE(found->mOverridesTrack);
}

// With the detector inline every search ends before the tracker has the searched frame: the
// re-check waits for that frame's tracked pose and decides on the next frame, with the same
// bookkeeping as a search beside the tracker (confirmed, 6 frames' wait, three misses 3 frames
// apart give the box up with a record of the searched frame overriding the track).
TEST_F(CADTargetDetectorStepTest, InlineRechecksDecideOnTheSearchedFramesPoseOnTheNextFrame) {
  loadViewTarget();
  startScriptedStep();
  ASSERT_FALSE(HasFatalFailure());
  const Eigen::Vector3f place(0.0f, 0.0f, 0.4f);
  mState.mTrackerNodeData.store(ElementID::Frame(99), TrackedBox(place));
  // Searches frame `id`, then has the tracker record the box at `place` on it; the step's
  // record of "box".
  const auto run = [&](OKAVision::int64 id) {
    DetectorNodeData out;
    mScripted->detect({mState, mConfig, *mShown, ElementID::Frame(id), nullptr}, out);
    mState.mTrackerNodeData.store(ElementID::Frame(id), TrackedBox(place));
    const auto found = out.mResults.find("box");
    return found == out.mResults.end() ? std::optional<RIRERI::DetectionResult>()
                                       : std::optional<RIRERI::DetectionResult>(found->second);
  };

  mScript->show(place, 60.0f);  // confirms the tracked pose's 80
  for (OKAVision::int64 id = 100; id < 106; ++id) EXPECT_FALSE(run(id).has_value()) << id;
  EXPECT_EQ(mScript->mSearches, 1) << "confirmed on frame 101, not re-checked within 6 frames";

  // The box taken away: a weak match of the clutter where it stood, and the tracked pose there
  // under the present level.
  mScript->show(place, 20.0f);
  mScript->mTrackedScore = 40.0f;
  std::optional<RIRERI::DetectionResult> loss;
  OKAVision::int64 lostOn = 0;
  for (OKAVision::int64 id = 106; id < 120 && !loss; ++id) {
    loss = run(id);
    lostOn = id;
  }
  ASSERT_TRUE(loss.has_value()) << "three misses give the box up";
  EXPECT_EQ(lostOn, 113);
  EXPECT_EQ(loss->mStatus, RIRERI::kTargetNotFound);
  EXPECT_TRUE(loss->mOverridesTrack);
  EXPECT_EQ(loss->mFrameID, ElementID::Frame(112));
  EXPECT_EQ(mScript->mSearches, 4) << "searched on frames 100, 106, 109 and 112";
}

// A printed target whose tracked pose verifies on its own at the present level (80) is kept
// however many re-checks miss it (the detector's matches weak far out in its trained distances
// or with the object partly hidden); the misses still shorten the wait between re-checks. Once
// the tracked pose scores under the present level (40), the next miss gives it up.
TEST_F(CADTargetDetectorStepTest, RechecksKeepAPrintedPoseThatVerifiesAtThePresentLevel) {
  loadViewTarget();
  startScriptedStep();
  ASSERT_FALSE(HasFatalFailure());
  const Eigen::Vector3f place(0.0f, 0.0f, 0.4f);
  bool lost = false;
  const auto run = [&](OKAVision::int64 id) {
    mState.mTrackerNodeData.store(ElementID::Frame(id), TrackedBox(place));
    DetectorNodeData out;
    mScripted->detect({mState, mConfig, *mShown, ElementID::Frame(id), nullptr}, out);
    const auto found = out.mResults.find("box");
    if (found != out.mResults.end() && found->second.mOverridesTrack &&
        found->second.mStatus == RIRERI::kTargetNotFound) {
      lost = true;
    }
  };
  mScript->show(place, 60.0f);  // confirms the tracked pose's 80: recognised
  run(100);
  mScript->show(place, 30.0f);  // a miss at every re-check
  for (OKAVision::int64 id = 101; id < 140; ++id) run(id);
  EXPECT_FALSE(lost) << "the tracked pose verifies at 80";
  EXPECT_EQ(mScript->mSearches, 1 + 1 + (139 - 106) / 3) << "re-checked every 3 frames after a miss";
  mScript->mTrackedScore = 40.0f;
  mScript->show(place, 20.0f);  // still a miss beside the lower tracked score
  for (OKAVision::int64 id = 140; id < 150 && !lost; ++id) run(id);
  EXPECT_TRUE(lost) << "a miss under the present level gives it up";
}

// A tracked pose where the detector cannot find the target (outside its mask or its trained
// distances): re-checks that miss it never give it up, however many there are, while a rival
// clearly better side by side still replaces it.
TEST_F(CADTargetDetectorStepTest, RechecksOutOfTheDetectorsReachNeverGiveATrackUp) {
  loadViewTarget();
  startScriptedStep();
  ASSERT_FALSE(HasFatalFailure());
  mScript->mReaches = false;
  const Eigen::Vector3f place(0.0f, 0.0f, 0.4f);
  const auto run = [&](OKAVision::int64 id) {
    mState.mTrackerNodeData.store(ElementID::Frame(id), TrackedBox(place));
    DetectorNodeData out;
    mScripted->detect({mState, mConfig, *mShown, ElementID::Frame(id), nullptr}, out);
    const auto found = out.mResults.find("box");
    return found == out.mResults.end() ? std::optional<RIRERI::DetectionResult>()
                                       : std::optional<RIRERI::DetectionResult>(found->second);
  };
  mScript->show(place, 60.0f);  // confirmed and recognised: its misses would count
  EXPECT_FALSE(run(100).has_value());
  mScript->show(place, 46.0f);  // clutter where the box stood
  for (OKAVision::int64 id = 106; id < 160; ++id) {
    EXPECT_FALSE(run(id).has_value()) << id;
  }
  EXPECT_GE(mScript->mSearches, 10);
  // A rival that scores the present level and 1.25 times the tracked pose beside it.
  mScript->mShownPlace = place + Eigen::Vector3f(0.1f, 0.0f, 0.0f);
  mScript->mTrackedScore = 80.0f;
  mScript->mAwayScore = 64.0f;
  mScript->show(*mScript->mShownPlace, 80.0f, true);
  std::optional<RIRERI::DetectionResult> replaced;
  for (OKAVision::int64 id = 160; id < 170 && !replaced; ++id) replaced = run(id);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_TRUE(replaced->mOverridesTrack);
  EXPECT_EQ(replaced->mStatus, RIRERI::kTargetFound);
}

// A track of an unprinted box started in a wrong turn at the box's place (40 degrees about its
// vertical) is not confirmed by the match of the right turn there, though that scores 75 % of
// the tracked pose: the re-checks count it as a miss, 6 and then 3 frames apart, and the third
// gives the track up. Tracked in a half turn, which shows the same outline, the box is confirmed
// and left alone, re-checked every 6 frames.
TEST_F(CADTargetDetectorStepTest, AnUnprintedTrackInAWrongTurnAtItsPlaceIsGivenUp) {
  loadViewTarget();
  const Eigen::Vector3f place(0.0f, 0.0f, 0.4f);
  struct Case {
    const char* what;
    double degrees;
    OKAVision::int64 givenUpAt;  // 0: kept
    int searches;                // in frames 100 .. 129
  };
  for (const Case& c : {Case{"turned 40 degrees", 40.0, 106, 3}, Case{"a half turn", 180.0, 0, 5}}) {
    SCOPED_TRACE(c.what);
    mState.mTrackerNodeData.clear();
    startScriptedStep();
    ASSERT_FALSE(HasFatalFailure());
    mScript->mPrinted = false;
    mScript->show(place, 60.0f);
    const OKAVision::SE3<double> turned(
        Eigen::Quaterniond(Eigen::AngleAxisd(c.degrees * 3.14159265358979 / 180.0,
                                             Eigen::Vector3d::UnitY())),
        place.cast<double>());
    OKAVision::int64 givenUpAt = 0;
    for (OKAVision::int64 id = 100; id < 130 && givenUpAt == 0; ++id) {
      RIRERI::TrackerNodeData tracker = TrackedBox(place);
      tracker.mResults["box"].setPose(turned);
      mState.mTrackerNodeData.store(ElementID::Frame(id), tracker);
      DetectorNodeData out;
      mScripted->detect({mState, mConfig, *mShown, ElementID::Frame(id), nullptr}, out);
      const auto found = out.mResults.find("box");
      if (found == out.mResults.end()) continue;
      EXPECT_EQ(found->second.mStatus, RIRERI::kTargetNotFound) << id;
      EXPECT_TRUE(found->second.mOverridesTrack) << id;
      givenUpAt = id;
    }
    EXPECT_EQ(givenUpAt, c.givenUpAt);
    EXPECT_EQ(mScript->mSearches, c.searches);
  }
}

// Re-check cadence by what confirmed the pose last: a near hypothesis whose print agrees
// leaves a printed object alone for 12 frames, one without print for 6 (as an unprinted
// object, whose tracker can hold on to clutter); a miss after either waits 3.
TEST_F(CADTargetDetectorStepTest, PrintConfirmedPosesAreRecheckedLessOften) {
  loadViewTarget();
  const Eigen::Vector3f place(0.0f, 0.0f, 0.4f);
  struct Case {
    bool printAgrees;
    int wait;
  };
  for (const Case c : {Case{true, 12}, Case{false, 6}}) {
    SCOPED_TRACE(c.printAgrees ? "print agrees" : "no print");
    startScriptedStep();
    ASSERT_FALSE(HasFatalFailure());
    const auto run = [&](OKAVision::int64 id) {
      mState.mTrackerNodeData.store(ElementID::Frame(id), TrackedBox(place));
      DetectorNodeData out;
      mScripted->detect({mState, mConfig, *mShown, ElementID::Frame(id), nullptr}, out);
    };
    mScript->show(place, 60.0f, c.printAgrees);  // confirms the tracked pose's 80
    run(200);
    for (OKAVision::int64 id = 201; id < 200 + c.wait; ++id) run(id);
    EXPECT_EQ(mScript->mSearches, 1);
    mScript->show(place, 46.0f, c.printAgrees);  // a miss
    run(200 + c.wait);
    EXPECT_EQ(mScript->mSearches, 2);
    run(201 + c.wait);
    run(202 + c.wait);
    EXPECT_EQ(mScript->mSearches, 2);
    run(203 + c.wait);
    EXPECT_EQ(mScript->mSearches, 3);
  }
}

// A search that lasts 9 frames (the camera at frame 209 when the re-check of frame 200 ends):
// in a process limited to one core a print-confirmed pose waits its 12 frames from the end, so
// that slow searches do not follow each other back to back, else from the searched frame; a
// pose confirmed without the print waits 6 frames from the searched one, and after a miss 3,
// however long the search took, so that a wrong track is given up as soon as before.
class CADRecheckPeriodTest : public CADTargetDetectorStepTest {
 protected:
  // Runs the three cases; `printConfirmed`: the frame of a print-confirmed pose's second search.
  void expectSecondSearches(OKAVision::int64 printConfirmed) {
    loadViewTarget();
    const Eigen::Vector3f place(0.0f, 0.0f, 0.4f);
    struct Case {
      const char* what;
      bool printAgrees;
      float score;  // of the hypothesis at the tracked place (80 there)
      OKAVision::int64 next;  // the frame of the second search
    };
    for (const Case& c : {Case{"confirmed by the print", true, 60.0f, printConfirmed},
                          Case{"confirmed without it", false, 60.0f, 206},
                          Case{"a miss", true, 46.0f, 203}}) {
      SCOPED_TRACE(c.what);
      mState.mTrackerNodeData.clear();
      mState.setCurrentFrameID(RIRERI::TargetFrameState::kBeforeFirstFrame);
      startScriptedStep();
      ASSERT_FALSE(HasFatalFailure());
      mScript->show(place, c.score, c.printAgrees);
      mScript->mDuringSearch = [&] { mState.setCurrentFrameID(ElementID::Frame(209)); };
      OKAVision::int64 second = 0;
      for (OKAVision::int64 id = 200; id < 230 && second == 0; ++id) {
        mState.mTrackerNodeData.store(ElementID::Frame(id), TrackedBox(place));
        DetectorNodeData out;
        mScripted->detect({mState, mConfig, *mShown, ElementID::Frame(id), nullptr}, out);
        if (mScript->mSearches == 2) second = id;
      }
      EXPECT_EQ(second, c.next);
    }
  }
};

TEST_F(CADRecheckPeriodTest, APrintConfirmedPoseWaitsFromTheSearchedFrameOnSeveralCores) {
  if (OKAVision::AvailableCores() == 1) GTEST_SKIP() << "the process may use one core only";
  expectSecondSearches(212);
}

TEST_F(CADRecheckPeriodTest, APrintConfirmedPoseWaitsFromTheEndOfItsSearchOnOneCore) {
  // The step reads the process's cores once, when it is made: limit this thread first.
  cpu_set_t cores;
  CPU_ZERO(&cores);
  ASSERT_EQ(sched_getaffinity(0, sizeof(cores), &cores), 0);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &cores)) ++first;
  ASSERT_LT(first, CPU_SETSIZE);
  CPU_ZERO(&cores);
  CPU_SET(first, &cores);
  ASSERT_EQ(sched_setaffinity(0, sizeof(cores), &cores), 0);
  ASSERT_EQ(OKAVision::AvailableCores(), 1) << "the core count was read before the limit";
  expectSecondSearches(221);
}

// A re-check weighs the pose the tracker held on the searched frame, never a later one: the
// search outlasts the tracker's history, which meanwhile moves on to poses turned away (here
// 6 cm aside), where the frame shows the box at the searched frame's pose. Read before the
// search, that pose is confirmed by the match at its place; with no record of the searched
// frame at all the re-check decides nothing and the next frame is searched again.
TEST_F(CADTargetDetectorStepTest, RecheckWeighsThePoseTrackedOnTheSearchedFrame) {
  loadViewTarget();
  const Eigen::Vector3f place(0.0f, 0.0f, 0.4f);
  const Eigen::Vector3f later = place + Eigen::Vector3f(0.06f, 0.0f, 0.0f);
  for (const bool searchedFrameTracked : {true, false}) {
    SCOPED_TRACE(searchedFrameTracked ? "searched frame tracked" : "no record of it");
    const OKAVision::int64 searched = 300;
    startTrackedBefore(searched, place, searchedFrameTracked);
    ASSERT_FALSE(HasFatalFailure());
    // The frame shows the box where the searched frame's track holds it, which scores 80
    // there; the later poses score 30.
    mScript->show(place, 60.0f, true);
    mScript->mShownPlace = place;
    OKAVision::int64 tracking = searched;
    mScript->mDuringSearch = [&] {
      for (std::size_t k = 0; k < RIRERI::TargetFrameState::kTrackerFrames; ++k) {
        mState.mTrackerNodeData.store(ElementID::Frame(++tracking), TrackedBox(later));
      }
    };
    DetectorNodeData out;
    mScripted->detect({mState, mConfig, *mShown, ElementID::Frame(searched), nullptr}, out);
    EXPECT_FALSE(mState.mTrackerNodeData.find(ElementID::Frame(searched)).has_value())
        << "the search outlasted the history";
    EXPECT_EQ(out.mResults.count("box"), 0u) << "the searched frame's pose is kept";
    EXPECT_EQ(mScript->mSearches, 1);
    mScript->mDuringSearch = nullptr;
    DetectorNodeData next;
    mScripted->detect({mState, mConfig, *mShown, ElementID::Frame(searched + 1), nullptr}, next);
    EXPECT_EQ(mScript->mSearches, searchedFrameTracked ? 1 : 2)
        << "a decided re-check waits; an undecided one is due on the next frame";
  }
}

// When the cores are shared a search spans many frames, and it starts before the tracker has
// finished the searched frame: the re-check reads that frame's pose when the search ends, and
// the tracker's history still holds it. A plain box confirmed so is recognised, and once it has
// been taken away a weak fit on the clutter (below the present level) is not handed to the
// tracker as a detection. If the re-checks decided nothing the box would never be recognised,
// and a track started on such a fit would hold on to the clutter.
TEST_F(CADTargetDetectorStepTest, ARecheckLongerThanFifteenFramesStillRecognisesTheTarget) {
  loadViewTarget();
  const Eigen::Vector3f place(0.0f, 0.0f, 0.4f);
  const OKAVision::int64 searched = 500;
  const OKAVision::int64 searchFrames = 15;
  startTrackedBefore(searched, place, false);
  ASSERT_FALSE(HasFatalFailure());
  mScript->mPrinted = false;
  mScript->show(place, 60.0f);  // 75 % of the tracked pose's 80: confirms it
  mScript->mDuringSearch = [&] {
    for (OKAVision::int64 id = searched; id <= searched + searchFrames; ++id) {
      mState.mTrackerNodeData.store(ElementID::Frame(id), TrackedBox(place));
    }
  };
  DetectorNodeData out;
  mScripted->detect({mState, mConfig, *mShown, ElementID::Frame(searched), nullptr}, out);
  EXPECT_EQ(out.mResults.count("box"), 0u) << "the confirmed pose is kept";
  mScript->mDuringSearch = nullptr;

  // The box taken away: the tracker loses it, and the clutter 8 cm aside fits weakly.
  const OKAVision::int64 away = searched + searchFrames + 1;
  mState.mTrackerNodeData.store(ElementID::Frame(away), TrackedBox(place, false));
  mScript->show(place + Eigen::Vector3f(-0.08f, 0.0f, 0.01f), 46.0f);
  DetectorNodeData gone;
  mScripted->detect({mState, mConfig, *mShown, ElementID::Frame(away), nullptr}, gone);
  const auto found = gone.mResults.find("box");
  ASSERT_NE(found, gone.mResults.end());
  EXPECT_EQ(found->second.mStatus, RIRERI::kTargetNotFound);
  EXPECT_TRUE(found->second.mCandidates.empty());
}

// A printed target the tracker lost, searched with nothing at the present level to hand over:
// once a re-check recognised it, its record (status 0, no candidates, whether the detector
// returned weak fits or nothing) lets its tracker resume from the last tracked pose; a fit at the
// present level is handed over as a detection. An unprinted target's record does so only when
// its last tracked pose scores the resumption level (55) on the frame (its tracker has no print
// to tell the clutter where it stood from it; here 80 where it stood, 30 when taken away); a
// target never recognised hands over its weak fits as before, and without any gets no record.
TEST_F(CADTargetDetectorStepTest, ALostRecognisedTargetWithoutAPresentFitMayResumeOnly) {
  loadViewTarget();
  const Eigen::Vector3f place(0.0f, 0.0f, 0.4f);
  const Eigen::Vector3f aside = place + Eigen::Vector3f(-0.08f, 0.0f, 0.01f);
  struct Case {
    const char* what;
    bool printed;
    bool recognised;
    float score;  // of the one fit the search returns beside the place; 0: none
    bool shown;   // the frame shows the object where it was tracked
    bool recorded;
    OKAVision::int32 status;
    bool mayResume;
  };
  const Case cases[] = {
      {"recognised, a weak fit", true, true, 46.0f, false, true, RIRERI::kTargetNotFound, true},
      {"recognised, nothing", true, true, 0.0f, false, true, RIRERI::kTargetNotFound, true},
      {"recognised, a fit at the present level", true, true, 49.0f, false, true,
       RIRERI::kTargetFound, false},
      {"recognised unprinted, a weak fit, gone", false, true, 46.0f, false, true,
       RIRERI::kTargetNotFound, false},
      {"recognised unprinted, nothing, gone", false, true, 0.0f, false, false,
       RIRERI::kTargetNotFound, false},
      {"recognised unprinted, a weak fit, shown where tracked", false, true, 46.0f, true, true,
       RIRERI::kTargetNotFound, true},
      {"recognised unprinted, nothing, shown where tracked", false, true, 0.0f, true, true,
       RIRERI::kTargetNotFound, true},
      {"recognised unprinted, a fit at the present level", false, true, 49.0f, true, true,
       RIRERI::kTargetFound, false},
      {"never recognised, a weak fit", true, false, 46.0f, false, true, RIRERI::kTargetFound,
       false},
      {"never recognised unprinted, nothing, shown where tracked", false, false, 0.0f, true,
       false, RIRERI::kTargetNotFound, false},
      {"never recognised, nothing", true, false, 0.0f, false, false, RIRERI::kTargetNotFound,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const OKAVision::int64 searched = 500;
    startTrackedBefore(searched, place, true);
    ASSERT_FALSE(HasFatalFailure());
    mScript->mPrinted = c.printed;
    // The first re-check: 75 % of the tracked pose's 80 confirms it, 40 % misses.
    mScript->show(place, c.recognised ? 60.0f : 32.0f);
    DetectorNodeData out;
    mScripted->detect({mState, mConfig, *mShown, ElementID::Frame(searched), nullptr}, out);
    EXPECT_EQ(out.mResults.count("box"), 0u) << "the pose is kept";

    // The box taken away (or shown where it stood): the tracker loses it.
    const OKAVision::int64 away = searched + 1;
    mState.mTrackerNodeData.store(ElementID::Frame(away), TrackedBox(place, false));
    if (!c.shown) mScript->mShownPlace = aside;
    if (c.score > 0.0f) {
      mScript->show(aside, c.score);
    } else {
      mScript->mHypotheses.clear();
    }
    DetectorNodeData gone;
    mScripted->detect({mState, mConfig, *mShown, ElementID::Frame(away), nullptr}, gone);
    const auto found = gone.mResults.find("box");
    ASSERT_EQ(found != gone.mResults.end(), c.recorded);
    if (!c.recorded) continue;
    const RIRERI::DetectionResult& record = found->second;
    EXPECT_EQ(record.mTargetType, RIRERI::kTargetCAD);
    EXPECT_EQ(record.mFrameID, ElementID::Frame(away));
    EXPECT_EQ(record.mStatus, c.status);
    EXPECT_EQ(record.mMayResume, c.mayResume);
    EXPECT_FALSE(record.mOverridesTrack);
    EXPECT_EQ(record.mCandidates.size(), c.status == RIRERI::kTargetFound ? 1u : 0u);
  }
}

// The tracker runs ahead of the detector: when a search of frame 600 starts, its records hold
// the plain box 3 cm aside on frames 601 .. 603 already. The last tracked pose stays the newest
// (frame 603's), not the searched frame's read after the search; once the box is lost, the
// frame showing it at that newest place lets its tracker resume there.
TEST_F(CADTargetDetectorStepTest, ALostTargetResumesFromItsNewestTrackedPose) {
  loadViewTarget();
  const Eigen::Vector3f place(0.0f, 0.0f, 0.4f);
  const Eigen::Vector3f newest = place + Eigen::Vector3f(0.03f, 0.0f, 0.0f);
  const OKAVision::int64 searched = 600;
  startTrackedBefore(searched, place, true);
  ASSERT_FALSE(HasFatalFailure());
  for (OKAVision::int64 id = searched + 1; id <= searched + 3; ++id) {
    mState.mTrackerNodeData.store(ElementID::Frame(id), TrackedBox(newest));
  }
  mScript->mPrinted = false;
  mScript->show(place, 60.0f);  // 75 % of the tracked pose's 80: confirms and recognises it
  DetectorNodeData out;
  mScripted->detect({mState, mConfig, *mShown, ElementID::Frame(searched), nullptr}, out);
  EXPECT_EQ(out.mResults.count("box"), 0u) << "the pose is kept";

  // Lost on frame 604, which shows the box at the newest place only; the search finds nothing.
  const OKAVision::int64 lost = searched + 4;
  mState.mTrackerNodeData.store(ElementID::Frame(lost), TrackedBox(newest, false));
  mScript->mShownPlace = newest;
  mScript->mHypotheses.clear();
  DetectorNodeData gone;
  mScripted->detect({mState, mConfig, *mShown, ElementID::Frame(lost), nullptr}, gone);
  const auto found = gone.mResults.find("box");
  ASSERT_NE(found, gone.mResults.end()) << "no record: the last pose was the searched frame's";
  EXPECT_EQ(found->second.mStatus, RIRERI::kTargetNotFound);
  EXPECT_TRUE(found->second.mMayResume);
  EXPECT_FALSE(found->second.mOverridesTrack);
}

// Stands in for the CAD detector's search alone: every search returns the scripted hypotheses
// of "box" (as the real one's matches of a plain box seen from the end of an orbit, which stay
// below the present level beside it as on the clutter); verifications are the real ones.
class ScriptedSearch : public CADDetectorImpl {
 public:
  using CADDetectorImpl::CADDetectorImpl;

  CADDetectionResult& detect(CADDetectionResult& out, const OKAVision::GrayImage&,
                             const ElementID&, const std::set<std::string>& names) const override {
    out.clear();
    if (names.count("box") != 0 && !mHypotheses.empty()) out[":box"] = mHypotheses;
    return out;
  }

  bool reaches(const std::string&, const OKAVision::SE3<float>&) const override { return true; }

  // One verified hypothesis at `pose` with `score` (its edge score too).
  void show(const OKAVision::SE3<double>& pose, float score) {
    DetectionHypothesis h;
    h.mPose.rotation = pose.mRotation.cast<float>();
    h.mPose.translation = pose.mTranslation.cast<float>();
    h.mScore = h.mEdgeScore = score;
    mHypotheses = {h};
  }

  std::vector<DetectionHypothesis> mHypotheses;
};

// A plain box on a cluttered desk beside a cylinder, through a webcam (lens distortion, blur,
// noise, JPEG): tracked and confirmed by a re-check, then lost by the tracker, searched while
// its matches stay below the present level (a weak fit on the clutter aside). Its record lets
// its tracker resume from the last tracked pose exactly when the newest frame at the search's
// end shows the box back where it stood, whichever frame was searched: the frames without it
// (the clutter where it stood) never do. Before, an unprinted box waited for a match at the
// present level, which from such a view took up to 33 frames after its return.
TEST_F(CADTargetDetectorStepTest, APlainBoxPutBackWhereItWasLostMayResumeOnACameraFrame) {
  if (!okaapi_test::SharedGLContextAvailable()) GTEST_SKIP() << "no OpenGL context to verify with";
  const OKAVision::CameraD lens = okaapi_test::DeskSceneLens();
  mState.mCamera = std::make_shared<OKAVision::CameraD>(lens);
  okaapi_test::RayCastCamera camera;
  camera.width = 640, camera.height = 480, camera.fx = camera.fy = 600.0, camera.cx = 320.0,
  camera.cy = 240.0;
  // Seen from 30 degrees aside and 30 degrees up, 0.34 m away.
  const OKAVision::SE3<double> view = okaapi_test::LookAtPose(
      {0.147, 0.17, 0.255}, Eigen::Vector3d::Zero(), Eigen::Vector3d::UnitY());
  ASSERT_TRUE(okaapi_test::WriteViewTemplateTarget(mRoot, okaapi_test::MakeBoxSolid(), "box",
                                                   view, camera));
  ASSERT_TRUE(mState.mTargetManager->loadCADTarget("box", mRoot));
  const std::shared_ptr<OKAVision::MeshModel> box =
      mState.mTargetManager->mCADDetectableData.at("box")->mObjectModel->getMeshModel(false);
  const std::shared_ptr<OKAVision::MeshModel> cylinder =
      okaapi_test::WriteDistractorCylinder(mRoot / "distractor");
  ASSERT_TRUE(box && cylinder);
  // Frame `index` of the desk, with the box where it stood or without it.
  const auto desk = [&](bool withBox, std::uint32_t index) {
    okaapi_test::CADSceneOptions scene;
    scene.seed = 21;
    scene.coasters = 2;
    scene.lens = lens;
    scene.effects = okaapi_test::TypicalCameraEffects(index + 1);
    const OKAVision::SE3<double> side(Eigen::Matrix3d::Identity(),
                                      Eigen::Vector3d(0.12, 0.0, -0.04));
    std::vector<okaapi_test::SceneObject> objects = {{cylinder.get(), view * side}};
    if (withBox) objects.push_back({box.get(), view});
    return okaapi_test::RenderCADSceneFrame(objects, camera, scene, index);
  };

  ScriptedSearch* detector = nullptr;
  const std::unique_ptr<RIRERI::DetectorStep> step = RIRERI::MakeCADTargetDetectorStep(
      [&detector](const OKAVision::Linemod::TemplateCamera& frameCamera) {
        auto made = std::make_unique<ScriptedSearch>(frameCamera);
        detector = made.get();
        return made;
      });
  ASSERT_TRUE(step->initialize(mState, mConfig));
  ASSERT_NE(detector, nullptr);
  ASSERT_TRUE(detector->verifies("box"));
  ASSERT_FALSE(detector->weighsPrint("box"));
  std::uint32_t index = 0;
  const auto push = [&](bool withBox) {
    const OKAVision::GrayImage image = desk(withBox, index++);
    EXPECT_FALSE(image.empty());
    return okaapi_test::PushCameraFrame(mState, image, false);
  };
  const auto tracked = [&](const ElementID& id, bool found) {
    RIRERI::TrackerNodeData tracker;
    tracker.mResults["box"].mTargetType = RIRERI::kTargetCAD;
    tracker.mResults["box"].mStatus = found ? RIRERI::kTargetFound : RIRERI::kTargetNotFound;
    tracker.mResults["box"].setPose(view);
    mState.mTrackerNodeData.store(id, tracker);
  };

  // Tracked where it stands: the re-check's match there confirms the pose and recognises it.
  const ElementID first = push(true);
  tracked(first, true);
  detector->show(view, 70.0f);
  DetectorNodeData kept;
  step->detect({mState, mConfig, *mState.mCameraNodeData.find(first), first, nullptr}, kept);
  EXPECT_EQ(kept.mResults.count("box"), 0u) << "the pose is kept";

  // Lost: the searches find only a weak fit on the clutter 8 cm aside.
  const OKAVision::SE3<double> aside(view.mRotation,
                                     view.mTranslation + Eigen::Vector3d(-0.08, 0.0, 0.01));
  detector->show(aside, 46.0f);
  struct Case {
    const char* what;
    bool searchedShowsBox;
    std::optional<bool> newerShowsBox;  // a frame pushed during the search; none: none newer
    bool mayResume;
  };
  const Case cases[] = {
      {"taken away", false, std::nullopt, false},
      {"taken away, put back during the search", false, true, true},
      {"put back", true, std::nullopt, true},
      {"put back, taken away again during the search", true, false, false},
      {"taken away, still away at the search's end", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ElementID searched = push(c.searchedShowsBox);
    tracked(searched, false);
    const RIRERI::CameraNodeData record = *mState.mCameraNodeData.find(searched);
    if (c.newerShowsBox) tracked(push(*c.newerShowsBox), false);
    DetectorNodeData out;
    step->detect({mState, mConfig, record, searched, nullptr}, out);
    const auto found = out.mResults.find("box");
    ASSERT_NE(found, out.mResults.end());
    EXPECT_EQ(found->second.mStatus, RIRERI::kTargetNotFound);
    EXPECT_TRUE(found->second.mCandidates.empty());
    EXPECT_EQ(found->second.mMayResume, c.mayResume);
  }
}

// A detection of a printed target hands the tracker only its best-ranked fit (the print weighed
// in its rank, which the tracker's pick among fits by their edges is not); an unprinted target's
// hands every fit, best first.
TEST_F(CADTargetDetectorStepTest, APrintedTargetsDetectionHandsOverOnlyItsBestFit) {
  loadViewTarget();
  for (const bool printed : {true, false}) {
    SCOPED_TRACE(printed ? "printed" : "unprinted");
    startScriptedStep();
    ASSERT_FALSE(HasFatalFailure());
    mScript->mPrinted = printed;
    mScript->show(Eigen::Vector3f(0.0f, 0.0f, 0.46f), 50.0f);  // another view, farther
    DetectionHypothesis best = mScript->mHypotheses.front();
    best.mPose.translation = Eigen::Vector3f(0.0f, 0.0f, 0.42f);
    best.mScore = best.mEdgeScore = 60.0f;
    mScript->mHypotheses.push_back(best);
    DetectorNodeData out;
    mScripted->detect({mState, mConfig, *mShown, ElementID::Frame(400), nullptr}, out);
    const auto found = out.mResults.find("box");
    ASSERT_NE(found, out.mResults.end());
    EXPECT_EQ(found->second.mStatus, RIRERI::kTargetFound);
    ASSERT_EQ(found->second.mCandidates.size(), printed ? 1u : 2u);
    EXPECT_NEAR(found->second.mCandidates.front().mPosition.z(), 0.42, 1e-6);
    EXPECT_NEAR(found->second.mPosition.z(), 0.42, 1e-6);
  }
}

// A re-check of a track the tracker lost on the searched frame or during the search hands the
// search's hypotheses over at once as a detection of the searched frame (found, best first,
// not overriding a track): a re-check of a lost track decided nothing, and the next search
// came as much later again.
TEST_F(CADTargetDetectorStepTest, ARecheckOfALostTrackHandsItsHypothesesOver) {
  loadViewTarget();
  const Eigen::Vector3f place(0.0f, 0.0f, 0.4f);
  for (const bool lostOnSearchedFrame : {true, false}) {
    SCOPED_TRACE(lostOnSearchedFrame ? "lost on the searched frame" : "lost during the search");
    // Tracked before: the search is the target's first re-check.
    const OKAVision::int64 searched = 400;
    startTrackedBefore(searched, place, !lostOnSearchedFrame);
    ASSERT_FALSE(HasFatalFailure());
    mScript->show(place + Eigen::Vector3f(0.0f, 0.0f, 0.02f), 60.0f, true);
    mScript->mDuringSearch = [&] {
      const OKAVision::int64 lost = lostOnSearchedFrame ? searched : searched + 1;
      mState.mTrackerNodeData.store(ElementID::Frame(lost), TrackedBox(place, false));
    };
    DetectorNodeData out;
    mScripted->detect({mState, mConfig, *mShown, ElementID::Frame(searched), nullptr}, out);
    EXPECT_EQ(mScript->mSearches, 1);
    const auto found = out.mResults.find("box");
    ASSERT_NE(found, out.mResults.end());
    EXPECT_EQ(found->second.mStatus, RIRERI::kTargetFound);
    EXPECT_FALSE(found->second.mOverridesTrack);
    EXPECT_EQ(found->second.mFrameID, ElementID::Frame(searched));
    ASSERT_EQ(found->second.mCandidates.size(), 1u);
    EXPECT_NEAR(found->second.mCandidates.front().mPosition.z(), 0.42, 1e-6);
  }
}

// An unprinted target tracked on the searched frame and lost during the search hands over only
// the hypotheses near the pose tracked there, unless one elsewhere would have replaced that pose
// (at the present level and 1.2 times its score of 80): a rival the re-check turns down (a
// cylinder beside a plain box) started a track on it once the box had been taken away. Lost on
// the searched frame itself, the search is a detection of that frame and hands over every fit.
TEST_F(CADTargetDetectorStepTest, AnUnprintedLostTrackHandsOverOnlyWhatTheRecheckWouldTake) {
  loadViewTarget();
  const Eigen::Vector3f place(0.0f, 0.0f, 0.4f);
  const Eigen::Vector3f nearPlace = place + Eigen::Vector3f(0.0f, 0.0f, 0.02f);
  const Eigen::Vector3f rivalPlace = place + Eigen::Vector3f(0.1f, 0.0f, 0.1f);
  struct Case {
    const char* what;
    bool lostOnSearchedFrame;
    float nearScore;   // 0: no hypothesis near the tracked pose
    float rivalScore;  // the hypothesis elsewhere
    std::vector<float> handedOverZ;  // the candidates' distances, best first
  };
  const Case cases[] = {
      {"near and a weak rival", false, 60.0f, 58.0f, {0.42f}},
      {"a weak rival only", false, 0.0f, 58.0f, {}},
      {"a rival that would replace", false, 60.0f, 100.0f, {0.5f, 0.42f}},
      {"lost on the searched frame", true, 60.0f, 58.0f, {0.42f, 0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const OKAVision::int64 searched = 400;
    startTrackedBefore(searched, place, !c.lostOnSearchedFrame);
    ASSERT_FALSE(HasFatalFailure());
    mScript->mPrinted = false;
    mScript->show(rivalPlace, c.rivalScore);
    if (c.nearScore > 0.0f) {
      DetectionHypothesis near = mScript->mHypotheses.front();
      near.mPose.translation = nearPlace;
      near.mScore = near.mEdgeScore = c.nearScore;
      mScript->mHypotheses.push_back(near);
    }
    mScript->mDuringSearch = [&] {
      const OKAVision::int64 lost = c.lostOnSearchedFrame ? searched : searched + 1;
      mState.mTrackerNodeData.store(ElementID::Frame(lost), TrackedBox(place, false));
    };
    DetectorNodeData out;
    mScripted->detect({mState, mConfig, *mShown, ElementID::Frame(searched), nullptr}, out);
    const auto found = out.mResults.find("box");
    ASSERT_NE(found, out.mResults.end());
    const RIRERI::DetectionResult& record = found->second;
    EXPECT_FALSE(record.mOverridesTrack);
    EXPECT_EQ(record.mStatus,
              c.handedOverZ.empty() ? RIRERI::kTargetNotFound : RIRERI::kTargetFound);
    ASSERT_EQ(record.mCandidates.size(), c.handedOverZ.size());
    for (std::size_t k = 0; k < c.handedOverZ.size(); ++k) {
      EXPECT_NEAR(record.mCandidates[k].mPosition.z(), c.handedOverZ[k], 1e-6) << k;
    }
  }
}

// A rival away from the tracked pose is verified side by side with it: it replaces the track
// when it scores 10 % more there and its print agrees (the record overrides the track with the
// rival as refined beside it), not with 5 % more, nor with a print that disagrees.
TEST_F(CADTargetDetectorStepTest, ARivalReplacesTheTrackOnlyWhenClearlyBetterSideBySide) {
  loadViewTarget();
  const Eigen::Vector3f place(0.0f, 0.0f, 0.4f);
  const Eigen::Vector3f rivalPlace(0.0f, 0.0f, 0.33f);  // a view 18 % nearer
  struct Case {
    const char* what;
    float rival;  // the rival's score beside the tracked pose's 60
    bool printAgrees;
    bool replaced;
  };
  for (const Case c : {Case{"10 % more", 66.0f, true, true}, Case{"5 % more", 63.0f, true, false},
                       Case{"print disagrees", 80.0f, false, false}}) {
    SCOPED_TRACE(c.what);
    startScriptedStep();
    ASSERT_FALSE(HasFatalFailure());
    mState.mTrackerNodeData.store(ElementID::Frame(400), TrackedBox(place));
    mScript->show(rivalPlace, 45.0f, c.printAgrees);  // scaled by its match's similarity
    mScript->mTrackedScore = c.rival;                 // the rival's place
    mScript->mShownPlace = rivalPlace;
    mScript->mAwayScore = 60.0f;                      // the tracked place
    mScript->mRivalPrintAgrees = c.printAgrees;
    mScript->mFitShift = Eigen::Vector3f(0.002f, 0.0f, 0.0f);
    DetectorNodeData out;
    mScripted->detect({mState, mConfig, *mShown, ElementID::Frame(400), nullptr}, out);
    const auto found = out.mResults.find("box");
    ASSERT_EQ(found != out.mResults.end(), c.replaced);
    if (!c.replaced) continue;
    const RIRERI::DetectionResult& record = found->second;
    EXPECT_TRUE(record.mOverridesTrack);
    EXPECT_EQ(record.mStatus, RIRERI::kTargetFound);
    ASSERT_EQ(record.mCandidates.size(), 1u);
    EXPECT_LT((record.mPosition - (rivalPlace + mScript->mFitShift).cast<double>()).norm(), 1e-6);
    EXPECT_FLOAT_EQ(record.mCandidates[0].mScore, c.rival);
  }
}


// A printed target's fit at the tracked place whose print agrees but turned 20 degrees from the
// tracked pose is another view: weighed side by side as a rival, it replaces the track when it
// scores 10 % more there. Turned 5 degrees it is near, and confirms the tracked pose.
TEST_F(CADTargetDetectorStepTest, APrintedFitTurnedAtTheTrackedPlaceIsARival) {
  loadViewTarget();
  const Eigen::Vector3f place(0.0f, 0.0f, 0.4f);
  struct Case {
    float degrees;
    bool replaced;
    int sideBySide;
  };
  for (const Case c : {Case{20.0f, true, 1}, Case{5.0f, false, 0}}) {
    SCOPED_TRACE(testing::Message() << c.degrees << " degrees");
    startScriptedStep();
    ASSERT_FALSE(HasFatalFailure());
    mState.mTrackerNodeData.store(ElementID::Frame(400), TrackedBox(place));
    mScript->show(place, 60.0f, true);
    const Eigen::Quaternionf turn(
        Eigen::AngleAxisf(c.degrees * 3.14159265f / 180.0f, Eigen::Vector3f::UnitY()));
    mScript->mHypotheses.front().mPose.rotation = turn;
    mScript->mTurnedScore = 95.0f;  // the tracked pose scores 80
    const RIRERI::DetectionResult* found = recheckOverrides(c.sideBySide, c.replaced);
    if (found == nullptr) continue;
    ASSERT_EQ(found->mCandidates.size(), 1u);
    const OKAVision::SE3<double> replaced = found->mCandidates.front().pose();
    EXPECT_LT(replaced.mRotation.angularDistance(turn.cast<double>()), 1e-4);
  }
}


// Only a printed target's rival is verified side by side with the tracked pose (once per
// re-check, which scores the tracked pose as well); an unprinted target's rival replaces the
// track by its own score (1.2 times the tracked pose's 80) with no side-by-side verification.
TEST_F(CADTargetDetectorStepTest, OnlyAPrintedTargetsRivalIsVerifiedSideBySide) {
  loadViewTarget();
  const Eigen::Vector3f place(0.0f, 0.0f, 0.4f);
  const Eigen::Vector3f rivalPlace(0.0f, 0.0f, 0.33f);
  struct Case {
    bool printed;
    float rival;  // its score as a match
    bool replaced;
    int sideBySide;
  };
  for (const Case c : {Case{false, 100.0f, true, 0}, Case{false, 90.0f, false, 0},
                       Case{true, 100.0f, false, 1}}) {
    SCOPED_TRACE(testing::Message() << (c.printed ? "printed, " : "unprinted, ") << c.rival);
    startScriptedStep();
    ASSERT_FALSE(HasFatalFailure());
    mState.mTrackerNodeData.store(ElementID::Frame(400), TrackedBox(place));
    mScript->mPrinted = c.printed;
    mScript->show(rivalPlace, c.rival, true);
    const RIRERI::DetectionResult* found = recheckOverrides(c.sideBySide, c.replaced);
    if (found == nullptr) continue;
    EXPECT_LT((found->mPosition - rivalPlace.cast<double>()).norm(), 1e-6);
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
