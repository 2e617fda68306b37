#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "RIRERI/SLAM/Common/ElementID.h"

namespace RIRERI {

// A short history of per-frame records keyed by frame id, under its own mutex.
//
// Ids are ordered by `mID` alone (ids that differ only in `mKey` are one entry). At most
// kCapacity (`Capacity`, at least 1) records are kept; storing a new frame into a full history
// first drops the record with the smallest `mID`. Readers get copies and hold no lock
// afterwards; records that share storage (images, shared pointers) share it with the copy.
//
// Threads: every operation may be called from any thread.
template <typename Record, std::size_t Capacity = 5>
class FrameHistory {
 public:
  static_assert(Capacity >= 1, "a history keeps at least one record");
  static constexpr std::size_t kCapacity = Capacity;

  // Stores `record` under `frameID` unless a record for that `mID` is present, in which case
  // the present record is kept and nothing is dropped. Returns whether `record` was stored.
  bool store(const ElementID& frameID, const Record& record) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mEntries.count(frameID) != 0) return false;
    if (mEntries.size() >= kCapacity) mEntries.erase(mEntries.begin());
    mEntries.emplace(frameID, record);
    return true;
  }

  // Applies `change` (callable with Record&) to the record stored under `frameID`'s `mID`,
  // holding the history's lock while it runs (it must not call this history). Returns false,
  // changing nothing, when no such record is stored.
  template <typename Change>
  bool update(const ElementID& frameID, Change&& change) {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mEntries.find(frameID);
    if (found == mEntries.end()) return false;
    change(found->second);
    return true;
  }

  // A copy of the record stored under exactly that `mID`, or nothing.
  std::optional<Record> find(const ElementID& frameID) const {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mEntries.find(frameID);
    if (found == mEntries.end()) return std::nullopt;
    return found->second;
  }

  // A copy of the record with the largest `mID`, or nothing when the history is empty.
  std::optional<Record> latest() const {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mEntries.empty()) return std::nullopt;
    return mEntries.rbegin()->second;
  }

  // The largest stored id and a copy of its record (read together), or nothing when the
  // history is empty.
  std::optional<std::pair<ElementID, Record>> latestEntry() const {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mEntries.empty()) return std::nullopt;
    return *mEntries.rbegin();
  }

  // The stored frame ids, oldest first.
  std::vector<ElementID> frameIDs() const {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<ElementID> ids;
    ids.reserve(mEntries.size());
    for (const auto& entry : mEntries) ids.push_back(entry.first);
    return ids;
  }

  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEntries.size();
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mEntries.clear();
  }

 private:
  // Leaf lock: held only inside one operation of this history.
  mutable std::mutex mMutex;
  std::map<ElementID, Record, ElementIDLessByID> mEntries;
};

}  // namespace RIRERI
