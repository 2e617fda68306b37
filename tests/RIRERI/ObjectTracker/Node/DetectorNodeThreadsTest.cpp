// ctest-labels: threaded
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/DetectorNodeFixture.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::DetectorNodeFixture;
using RIRERI::DetectorNodeData;
using RIRERI::ElementID;

TEST_F(DetectorNodeFixture, ThreadedNodeDetectsOnItsWorker) {
  auto node = makeNode(true);
  ASSERT_TRUE(node->initalize());
  const ElementID id = pushFrame();
  ASSERT_EQ(node->visit(), RIRERI::BaseNode::VisitOutcome::kHandedOver);
  // Frames pushed while the worker detects are missed, never queued.
  for (int i = 0; i < 3; ++i) {
    pushFrame();
    const RIRERI::BaseNode::VisitOutcome outcome = node->visit();
    if (outcome == RIRERI::BaseNode::VisitOutcome::kHandedOver) break;
    EXPECT_TRUE(outcome == RIRERI::BaseNode::VisitOutcome::kBusy ||
                outcome == RIRERI::BaseNode::VisitOutcome::kDeclined);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((node->hasPendingWork() || node->isBusy()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::optional<DetectorNodeData> record = mState.mDetectorNodeData.find(id);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->mResults.at("alpha").mStatus, RIRERI::kTargetFound);
  node->stopThread();
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
