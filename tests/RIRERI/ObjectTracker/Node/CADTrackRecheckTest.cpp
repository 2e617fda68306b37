// The verdict of the detector's re-check of a tracked CAD target: keep, replace or give up the
// tracked pose, from the verifier's scores of the tracked pose and of the hypotheses near it and
// elsewhere, and whether the target's matches are known to reach the levels.
#include "RIRERI/ObjectTracker/Node/CADTrackRecheck.h"

#include <gtest/gtest.h>

namespace {
namespace OKAAPI_TEST_UNIT {

using RIRERI::CADTrackRecheck;
using RIRERI::CADTrackRecheckSettings;
using RIRERI::CADTrackVerdict;
using RIRERI::DecideCADTrack;
using Pose = OKAVision::SE3<float>;

constexpr float kDegree = 0.0174532925f;

// Scores as the verifier gives them on the test kit's scenes: the tracked pose (100 %
// similarity) 50 .. 80 whether on the object or on clutter; near hypotheses on the object
// 70 % of it and more, on clutter 60 %; the best elsewhere 44 .. 77 with the object in view,
// 30 .. 47 without; none at all when the object lies outside the detection area.
// Checks `decision` against the verdict, misses, recognition and confirmation `expected` lists.
template <typename Expected>
void ExpectDecision(const RIRERI::CADTrackDecision& decision, const Expected& expected) {
  EXPECT_EQ(decision.verdict, expected.verdict);
  EXPECT_EQ(decision.misses, expected.misses);
  EXPECT_EQ(decision.recognised, expected.recognised);
  EXPECT_EQ(decision.confirmed, expected.confirmed);
}

TEST(CADTrackRecheckTest, DecisionTable) {
  struct Case {
    const char* what;
    float tracked, near, elsewhere;
    int missesBefore;
    bool recognisedBefore;
    CADTrackVerdict verdict;
    int misses;
    bool recognised;
    bool confirmed = false;  // by the near match (the longer wait before the next re-check)
  };
  const CADTrackVerdict keep = CADTrackVerdict::kKeep, drop = CADTrackVerdict::kDrop;
  const Case cases[] = {
      {"confirmed by a near match", 76.8f, 54.7f, 0.0f, 0, false, keep, 0, true, true},
      {"confirmed after misses", 59.7f, 46.2f, 43.8f, 2, true, keep, 0, true, true},
      {"confirmed just above the share", 100.0f, 66.5f, 0.0f, 2, true, keep, 0, true, true},
      {"coarse detection elsewhere, object in view", 63.7f, 0.0f, 48.2f, 2, true, keep, 0, true},
      {"elsewhere exactly at the present level", 70.0f, 0.0f, 48.0f, 2, false, keep, 0, true},
      {"weak near match on clutter: first miss", 77.1f, 46.9f, 0.0f, 0, true, keep, 1, true},
      {"weak elsewhere only: second miss", 77.0f, 0.0f, 30.4f, 1, true, keep, 2, true},
      {"nothing found leaves the misses", 77.0f, 0.0f, 0.0f, 2, true, keep, 2, true},
      {"nothing found recognises nothing", 50.0f, 0.0f, 0.0f, 0, false, keep, 0, false},
      {"weak elsewhere: third miss drops", 71.4f, 0.0f, 42.6f, 2, true, drop, 3, true},
      {"near clutter match: third miss drops", 77.0f, 46.5f, 39.7f, 2, true, drop, 3, true},
      {"misses go on counting", 71.4f, 46.3f, 0.0f, 5, true, drop, 6, true},
      {"a near match below the share is no confirmation", 100.0f, 65.0f, 0.0f, 2, true, drop, 3,
       true},
      {"an object never recognised is not dropped at once", 58.4f, 34.0f, 0.0f, 2, false, keep, 3,
       false},
      {"an object never recognised is dropped at the sixth miss", 58.4f, 34.0f, 0.0f, 5, false,
       drop, 6, false},
      {"nothing found does not drop it either", 58.4f, 0.0f, 0.0f, 6, false, keep, 6, false},
      // Scored apart (the match's similarity scales only the hypothesis) nothing replaces.
      {"better elsewhere, scored apart", 50.0f, 0.0f, 61.0f, 0, false, keep, 0, true},
      {"better elsewhere after misses, scored apart", 45.0f, 30.0f, 55.0f, 2, true, keep, 0, true,
       true},
      {"tracked pose dropped by the verifier", 0.0f, 0.0f, 50.0f, 1, true, keep, 0, true},
      {"better, but a near one scores higher", 40.0f, 60.0f, 55.0f, 0, false, keep, 0, true, true},
      {"clearly better but below the present level", 30.0f, 0.0f, 47.0f, 2, true, drop, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CADTrackRecheck recheck;
    recheck.trackedScore = c.tracked;
    recheck.nearScore = c.near;
    recheck.elsewhereScore = c.elsewhere;
    recheck.recognised = c.recognisedBefore;
    ExpectDecision(DecideCADTrack(recheck, c.missesBefore, CADTrackRecheckSettings()), c);
  }
}

// A printed object's rival verified side by side with the tracked pose (both as 100 % matches
// on the same frame) replaces it only with a clear margin (10 %), an edge score at the present level and a print
// that agrees with the frame; a right view of a printed box scored 41 .. 50 as a match against
// a wrong tracked view's 54 .. 71, and a wrong rival scored up to 6 % more than a right track.
TEST(CADTrackRecheckTest, ARivalScoredSideBySideReplacesWithAClearMargin) {
  struct Case {
    const char* what;
    float rival, rivalEdge, trackedBeside;
    bool printFits;
    CADTrackVerdict verdict;
  };
  const CADTrackVerdict keep = CADTrackVerdict::kKeep, replace = CADTrackVerdict::kReplace;
  const Case cases[] = {
      {"10 % more replaces", 66.0f, 70.0f, 60.0f, true, replace},
      {"6 % more does not", 63.6f, 70.0f, 60.0f, true, keep},
      {"far more, but its print disagrees", 90.0f, 90.0f, 60.0f, false, keep},
      {"far more, but its edges below the present level", 47.0f, 47.0f, 20.0f, true, keep},
      {"the tracked pose not kept beside it", 50.0f, 50.0f, 0.0f, true, replace},
      {"no rival verified", 0.0f, 0.0f, 0.0f, true, keep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CADTrackRecheck recheck;
    recheck.recognised = true;
    recheck.trackedScore = 70.0f;
    recheck.elsewhereScore = 45.0f;  // the rival as a match, scaled by its similarity
    recheck.rivalScore = c.rival;
    recheck.rivalEdgeScore = c.rivalEdge;
    recheck.trackedBesideRival = c.trackedBeside;
    recheck.rivalPrintFits = c.printFits;
    const auto decision = DecideCADTrack(recheck, 0, CADTrackRecheckSettings());
    EXPECT_EQ(decision.verdict, c.verdict);
    if (c.verdict == replace) {
      EXPECT_EQ(decision.misses, 0);
    }
  }
  // An object without a print: a rival on other things whose outline fits its edges (a cylinder
  // where a box stood) scores well side by side, so that counts for nothing; a match elsewhere
  // must reach the present level, more than the near ones and 1.2 times the tracked pose.
  CADTrackRecheck unprinted;
  unprinted.printed = false;
  unprinted.recognised = true;
  unprinted.trackedScore = 50.0f;
  unprinted.elsewhereScore = 59.0f;
  unprinted.rivalScore = unprinted.rivalEdgeScore = 90.0f;
  unprinted.trackedBesideRival = 50.0f;
  unprinted.rivalPrintFits = true;
  EXPECT_EQ(DecideCADTrack(unprinted, 0, CADTrackRecheckSettings()).verdict, keep);
  unprinted.elsewhereScore = 61.0f;
  EXPECT_EQ(DecideCADTrack(unprinted, 0, CADTrackRecheckSettings()).verdict, replace);
  unprinted.nearScore = 62.0f;
  EXPECT_EQ(DecideCADTrack(unprinted, 0, CADTrackRecheckSettings()).verdict, keep);
}

// A printed object without sharp edges (a can): its outline fits alike along the line of sight,
// and side by side with a rival at another depth the tracked pose's fits sink (a right pose
// scoring 72.8 alone fell to 24.1 beside a rival 2.4 cm farther). Such a rival replaces the
// tracked pose only when its edge score also reaches the tracked pose's own and the best near
// hypothesis'; with sharp edges the side-by-side margin alone decides, as before.
TEST(CADTrackRecheckTest, ASmoothObjectsRivalMustFitTheEdgesAsWellAsTheTrackedPlace) {
  struct Case {
    const char* what;
    bool sharp;
    float tracked, near;                    // the tracked pose alone, the best near fit
    float rival, rivalEdge, trackedBeside;  // side by side
    CADTrackVerdict verdict;
  };
  const CADTrackVerdict keep = CADTrackVerdict::kKeep, replace = CADTrackVerdict::kReplace;
  const Case cases[] = {
      {"a rival at another depth that fits worse", false, 72.8f, 0.0f, 38.8f, 56.6f, 24.1f, keep},
      {"one that fits worse than a near fit", false, 73.5f, 66.0f, 30.0f, 57.2f, 24.2f, keep},
      {"just below the near fit", false, 20.0f, 83.5f, 57.7f, 83.4f, 10.0f, keep},
      {"the tracked pose fits nothing", false, 5.7f, 0.0f, 37.3f, 58.9f, 0.3f, replace},
      {"better than the tracked place alone and near", false, 20.0f, 83.5f, 57.7f, 87.4f, 10.0f,
       replace},
      {"equal to the tracked pose alone", false, 60.0f, 0.0f, 70.0f, 60.0f, 50.0f, replace},
      {"sharp edges: the margin side by side decides", true, 72.8f, 0.0f, 38.8f, 56.6f, 24.1f,
       replace},
      {"a fitting rival still needs the margin", false, 50.0f, 0.0f, 52.0f, 70.0f, 50.0f, keep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CADTrackRecheck recheck;
    recheck.recognised = true;
    recheck.sharpEdges = c.sharp;
    recheck.trackedScore = c.tracked;
    recheck.nearScore = c.near;
    recheck.elsewhereScore = 51.8f;
    recheck.rivalScore = c.rival;
    recheck.rivalEdgeScore = c.rivalEdge;
    recheck.trackedBesideRival = c.trackedBeside;
    recheck.rivalPrintFits = true;
    const auto decision = DecideCADTrack(recheck, 0, CADTrackRecheckSettings());
    EXPECT_EQ(decision.verdict, c.verdict);
    EXPECT_EQ(decision.misses, 0) << "the object is in view";
  }
}

// An unprinted object's hypotheses at the tracked place turned away from the tracked pose
// (turnedScore: another view of the object there) never confirm it nor spare a miss; the best
// at the place turned drops the track at the third miss even when never recognised, and one at
// the present level and 1.2 times the tracked pose's score replaces it. A near match at the
// present level shows an unprinted object there even below the share of a closely fitting
// tracked pose (a plain house turning away from its trained views: 50 beside 90).
TEST(CADTrackRecheckTest, AnUnprintedObjectsOtherTurnAtItsPlaceIsNoConfirmation) {
  struct Case {
    const char* what;
    bool printed;
    float tracked, near, turned, elsewhere;
    int missesBefore;
    CADTrackVerdict verdict;
    int misses;
    bool recognised;
    bool confirmed;
  };
  const CADTrackVerdict keep = CADTrackVerdict::kKeep, drop = CADTrackVerdict::kDrop,
                        replace = CADTrackVerdict::kReplace;
  const Case cases[] = {
      {"a turn below the present level: a miss", false, 60.0f, 0.0f, 45.0f, 0.0f, 0, keep, 1,
       false, false},
      {"its third miss drops a target never recognised", false, 60.0f, 0.0f, 45.0f, 0.0f, 2, drop,
       3, false, false},
      {"a turn at the present level recognises, still a miss", false, 60.0f, 0.0f, 50.0f, 0.0f, 0,
       keep, 1, true, false},
      {"a turn 1.2 times the tracked score replaces", false, 60.0f, 0.0f, 73.0f, 0.0f, 1, replace,
       0, true, false},
      {"a turn outscoring a weak near match counts to three", false, 60.0f, 30.0f, 40.0f, 0.0f, 2,
       drop, 3, false, false},
      {"a weak near match outscoring the turn: six for a target never recognised", false, 60.0f,
       35.0f, 30.0f, 0.0f, 2, keep, 3, false, false},
      {"the right turn beside a weaker wrong one confirms", false, 60.0f, 45.0f, 40.0f, 0.0f, 2,
       keep, 0, true, true},
      {"the object seen elsewhere spares the miss", false, 60.0f, 0.0f, 40.0f, 49.0f, 2, keep, 0,
       true, false},
      {"a near match at the present level below the share", false, 90.0f, 50.0f, 0.0f, 0.0f, 2,
       keep, 0, true, false},
      {"a printed object's near match so is still a miss", true, 90.0f, 50.0f, 0.0f, 0.0f, 1, keep,
       2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CADTrackRecheck recheck;
    recheck.printed = c.printed;
    recheck.trackedScore = c.tracked;
    recheck.nearScore = c.near;
    recheck.turnedScore = c.turned;
    recheck.elsewhereScore = c.elsewhere;
    ExpectDecision(DecideCADTrack(recheck, c.missesBefore, CADTrackRecheckSettings()), c);
  }
}

TEST(CADTrackRecheckTest, MissesToDropAndLevelsComeFromTheSettings) {
  CADTrackRecheckSettings settings;
  settings.missesToDrop = 2;
  CADTrackRecheck weakNear;
  weakNear.recognised = true;
  weakNear.trackedScore = 70.0f;
  weakNear.nearScore = 40.0f;
  EXPECT_EQ(DecideCADTrack(weakNear, 0, settings).verdict, CADTrackVerdict::kKeep);
  EXPECT_EQ(DecideCADTrack(weakNear, 1, settings).verdict, CADTrackVerdict::kDrop);
  settings.confirmShare = 0.5f;
  EXPECT_EQ(DecideCADTrack(weakNear, 1, settings).misses, 0);

  CADTrackRecheck elsewhere;
  elsewhere.recognised = true;
  elsewhere.trackedScore = 70.0f;
  elsewhere.elsewhereScore = 45.0f;
  EXPECT_EQ(DecideCADTrack(elsewhere, 1, settings).verdict, CADTrackVerdict::kDrop);
  settings.presentScore = 44.0f;
  EXPECT_EQ(DecideCADTrack(elsewhere, 1, settings).misses, 0);
  elsewhere.rivalScore = 60.0f;
  elsewhere.rivalEdgeScore = 60.0f;
  elsewhere.trackedBesideRival = 70.0f;
  elsewhere.rivalPrintFits = true;
  EXPECT_EQ(DecideCADTrack(elsewhere, 1, settings).verdict, CADTrackVerdict::kKeep);
  settings.replaceFactor = 0.8f;
  EXPECT_EQ(DecideCADTrack(elsewhere, 1, settings).verdict, CADTrackVerdict::kReplace);
  settings.presentScore = 61.0f;  // the rival's edges below it
  EXPECT_NE(DecideCADTrack(elsewhere, 1, settings).verdict, CADTrackVerdict::kReplace);
  settings.presentScore = 44.0f;

  CADTrackRecheck unknown = weakNear;
  unknown.recognised = false;
  settings.confirmShare = 0.66f;
  settings.unrecognisedMissesToDrop = 4;
  EXPECT_EQ(DecideCADTrack(unknown, 2, settings).verdict, CADTrackVerdict::kKeep);
  EXPECT_EQ(DecideCADTrack(unknown, 3, settings).verdict, CADTrackVerdict::kDrop);
  settings.unrecognisedMissesToDrop = 0;
  EXPECT_EQ(DecideCADTrack(unknown, 30, settings).verdict, CADTrackVerdict::kKeep);
}

TEST(CADTrackRecheckTest, NearMeansWithinTheShareOfTheDistanceTurnedAsItMayBe) {
  const CADTrackRecheckSettings settings;  // 10 % of the distance
  const Pose tracked(Eigen::Quaternionf(Eigen::AngleAxisf(0.4f, Eigen::Vector3f::UnitY())),
                     Eigen::Vector3f(0.02f, -0.01f, 0.40f));
  const auto turned = [&](float degrees, const Eigen::Vector3f& shift) {
    const Eigen::Quaternionf turn(Eigen::AngleAxisf(degrees * kDegree, Eigen::Vector3f::UnitX()));
    return Pose(turn * tracked.mRotation, tracked.mTranslation + shift);
  };
  struct Case {
    const char* what;
    float degrees;
    Eigen::Vector3f shift;
    bool near;
  };
  const Case cases[] = {
      {"the same pose", 0.0f, Eigen::Vector3f::Zero(), true},
      {"a symmetric turn in place", 90.0f, Eigen::Vector3f::Zero(), true},
      {"3.5 cm aside (9 % of 0.4 m)", 0.0f, Eigen::Vector3f(0.035f, 0.0f, 0.0f), true},
      {"4.5 cm deeper", 0.0f, Eigen::Vector3f(0.0f, 0.0f, 0.045f), false},
      {"turned and shifted within the share", -8.0f, Eigen::Vector3f(0.0f, 0.02f, 0.02f), true},
      {"turned and shifted beyond it", 5.0f, Eigen::Vector3f(0.03f, 0.03f, 0.0f), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RIRERI::NearTrackedPose(turned(c.degrees, c.shift), tracked, settings), c.near);
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
