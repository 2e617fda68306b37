// ctest-labels: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "RIRERI/ObjectTracker/Node/BaseNode.h"
#include "RIRERI/ObjectTracker/Node/ProcessNode.h"
#include "support/Gate.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::Gate;
using okaapi_test::WaitUntil;
using Outcome = RIRERI::BaseNode::VisitOutcome;

// Shared state of the tests: the frame number the stepping thread publishes.
struct FrameCounter {
  std::atomic<int> mCurrentFrame{-1};
};

// Records which frame each process() saw; can be held inside process() by a gate per call.
class RecordingNode : public RIRERI::ProcessNode<FrameCounter> {
 public:
  RecordingNode(bool threaded) : ProcessNode("RecordingNode", threaded) {}
  ~RecordingNode() override { stopThread(); }

  void process() override {
    const int frame = mState->mCurrentFrame.load();
    Gate* gate = nullptr;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mSeen.push_back(frame);
      if (mNextGate < mGates.size()) gate = mGates[mNextGate++].get();
    }
    mEntered.fetch_add(1);
    if (gate != nullptr) gate->wait();
    mFinished.fetch_add(1);
  }

  // The first process() call that has no gate yet blocks until the returned gate opens.
  Gate& holdNextRun() {
    std::lock_guard<std::mutex> lock(mMutex);
    mGates.push_back(std::make_unique<Gate>());
    return *mGates.back();
  }

  std::vector<int> seen() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSeen;
  }

  std::atomic<int> mEntered{0};
  std::atomic<int> mFinished{0};

 private:
  mutable std::mutex mMutex;
  std::vector<int> mSeen;
  std::vector<std::unique_ptr<Gate>> mGates;  // kept until the node goes
  std::size_t mNextGate = 0;
};

// Visits `node` until a hand-over succeeds (the worker may still be releasing its mutex).
bool HandOverSoon(RIRERI::BaseNode& node) {
  return WaitUntil([&] { return node.visit() == Outcome::kHandedOver; });
}

TEST(BaseNodeTest, UnthreadedNodeRunsInlineAndIgnoresStopThread) {
  FrameCounter frames;
  RecordingNode node(false);
  node.setState(&frames);
  EXPECT_FALSE(node.isThreaded());
  frames.mCurrentFrame = 0;
  EXPECT_EQ(node.visit(), Outcome::kRanInline);
  node.stopThread();
  EXPECT_TRUE(node.isRunning());
  frames.mCurrentFrame = 1;
  EXPECT_EQ(node.visit(), Outcome::kRanInline);
  EXPECT_EQ(node.seen(), (std::vector<int>{0, 1}));

  node.setEnabled(false);
  EXPECT_EQ(node.visit(), Outcome::kDisabled);
  EXPECT_EQ(node.seen().size(), 2u);
}

// Hands frame 0 to a threaded node and returns once its worker is held inside process().
Gate* StartHeldRun(RecordingNode& node, FrameCounter& frames) {
  Gate& run = node.holdNextRun();
  frames.mCurrentFrame = 0;
  if (node.visit() != Outcome::kHandedOver) return nullptr;
  if (!WaitUntil([&] { return node.mEntered.load() == 1; })) return nullptr;
  return &run;
}

TEST(BaseNodeTest, BusyWorkerMissesTheNextFrameAndRunsAgainLater) {
  FrameCounter frames;
  RecordingNode node(true);
  node.setState(&frames);
  Gate* firstRun = StartHeldRun(node, frames);
  ASSERT_NE(firstRun, nullptr);

  // Frame 1 arrives while the worker still processes frame 0: the visit returns at once and
  // the frame is missed for this node.
  frames.mCurrentFrame = 1;
  EXPECT_EQ(node.visit(), Outcome::kBusy);

  firstRun->open();
  ASSERT_TRUE(WaitUntil([&] { return node.mFinished.load() == 1; }));
  frames.mCurrentFrame = 2;
  ASSERT_TRUE(HandOverSoon(node));
  ASSERT_TRUE(WaitUntil([&] { return node.mFinished.load() == 2; }));
  EXPECT_EQ(node.seen(), (std::vector<int>{0, 2}));
}

TEST(BaseNodeTest, IdleWorkerNeverMissesAFrame) {
  // Once the previous frame is processed, the next hand-over must succeed even while the
  // worker is still releasing its mutex or settling into its wait.
  FrameCounter frames;
  RecordingNode node(true);
  node.setState(&frames);
  constexpr int kFrames = 200;
  for (int frame = 0; frame < kFrames; ++frame) {
    ASSERT_TRUE(WaitUntil([&] { return !node.hasPendingWork(); }));
    ASSERT_EQ(node.mFinished.load(), frame);
    frames.mCurrentFrame = frame;
    ASSERT_EQ(node.visit(), Outcome::kHandedOver) << "frame " << frame;
  }
  ASSERT_TRUE(WaitUntil([&] { return node.mFinished.load() == kFrames; }));
  EXPECT_EQ(node.seen().size(), static_cast<std::size_t>(kFrames));
}

// Marks itself busy in precondition() and clears the mark at the end of process(), the way
// the detector node guards its per-frame data.
class BusyFlagNode : public RIRERI::BaseNode {
 public:
  BusyFlagNode() : BaseNode("BusyFlagNode", true) {}
  ~BusyFlagNode() override { stopThread(); }

  bool precondition() override {
    if (mBusy.exchange(true)) return false;
    return true;
  }

  void process() override {
    mRuns.fetch_add(1);
    mBusy.exchange(false);
    // The worker still holds the node's mutex here: a hand-over attempted now fails.
    if (mHoldAfterClearing) {
      mHolding.open();
      mRelease.wait();
    }
  }

  std::atomic<bool> mBusy{false};
  std::atomic<int> mRuns{0};
  bool mHoldAfterClearing = true;
  Gate mHolding;
  Gate mRelease;
};

TEST(BaseNodeTest, FailedHandOverLeavesNoBusyMark) {
  BusyFlagNode node;
  ASSERT_EQ(node.visit(), Outcome::kHandedOver);
  ASSERT_TRUE(node.mHolding.wait());
  // Busy mark already cleared, mutex still held: the hand-over fails, and must not leave the
  // node marked busy (it would decline every later frame).
  EXPECT_EQ(node.visit(), Outcome::kBusy);
  EXPECT_FALSE(node.mBusy.load());
  node.mRelease.open();

  ASSERT_TRUE(HandOverSoon(node));
  EXPECT_TRUE(WaitUntil([&] { return node.mRuns.load() == 2; }));
}

class ThrowingNode : public RIRERI::BaseNode {
 public:
  ThrowingNode() : BaseNode("ThrowingNode", true) {}
  ~ThrowingNode() override { stopThread(); }
  void process() override {
    if (mRuns.fetch_add(1) == 0) throw std::runtime_error("frame failed");
  }
  std::atomic<int> mRuns{0};
};

TEST(BaseNodeTest, WorkerSurvivesAFailingProcess) {
  ThrowingNode node;
  ASSERT_EQ(node.visit(), Outcome::kHandedOver);
  ASSERT_TRUE(WaitUntil([&] { return node.failedWorkerRuns() == 1; }));
  ASSERT_TRUE(HandOverSoon(node));
  EXPECT_TRUE(WaitUntil([&] { return node.mRuns.load() == 2; }));
  EXPECT_EQ(node.failedWorkerRuns(), 1u);
}

TEST(BaseNodeTest, StoppedNodeTakesNoMoreWork) {
  FrameCounter frames;
  RecordingNode node(true);
  node.setState(&frames);
  frames.mCurrentFrame = 0;
  ASSERT_EQ(node.visit(), Outcome::kHandedOver);
  ASSERT_TRUE(WaitUntil([&] { return node.mFinished.load() == 1; }));

  node.stopThread();
  EXPECT_FALSE(node.isRunning());
  node.stopThread();  // a second stop is harmless
  frames.mCurrentFrame = 1;
  EXPECT_EQ(node.visit(), Outcome::kStopped);
  EXPECT_EQ(node.seen(), (std::vector<int>{0}));
}

TEST(BaseNodeTest, StopWaitsForTheRunningProcess) {
  FrameCounter frames;
  RecordingNode node(true);
  node.setState(&frames);
  Gate* run = StartHeldRun(node, frames);
  ASSERT_NE(run, nullptr);

  std::atomic<int> finishedWhenStopped{-1};
  std::thread stopper([&] {
    node.stopThread();
    finishedWhenStopped = node.mFinished.load();
  });
  run->open();
  stopper.join();
  EXPECT_EQ(finishedWhenStopped.load(), 1);
}

// Work run on the worker runs on the thread that runs process(), is done when runOnWorker
// returns, and takes no frame: the next frame is handed over as usual. An unthreaded or stopped
// node runs nothing.
TEST(BaseNodeTest, WorkRunOnTheWorkerRunsThereAndIsWaitedFor) {
  FrameCounter frames;
  RecordingNode node(true);
  node.setState(&frames);
  std::thread::id workThread;
  std::atomic<bool> done{false};
  ASSERT_TRUE(node.runOnWorker([&] {
    workThread = std::this_thread::get_id();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    done = true;
  }));
  EXPECT_TRUE(done.load());
  EXPECT_NE(workThread, std::this_thread::get_id());
  EXPECT_EQ(node.mEntered.load(), 0);

  std::thread::id processThread;
  class Probe : public RIRERI::BaseNode {
   public:
    explicit Probe(std::thread::id& seen) : BaseNode("Probe", true), mSeen(seen) {}
    ~Probe() override { stopThread(); }
    void process() override {
      mSeen = std::this_thread::get_id();
      mRuns.fetch_add(1);
    }
    std::thread::id& mSeen;
    std::atomic<int> mRuns{0};
  } probe(processThread);
  std::thread::id probeWork;
  ASSERT_TRUE(probe.runOnWorker([&] { probeWork = std::this_thread::get_id(); }));
  ASSERT_TRUE(HandOverSoon(probe));
  ASSERT_TRUE(WaitUntil([&] { return probe.mRuns.load() == 1; }));
  EXPECT_EQ(probeWork, processThread);

  frames.mCurrentFrame = 3;
  ASSERT_TRUE(HandOverSoon(node));
  ASSERT_TRUE(WaitUntil([&] { return node.mFinished.load() == 1; }));
  EXPECT_EQ(node.seen(), (std::vector<int>{3}));

  bool ran = false;
  RecordingNode unthreaded(false);
  EXPECT_FALSE(unthreaded.runOnWorker([&] { ran = true; }));
  node.stopThread();
  EXPECT_FALSE(node.runOnWorker([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(BaseNodeTest, DestroyingWithoutStopDoesNotHang) {
  {
    FrameCounter frames;
    RecordingNode node(true);  // its destructor stops the worker
    node.setState(&frames);
  }
  // The base destructor alone also ends an idle worker.
  class Idle : public RIRERI::BaseNode {
   public:
    Idle() : BaseNode("Idle", true) {}
    void process() override {}
  };
  auto idle = std::make_unique<Idle>();
  idle.reset();
  SUCCEED();
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
