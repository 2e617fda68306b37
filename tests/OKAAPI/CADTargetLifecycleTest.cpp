// ctest-labels: opengl;threaded
// CAD-target tracking set up and torn down many times through the interface: the detector and
// tracker threads and the OpenGL objects end with each framework and nothing accumulates.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "OKAAPI/Private/CameraModel.h"
#include "OKAAPI/TrackingFramework.h"
#include "support/CADTrackingScene.h"
#include "support/GLTestContext.h"
#include "support/ProcessUsage.h"
#include "support/TestPaths.h"
#include "support/TrainedCADTarget.h"
#include "support/InterfaceImage.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

// Sanitizer builds look for leaks and races in fewer cycles.
#if defined(__SANITIZE_THREAD__)
constexpr int kCycles = 8;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kCycles = 20;
#else
constexpr int kCycles = 200;
#endif

TEST(CADTargetLifecycleTest, InitialisationAndTeardownCyclesLeaveThreadsAndMemoryFlat) {
  OKA_REQUIRE_GL_CONTEXT();
  const CADTrackingScene scene = MakeCADTrackingScene(MakeBoxSolid(), 2);
  const std::filesystem::path root = MakeTempDir("cad_lifecycle");
  ASSERT_TRUE(WriteViewTemplateTarget(root, MakeBoxSolid(), "box", scene.mPoses[0], scene.mCamera));
  const TALVIQ::CameraCalibration calibration = TALVIQ::calibrationFromCamera(scene.frameCamera());
  const TALVIQ::Image<3> frame = okaapi_test::InterfaceImage(scene.render(0, {3.0, 0.0, 0, false}));
  const std::size_t meshVertices = [&] {
    TALVIQ::TrackingFramework tracking;
    tracking.setCameraCalibration(calibration);
    tracking.setTargetDataPath(root.string());
    tracking.setTargetNames({"box"});
    return tracking.initialize() ? tracking.getCADModel().vertices.size() : 0;
  }();
  ASSERT_GT(meshVertices, 0u);
  const auto cycle = [&] {
    auto tracking = std::make_unique<TALVIQ::TrackingFramework>();
    ASSERT_TRUE(tracking->setCameraCalibration(calibration));
    ASSERT_TRUE(tracking->setTargetDataPath(root.string()));
    ASSERT_TRUE(tracking->setTargetNames({"box"}));
    ASSERT_TRUE(tracking->initialize());
    ASSERT_TRUE(tracking->process(frame));
    EXPECT_EQ(tracking->getTrackingResult()["box"].targetType, 3);
    EXPECT_EQ(tracking->getCADModel().vertices.size(), meshVertices);
  };
  const CycleUsage usage = MeasureCycles(cycle, kCycles);
  if (HasFatalFailure()) return;
  EXPECT_EQ(usage.mThreadsAfter, usage.mThreadsBefore);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (AddressSanitizer keeps freed memory in quarantine and checks leaks itself at exit.) Under
  // load the allocator and the software renderer grow their pools in one or two steps of about
  // 10 MB, at cycles that vary from run to run; 60 kB kept per cycle would exceed the bound.
  EXPECT_LT(usage.steadyGrowth(), 6.0);
#endif
  std::filesystem::remove_all(root);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
