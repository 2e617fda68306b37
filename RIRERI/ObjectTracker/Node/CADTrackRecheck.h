#pragma once

#include "OKAVision/Geometry/SE3.h"

namespace RIRERI {

// Settings of the detector's periodic re-check of a tracked CAD target. Scores are those of
// CADHypothesisVerifier::verify() before it weighs a print (DetectionHypothesis::mEdgeScore): a
// hypothesis scores its edge fit times its match's similarity in percent; the tracked pose, which has no match, is scored as one of 100 % similarity.
struct CADTrackRecheckSettings {
  bool enabled = true;
  // Frames between the start of a re-check and the next; a target whose last re-check missed
  // waits half as long; a target with sharp edges whose last re-check confirmed it by a near
  // hypothesis whose print agrees with the frame (DetectionHypothesis::mPrintAgrees) waits
  // printConfirmedInterval.
  int interval = 6;
  // The tracker of a printed object checks the print in every frame and gives up a pose on
  // clutter by itself; the re-checks of such a pose, once confirmed, matter for a wrong view of
  // the object only, and re-checking it as often as an unprinted one costs the detector's share
  // of the processor twice over. An unprinted object's tracker can hold on to clutter that fits
  // its edges, which only the re-checks give up, and a smooth object's outline leaves a pose
  // open that re-checks mend (with the longer wait a printed can's track drifts off before the
  // next re-check): both keep `interval`. On a single core counted from the newest frame when
  // the confirming re-check's search ended, so that slow searches do not run back to back.
  int printConfirmedInterval = 12;
  // Least score of a hypothesis showing the object (the best detection of a frame in view; the
  // best on clutter stays below). Detections of a recognised target (CADTrackDecision) that
  // all score lower are not handed over: the clutter where an object stood matches it weakly.
  float presentScore = 48.0f;
  // Least score of a lost unprinted target's last tracked pose, verified on a later frame as a
  // pose of its own, for its tracker to try that pose again (a printed one's tracker checks the
  // print instead): an object put back where it stood scores well above this there, the
  // clutter left where it was taken away well below.
  float resumeScore = 55.0f;
  // A hypothesis near the tracked pose confirms it when it scores this share of the tracked
  // pose's own score: the edges fit alike, so the share is its match's similarity (near 60 %,
  // the matching threshold, on clutter; 70 % and more on the object).
  float confirmShare = 0.66f;
  // The best hypothesis away from the tracked pose (a rival) is verified side by side with it:
  // both refined and scored on the same frame by the same rules as matches of 100 % similarity
  // (CADHypothesisVerifier::scoreSideBySide). It replaces the tracked pose when it scores at
  // least this many times the tracked pose's score there, its edge score at least presentScore
  // and, on a printed object, its print agrees with the frame. Scored apart, the tracked pose
  // at full similarity and the rival scaled by its match's, a right view of a printed box
  // scores below a wrong one; side by side a wrong rival of a right track on a turning cube
  // scores a few per cent more at most, which this factor stays above.
  float replaceFactor = 1.1f;
  // An object without a print has no check against a rival on other things whose outline fits
  // its edges (a cylinder beside a box where the box stood): a hypothesis elsewhere replaces its
  // tracked pose only when it scores, as a match, at least presentScore, more than the near
  // ones and this many times the tracked pose's own score.
  float unprintedBetterFactor = 1.2f;
  // Consecutive misses (neither a confirming hypothesis near the tracked pose nor one at the
  // present level elsewhere) after which the track is given up.
  int missesToDrop = 3;
  // Consecutive misses after which a target that no re-check recognised is given up all the
  // same (0: never). Its matches may never reach the levels, so a miss says little; but a
  // track that none confirms this long may as well be held on clutter where the object stood,
  // and giving it up only restarts it from the detections.
  int unrecognisedMissesToDrop = 6;
  // A hypothesis is near the tracked pose when its origin lies within this share of the tracked
  // pose's distance from the tracked origin, turned as it may be: a symmetric object's turns
  // look alike, and a turn at the right place is for a replacement to mend, not for a loss.
  float nearShareOfDistance = 0.1f;
  // A printed object's hypothesis whose print agrees with the frame is near only when it is also
  // turned at most this far from the tracked pose: the verifier turns such a fit to where its
  // print shows it, so one turned farther at the tracked place is another view, weighed as a
  // rival. Without this a track started from an old detection that settles turned well off the
  // right view would be confirmed at each re-check by the right view at its place.
  float printedNearDegrees = 10.0f;
  // An unprinted object with sharp edges: a hypothesis whose centre lies near the tracked
  // pose's centre but that is turned farther than this from it and from each of its symmetric
  // turns is another view at the tracked place, not near. An object whose inner edges barely
  // show has fits turned far from the right one at its place that the verifier scores as well
  // as the right one; a track started on such a fit would be confirmed by the right view's match
  // beside its origin, or kept as the object seen elsewhere, indefinitely. The right view's
  // verified matches lie within a few degrees of a right track.
  float unprintedNearDegrees = 10.0f;
};

// What a re-check does with the tracked pose.
enum class CADTrackVerdict {
  kKeep,     // the tracked pose stays
  kReplace,  // the tracker restarts from the best verified hypothesis
  kDrop,     // the target is reported as not tracked until detected again
};

// What one re-check measured (0 for a score not there).
struct CADTrackRecheck {
  float trackedScore = 0.0f;    // the tracked pose's own score
  float nearScore = 0.0f;       // best score of the hypotheses near the tracked pose
  float elsewhereScore = 0.0f;  // best score of the others
  // Best score of the hypotheses that show an unprinted object at the tracked place in another
  // turn (CADTrackRecheckSettings::unprintedNearDegrees); not among the near or the others.
  float turnedScore = 0.0f;
  // An earlier re-check of the target confirmed it or saw it at presentScore: its matches are
  // known to reach the levels, so missing them says it is not there.
  bool recognised = false;
  // The rival verified side by side with the tracked pose (all 0 when none was).
  float rivalScore = 0.0f;          // its score (the print weighed when it was)
  float rivalEdgeScore = 0.0f;      // its score before the print
  float trackedBesideRival = 0.0f;  // the tracked pose's score beside it
  // Its print agrees with the frame (DetectionHypothesis::mPrintAgrees), or the object has no
  // print to check.
  bool rivalPrintFits = false;
  bool printed = true;  // the verifier weighs the object's print
  // The object's edge model has sharp edges. A printed object without (a can, followed by its
  // outline) is replaced side by side only by a rival whose edge score also reaches the tracked
  // pose's own and its near hypotheses': scored beside a rival a little farther along the line
  // of sight, a right tracked pose scores far below its own score alone, and the rival would
  // take the track to the wrong depth.
  bool sharpEdges = true;
};

struct CADTrackDecision {
  CADTrackVerdict verdict = CADTrackVerdict::kKeep;
  int misses = 0;  // consecutive misses including this re-check
  bool recognised = false;  // this or an earlier re-check confirmed the target or saw it
  bool confirmed = false;   // a near hypothesis confirmed the tracked pose (kKeep)
};

// Whether the origin of `a` lies within `settings`' share of b's distance of b's origin.
bool NearTrackedPose(const OKAVision::SE3<float>& a, const OKAVision::SE3<float>& b,
                     const CADTrackRecheckSettings& settings);

// The verdict of one re-check after `missesBefore` consecutive misses. Replace a printed
// object's pose when the rival verified side by side scores at least replaceFactor times the
// tracked pose beside it (and more than 0), its edge score reaches presentScore (and, without
// sharp edges, the tracked and near scores) and its print fits; an unprinted one's when the
// best hypothesis elsewhere or turned at the tracked place scores at least presentScore,
// unprintedBetterFactor times the tracked pose's own score and more than the near ones.
// Otherwise a re-check without any hypothesis keeps the pose
// and the count of misses as they are (the detector may not reach the object where it is); one
// with hypotheses is a miss unless a near hypothesis confirms the tracked pose or one elsewhere
// (or, of an unprinted object, a near one) scores presentScore (the object is in view and the
// detection coarse); a turned one at the tracked place never spares a miss. Drop at the missesToDrop-th consecutive miss of a
// recognised target or of one whose best hypothesis at its place is turned (turnedScore above
// nearScore: the object is there in another pose), at the unrecognisedMissesToDrop-th of one
// never recognised (an object whose matches never reach the levels looks like clutter to the
// re-check), else keep. A turned hypothesis at presentScore recognises the target.
CADTrackDecision DecideCADTrack(const CADTrackRecheck& recheck, int missesBefore,
                                const CADTrackRecheckSettings& settings);

}  // namespace RIRERI
