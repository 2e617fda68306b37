#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "OKAAPI/Private/Capture/CaptureApi.h"
#include "OKAAPI/Private/Capture/V4L2/V4L2Context.h"
#include "OKAAPI/Private/Capture/V4L2/V4L2Controls.h"
#include "support/TestPaths.h"

namespace TALVIQ {
namespace Capture {
namespace {
namespace OKAAPI_TEST_UNIT {

TEST(V4L2ContextTest, FolderWithoutCaptureNodesGivesNoDevicesAndOpenFailsCleanly) {
  const std::filesystem::path folder = okaapi_test::MakeTempDir("v4l2_empty");
  // Not device nodes: a regular file named like one, a folder and an unrelated name.
  std::ofstream(folder / "video0") << "not a camera";
  std::filesystem::create_directory(folder / "video1");
  std::ofstream(folder / "videoX") << "";
  std::unique_ptr<Context> context = V4L2Context::create(folder.string());
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(getDeviceCount(context.get()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(openStream(context.get(), 0, 0), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ERR ] openStream: No devices found\n");
  std::filesystem::remove_all(folder);
}

TEST(V4L2ContextTest, MissingFolderGivesNoDevices) {
  std::unique_ptr<Context> context = V4L2Context::create("/nonexistent/capture/folder");
  EXPECT_EQ(getDeviceCount(context.get()), 0);
}

TEST(V4L2ContextTest, SystemDevicesEnumerateWithoutFailing) {
  // On machines without cameras this finds nothing; with cameras every listed device has a name
  // and only convertible formats.
  std::unique_ptr<Context> context = V4L2Context::create();
  for (int32 id = 0; id < getDeviceCount(context.get()); ++id) {
    EXPECT_GE(getNumFormats(context.get(), id), 0);
  }
}

TEST(V4L2ControlsTest, ExposureConvertsBetweenLog2SecondsAndHundredMicroseconds) {
  struct Case {
    int32 log2Seconds;
    int32 steps;
  };
  const Case cases[] = {{-7, 78}, {-5, 313}, {0, 10000}, {-13, 1}, {-20, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(ExposureStepsFromLog2Seconds(c.log2Seconds), c.steps) << c.log2Seconds;
  }
  EXPECT_EQ(ExposureLog2SecondsFromSteps(78), -7);
  EXPECT_EQ(ExposureLog2SecondsFromSteps(10000), 0);
  EXPECT_EQ(ExposureLog2SecondsFromSteps(0), -30);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace Capture
}  // namespace TALVIQ
