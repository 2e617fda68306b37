#include "RIRERI/ObjectTracker/Node/CADTrackRecheck.h"

#include <algorithm>

namespace RIRERI {

bool NearTrackedPose(const OKAVision::SE3<float>& a, const OKAVision::SE3<float>& b,
                     const CADTrackRecheckSettings& settings) {
  const float offset = (a.mTranslation - b.mTranslation).norm();
  return offset <= settings.nearShareOfDistance * b.mTranslation.norm();
}

CADTrackDecision DecideCADTrack(const CADTrackRecheck& recheck, int missesBefore,
                                const CADTrackRecheckSettings& settings) {
  CADTrackDecision decision;
  decision.recognised = recheck.recognised;
  // An unprinted object's near hypothesis at the present level shows the object there as well,
  // where its match may lie below the share of a tracked pose that fits the frame closely.
  const bool seen = recheck.elsewhereScore >= settings.presentScore ||
                    (!recheck.printed && recheck.nearScore >= settings.presentScore);
  // A smooth object's outline fits alike along the line of sight, where side by side the
  // tracked pose's fits may sink beside a rival's: its rival must also fit the edges as well as
  // the tracked place does on its own.
  const bool fitsAsWell =
      recheck.sharpEdges ||
      recheck.rivalEdgeScore >= std::max(recheck.trackedScore, recheck.nearScore);
  const bool betterSideBySide =
      recheck.printed && recheck.rivalPrintFits && recheck.rivalScore > 0.0f &&
      recheck.rivalEdgeScore >= settings.presentScore && fitsAsWell &&
      recheck.rivalScore >= settings.replaceFactor * recheck.trackedBesideRival;
  const float rival = std::max(recheck.elsewhereScore, recheck.turnedScore);
  const bool betterUnprinted =
      !recheck.printed && rival >= settings.presentScore && rival > recheck.nearScore &&
      rival >= settings.unprintedBetterFactor * recheck.trackedScore;
  if (betterSideBySide || betterUnprinted) {
    decision.verdict = CADTrackVerdict::kReplace;
    decision.recognised = true;
    return decision;
  }
  const bool confirmed =
      recheck.nearScore > 0.0f && recheck.nearScore >= settings.confirmShare * recheck.trackedScore;
  if (recheck.nearScore <= 0.0f && recheck.elsewhereScore <= 0.0f && recheck.turnedScore <= 0.0f) {
    // Nothing found says nothing about the pose: the object may lie outside the detection area
    // or show a view without templates.
    decision.misses = missesBefore;
    return decision;
  }
  decision.confirmed = confirmed;
  decision.misses = confirmed || seen ? 0 : missesBefore + 1;
  decision.recognised = decision.recognised || confirmed || seen ||
                        recheck.turnedScore >= settings.presentScore;
  const bool turnedThere = recheck.turnedScore > recheck.nearScore;
  const int missesToDrop = decision.recognised || turnedThere ? settings.missesToDrop
                                                              : settings.unrecognisedMissesToDrop;
  if (missesToDrop > 0 && decision.misses >= missesToDrop) {
    decision.verdict = CADTrackVerdict::kDrop;
  }
  return decision;
}

}  // namespace RIRERI
