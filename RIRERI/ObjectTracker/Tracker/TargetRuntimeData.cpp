/*
 * Keeps the per-target keypoint bookkeeping for image-target tracking. The constructor takes at
 * most kCandidateLimit ids in grid order as trackable, gives every level the same candidate list
 * and each id a fresh record. prepare() rebuilds each level's candidates from the records' last
 * states, inliers first, then untried, then the rest, and only afterwards resets the tried records
 * and the statistics.
 */
#include "RIRERI/ObjectTracker/Tracker/TargetRuntimeData.h"

#include <algorithm>

#include "OKAVision/Common/Profiler.h"

namespace RIRERI {

using namespace OKAVision;

template <typename T>
TargetRuntimeData<T>::TargetRuntimeData(const std::string* name,
                                        const ImageTargetTrackableData* target,
                                        const Camera* camera,
                                        const std::vector<GridKeypoint>& keypoints)
    : mName(name),
      mTarget(target),
      mCamera(camera),
      mGrid(std::make_unique<KeypointGrid>(target, camera, keypoints)) {
  const std::vector<uint64>& order = mGrid->order();
  const std::size_t count = std::min(order.size(), kCandidateLimit);
  mTrackableIds.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count));
  // Every level starts with all trackable ids as candidates.
  for (std::vector<uint64>& list : mCandidates) list = mTrackableIds;
  mRecords.reserve(count);
  for (uint64 id : mTrackableIds) mRecords.emplace(id, KeypointTrackRecord());
}

template <typename T>
void TargetRuntimeData<T>::getCandidates(std::size_t level) {
  OKA_PROFILE_BLOCK("RIRERI::TargetRuntimeData<double>::getCandidates");
  if (level >= kNumLevels) return;
  std::vector<uint64>& list = mCandidates[level];
  // A level whose list is empty is never refilled; ids without a record drop out of the rebuilt
  // list.
  if (list.empty()) return;
  list.clear();
  // Walk the records in grid order, so the groups keep the grid's spread over the target.
  const auto appendState = [&](auto selects) {
    for (uint64 id : mTrackableIds) {
      const auto it = mRecords.find(id);
      if (it != mRecords.end() && selects(it->second.mState[level])) list.push_back(id);
    }
  };
  // The three states partition all values, so each id with a record appears exactly once.
  appendState([](int32 state) { return state == KeypointTrackRecord::kInlier; });
  appendState([](int32 state) { return state == KeypointTrackRecord::kNotTried; });
  appendState([](int32 state) {
    return state != KeypointTrackRecord::kInlier && state != KeypointTrackRecord::kNotTried;
  });
}

template <typename T>
void TargetRuntimeData<T>::prepare(int32 startLevel) {
  OKA_PROFILE_BLOCK("RIRERI::TargetRuntimeData<double>::prepare");
  // Levels 0 to min(startLevel, kNumLevels - 1); a negative startLevel rebuilds none.
  const int32 last = std::min<int32>(startLevel, static_cast<int32>(kNumLevels) - 1);
  for (int32 level = 0; level <= last; ++level) getCandidates(static_cast<std::size_t>(level));
  for (auto& entry : mRecords) {
    // Runs after the candidate lists, which still read the last frame's states; records whose
    // level-0 state is still kNotTried are left as they are.
    if (entry.second.mState[0] != KeypointTrackRecord::kNotTried) entry.second.reset();
  }
  mStatistics.reset();
}

template class TargetRuntimeData<double>;

}  // namespace RIRERI
