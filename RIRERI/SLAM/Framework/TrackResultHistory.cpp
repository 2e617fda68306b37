#include "RIRERI/SLAM/Framework/TrackResultHistory.h"

namespace RIRERI {
namespace SLAM {

void TrackResultHistory::push(const ElementID& frameID, const TrackResult& result) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mResults.count(frameID) != 0) return;
  if (mResults.size() >= kCapacity) mResults.erase(mResults.begin());
  mResults.emplace(frameID, result);
}

TrackResult TrackResultHistory::latest() const {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mResults.empty()) return TrackResult();
  return mResults.rbegin()->second;
}

bool TrackResultHistory::find(const ElementID& frameID, TrackResult& result) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mResults.find(frameID);
  if (found == mResults.end()) return false;
  result = found->second;
  return true;
}

std::size_t TrackResultHistory::size() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mResults.size();
}

}  // namespace SLAM
}  // namespace RIRERI
