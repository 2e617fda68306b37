// ctest-labels: threaded
#include <gtest/gtest.h>

#include <vector>

#include "OKAAPI/Private/Capture/CaptureApi.h"
#include "OKAAPI/Private/Capture/Simulated/SimulatedCaptureBackend.h"
#include "support/SimulatedCameras.h"

namespace TALVIQ {
namespace Capture {
namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::MakeSimulatedCamera;

// Two simulated cameras: "front" with two sizes, "back" with one.
class CaptureApiTest : public testing::Test {
 protected:
  // "front" offers two sizes but no samples. "back" replays the test pattern every millisecond, so
  // only device 1 delivers frames. The context is created last, after both devices are registered.
  void SetUp() override {
    mBackend.addDevice(MakeSimulatedCamera("front", {{640, 360}, {640, 480}}));
    SimulatedDevice back = MakeSimulatedCamera("back", {{1280, 720}});
    back.samples = okaapi_test::TestPatternSamples();
    back.frameInterval = std::chrono::milliseconds(1);
    mBackend.addDevice(back);
    mContext = mBackend.createContext();
  }

  // Holds the simulated devices and records every property call that reaches them, which
  // PropertyOperationsForwardToTheStreamAndAreRecorded reads back.
  SimulatedCaptureBackend mBackend;
  std::unique_ptr<Context> mContext;
};

// A null context makes counts answer 0, indexes answer -1 and operations answer kCaptureFailed.
// closeStream is the exception: it reports kCaptureDone.
TEST_F(CaptureApiTest, WithoutContextEveryOperationAnswersItsFailureCode) {
  CaptureFormat format;
  int32 minimum = 0, maximum = 0, defaultValue = 0;
  uint8 byte = 0;
  EXPECT_EQ(getDeviceCount(nullptr), 0);
  EXPECT_EQ(getNumFormats(nullptr, 0), -1);
  EXPECT_EQ(getFormatInfo(nullptr, 0, 0, format), kCaptureFailed);
  EXPECT_EQ(openStream(nullptr, 0, 0), -1);
  EXPECT_EQ(closeStream(nullptr, 0), kCaptureDone);
  EXPECT_EQ(captureFrame(nullptr, 0, &byte, 1), kCaptureFailed);
  EXPECT_EQ(getStreamFrameCount(nullptr, 0), 0u);
  EXPECT_EQ(waitForFirstFrame(nullptr, 0, 1), kCaptureFailed);
  EXPECT_EQ(getPropertyLimits(nullptr, 0, 1, minimum, maximum, defaultValue), kCaptureFailed);
  EXPECT_EQ(setAutoProperty(nullptr, 0, 1, 1), kCaptureFailed);
  EXPECT_EQ(setProperty(nullptr, 0, 1, 1), kCaptureFailed);
}

TEST_F(CaptureApiTest, ListsDevicesAndFormatsInOrder) {
  // Devices are numbered in the order addDevice was called. fullName is the name followed by the
  // simulated device path.
  ASSERT_EQ(getDeviceCount(mContext.get()), 2);
  EXPECT_EQ(mContext->device(0)->name, "front");
  EXPECT_EQ(mContext->device(0)->fullName, "front /sim/front");
  EXPECT_EQ(getNumFormats(mContext.get(), 0), 2);
  EXPECT_EQ(getNumFormats(mContext.get(), 1), 1);
  CaptureFormat format;
  // Format 1 of "front" is the second size given in SetUp, 640x480.
  ASSERT_EQ(getFormatInfo(mContext.get(), 0, 1, format), kCaptureDone);
  EXPECT_EQ(format.width, 640u);
  EXPECT_EQ(format.height, 480u);
  EXPECT_EQ(format.fourcc, okaapi_test::kSimulatedFourcc);
}

TEST_F(CaptureApiTest, OutOfRangeDeviceAndFormatIdsAreRejectedWithTheirMessage) {
  CaptureFormat format;
  struct Case {
    int32 device;
    int32 format;
    const char* message;
  };
  // Messages are compared byte for byte. The format-ID messages end with a newline and the
  // device-ID messages do not.
  const Case cases[] = {
      {0, 2, "[ERR ] Invalid format ID (got 2 but max ID is 2)\n"},
      {0, -1, "[ERR ] Invalid format ID (got -1 but max ID is 2)\n"},
      {2, 0, "[ERR ] Device with ID 2 not found"},
      {-1, 0, "[ERR ] Device with ID -1 not found"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(getFormatInfo(mContext.get(), c.device, c.format, format), kCaptureFailed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  // A negative device index answers -1 here too. Its stderr output is not checked.
  EXPECT_EQ(getNumFormats(mContext.get(), -1), -1);

  testing::internal::CaptureStderr();
  // An out-of-range device and an out-of-range format each log one openStream line, in that order.
  EXPECT_EQ(openStream(mContext.get(), 5, 0), -1);
  EXPECT_EQ(openStream(mContext.get(), 0, 2), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ERR ] openStream: No devices found\n"
            "[ERR ] openStream: Requested format index out of range\n");
}

// Stream IDs come from a counter that only increases: after closing 0, the next open gets 2, and
// the closed ID 0 now fails captureFrame.
TEST_F(CaptureApiTest, StreamIdsCountUpAndAreNeverReused) {
  const int32 first = openStream(mContext.get(), 0, 0);
  const int32 second = openStream(mContext.get(), 0, 1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(closeStream(mContext.get(), first), kCaptureDone);
  EXPECT_EQ(openStream(mContext.get(), 0, 0), 2);
  uint8 byte = 0;
  EXPECT_EQ(captureFrame(mContext.get(), first, &byte, 1), kCaptureFailed);
}

// Unknown non-negative IDs are reported through the hasNewFrame message and negative IDs by the
// called function's own line. closeStream answers kCaptureDone even when it removed nothing.
TEST_F(CaptureApiTest, UnknownStreamIdsLogTheirMessageAndFail) {
  uint8 byte = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(captureFrame(mContext.get(), 3, &byte, 1), kCaptureFailed);
  EXPECT_EQ(captureFrame(mContext.get(), -1, &byte, 1), kCaptureFailed);
  EXPECT_EQ(getStreamFrameCount(mContext.get(), -2), 0u);
  EXPECT_EQ(closeStream(mContext.get(), 7), kCaptureDone);
  EXPECT_EQ(closeStream(mContext.get(), -1), kCaptureDone);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ERR ] hasNewFrame was called with an unknown stream ID\n"
            "[ERR ] captureFrame was called with a negative stream ID\n"
            "[ERR ] getStreamFrameCount was called with a negative stream ID\n"
            "[ERR ] could not remove stream with ID 7 from m_streams.\n"
            "[ERR ] closeStream was called with a negative stream ID\n");
  // On an unknown stream, property calls answer kCaptureRefused, not the kCaptureFailed given for
  // a missing context.
  int32 minimum = 0, maximum = 0, defaultValue = 0;
  EXPECT_EQ(getPropertyLimits(mContext.get(), 3, 1, minimum, maximum, defaultValue),
            kCaptureRefused);
  EXPECT_EQ(setAutoProperty(mContext.get(), 3, 1, 1), kCaptureRefused);
  EXPECT_EQ(setProperty(mContext.get(), 3, 1, 1), kCaptureRefused);
}

// Opens device 0 format 0; the gain range 0..255 with default 128 comes from the simulated camera
// description.
TEST_F(CaptureApiTest, PropertyOperationsForwardToTheStreamAndAreRecorded) {
  const int32 stream = openStream(mContext.get(), 0, 0);
  ASSERT_GE(stream, 0);
  int32 minimum = -1, maximum = -1, defaultValue = -1;
  EXPECT_EQ(
      getPropertyLimits(mContext.get(), stream, kPropertyGain, minimum, maximum, defaultValue),
      kCaptureDone);
  EXPECT_EQ(minimum, 0);
  EXPECT_EQ(maximum, 255);
  EXPECT_EQ(defaultValue, 128);
  EXPECT_EQ(setAutoProperty(mContext.get(), stream, kPropertyGain, 1), kCaptureDone);
  // Any mode other than 1 is still accepted; the device receives 0, as calls[2] shows.
  EXPECT_EQ(setAutoProperty(mContext.get(), stream, kPropertyGain, 7), kCaptureDone);
  // Pan has no automatic mode.
  EXPECT_EQ(setAutoProperty(mContext.get(), stream, kPropertyPan, 1), kCaptureRefused);
  // 300 lies above the gain maximum of 255.
  EXPECT_EQ(setProperty(mContext.get(), stream, kPropertyGain, 300), kCaptureRefused);
  EXPECT_EQ(setProperty(mContext.get(), stream, 14, 1), kCaptureRefused);

  // Four recorded calls: gain limits, two automatic-mode sets, and the refused value 300. The Pan
  // request and property 14 never reach the device.
  const std::vector<PropertyCall> calls = mBackend.propertyCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].kind, PropertyCallKind::SetAuto);
  EXPECT_EQ(calls[1].value, 1);
  EXPECT_EQ(calls[2].value, 0);  // any mode other than 1 switches automatic control off
  EXPECT_EQ(calls[3].kind, PropertyCallKind::SetValue);
  EXPECT_FALSE(calls[3].accepted);
  EXPECT_EQ(calls[3].device, "front");
}

TEST_F(CaptureApiTest, FramesFlowFromTheStreamingThreadAsTopDownRgb) {
  // Device 1 is "back", the only camera with samples, so its streaming thread produces 1280x720
  // frames.
  const int32 stream = openStream(mContext.get(), 1, 0);
  ASSERT_GE(stream, 0);
  ASSERT_EQ(waitForFirstFrame(mContext.get(), stream, 10000), kCaptureDone);
  EXPECT_GE(getStreamFrameCount(mContext.get(), stream), 1u);
  std::vector<uint8> frame(1280 * 720 * 3);
  ASSERT_EQ(captureFrame(mContext.get(), stream, frame.data(), frame.size()), kCaptureDone);
  // The red channel of pixel (0, 0) holds the frame index, so the expected last pixel can be
  // rebuilt for whichever frame was copied.
  const uint32 index = frame[0];
  // Checking pixel (1279, 719) at the end of the buffer proves both the top-down row order and the
  // RGB channel order.
  const auto last = okaapi_test::TestPixel(index, 1279, 719);
  EXPECT_EQ(frame[frame.size() - 3], last[0]);
  EXPECT_EQ(frame[frame.size() - 2], last[1]);
  EXPECT_EQ(frame[frame.size() - 1], last[2]);
  EXPECT_EQ(closeStream(mContext.get(), stream), kCaptureDone);
}

TEST_F(CaptureApiTest, CreateContextUsesTheInstalledFactory) {
  {
    // The scope installs the backend's factory only until the closing brace. After that,
    // createContext falls back to the default backend.
    ScopedContextFactory scope(mBackend.factory());
    std::unique_ptr<Context> context = createContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(getDeviceCount(context.get()), 2);
  }
  // Without a factory the V4L2 backend answers; it may or may not find cameras, but never fails.
  EXPECT_NE(createContext(), nullptr);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace Capture
}  // namespace TALVIQ
