#include "RIRERI/ObjectTracker/Node/CADTrackRecheck.h"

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
  const bool seen = recheck.elsewhereScore >= settings.presentScore;
  const bool betterSideBySide =
      recheck.printed && recheck.rivalPrintFits && recheck.rivalScore > 0.0f &&
      recheck.rivalEdgeScore >= settings.presentScore &&
      recheck.rivalScore >= settings.replaceFactor * recheck.trackedBesideRival;
  const bool betterUnprinted =
      !recheck.printed && seen && recheck.elsewhereScore > recheck.nearScore &&
      recheck.elsewhereScore >= settings.unprintedBetterFactor * recheck.trackedScore;
  if (betterSideBySide || betterUnprinted) {
    decision.verdict = CADTrackVerdict::kReplace;
    decision.recognised = true;
    return decision;
  }
  const bool confirmed =
      recheck.nearScore > 0.0f && recheck.nearScore >= settings.confirmShare * recheck.trackedScore;
  if (recheck.nearScore <= 0.0f && recheck.elsewhereScore <= 0.0f) {
    // Nothing found says nothing about the pose: the object may lie outside the detection area
    // or show a view without templates.
    decision.misses = missesBefore;
    return decision;
  }
  decision.confirmed = confirmed;
  decision.misses = confirmed || seen ? 0 : missesBefore + 1;
  decision.recognised = decision.recognised || confirmed || seen;
  const int missesToDrop =
      decision.recognised ? settings.missesToDrop : settings.unrecognisedMissesToDrop;
  if (missesToDrop > 0 && decision.misses >= missesToDrop) {
    decision.verdict = CADTrackVerdict::kDrop;
  }
  return decision;
}

}  // namespace RIRERI
