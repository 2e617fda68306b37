// ctest-labels: threaded
// Map-target tracking set up and torn down many times through the interface: the SLAM workers
// end with each framework and nothing accumulates.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "OKAAPI/TrackingFramework.h"
#include "support/InterfaceFixture.h"
#include "support/MapTargetAuthoring.h"
#include "support/ProcessUsage.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

// Sanitizer builds look for leaks and races in fewer cycles.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kCycles = 40;
#else
constexpr int kCycles = 500;
#endif

class MapTargetLifecycleTest : public InterfaceFixture {};

TEST_F(MapTargetLifecycleTest, InitialisationAndTeardownCyclesLeaveThreadsAndMemoryFlat) {
  ASSERT_TRUE(WriteMapTargetFolder(mData, "cycle_map", *SampleMap(8, "cycle_map")));
  TALVIQ::CameraCalibration calibration;  // 640 x 480, as map targets need
  const TALVIQ::Image<3> frame = UniformImage<3>(640, 480, 90);
  const auto cycle = [&] {
    auto tracking = std::make_unique<TALVIQ::TrackingFramework>();
    ASSERT_TRUE(tracking->setCameraCalibration(calibration));
    ASSERT_TRUE(tracking->setTargetDataPath(mData.string()));
    ASSERT_TRUE(tracking->setTargetNames({"cycle_map"}));
    ASSERT_TRUE(tracking->initialize());
    ASSERT_TRUE(tracking->process(frame));
    EXPECT_EQ(tracking->getMapVersion("cycle_map"), SampleMap(8, "cycle_map")->mVersion.load());
    // Destroying the handle tears the shared context down.
  };
  const CycleUsage usage = MeasureCycles(cycle, kCycles);
  if (HasFatalFailure()) return;
  EXPECT_EQ(usage.mThreadsAfter, usage.mThreadsBefore);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (AddressSanitizer keeps freed memory in quarantine and checks leaks itself at exit.)
  EXPECT_LT(usage.mResidentAfter - usage.mResidentBefore, 8.0);
#endif
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
