// ctest-labels: threaded
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "OKAAPI/Private/Capture/Simulated/SimulatedContext.h"
#include "OKAAPI/Private/Capture/Simulated/SimulatedStream.h"
#include "support/SimulatedCameras.h"

namespace TALVIQ {
namespace Capture {
namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::kSimulatedFourcc;
using okaapi_test::MakeSimulatedCamera;

// An open simulated stream on one camera, with the call log of its controls.
class SimulatedStreamTest : public testing::Test {
 protected:
  // The description offers 4x3 and 2x2. open() copies it into the device each time, so tests can
  // edit mDevice.description before opening.
  void SetUp() override { mDevice.description = MakeSimulatedCamera("cam", {{4, 3}, {2, 2}}); }

  // Re-copies name, formats and log on every call, so changes to the description made after SetUp
  // are used by the next open.
  bool open(uint32 width, uint32 height) {
    mDevice.name = mDevice.description.name;
    mDevice.formats = mDevice.description.formats;
    mDevice.log = mLog;
    return mStream.open(&mOwner, &mDevice, width, height, kSimulatedFourcc, 30);
  }

  // The buffer is pre-filled with 0xEE so that bytes captureFrame leaves unwritten would show up
  // in comparisons.
  std::vector<uint8> copyOut(std::size_t size) {
    std::vector<uint8> frame(size, 0xEE);
    EXPECT_TRUE(mStream.captureFrame(frame.data(), frame.size()));
    return frame;
  }

  // A context with no devices, used only as the owner pointer passed to open.
  SimulatedContext mOwner{{}, nullptr};
  std::shared_ptr<PropertyCallLog> mLog = std::make_shared<PropertyCallLog>();
  SimulatedDeviceInfo mDevice;
  SimulatedStream mStream;
};

TEST_F(SimulatedStreamTest, StoresBottomUpBgrSamplesAsTopDownRgb) {
  ASSERT_TRUE(open(2, 2));
  // Bottom row first, blue-green-red pixels.
  const std::vector<uint8> sample = {
      30, 20, 10, 60, 50, 40,  // image row 1: (10,20,30) (40,50,60)
      3,  2,  1,  6,  5,  4,   // image row 0: (1,2,3) (4,5,6)
  };
  // The sample is submitted directly, without the streaming thread, so the frame count is exactly
  // 1.
  mStream.submitBuffer(sample.data(), sample.size());
  EXPECT_EQ(mStream.frameCount(), 1u);
  // Rows are reversed and each pixel's bytes are swapped: stored row 0 (1,2,3) (4,5,6) comes from
  // the second input row.
  EXPECT_EQ(copyOut(12), (std::vector<uint8>{1, 2, 3, 4, 5, 6, 10, 20, 30, 40, 50, 60}));
}

TEST_F(SimulatedStreamTest, FlipMatchesTheTestPatternOnALargerFrame) {
  ASSERT_TRUE(open(4, 3));
  // Builds frame index 5 at 4x3, so each output pixel can be compared with TestPixel(5, x, y).
  const std::vector<uint8> sample = okaapi_test::MakeBottomUpBgrSample(5, 4, 3);
  mStream.submitBuffer(sample.data(), sample.size());
  const std::vector<uint8> frame = copyOut(4 * 3 * 3);
  for (uint32 y = 0; y < 3; ++y) {
    for (uint32 x = 0; x < 4; ++x) {
      const auto rgb = okaapi_test::TestPixel(5, x, y);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(frame[(y * 4 + x) * 3 + c], rgb[c]);
    }
  }
}

TEST_F(SimulatedStreamTest, CopyOutBeforeTheFirstSampleGivesZerosAndRepeatsTheLastFrame) {
  ASSERT_TRUE(open(2, 2));
  // Before any sample the stored frame is all zeros. Copying out does not consume the frame, so
  // later copies repeat it.
  EXPECT_EQ(copyOut(12), std::vector<uint8>(12, 0));
  const std::vector<uint8> sample(12, 9);
  mStream.submitBuffer(sample.data(), sample.size());
  EXPECT_EQ(copyOut(12), std::vector<uint8>(12, 9));
  EXPECT_EQ(copyOut(12), std::vector<uint8>(12, 9));
  // A smaller destination takes the leading bytes only.
  std::vector<uint8> small(5, 0);
  EXPECT_TRUE(mStream.captureFrame(small.data(), small.size()));
  EXPECT_EQ(small, std::vector<uint8>(5, 9));
}

TEST_F(SimulatedStreamTest, WrongSizedSamplesAreReportedAndNotStored) {
  ASSERT_TRUE(open(2, 2));
  // Each sample holds length + 1 bytes, so data() points to a real buffer even when length is 0.
  // The 11, 13 and 0 lengths all miss the 12 bytes a 2x2 RGB frame needs.
  for (std::size_t length : {std::size_t{11}, std::size_t{13}, std::size_t{0}}) {
    const std::vector<uint8> sample(length + 1, 7);
    testing::internal::CaptureStderr();
    mStream.submitBuffer(sample.data(), length);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: captureFrame received incorrect buffer size (got " +
                  std::to_string(length) + " want 12)\n");
  }
  // Rejected samples neither count nor replace the zero-filled frame.
  EXPECT_EQ(mStream.frameCount(), 0u);
  EXPECT_EQ(copyOut(12), std::vector<uint8>(12, 0));
}

// The stream was never opened, so every call fails and the FOURCC reads as 0.
TEST_F(SimulatedStreamTest, ClosedStreamRefusesCopyOutAndProperties) {
  std::vector<uint8> frame(12);
  EXPECT_FALSE(mStream.captureFrame(frame.data(), frame.size()));
  PropertyRange range;
  EXPECT_FALSE(mStream.getPropertyLimits(kPropertyExposure, range));
  EXPECT_FALSE(mStream.waitForFirstFrame(std::chrono::milliseconds(1)));
  EXPECT_EQ(mStream.getFOURCC(), 0u);
}

TEST_F(SimulatedStreamTest, OpenFailsWithoutMatchingFormatOrCameraControl) {
  testing::internal::CaptureStderr();
  // 640x480 is not among the camera's formats.
  EXPECT_FALSE(open(640, 480));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ERR ] Failed to find capture format!\n");
  // Refused in turn: an unoffered FOURCC, a null owner, a null device, and a plain deviceInfo
  // instead of a simulated one.
  EXPECT_FALSE(mStream.open(&mOwner, &mDevice, 2, 2, MakeFourcc('Y', 'U', 'Y', 'V'), 30));
  EXPECT_FALSE(mStream.open(nullptr, &mDevice, 2, 2, kSimulatedFourcc, 30));
  EXPECT_FALSE(mStream.open(&mOwner, nullptr, 2, 2, kSimulatedFourcc, 30));
  deviceInfo foreign;
  EXPECT_FALSE(mStream.open(&mOwner, &foreign, 2, 2, kSimulatedFourcc, 30));

  // A camera without camera control fails to open with this message and leaves the stream closed.
  mDevice.description.hasCameraControl = false;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(open(2, 2));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ERR ] Could not create IAMCameraControl\n");
  EXPECT_FALSE(mStream.isOpen());
}

TEST_F(SimulatedStreamTest, ReopeningAnOpenStreamConnectsTheNewFormat) {
  ASSERT_TRUE(open(4, 3));
  // Opening again without closing succeeds, and the size follows the second format.
  ASSERT_TRUE(open(2, 2));
  EXPECT_EQ(mStream.width(), 2u);
  EXPECT_EQ(mStream.height(), 2u);
  EXPECT_EQ(mStream.getFOURCC(), kSimulatedFourcc);
}

TEST_F(SimulatedStreamTest, AutomaticModeExistsOnlyForExposureFocusZoomWhiteBalanceAndGain) {
  ASSERT_TRUE(open(2, 2));
  // The loop starts at -1 and ends at kCapturePropertyCount, so an invalid ID is tried on each
  // side of the valid range. Automatic mode can be set only for IDs 1 to 5, and reading it back
  // works for every valid ID.
  for (int32 id = -1; id <= kCapturePropertyCount; ++id) {
    const bool expected = id >= 1 && id <= 5;
    EXPECT_EQ(mStream.setAutoProperty(id, false), expected) << "property " << id;
    bool automatic = true;
    EXPECT_EQ(mStream.getAutoProperty(id, automatic), IsCaptureProperty(id)) << "property " << id;
    if (expected) {
      EXPECT_FALSE(automatic);
    }
  }
}

TEST_F(SimulatedStreamTest, PropertyRangesValuesAndRefusals) {
  // Exposure gets the range -11..-2 with default -6, and hue is marked unsupported, both before
  // open copies the description.
  mDevice.description.properties[kPropertyExposure] = {true, {-11, -2, -6}, -6, true};
  mDevice.description.properties[kPropertyHue].supported = false;
  ASSERT_TRUE(open(2, 2));
  PropertyRange range;
  ASSERT_TRUE(mStream.getPropertyLimits(kPropertyExposure, range));
  EXPECT_EQ(range.minimum, -11);
  EXPECT_EQ(range.maximum, -2);
  EXPECT_EQ(range.defaultValue, -6);
  EXPECT_FALSE(mStream.getPropertyLimits(kPropertyHue, range));
  // kCapturePropertyCount is one past the last valid ID.
  EXPECT_FALSE(mStream.getPropertyLimits(kCapturePropertyCount, range));

  // The setter reports the device's answer: out-of-range values are refused.
  EXPECT_TRUE(mStream.setProperty(kPropertyExposure, -2));
  // -1 lies above the maximum of -2, so the device refuses it and the value stays -2.
  EXPECT_FALSE(mStream.setProperty(kPropertyExposure, -1));
  EXPECT_FALSE(mStream.setProperty(kCapturePropertyCount, 0));
  int32 value = 0;
  ASSERT_TRUE(mStream.getProperty(kPropertyExposure, value));
  EXPECT_EQ(value, -2);

  const std::vector<PropertyCall> calls = mLog->calls();
  ASSERT_EQ(calls.size(), 5u);  // ranges of exposure and hue, two sets, one get
  // calls[3] is the refused set to -1. The requests for kCapturePropertyCount never reach the
  // device, so they are not logged.
  EXPECT_EQ(calls[3].kind, PropertyCallKind::SetValue);
  EXPECT_EQ(calls[3].value, -1);
  EXPECT_FALSE(calls[3].accepted);
}

TEST_F(SimulatedStreamTest, CameraWithoutVideoProcessingRefusesOnlyThatGroup) {
  // Without the video-processing group, only camera-control properties report limits: automatic
  // gain is refused while focus is accepted.
  mDevice.description.hasVideoProcAmp = false;
  ASSERT_TRUE(open(2, 2));
  PropertyRange range;
  for (int32 id = 0; id < kCapturePropertyCount; ++id) {
    EXPECT_EQ(mStream.getPropertyLimits(id, range), GroupOf(id) == PropertyGroup::CameraControl)
        << "property " << id;
  }
  EXPECT_FALSE(mStream.setAutoProperty(kPropertyGain, true));
  EXPECT_TRUE(mStream.setAutoProperty(kPropertyFocus, true));
}

TEST_F(SimulatedStreamTest, StreamingThreadDeliversFramesUntilClosed) {
  // Test-pattern samples every millisecond keep the streaming thread delivering frames.
  mDevice.description.samples = okaapi_test::TestPatternSamples();
  mDevice.description.frameInterval = std::chrono::milliseconds(1);
  ASSERT_TRUE(open(4, 3));
  ASSERT_TRUE(mStream.waitForFirstFrame(std::chrono::seconds(10)));
  const std::vector<uint8> frame = copyOut(4 * 3 * 3);
  // Pixel (0, 0) holds the frame index in its red channel.
  const uint32 index = frame[0];
  for (uint32 y = 0; y < 3; ++y) {
    for (uint32 x = 0; x < 4; ++x) {
      const auto rgb = okaapi_test::TestPixel(index, x, y);
      for (int c = 0; c < 3; ++c) ASSERT_EQ(frame[(y * 4 + x) * 3 + c], rgb[c]);
    }
  }
  // After close the count no longer changes, which shows the streaming thread has stopped
  // delivering.
  mStream.close();
  const uint32 stored = mStream.frameCount();
  EXPECT_GE(stored, 1u);
  EXPECT_FALSE(mStream.isOpen());
  EXPECT_EQ(mStream.frameCount(), stored);
}

TEST_F(SimulatedStreamTest, WaitForFirstFrameTimesOutWhenNothingArrives) {
  ASSERT_TRUE(open(2, 2));
  // No samples are configured, so nothing arrives within the 20 ms timeout.
  EXPECT_FALSE(mStream.waitForFirstFrame(std::chrono::milliseconds(20)));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace Capture
}  // namespace TALVIQ
