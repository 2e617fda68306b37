#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAVision/Image/ImagePyramid.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "RIRERI/ObjectTracker/Node/DetectorNode.h"
#include "support/PlanarScene.h"

namespace okaapi_test {

inline constexpr double kDetectorNodeTargetWidth = 0.2;

// Pushes `frame` into `state` as the detector node finds it: the input frame and its camera-node
// record (grey image and, with `withPyramid`, a 4-level pyramid). Returns the frame's id.
inline RIRERI::ElementID PushCameraFrame(RIRERI::TargetFrameState& state,
                                         const OKAVision::GrayImage& frame, bool withPyramid) {
  RIRERI::InputFrame input;
  input.mGrayImage = frame;
  state.pushFrame(input);
  const RIRERI::ElementID id = state.getCurrentFrameID();
  RIRERI::CameraNodeData camera;
  camera.mFrameID = id;
  camera.mGrayImage = frame;
  if (withPyramid) {
    camera.mImagePyramid = std::make_shared<OKAVision::GrayImagePyramid>(4, 0.5);
    camera.mImagePyramid->build(frame, false, 5, 1.0, true);
  }
  state.mCameraNodeData.store(id, camera);
  return id;
}

// A frame state with a camera, a target manager holding two image targets ("alpha" shown in
// every rendered frame, "beta" never shown) and a configuration as the interface sets it.
class DetectorNodeFixture : public ::testing::Test {
 protected:
  using CameraD = OKAVision::CameraD;
  using GrayImage = OKAVision::GrayImage;
  using DetectorNode = RIRERI::DetectorNode;
  using DetectorNodeData = RIRERI::DetectorNodeData;
  using ElementID = RIRERI::ElementID;
  using TargetFrameState = RIRERI::TargetFrameState;

  static void SetUpTestSuite() {
    const double none[5] = {0, 0, 0, 0, 0};
    sCamera = std::make_shared<CameraD>(640, 480, 600.0, 600.0, 319.5, 239.5, none);
    sPictureA = okaapi_test::MakeBlockPicture(480, 360, 11);
    sPictureB = okaapi_test::MakeBlockPicture(480, 360, 12);
    sTargetA = okaapi_test::BuildImageTarget("alpha", sPictureA, kDetectorNodeTargetWidth);
    sTargetB = okaapi_test::BuildImageTarget("beta", sPictureB, kDetectorNodeTargetWidth);
    okaapi_test::PlanarSceneRenderer renderer(*sCamera);
    sFrame = renderer.render(
        okaapi_test::MakeBlockPicture(640, 480, 13),
        {okaapi_test::PlacedPicture{
            &sPictureA, kDetectorNodeTargetWidth,
            okaapi_test::ViewPose(kDetectorNodeTargetWidth, 600.0, 320.0, 20.0, 30.0, 40.0)}});
  }
  static void TearDownTestSuite() {
    sTargetA.reset();
    sTargetB.reset();
  }

  void SetUp() override {
    mConfig.mDetectImageTargetEnabled.value = true;
    mState.mCamera = sCamera;
    mState.mTargetManager = std::make_shared<RIRERI::TargetManager>(mConfig);
    mState.mTargetManager->mImageDetectableData["alpha"] = sTargetA;
    mState.mTargetManager->mImageDetectableData["beta"] = sTargetB;
    mState.setCurrentFrameID(TargetFrameState::kBeforeFirstFrame);
  }

  // Pushes a frame with its camera-node record; returns its id.
  ElementID pushFrame() { return PushCameraFrame(mState, sFrame, true); }

  std::unique_ptr<DetectorNode> makeNode(bool threaded) {
    auto node = std::make_unique<DetectorNode>("DetectorNode", threaded, &mConfig);
    node->setState(&mState);
    return node;
  }

  // Visits an inline node for a new frame and returns its stored record.
  std::optional<DetectorNodeData> step(DetectorNode& node) {
    const ElementID id = pushFrame();
    EXPECT_EQ(node.visit(), RIRERI::BaseNode::VisitOutcome::kRanInline);
    return mState.mDetectorNodeData.find(id);
  }

  void setTrackerStatus(const std::string& name, OKAVision::int32 status) {
    RIRERI::TrackerNodeData tracker;
    tracker.mFrameID = mState.getCurrentFrameID();
    tracker.mResults[name].mStatus = status;
    mState.mTrackerNodeData.store(ElementID(mState.getCurrentFrameID().mID + 100, 255), tracker);
  }

  static inline std::shared_ptr<CameraD> sCamera;
  static inline GrayImage sPictureA;
  static inline GrayImage sPictureB;
  static inline std::shared_ptr<RIRERI::ImageTargetDetectableData> sTargetA;
  static inline std::shared_ptr<RIRERI::ImageTargetDetectableData> sTargetB;
  static inline GrayImage sFrame;

  TALVIQ::FrameworkConfig mConfig;
  TargetFrameState mState;
};

}  // namespace okaapi_test
