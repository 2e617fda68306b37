// ctest-labels: threaded
// The SLAM framework with the relocaliser on its worker thread: the calling thread tracks while
// the worker searches, and frameworks come and go without leaving threads behind.
#include <gtest/gtest.h>


#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "RIRERI/SLAM/Common/KeyframeTree.h"
#include "RIRERI/SLAM/Framework/SLAMFramework.h"
#include "RIRERI/SLAM/Framework/TrackerNode.h"
#include "RIRERI/SLAM/Relocalizer/RelocalizerNode.h"
#include "support/ProcessUsage.h"
#include "support/SLAMScene.h"

namespace RIRERI {
namespace SLAM {
namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::SE3d;
using okaapi_test::ThreadCount;

// Sanitizer builds look for races, not accuracy: shorter runs of the same steps.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kFrames = 16;
constexpr int kCycles = 6;
#else
constexpr int kFrames = 40;
constexpr int kCycles = 20;
#endif

// The thread count once it equals `expected`, or after two seconds: a joined thread's task entry
// can stay listed for a moment after the join returns, longer on a busy machine.
int SettledThreadCount(int expected) {
  int count = ThreadCount();
  for (int poll = 0; poll < 200 && count != expected; ++poll) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = ThreadCount();
  }
  return count;
}

// Returns once `node`'s worker has no frame pending or running, or after 60 seconds.
void WaitForWorker(const BaseNode& node) {
  for (int poll = 0; poll < 60000 && node.hasPendingWork(); ++poll) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class SLAMFrameworkThreadedTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sCamera = std::make_shared<OKAVision::CameraD>(okaapi_test::LensCamera(320, 240, 300.0));
    sScene = std::make_unique<okaapi_test::TexturedScene>(okaapi_test::MakeSLAMDeskScene(3));
    sSimulator = std::make_unique<okaapi_test::CameraSimulator>(*sCamera, 1);
    sMap = okaapi_test::BuildGroundTruthMap(*sSimulator, *sScene,
                                            okaapi_test::MakeSLAMDeskTrajectory(8, 0.44, 0.03, 1.15),
                                            okaapi_test::TypicalCameraEffects(9));
    sPath = okaapi_test::MakeSLAMDeskTrajectory(200, 0.42);
  }
  static void TearDownTestSuite() {
    sMap.reset();
    sSimulator.reset();
    sScene.reset();
    sCamera.reset();
  }

  static std::unique_ptr<SLAMFramework> MakeFramework() {
    auto framework = std::make_unique<SLAMFramework>(SLAMConfig());
    framework->frameState()->mCamera = sCamera;
    if (!framework->initialize()) return nullptr;
    SLAMFrameState& state = *framework->frameState();
    auto map = std::make_shared<Map>(0, std::string());
    *map = *sMap;
    const GuardedMaps::View maps = state.lockMaps();
    for (const auto& [id, keyframe] : map->mKeyframes) {
      insertKeyframeToTree(maps.keyframeTree(), maps.keyframeMatchables(), maps.matchablePool(),
                           keyframe);
    }
    framework->addMap(maps, map);
    return framework;
  }

  static void Step(SLAMFramework& framework, int index) {
    FrameData frame;
    frame.mFrameID = ElementID::Frame(index);
    frame.mImagePyramid = okaapi_test::MakeFramePyramid(sSimulator->render(
        *sScene, sPath[static_cast<std::size_t>(index)], okaapi_test::TypicalCameraEffects(21),
        static_cast<std::uint32_t>(index)));
    SLAMFrameState& state = *framework.frameState();
    state.advanceFrame(frame.mFrameID);
    state.addFrame(frame.mFrameID, frame);
    framework.run();
  }

  static std::shared_ptr<OKAVision::CameraD> sCamera;
  static std::unique_ptr<okaapi_test::TexturedScene> sScene;
  static std::unique_ptr<okaapi_test::CameraSimulator> sSimulator;
  static std::shared_ptr<Map> sMap;
  static std::vector<SE3d> sPath;
};

std::shared_ptr<OKAVision::CameraD> SLAMFrameworkThreadedTest::sCamera;
std::unique_ptr<okaapi_test::TexturedScene> SLAMFrameworkThreadedTest::sScene;
std::unique_ptr<okaapi_test::CameraSimulator> SLAMFrameworkThreadedTest::sSimulator;
std::shared_ptr<Map> SLAMFrameworkThreadedTest::sMap;
std::vector<SE3d> SLAMFrameworkThreadedTest::sPath;

TEST_F(SLAMFrameworkThreadedTest, TheWorkerRelocalisesWhileTheCallerKeepsTracking) {
  std::unique_ptr<SLAMFramework> framework = MakeFramework();
  ASSERT_NE(framework, nullptr);
  ASSERT_TRUE(framework->relocalizerNode()->isThreaded());
  int firstTracked = -1;
  int trackedAfter = 0;
  for (int i = 0; i < kFrames; ++i) {
    Step(*framework, i);
    const auto& results = framework->trackerNode()->mapPointTracker()->results();
    const auto found = results.find("map");
    const bool tracked = found != results.end() && found->second.mSuccess;
    if (tracked && firstTracked < 0) firstTracked = i;
    if (firstTracked >= 0 && tracked) ++trackedAfter;
    // Until the map is found, the next frame comes once the worker has searched this one (it
    // searches while the caller's step goes on), so that the number of searches before the
    // first track does not depend on the machine's speed or load; from then on frames come as
    // fast as the caller steps.
    if (firstTracked < 0) WaitForWorker(*framework->relocalizerNode());
  }
  framework->stop();
  std::printf("first tracked frame %d, tracked %d of the %d frames from there\n", firstTracked,
              trackedAfter, kFrames - firstTracked);
  ASSERT_GE(firstTracked, 1) << "frame 0 has no start pose";
  EXPECT_LT(firstTracked, kFrames / 2);
  EXPECT_EQ(trackedAfter, kFrames - firstTracked);
  EXPECT_EQ(framework->relocalizerNode()->failedWorkerRuns(), 0u);
}

TEST_F(SLAMFrameworkThreadedTest, FrameworksComeAndGoWithoutLeavingThreads) {
  // One framework first: a sanitizer's own helper thread starts with the process's first
  // worker and stays, so the baseline is counted after it.
  MakeFramework().reset();
  int before = ThreadCount();
  for (int poll = 0; poll < 200; ++poll) {  // the joined workers' entries clear
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int now = ThreadCount();
    if (now == before) break;
    before = now;
  }
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    std::unique_ptr<SLAMFramework> framework = MakeFramework();
    ASSERT_NE(framework, nullptr);
    EXPECT_EQ(SettledThreadCount(before + 2), before + 2);  // the mapper's and relocaliser's
    if (cycle % 5 == 0) Step(*framework, cycle);
    if (cycle % 2 == 0) framework->stop();
    // Initialising again replaces the nodes and their worker.
    if (cycle % 3 == 0) {
      ASSERT_TRUE(framework->initialize());
    }
  }
  EXPECT_EQ(SettledThreadCount(before), before);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace SLAM
}  // namespace RIRERI
