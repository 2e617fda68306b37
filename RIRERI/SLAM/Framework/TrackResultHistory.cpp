/*
 * Forwards each call to the FrameHistory; latest and find turn its optional result into a default
 * TrackResult or a false return.
 */
#include "RIRERI/SLAM/Framework/TrackResultHistory.h"

namespace RIRERI {
namespace SLAM {

// store's result is ignored, so a repeated frame id silently keeps the first result.
void TrackResultHistory::push(const ElementID& frameID, const TrackResult& result) {
  mResults.store(frameID, result);
}

TrackResult TrackResultHistory::latest() const {
  return mResults.latest().value_or(TrackResult());
}

bool TrackResultHistory::find(const ElementID& frameID, TrackResult& result) const {
  std::optional<TrackResult> found = mResults.find(frameID);
  if (!found) return false;
  result = std::move(*found);
  return true;
}

std::size_t TrackResultHistory::size() const { return mResults.size(); }

}  // namespace SLAM
}  // namespace RIRERI
