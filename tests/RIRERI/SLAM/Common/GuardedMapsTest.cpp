/*
 * GuardedMaps pairs a mutex with shared map state. lock() and tryLock() hand out a View that owns
 * the lock for its lifetime and exposes maps(), the keyframe candidates and the keyframe tree.
 * lockIfGiven() does the same locking for an optional pointer.
 */
#include "RIRERI/SLAM/Common/GuardedMaps.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

namespace RIRERI {
namespace SLAM {
namespace {
namespace OKAAPI_TEST_UNIT {

TEST(GuardedMapsTest, AViewHoldsTheMutexUntilItIsDestroyed) {
  GuardedMaps guarded;
  {
    const GuardedMaps::View view = guarded.lock();
    view.maps()["desk"] = std::make_shared<Map>(0, "desk");
    view.keyframeCandidates().emplace("desk", ElementID::Frame(3));
    EXPECT_FALSE(guarded.tryLock().has_value()) << "held by the view";
  }
  // tryLock returns an empty optional instead of blocking while another View exists, which is how
  // these checks observe whether the mutex is held.
  std::optional<GuardedMaps::View> again = guarded.tryLock();
  ASSERT_TRUE(again.has_value()) << "released with the view";
  EXPECT_EQ(again->maps().count("desk"), 1u);
  EXPECT_EQ(again->keyframeCandidates().size(), 1u);
  EXPECT_EQ(again->keyframeTree(), nullptr);

  // A moved view keeps holding the mutex; the moved-from one releases nothing.
  GuardedMaps::View moved = std::move(*again);
  again.reset();
  EXPECT_FALSE(guarded.tryLock().has_value());
}

TEST(GuardedMapsTest, LockIfGivenLocksOnlyGivenMaps) {
  // A null pointer yields an empty optional rather than a view.
  EXPECT_FALSE(GuardedMaps::lockIfGiven(nullptr).has_value());
  GuardedMaps guarded;
  {
    const std::optional<GuardedMaps::View> view = GuardedMaps::lockIfGiven(&guarded);
    ASSERT_TRUE(view.has_value());
    EXPECT_FALSE(guarded.tryLock().has_value());
  }
  EXPECT_TRUE(guarded.tryLock().has_value());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace SLAM
}  // namespace RIRERI
