// ctest-labels: threaded
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "OKAVision/Common/CoreCount.h"
#include "OKAVision/Common/ThreadPriority.h"
#include "RIRERI/ObjectTracker/Node/DetectorNode.h"
#include "RIRERI/ObjectTracker/Node/TrackerNode.h"
#include "support/DetectorNodeFixture.h"
#include "support/Gate.h"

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

// A kind that records the threads its preparation and its searches ran on, and their nice
// values.
struct ThreadLog {
  std::vector<std::thread::id> prepared;
  std::vector<OKAVision::int32> preparedNice;
  std::atomic<int> searches{0};
  std::thread::id searched;
  OKAVision::int32 searchedNice = 0;
};

class ThreadLoggingStep final : public RIRERI::DetectorStepOf<ThreadLog> {
 public:
  explicit ThreadLoggingStep(ThreadLog& log)
      : DetectorStepOf(&TALVIQ::FrameworkConfig::mDetectCADTargetEnabled), mLog(log) {}

  bool initialize(const RIRERI::TargetFrameState&, const TALVIQ::FrameworkConfig&) override {
    mDetector = std::make_unique<ThreadLog>();
    return true;
  }
  void prepare() override {
    mLog.prepared.push_back(std::this_thread::get_id());
    mLog.preparedNice.push_back(OKAVision::CallingThreadNice());
  }
  OKAVision::int64 reach() const override { return 29; }

 private:
  void search(const RIRERI::DetectorFrame&, const RIRERI::TargetManager&,
              DetectorNodeData&) override {
    mLog.searched = std::this_thread::get_id();
    mLog.searchedNice = OKAVision::CallingThreadNice();
    mLog.searches.fetch_add(1);
  }

  ThreadLog& mLog;
};

// Hands the frame pushed last to `node`'s worker and waits (at most 20 s) until it has been
// searched, once.
void HandOverAndAwaitOneSearch(RIRERI::BaseNode& node, const ThreadLog& log) {
  ASSERT_EQ(node.visit(), RIRERI::BaseNode::VisitOutcome::kHandedOver);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (log.searches.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(log.searches.load(), 1);
}

// A threaded node's initalize() has its worker prepare each enabled step once, before it
// returns, on the thread that then searches the frames; a disabled step and an inline node's
// steps are not prepared.
TEST_F(DetectorNodeFixture, ThreadedNodePreparesItsStepsOnItsWorker) {
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    mConfig.mDetectCADTargetEnabled.value = enabled;
    ThreadLog log;
    auto node = makeNode(true);
    node->addStep(std::make_unique<ThreadLoggingStep>(log));
    ASSERT_TRUE(node->initalize());
    if (!enabled) {
      EXPECT_TRUE(log.prepared.empty());
      continue;
    }
    ASSERT_EQ(log.prepared.size(), 1u);
    EXPECT_NE(log.prepared[0], std::this_thread::get_id());
    pushFrame();
    ASSERT_NO_FATAL_FAILURE(HandOverAndAwaitOneSearch(*node, log));
    EXPECT_EQ(log.searched, log.prepared[0]);
    node->stopThread();
  }
  mConfig.mDetectCADTargetEnabled.value = true;
  ThreadLog inlineLog;
  auto inlineNode = makeNode(false);
  inlineNode->addStep(std::make_unique<ThreadLoggingStep>(inlineLog));
  ASSERT_TRUE(inlineNode->initalize());
  EXPECT_TRUE(inlineLog.prepared.empty());
}

// The worker's priority by the cores the process may use: lowered by 5 steps on a single core
// only, and at most to 19.
TEST(DetectorWorkerNiceTest, LowersTheWorkerOnASingleCoreOnly) {
  struct Case {
    OKAVision::int32 caller, cores, worker;
  };
  for (const Case& c : {Case{0, 1, 5}, Case{0, 2, 0}, Case{0, 8, 0}, Case{3, 1, 8},
                        Case{3, 4, 3}, Case{-2, 1, 3}}) {
    EXPECT_EQ(RIRERI::DetectorWorkerNice(c.caller, c.cores), c.worker)
        << c.caller << " on " << c.cores << " cores";
  }
}

// A threaded node's worker prepares and searches at DetectorWorkerNice of the thread that set
// the node up, which itself keeps its priority; setting the node up again changes nothing.
// Run under `taskset -c 0` it covers the single core.
TEST_F(DetectorNodeFixture, ThreadedNodeDetectsAtTheWorkersPriority) {
  const OKAVision::int32 caller = OKAVision::CallingThreadNice();
  const OKAVision::int32 worker =
      std::min(RIRERI::DetectorWorkerNice(caller, OKAVision::AvailableCores()), 19);
  mConfig.mDetectCADTargetEnabled.value = true;
  ThreadLog log;
  auto node = makeNode(true);
  node->addStep(std::make_unique<ThreadLoggingStep>(log));
  ASSERT_TRUE(node->initalize());
  ASSERT_TRUE(node->initalize());
  ASSERT_EQ(log.preparedNice.size(), 2u);
  EXPECT_EQ(log.preparedNice[0], worker);
  EXPECT_EQ(log.preparedNice[1], worker);
  EXPECT_EQ(OKAVision::CallingThreadNice(), caller);
  pushFrame();
  ASSERT_NO_FATAL_FAILURE(HandOverAndAwaitOneSearch(*node, log));
  EXPECT_EQ(log.searchedNice, worker);
  node->stopThread();
}

// A kind whose search of a frame waits at a gate, then reports "engine" found on that frame;
// its tracker takes a detection at most `reach` frames late.
class GatedStep final : public RIRERI::DetectorStepOf<okaapi_test::Gate> {
 public:
  GatedStep(okaapi_test::Gate& gate, OKAVision::int64 reach)
      : DetectorStepOf(&TALVIQ::FrameworkConfig::mDetectCADTargetEnabled),
        mGate(gate),
        mReach(reach) {}

  bool initialize(const RIRERI::TargetFrameState&, const TALVIQ::FrameworkConfig&) override {
    mDetector = std::make_unique<okaapi_test::Gate>();
    return true;
  }
  OKAVision::int64 reach() const override { return mReach; }

 private:
  void search(const RIRERI::DetectorFrame& frame, const RIRERI::TargetManager&,
              DetectorNodeData& out) override {
    mGate.wait();
    RIRERI::DetectionResult& result = out.mResults["engine"];
    result.mTargetType = RIRERI::kTargetCAD;
    result.mFrameID = frame.frameID;
    result.mStatus = RIRERI::kTargetFound;
    out.mFrameID = frame.frameID;
  }

  okaapi_test::Gate& mGate;
  OKAVision::int64 mReach;
};

// A search still running when the frames reach its kind's reach holds the tracker node up on
// that frame, and only there, until the search's record is stored; the frames before it are
// tracked without waiting. A step with a shorter reach than the others bounds the search.
TEST_F(DetectorNodeFixture, TrackerWaitsForASearchAboutToFallOutOfReach) {
  mConfig.mDetectImageTargetEnabled.value = false;
  mConfig.mDetectCADTargetEnabled.value = true;
  okaapi_test::Gate gate;
  auto detector = makeNode(true);
  detector->addStep(std::make_unique<GatedStep>(gate, 3));
  ASSERT_TRUE(detector->initalize());
  RIRERI::TrackerNode tracker("TrackerNode", &mConfig);
  tracker.setState(&mState);
  tracker.initialize();

  const ElementID searched = pushFrame();
  ASSERT_EQ(detector->visit(), RIRERI::BaseNode::VisitOutcome::kHandedOver);
  for (int i = 0; i < 3; ++i) {
    if (i > 0) pushFrame();
    EXPECT_EQ(tracker.visit(), RIRERI::BaseNode::VisitOutcome::kRanInline);
  }
  EXPECT_EQ(tracker.detectionWaits(), 0u);
  EXPECT_TRUE(mState.mDetectionInFlight.searching());

  pushFrame();
  std::atomic<bool> tracked{false};
  std::atomic<bool> recordSeen{false};
  std::thread stepping([&] {
    tracker.visit();
    recordSeen.store(mState.mDetectorNodeData.find(searched).has_value());
    tracked.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(tracked.load());
  gate.open();
  stepping.join();
  EXPECT_TRUE(recordSeen.load());
  EXPECT_EQ(tracker.detectionWaits(), 1u);
  EXPECT_FALSE(mState.mDetectionInFlight.searching());
  detector->stopThread();
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
