// A target kind plugged into the detector node through its own step.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "RIRERI/ObjectTracker/Node/DetectorNode.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using RIRERI::DetectorNodeData;
using RIRERI::ElementID;

// Stands in for a kind's detector: counts the searches.
struct CountingDetector {
  int searches = 0;
};

// A CAD-like kind that reports "engine" found on every frame it searches.
class CountingStep final : public RIRERI::DetectorStepOf<CountingDetector> {
 public:
  explicit CountingStep(bool readyAfterSetUp)
      : DetectorStepOf(&TALVIQ::FrameworkConfig::mDetectCADTargetEnabled),
        mReadyAfterSetUp(readyAfterSetUp) {}

  bool initialize(const RIRERI::TargetFrameState& state,
                  const TALVIQ::FrameworkConfig&) override {
    mDetector = std::make_unique<CountingDetector>();
    return mReadyAfterSetUp && state.mTargetManager != nullptr;
  }
  OKAVision::int64 reach() const override { return 29; }

 private:
  void search(const RIRERI::DetectorFrame& frame, const RIRERI::TargetManager&,
              DetectorNodeData& out) override {
    ++mDetector->searches;
    RIRERI::DetectionResult& result = out.mResults["engine"];
    result.mTargetType = RIRERI::kTargetCAD;
    result.mFrameID = frame.frameID;
    result.mStatus = RIRERI::kTargetFound;
    out.mFrameID = frame.frameID;
  }

  bool mReadyAfterSetUp;
};

class DetectorStepTest : public testing::Test {
 protected:
  // A node holding the built kinds (all off) and a CountingStep.
  CountingStep& makeNode(bool readyAfterSetUp) {
    mNode = std::make_unique<RIRERI::DetectorNode>("DetectorNode", false, &mConfig);
    mNode->setState(&mState);
    auto step = std::make_unique<CountingStep>(readyAfterSetUp);
    CountingStep& added = *step;
    mNode->addStep(std::move(step));
    return added;
  }

  // Visits the node inline for a new frame and returns its stored record.
  std::optional<DetectorNodeData> step() {
    RIRERI::InputFrame input;
    mState.pushFrame(input);
    const ElementID id = mState.getCurrentFrameID();
    RIRERI::CameraNodeData camera;
    camera.mFrameID = id;
    mState.mCameraNodeData.store(id, camera);
    EXPECT_EQ(mNode->visit(), RIRERI::BaseNode::VisitOutcome::kRanInline);
    return mState.mDetectorNodeData.find(id);
  }

  TALVIQ::FrameworkConfig mConfig;
  RIRERI::TargetFrameState mState;
  std::unique_ptr<RIRERI::DetectorNode> mNode;
};

TEST_F(DetectorStepTest, RegisteredKindSetsTheOutcomeAndRecordsItsDetections) {
  mConfig.mDetectCADTargetEnabled.value = true;
  mState.mTargetManager = std::make_shared<RIRERI::TargetManager>(mConfig);
  CountingStep& kind = makeNode(true);
  EXPECT_TRUE(mNode->initalize());
  const std::optional<DetectorNodeData> record = step();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(kind.detector()->searches, 1);
  EXPECT_EQ(record->mResults.at("engine").mStatus, RIRERI::kTargetFound);
  EXPECT_EQ(record->mFrameID, mState.getCurrentFrameID());

  // Not ready after set-up: the node's outcome falls back to the map-target switch.
  makeNode(false);
  EXPECT_FALSE(mNode->initalize());
  mConfig.mConfigMapTargetTrackerEnabled.value = true;
  EXPECT_TRUE(mNode->initalize());
}

TEST_F(DetectorStepTest, KindSearchesOnlyWhileOnAndWithATargetManager) {
  struct Case {
    const char* what;
    bool enabled;
    bool manager;
  };
  for (const Case& c : {Case{"key off", false, true}, Case{"no manager", true, false}}) {
    SCOPED_TRACE(c.what);
    mConfig.mDetectCADTargetEnabled.value = c.enabled;
    mState.mTargetManager =
        c.manager ? std::make_shared<RIRERI::TargetManager>(mConfig) : nullptr;
    CountingStep& kind = makeNode(true);
    mNode->initalize();
    const std::optional<DetectorNodeData> record = step();
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->mResults.empty());
    EXPECT_EQ(kind.detector()->searches, 0);
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
