#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "OKAVision/Feature/BinarySearchTree/BinarySearchTree.h"
#include "RIRERI/SLAM/Common/ElementID.h"
#include "RIRERI/SLAM/Common/KeyframeTree.h"
#include "RIRERI/SLAM/Common/Map.h"

namespace RIRERI {
namespace SLAM {

// The SLAM maps by name with the keyframe descriptor tree, its index and pool, and the keyframe
// candidates, behind the one mutex that guards them and the contents of every map. They are
// reachable only through a View, which holds the mutex from its creation to its destruction.
//
// Lock order: this mutex is always taken first; the frame state's histories and frames, and the
// object tracker's tracker-node history, may be locked while a view is alive, never the other
// way round. A view is not re-entrant: a thread holding one must not ask for another.
class GuardedMaps {
 public:
  using MapTable = std::map<std::string, std::shared_ptr<Map>>;
  using Candidates = std::multimap<std::string, ElementID>;  // map name -> proposed frame

  // Access to the guarded members while the mutex is held. Movable, not copyable; the
  // references it hands out are valid only while it is alive.
  class View {
   public:
    View(View&&) noexcept = default;
    View& operator=(View&&) noexcept = default;

    MapTable& maps() const { return mOwner->mMaps; }
    OKAVision::BinaryMatchablePool& matchablePool() const { return mOwner->mMatchablePool; }
    // Null until the first keyframe is inserted.
    std::unique_ptr<OKAVision::BinaryTree>& keyframeTree() const { return mOwner->mKeyframeTree; }
    KeyframeMatchables& keyframeMatchables() const { return mOwner->mKeyframeMatchables; }
    Candidates& keyframeCandidates() const { return mOwner->mKeyframeCandidates; }

   private:
    friend class GuardedMaps;
    explicit View(GuardedMaps& owner) : mOwner(&owner), mLock(owner.mMapMutex) {}
    View(GuardedMaps& owner, std::unique_lock<std::mutex> held)
        : mOwner(&owner), mLock(std::move(held)) {}

    GuardedMaps* mOwner;
    std::unique_lock<std::mutex> mLock;
  };

  GuardedMaps() = default;
  GuardedMaps(const GuardedMaps&) = delete;
  GuardedMaps& operator=(const GuardedMaps&) = delete;

  // Blocks until the mutex is free; the view holds it until destroyed. Any thread.
  [[nodiscard]] View lock() { return View(*this); }

  // A view when the mutex is free at once, none when another view holds it. Any thread.
  [[nodiscard]] std::optional<View> tryLock() {
    std::unique_lock<std::mutex> lock(mMapMutex, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return View(*this, std::move(lock));
  }

  // lock() of `maps`, or no view when `maps` is null (components working on maps that no other
  // thread shares).
  [[nodiscard]] static std::optional<View> lockIfGiven(GuardedMaps* maps) {
    if (maps == nullptr) return std::nullopt;
    return maps->lock();
  }

 private:
  std::mutex mMapMutex;
  MapTable mMaps;
  // The pool is declared before the tree, whose records it owns.
  OKAVision::BinaryMatchablePool mMatchablePool;
  std::unique_ptr<OKAVision::BinaryTree> mKeyframeTree;
  KeyframeMatchables mKeyframeMatchables;
  Candidates mKeyframeCandidates;
};

}  // namespace SLAM
}  // namespace RIRERI
