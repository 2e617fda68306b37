// ctest-labels: opengl
#include "RIRERI/ObjectTracker/Tracker/CAD/CADTrackerImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "RIRERI/ObjectTracker/Framework/CADTargetReader.h"
#include "support/CADSceneFrame.h"
#include "support/CADTrackingScene.h"
#include "support/GLTestContext.h"
#include "support/LogCapture.h"
#include "support/TestPaths.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::SE3;
using RIRERI::CADTargetTrackableData;
using RIRERI::CADTrackerImpl;
using RIRERI::DetectionCandidate;
using RIRERI::ElementID;
using okaapi_test::CADTrackingScene;

DetectionCandidate Candidate(const SE3<double>& pose, double score) {
  return okaapi_test::CandidateAt(pose, score);
}

bool Near(const SE3<float>& pose, const SE3<double>& truth) {
  return okaapi_test::RotationErrorDegrees(pose.cast<double>(), truth) < 3.0 &&
         okaapi_test::RelativeTranslationError(pose.cast<double>(), truth) < 0.02;
}

// A desk with paper sheets and coasters seen through an ordinary webcam (blur, noise, JPEG).
okaapi_test::CADSceneOptions ClutteredDesk() {
  okaapi_test::CADSceneOptions desk;
  desk.seed = 21;
  desk.sheets = 4;
  desk.coasters = 2;
  desk.effects = okaapi_test::TypicalCameraEffects(3);
  return desk;
}

TEST(CADTrackerBestParticle, FirstOfEqualMaximaWins) {
  std::vector<OKAVision::PoseParticle<float>> particles(5);
  const float weights[] = {1.0f, 7.0f, 3.0f, 7.0f, 2.0f};
  for (int i = 0; i < 5; ++i) particles[i].mWeight = weights[i];
  EXPECT_EQ(RIRERI::BestParticleIndex(particles), 1u);
  EXPECT_EQ(RIRERI::BestParticleIndex({}), 0u);
}

class CADTrackerImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OKA_REQUIRE_GL_CONTEXT();
    mRoot = okaapi_test::MakeTempDir("cad_tracker");
    std::string error;
    ASSERT_TRUE(okaapi_test::WriteBoxTrackingTargets(mRoot, &error)) << error;
    mBox = Trackable("box");
    mBare = Trackable("bare");
    ASSERT_TRUE(mBox.mEdgeModel);
    ASSERT_FALSE(mBare.mEdgeModel);

    mTracker = std::make_unique<CADTrackerImpl>(mScene.frameCamera());
    mTracker->options().mNoiseSeed = 5;
    mTracker->options().mResampleSeed = 6;
    mTracker->createConstraints();
    mTracker->addTarget(mBox);
    mTracker->addTarget(mBare);
  }

  void TearDown() override {
    if (!mRoot.empty()) std::filesystem::remove_all(mRoot);
  }

  CADTargetTrackableData Trackable(const std::string& name) {
    std::shared_ptr<RIRERI::CADTargetDetectableData> data;
    EXPECT_TRUE(RIRERI::readCADTarget(mRoot, name, data).ok());
    return CADTargetTrackableData{name, data->mObjectModel, data->mEdgeModel};
  }

  void Track(std::size_t frame, const CADTrackingScene::Look& look = {3.0, 0.0, 0, false}) {
    mTracker->track(mScene.render(frame, look), ElementID::Frame(frame), {"box", "bare", "ghost"});
  }

  std::filesystem::path mRoot;
  CADTrackingScene mScene = okaapi_test::MakeCADTrackingScene(okaapi_test::MakeBoxSolid(), 16);
  CADTargetTrackableData mBox, mBare;
  std::unique_ptr<CADTrackerImpl> mTracker;
};

// A target without an edge model, without an object model, or a name never added gets no
// tracker and no state, and tracking skips it; a second addTarget of a name changes nothing.
TEST_F(CADTrackerImplTest, TargetsWithoutModelsAreNeverTracked) {
  EXPECT_NE(mTracker->tracker("box"), nullptr);
  EXPECT_EQ(mTracker->tracker("bare"), nullptr);
  EXPECT_EQ(mTracker->state("bare"), nullptr);
  mTracker->addTarget(CADTargetTrackableData{"modelless", nullptr, mBox.mEdgeModel});
  EXPECT_EQ(mTracker->tracker("modelless"), nullptr);
  const auto* first = mTracker->tracker("box");
  mTracker->addTarget(mBox);
  EXPECT_EQ(mTracker->tracker("box"), first);

  mTracker->setTargetCandidates("bare", ElementID::Frame(0), {Candidate(mScene.mPoses[0], 90)});
  mTracker->setTargetCandidates("box", ElementID::Frame(0), {Candidate(mScene.mPoses[0], 90)});
  Track(0);
  EXPECT_EQ(mTracker->state("bare"), nullptr);
  EXPECT_EQ(mTracker->state("ghost"), nullptr);
  EXPECT_EQ(mTracker->states().size(), 1u);
  ASSERT_NE(mTracker->state("box"), nullptr);
  EXPECT_TRUE(mTracker->state("box")->mIsTracking);
}

// Candidates replace the stored ones in order (double to single precision); an empty list
// clears them and stamps its frame; an unknown name changes nothing.
TEST_F(CADTrackerImplTest, CandidatesAreStoredPerTarget) {
  const auto* detections = mTracker->detections("box");
  ASSERT_NE(detections, nullptr);
  EXPECT_EQ(detections->mFrameId, ElementID::Invalid());
  EXPECT_EQ(detections->mObjectModel, mBox.mObjectModel);
  mTracker->setTargetCandidates(
      "box", ElementID::Frame(3), {Candidate(mScene.mPoses[2], 91.5), Candidate(mScene.mPoses[5], 80)});
  ASSERT_EQ(detections->mPoses.size(), 2u);
  EXPECT_EQ(detections->mFrameId, ElementID::Frame(3));
  EXPECT_EQ(detections->mScores, (std::vector<float>{91.5f, 80.0f}));
  EXPECT_EQ(detections->mBoxes[1], Eigen::Vector4i(10, 20, 30, 40));
  EXPECT_TRUE(detections->mPoses[1].mTranslation.isApprox(mScene.mPoses[5].mTranslation.cast<float>()));
  mTracker->setTargetCandidates("box", ElementID::Frame(4), {});
  EXPECT_TRUE(detections->mPoses.empty());
  EXPECT_TRUE(detections->mScores.empty());
  EXPECT_TRUE(detections->mBoxes.empty());
  EXPECT_EQ(detections->mFrameId, ElementID::Frame(4));
  mTracker->setTargetCandidates("ghost", ElementID::Frame(5), {Candidate(mScene.mPoses[0], 1)});
  EXPECT_EQ(mTracker->detections("ghost"), nullptr);
}

// Started from one detection, the target is followed without further detections (later
// detections are stored but not used while it is tracked); a frame without the object ends
// tracking with that frame's id and keeps the last pose; it restarts only from a new detection.
TEST_F(CADTrackerImplTest, StartsFromADetectionFollowsAndRestartsAfterLoss) {
  mTracker->setTargetCandidates(
      "box", ElementID::Frame(0), {Candidate(okaapi_test::PerturbedPose(mScene.mPoses[0], 2.5, 0.004), 87)});
  for (std::size_t f = 0; f < 8; ++f) {
    if (f == 4) {
      // A wrong detection handed over while tracking is not used.
      mTracker->setTargetCandidates("box", ElementID::Frame(f),
                                    {Candidate(okaapi_test::PerturbedPose(mScene.mPoses[f], 25, 0.05), 99)});
    } else if (f > 0) {
      mTracker->setTargetCandidates("box", ElementID::Frame(f), {});
    }
    Track(f);
    const auto* state = mTracker->state("box");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->mFrameId, ElementID::Frame(f));
    ASSERT_TRUE(state->mIsTracking) << "frame " << f;
    EXPECT_TRUE(Near(state->mPose, mScene.mPoses[f])) << "frame " << f;
  }
  const SE3<float> last = mTracker->state("box")->mPose;

  OKAVision::GrayImage blank(mScene.mCamera.width, mScene.mCamera.height, {{60}});
  mTracker->track(blank, ElementID::Frame(8), {"box"});
  EXPECT_EQ(mTracker->state("box")->mFrameId, ElementID::Frame(8));
  EXPECT_FALSE(mTracker->state("box")->mIsTracking);
  EXPECT_EQ(mTracker->state("box")->mPose.mTranslation, last.mTranslation);

  // No detection: the restart has nothing to start from.
  mTracker->setTargetCandidates("box", ElementID::Frame(9), {});
  Track(9);
  EXPECT_FALSE(mTracker->state("box")->mIsTracking);
  EXPECT_EQ(mTracker->state("box")->mFrameId, ElementID::Frame(9));

  // A new detection (the better scored of two, the other far off) restarts tracking.
  mTracker->setTargetCandidates(
      "box", ElementID::Frame(10),
      {Candidate(okaapi_test::PerturbedPose(mScene.mPoses[10], 2.0, 0.003), 95),
       Candidate(okaapi_test::PerturbedPose(mScene.mPoses[10], 60, 0.08), 10)});
  Track(10);
  EXPECT_TRUE(mTracker->state("box")->mIsTracking);
  EXPECT_TRUE(Near(mTracker->state("box")->mPose, mScene.mPoses[10]));
}

// A start from a coarse detection (too far, as a template match's depth often is, and a little
// turned) is refined on its first frame until it settles: the pose reported there is the box's,
// and the next frames follow without a motion made up of those refinements.
TEST_F(CADTrackerImplTest, AStartFromACoarseDetectionSettlesOnItsFirstFrame) {
  struct Coarse {
    double degrees;
    double depthFactor;
  };
  for (const Coarse c : {Coarse{3.0, 1.06}, Coarse{4.0, 1.08}, Coarse{2.0, 0.94}}) {
    SCOPED_TRACE(testing::Message() << c.degrees << " degrees, depth x " << c.depthFactor);
    mTracker->stopTracking("box", ElementID::Frame(0));  // a fresh start
    SE3<double> start = okaapi_test::PerturbedPose(mScene.mPoses[0], c.degrees, 0.0);
    start.mTranslation *= c.depthFactor;
    mTracker->setTargetCandidates("box", ElementID::Frame(0), {Candidate(start, 90)});
    for (std::size_t f = 0; f < 3; ++f) {
      if (f > 0) mTracker->setTargetCandidates("box", ElementID::Frame(f), {});
      Track(f);
      ASSERT_TRUE(mTracker->state("box")->mIsTracking) << "frame " << f;
      EXPECT_TRUE(Near(mTracker->state("box")->mPose, mScene.mPoses[f])) << "frame " << f;
    }
  }
}

// A detection that comes late (of a frame more than kSettledWithinFrames before the one it is
// offered on, as a first detection on a busy machine is) is carried forward from its own frame
// through the frames tracked since: the box, turned some 35 degrees meanwhile, is right on the
// frame the detection is offered on and on the next. Offered once its frame is no longer kept,
// it starts on the current frame as before.
TEST_F(CADTrackerImplTest, ALateDetectionIsCarriedForwardFromItsFrame) {
  SE3<double> start = okaapi_test::PerturbedPose(mScene.mPoses[0], 3.0, 0.0);
  start.mTranslation *= 1.06;
  const std::size_t offered = CADTrackerImpl::kSettledWithinFrames + 2;
  ASSERT_LT(offered + 1, mScene.mPoses.size());
  for (std::size_t f = 0; f <= offered + 1; ++f) {
    // Nothing detected until the detection of frame 0 is offered.
    mTracker->setTargetCandidates("box", ElementID::Frame(f == offered ? 0 : f),
                                  f == offered
                                      ? std::vector<DetectionCandidate>{Candidate(start, 90)}
                                      : std::vector<DetectionCandidate>{});
    Track(f);
    const auto* state = mTracker->state("box");
    ASSERT_EQ(state->mIsTracking, f >= offered) << "frame " << f;
    if (f >= offered) {
      EXPECT_TRUE(Near(state->mPose, mScene.mPoses[f])) << "frame " << f;
    }
  }

  // The box standing still where frame 0 saw it, the detection of frame 0 offered once that
  // frame is no longer kept: started on the current frame, it is right there.
  mTracker->stopTracking("box", ElementID::Frame(0));
  const OKAVision::GrayImage still = mScene.render(0, {3.0, 0.0, 0, false});
  const std::size_t later = CADTrackerImpl::kRecentFrames + 2;
  for (std::size_t f = 0; f <= later; ++f) {
    mTracker->setTargetCandidates("box", ElementID::Frame(f == later ? 0 : f),
                                  f == later ? std::vector<DetectionCandidate>{Candidate(start, 90)}
                                             : std::vector<DetectionCandidate>{});
    mTracker->track(still, ElementID::Frame(f), {"box"});
  }
  ASSERT_TRUE(mTracker->state("box")->mIsTracking);
  EXPECT_TRUE(Near(mTracker->state("box")->mPose, mScene.mPoses[0]));
}

// A track the tracker lost (a blank frame) resumes from its last pose, where the box is put
// back, when a detection is offered within kResumeFrames, even one where the box is not, and
// when only a resumption is offered (offerResumeOnly); a track given up on a re-check's word,
// one replaced by a re-check, and one lost longer ago restart from the detection alone (and find
// nothing there), and offered only a resumption they are not tried at all. A box put back
// elsewhere is left to the detections (the test after this one).
TEST_F(CADTrackerImplTest, LostTrackResumesFromItsLastPoseForAWhile) {
  OKAVision::GrayImage blank(mScene.mCamera.width, mScene.mCamera.height, {{60}});
  struct ResumeCase {
    const char* name;
    int ending;  // 0 lost on the blank frame, 1 given up, 2 replaced
    OKAVision::int64 gap;  // frames from the blank frame to the one offering the detection
    bool resumes;
  };
  const ResumeCase cases[] = {
      {"lost", 0, 1, true},
      {"lost, offered at the end of the wait", 0, CADTrackerImpl::kResumeFrames - 1, true},
      {"lost too long ago", 0, CADTrackerImpl::kResumeFrames + 1, false},
      {"given up", 1, 1, false},
      {"replaced", 2, 1, false},
  };
  for (const bool resumeOnly : {false, true}) {
    for (const ResumeCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (resumeOnly ? ", only a resumption offered" : ""));
      mTracker->stopTracking("box", ElementID::Frame(0));  // a fresh start
      mTracker->setTargetCandidates("box", ElementID::Frame(0), {Candidate(mScene.mPoses[0], 87)});
      for (std::size_t f = 0; f < 4; ++f) {
        if (f > 0) mTracker->setTargetCandidates("box", ElementID::Frame(f), {});
        Track(f);
        ASSERT_TRUE(mTracker->state("box")->mIsTracking) << "frame " << f;
      }
      if (c.ending == 0) mTracker->track(blank, ElementID::Frame(4), {"box"});
      if (c.ending == 1) mTracker->stopTracking("box", ElementID::Frame(4));
      if (c.ending == 2) mTracker->restartFromDetections("box");
      // The box back where it was last tracked, and a detection 15 cm beside it, where the desk
      // is empty.
      SE3<double> beside = mScene.mPoses[3];
      beside.mTranslation.x() += 0.15;
      const ElementID at = ElementID::Frame(4 + c.gap);
      if (resumeOnly) {
        mTracker->offerResumeOnly("box", at);
        EXPECT_TRUE(mTracker->detections("box")->mPoses.empty());
        EXPECT_EQ(mTracker->detections("box")->mFrameId, at);
      } else {
        mTracker->setTargetCandidates("box", at, {Candidate(beside, 90)});
      }
      mTracker->track(mScene.render(3, {3.0, 0.0, 0, false}), at, {"box"});
      const auto* state = mTracker->state("box");
      EXPECT_EQ(state->mFrameId, at);
      EXPECT_EQ(state->mIsTracking, c.resumes);
      if (c.resumes) {
        EXPECT_TRUE(Near(state->mPose, mScene.mPoses[3]));
      }
    }
  }
  // Detections stored after an offer replace it.
  mTracker->offerResumeOnly("box", ElementID::Frame(200));
  EXPECT_TRUE(mTracker->detections("box")->mResumeOnly);
  mTracker->setTargetCandidates("box", ElementID::Frame(201), {Candidate(mScene.mPoses[0], 87)});
  EXPECT_FALSE(mTracker->detections("box")->mResumeOnly);
  mTracker->offerResumeOnly("ghost", ElementID::Frame(202));
  EXPECT_EQ(mTracker->detections("ghost"), nullptr);
}

// The box on a cluttered desk (paper sheets, coasters) through an ordinary webcam (blur, noise,
// JPEG) is followed from one detection, within 10 % of its diagonal (ADD-S over its corners) once
// settled. It then slides out of view: no frame with the box wholly outside the image is reported
// as tracked. Taken away while detections keep offering poses near its old place (as matches on
// the desk's clutter would), no frame is reported. Put back with one new detection, it is
// followed again from that frame on.
TEST_F(CADTrackerImplTest, ObjectLeavingIsNotReportedAndReturnsWithADetection) {
  const okaapi_test::CADSceneOptions desk = ClutteredDesk();
  const OKAVision::MeshModel& mesh = *mScene.mMesh;
  auto frame = [&](std::size_t f, bool present) {
    std::vector<okaapi_test::SceneObject> objects;
    if (present) objects.push_back({&mesh, mScene.mPoses[f % mScene.mPoses.size()]});
    return okaapi_test::RenderCADSceneFrame(objects, mScene.mCamera, desk, static_cast<std::uint32_t>(f));
  };
  const Eigen::Vector3f low = mesh.mBoundingBoxMin, high = mesh.mBoundingBoxMax;
  const double diagonal = double((high - low).norm());
  auto corner = [&](int c) {
    return Eigen::Vector3d((c & 1 ? high : low).x(), (c & 2 ? high : low).y(), (c & 4 ? high : low).z());
  };
  // ADD-S over the box's corners: the mean distance of each estimated corner to the nearest true one.
  auto addS = [&](const SE3<float>& pose, const SE3<double>& truth) {
    double sum = 0.0;
    for (int c = 0; c < 8; ++c) {
      const Eigen::Vector3d estimated = pose.cast<double>().transform(corner(c));
      double nearest = 1e9;
      for (int d = 0; d < 8; ++d) {
        nearest = std::min(nearest, (truth.transform(corner(d)) - estimated).norm());
      }
      sum += nearest;
    }
    return sum / 8.0;
  };

  mTracker->setTargetCandidates(
      "box", ElementID::Frame(0), {Candidate(okaapi_test::PerturbedPose(mScene.mPoses[0], 2.5, 0.004), 87)});
  int tracked = 0;
  for (std::size_t f = 0; f < 16; ++f) {
    if (f > 0) mTracker->setTargetCandidates("box", ElementID::Frame(f), {});
    mTracker->track(frame(f, true), ElementID::Frame(f), {"box"});
    const auto* state = mTracker->state("box");
    // The first frames settle from the detection's error: two for most noise seeds, three for
    // this one with the half-resolution occlusion passes.
    if (f >= 3 && state->mIsTracking && addS(state->mPose, mScene.mPoses[f]) < 0.1 * diagonal) ++tracked;
  }
  EXPECT_EQ(tracked, 13);
  // The box slides out of view to the right (25 mm a frame) and stays away.
  int reportedWhileAway = 0, framesAway = 0;
  for (std::size_t f = 16; f < 36; ++f) {
    SE3<double> away = mScene.mPoses[15];
    away.mTranslation.x() += 0.025 * double(f - 15);
    bool inView = false;
    for (int c = 0; c < 8; ++c) {
      const Eigen::Vector3d X = away.transform(corner(c));
      const double u = mScene.mCamera.fx * X.x() / X.z() + mScene.mCamera.cx;
      inView = inView || u < mScene.mCamera.width;
    }
    mTracker->setTargetCandidates("box", ElementID::Frame(f), {});
    const okaapi_test::SceneObject object{&mesh, away};
    mTracker->track(okaapi_test::RenderCADSceneFrame({object}, mScene.mCamera, desk, static_cast<std::uint32_t>(f)),
                    ElementID::Frame(f), {"box"});
    const bool reported = mTracker->state("box")->mIsTracking;
    if (inView) continue;
    EXPECT_FALSE(reported) << "frame " << f;
    ++framesAway;
    reportedWhileAway += reported ? 1 : 0;
  }
  std::printf("box out of view for %d frames: %d reported as tracked\n", framesAway, reportedWhileAway);
  // Taken away while a detector keeps offering poses near its old place (as matches on the
  // desk's clutter would): none is taken.
  int reportedOnClutter = 0;
  for (std::size_t f = 36; f < 56; ++f) {
    mTracker->setTargetCandidates(
        "box", ElementID::Frame(f),
        {Candidate(okaapi_test::PerturbedPose(mScene.mPoses[15], 3.0 * double(f % 4), 0.005 * double(f % 3)), 70)});
    mTracker->track(frame(f, false), ElementID::Frame(f), {"box"});
    reportedOnClutter += mTracker->state("box")->mIsTracking ? 1 : 0;
  }
  std::printf("box away, detections on clutter for 20 frames: %d reported as tracked\n", reportedOnClutter);
  EXPECT_EQ(reportedOnClutter, 0);
  tracked = 0;
  for (std::size_t f = 56; f < 64; ++f) {
    const std::size_t at = f - 56 + 4;
    mTracker->setTargetCandidates(
        "box", ElementID::Frame(f),
        f == 56 ? std::vector<DetectionCandidate>{Candidate(okaapi_test::PerturbedPose(mScene.mPoses[at], 3.0, 0.004), 80)}
                : std::vector<DetectionCandidate>{});
    mTracker->track(frame(at, true), ElementID::Frame(f), {"box"});
    const auto* state = mTracker->state("box");
    if (state->mIsTracking && addS(state->mPose, mScene.mPoses[at]) < 0.1 * diagonal) ++tracked;
  }
  EXPECT_EQ(tracked, 8);
}

// The box followed on a cluttered desk through an ordinary webcam, then taken away while only a
// resumption is offered frame after frame (the detector found nothing to hand over): its last
// pose is tried on the clutter where it stood in every frame and never taken, and nothing starts
// anywhere else. Put back where it stood, it is tracked at its place on that very frame.
TEST_F(CADTrackerImplTest, AResumptionOfferedEveryFrameTakesTheReturnedBoxButNotTheClutter) {
  const okaapi_test::CADSceneOptions desk = ClutteredDesk();
  const OKAVision::MeshModel& mesh = *mScene.mMesh;
  constexpr std::size_t kFollowed = 12;
  const SE3<double>& place = mScene.mPoses[kFollowed - 1];
  auto frame = [&](std::size_t f, const SE3<double>* pose) {
    std::vector<okaapi_test::SceneObject> objects;
    if (pose != nullptr) objects.push_back({&mesh, *pose});
    return okaapi_test::RenderCADSceneFrame(objects, mScene.mCamera, desk,
                                            static_cast<std::uint32_t>(f));
  };
  mTracker->setTargetCandidates(
      "box", ElementID::Frame(0),
      {Candidate(okaapi_test::PerturbedPose(mScene.mPoses[0], 2.5, 0.004), 87)});
  for (std::size_t f = 0; f < kFollowed; ++f) {
    if (f > 0) mTracker->setTargetCandidates("box", ElementID::Frame(f), {});
    mTracker->track(frame(f, &mScene.mPoses[f]), ElementID::Frame(f), {"box"});
  }
  ASSERT_TRUE(mTracker->state("box")->mIsTracking);
  ASSERT_TRUE(Near(mTracker->state("box")->mPose, place));

  // Away for 40 frames, within kResumeFrames of the last tracked one.
  const std::size_t back = kFollowed + 40;
  static_assert(40 < CADTrackerImpl::kResumeFrames, "the return comes while the track may resume");
  int reportedAway = 0;
  for (std::size_t f = kFollowed; f < back; ++f) {
    mTracker->offerResumeOnly("box", ElementID::Frame(f));
    mTracker->track(frame(f, nullptr), ElementID::Frame(f), {"box"});
    EXPECT_EQ(mTracker->state("box")->mFrameId, ElementID::Frame(f));
    reportedAway += mTracker->state("box")->mIsTracking ? 1 : 0;
  }
  EXPECT_EQ(reportedAway, 0);
  EXPECT_TRUE(mTracker->detections("box")->mPoses.empty());

  mTracker->offerResumeOnly("box", ElementID::Frame(back));
  mTracker->track(frame(back, &place), ElementID::Frame(back), {"box"});
  const auto* state = mTracker->state("box");
  EXPECT_TRUE(state->mIsTracking);
  EXPECT_TRUE(Near(state->mPose, place));
}

// With the edge trackers' debug pictures switched on but their folder impossible to make (it
// would lie inside a regular file), the box is tracked as usual and warning 24503 naming the
// folder is logged once for the whole stretch of failing frames.
TEST_F(CADTrackerImplTest, UnwritableDebugFolderWarnsOnceAndTrackingGoesOn) {
  const std::filesystem::path blocker = mRoot / "not_a_folder";
  std::ofstream(blocker) << "x";
  CADTrackerImpl tracker(mScene.frameCamera());
  tracker.options().mNoiseSeed = 5;
  tracker.options().mResampleSeed = 6;
  tracker.options().mSaveDebugImages = true;
  tracker.options().mDebugOutputPath = blocker / "views";
  tracker.createConstraints();
  tracker.addTarget(mBox);
  okaapi_test::LogCapture log;
  tracker.setTargetCandidates(
      "box", ElementID::Frame(0), {Candidate(okaapi_test::PerturbedPose(mScene.mPoses[0], 2.0, 0.003), 90)});
  for (std::size_t f = 0; f < 3; ++f) {
    if (f > 0) tracker.setTargetCandidates("box", ElementID::Frame(f), {});
    tracker.track(mScene.render(f, {3.0, 0.0, 0, false}), ElementID::Frame(f), {"box"});
    ASSERT_TRUE(tracker.state("box")->mIsTracking) << "frame " << f;
    EXPECT_TRUE(Near(tracker.state("box")->mPose, mScene.mPoses[f])) << "frame " << f;
  }
  const std::vector<std::uint32_t> codes = log.codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 24503u), 1);
  const std::vector<std::string> payloads = log.payloads();
  ASSERT_FALSE(payloads.empty());
  EXPECT_NE(payloads.front().find("[W24503]"), std::string::npos) << payloads.front();
  EXPECT_NE(payloads.front().find((blocker / "views").string()), std::string::npos)
      << payloads.front();
  EXPECT_FALSE(std::filesystem::exists(blocker / "views"));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
