// ctest-labels: threaded
#include "RIRERI/ObjectTracker/Framework/Framework.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/Gate.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::Gate;
using okaapi_test::WaitUntil;

// Appends its name to a shared log on every process() call.
class LogNode : public RIRERI::BaseNode {
 public:
  // The threaded flag goes to BaseNode, which decides whether process() runs on the caller's step
  // or on the node's own thread.
  LogNode(std::string name, std::vector<std::string>* log, bool threaded = false)
      : BaseNode(std::move(name), threaded), mLog(log) {}
  // stopThread() runs in the derived destructor, before this class's members such as mDefaultMutex
  // are destroyed, because process() on the node's thread uses them.
  ~LogNode() override { stopThread(); }

  // Tests set mAccept to false to make the node decline; the run test shows a declining node's
  // process() is then skipped.
  bool precondition() override { return mAccept; }
  void process() override {
    // An optional gate holds process() until a test opens it, which keeps a threaded node busy.
    if (mGate != nullptr) mGate->wait();
    // Threaded and inline nodes can append at the same time, so every append takes the log mutex.
    std::lock_guard<std::mutex> lock(*mLogMutex);
    mLog->push_back(name());
  }

  bool mAccept = true;
  Gate* mGate = nullptr;
  // Points at the node's own mutex by default; GraphFramework::add repoints it at the framework's
  // mutex so all its nodes and takeLog lock the same one.
  std::mutex* mLogMutex = &mDefaultMutex;

 private:
  std::vector<std::string>* mLog;
  std::mutex mDefaultMutex;
};

// A framework over a test-built graph; owns its nodes.
class GraphFramework : public RIRERI::Framework {
 public:
  // Stops node threads while mOwned still holds the nodes they run.
  ~GraphFramework() { stop(); }

  // Creates a node that the framework owns, wires it to the shared log and mutex, and enters it
  // with addNode. The returned pointer stays valid for the framework's lifetime because each node
  // lives in its own unique_ptr.
  LogNode* add(const std::string& name, bool threaded = false) {
    mOwned.push_back(std::make_unique<LogNode>(name, &mLog, threaded));
    mOwned.back()->mLogMutex = &mLogMutex;
    addNode(mOwned.back().get());
    return mOwned.back().get();
  }
  void setRoot(RIRERI::BaseNode* root) { mRoot = root; }
  // Caches the order for run(); an empty order, from a null root or a link cycle, makes
  // initialization fail.
  bool initialize() override {
    mExecutionOrder = buildExecutionOrder();
    return !mExecutionOrder.empty();
  }
  void run() override { stepNodes(); }
  void stop() { stopNodes(); }

  // Rebuilds the order from the current links instead of reading the cached mExecutionOrder.
  std::vector<std::string> orderNames() const {
    std::vector<std::string> names;
    for (const RIRERI::BaseNode* node : buildExecutionOrder()) names.push_back(node->name());
    return names;
  }
  // Takes the log under the lock and leaves it empty, so each call returns only the entries made
  // since the previous one.
  std::vector<std::string> takeLog() {
    std::lock_guard<std::mutex> lock(mLogMutex);
    return std::exchange(mLog, {});
  }

 private:
  std::mutex mLogMutex;
  std::vector<std::string> mLog;
  std::vector<std::unique_ptr<LogNode>> mOwned;
};

using Names = std::vector<std::string>;

TEST(FrameworkTest, NullRootGivesEmptyOrderAndRunVisitsNothing) {
  GraphFramework framework;
  framework.add("A");
  // No root is set, so the order is empty, initialization fails, and run() calls no node.
  EXPECT_TRUE(framework.buildExecutionOrder().empty());
  EXPECT_FALSE(framework.initialize());
  framework.run();
  EXPECT_TRUE(framework.takeLog().empty());
  EXPECT_EQ(framework.frameworkState(), RIRERI::kFrameworkIdle);
}

TEST(FrameworkTest, FirstNodeEnteredUnderANameStays) {
  GraphFramework framework;
  RIRERI::BaseNode* first = framework.add("A");
  std::vector<std::string> otherLog;
  LogNode second("A", &otherLog);
  // A second node under an existing name is refused, as is a null node, and lookup still returns
  // the first one.
  EXPECT_FALSE(framework.addNode(&second));
  EXPECT_FALSE(framework.addNode(nullptr));
  EXPECT_EQ(framework.findNode("A"), first);
  EXPECT_EQ(framework.findNode("missing"), nullptr);
}

// Each case: links in the order made, then the expected breadth-first order from "Root".
struct OrderCase {
  const char* description;
  std::vector<std::pair<std::string, std::string>> links;
  Names expected;
};

TEST(FrameworkTest, ExecutionOrderIsBreadthFirstInLinkOrder) {
  const OrderCase cases[] = {
      {"root alone", {}, {"Root"}},
      {"links leaving one node keep their order",
       {{"Root", "C"}, {"Root", "B"}, {"B", "D"}, {"C", "E"}},
       {"Root", "C", "B", "E", "D"}},
      {"breadth before depth",
       {{"Root", "A"}, {"A", "B"}, {"B", "C"}, {"Root", "D"}},
       {"Root", "A", "D", "B", "C"}},
      {"a node reached along two paths is listed twice",
       {{"Root", "A"}, {"Root", "B"}, {"A", "C"}, {"B", "C"}},
       {"Root", "A", "B", "C", "C"}},
      {"a link stored twice is followed twice", {{"Root", "A"}, {"Root", "A"}}, {"Root", "A", "A"}},
      {"a name never entered is passed over with what hangs below it",
       {{"Root", "Ghost"}, {"Ghost", "A"}, {"Root", "B"}},
       {"Root", "B"}},
      {"a cycle beyond the root's reach does not matter",
       {{"Root", "A"}, {"B", "C"}, {"C", "B"}},
       {"Root", "A"}},
      {"a link cycle gives no order", {{"Root", "A"}, {"A", "B"}, {"B", "A"}}, {}},
      {"a self link gives no order", {{"Root", "A"}, {"A", "A"}}, {}},
      {"a link back to the root gives no order", {{"Root", "A"}, {"A", "Root"}}, {}},
      {"a link back through a name never entered is passed over",
       {{"Root", "A"}, {"A", "Ghost"}, {"Ghost", "Root"}},
       {"Root", "A"}},
  };
  // Each case builds a new framework with the nodes Root and A to E, so links never carry over
  // between cases.
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.description);
    GraphFramework framework;
    std::map<std::string, RIRERI::BaseNode*> nodes;
    for (const char* name : {"Root", "A", "B", "C", "D", "E"}) nodes[name] = framework.add(name);
    std::vector<std::string> ghostLog;
    // Ghost is linked but never entered with addNode, so the order passes over it and over
    // everything reached only through it.
    LogNode ghost("Ghost", &ghostLog);  // linked, never entered
    nodes["Ghost"] = &ghost;
    for (const auto& link : c.links) {
      // Linking succeeds even when one end was never entered; only building the order skips such
      // names.
      EXPECT_TRUE(framework.link(nodes.at(link.first), nodes.at(link.second)));
    }
    framework.setRoot(nodes.at("Root"));
    EXPECT_EQ(framework.orderNames(), c.expected);
  }
}

TEST(FrameworkTest, ObjectTrackerGraphWithThreadedDetector) {
  // The object tracker's links with a threaded detector: camera -> detector, camera -> tracker,
  // tracker -> SLAM, tracker -> pose sink, detector -> detector sink.
  GraphFramework framework;
  auto* camera = framework.add("CameraNode");
  auto* detector = framework.add("DetectorNode");
  auto* tracker = framework.add("TrackerNode");
  auto* slam = framework.add("SLAMNode");
  auto* poseSink = framework.add("PoseSinkNode");
  auto* detectorSink = framework.add("DetectorSinkNode");
  framework.link(camera, detector);
  framework.link(camera, tracker);
  framework.link(tracker, slam);
  framework.link(tracker, poseSink);
  framework.link(detector, detectorSink);
  framework.setRoot(camera);
  // Breadth-first from the camera: its two children in link order, then the detector's child, then
  // the tracker's two children.
  EXPECT_EQ(framework.orderNames(), (Names{"CameraNode", "DetectorNode", "TrackerNode",
                                           "DetectorSinkNode", "SLAMNode", "PoseSinkNode"}));
  // A null target is refused.
  EXPECT_FALSE(framework.link(camera, nullptr));
}

TEST(FrameworkTest, RunSkipsDisabledAndDecliningNodesAndRepeatsDoubleEntries) {
  GraphFramework framework;
  auto* root = framework.add("Root");
  auto* a = framework.add("A");
  auto* b = framework.add("B");
  auto* c = framework.add("C");
  framework.link(root, a);
  framework.link(root, b);
  framework.link(a, c);
  framework.link(b, c);
  framework.setRoot(root);
  ASSERT_TRUE(framework.initialize());

  framework.run();
  // C is reached through both A and B, so it runs twice in one step.
  EXPECT_EQ(framework.takeLog(), (Names{"Root", "A", "B", "C", "C"}));

  a->setEnabled(false);
  b->mAccept = false;
  framework.run();
  // A is disabled and B declines, so neither runs, but C, reached through them, still runs twice.
  EXPECT_EQ(framework.takeLog(), (Names{"Root", "C", "C"}));
}

TEST(FrameworkTest, StepDoesNotWaitForABusyThreadedNode) {
  GraphFramework framework;
  auto* camera = framework.add("Camera");
  auto* detector = framework.add("Detector", /*threaded=*/true);
  auto* tracker = framework.add("Tracker");
  framework.link(camera, detector);
  framework.link(camera, tracker);
  framework.setRoot(camera);
  ASSERT_TRUE(framework.initialize());

  Gate release;
  // With the gate closed, the detector's process() blocks on its own thread and the node stays
  // busy.
  detector->mGate = &release;
  framework.run();  // hands frame 0 to the detector, which blocks
  framework.run();  // detector busy: frame 1 missed, the inline nodes still run
  // The detector has logged nothing yet, and its missed frame 1 is dropped, not queued: after the
  // gate opens the log holds a single "Detector".
  EXPECT_EQ(framework.takeLog(), (Names{"Camera", "Tracker", "Camera", "Tracker"}));

  release.open();
  // WaitUntil polls until the detector's one entry shows up, and each poll also drains the log.
  ASSERT_TRUE(WaitUntil([&] { return framework.takeLog() == Names{"Detector"}; }));
  framework.stop();
  // stop() moves the framework to stopped and halts only the threaded node; the inline tracker
  // still counts as running.
  EXPECT_EQ(framework.frameworkState(), RIRERI::kFrameworkStopped);
  EXPECT_FALSE(detector->isRunning());
  EXPECT_TRUE(tracker->isRunning());

  // After stop the threaded node is idle for good; inline nodes keep running.
  framework.run();
  // Only the inline nodes log after stop; the detector gets no more work.
  EXPECT_EQ(framework.takeLog(), (Names{"Camera", "Tracker"}));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
