// ctest-labels: threaded
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OKAAPI/Private/Capture/Simulated/SimulatedCaptureBackend.h"
#include "OKAAPI/Private/ImageSource/USBCamera.h"
#include "support/LogCapture.h"
#include "support/SimulatedCameras.h"

namespace TALVIQ {
namespace TOOLS {
namespace {
namespace OKAAPI_TEST_UNIT {

using namespace Capture;
using okaapi_test::MakeSimulatedCamera;

// The principal point is the image centre, e.g. (320, 180) for 640 x 360.
std::shared_ptr<const OKAVision::CameraD> CameraModel(int32 width, int32 height) {
  const double distortion[5] = {0, 0, 0, 0, 0};
  return std::make_shared<OKAVision::CameraD>(width, height, 500.0, 500.0, width / 2.0,
                                              height / 2.0, distortion);
}

// True when `image` is test frame `index` of the simulated cameras for some index.
bool HoldsATestFrame(const OKAVision::RGBImage& image) {
  if (image.empty()) return false;
  // Takes the frame index from the red channel at (0, 0), then recomputes every pixel with
  // TestPixel for that index and compares all three channels, so any single differing value
  // rejects the image.
  const uint32 index = image.at(0, 0)[0];
  for (int32 y = 0; y < image.height(); ++y) {
    for (int32 x = 0; x < image.width(); ++x) {
      const auto rgb =
          okaapi_test::TestPixel(index, static_cast<uint32>(x), static_cast<uint32>(y));
      for (int c = 0; c < 3; ++c) {
        if (image.at(x, y)[c] != rgb[static_cast<std::size_t>(c)]) return false;
      }
    }
  }
  return true;
}

// A simulated machine with two cameras: 0 offers 640 x 480 only, 1 offers 1280 x 720 and
// 640 x 360 and delivers frames. The simulated backend is installed for the test's duration.
class USBCameraTest : public testing::Test {
 protected:
  // Devices get indexes in the order they are added: 0 "vga", 1 "hd", 2 "silent". Only "hd" has
  // samples, sending one every 2 ms; its exposure range is -11..-1 and its focus range 0..250.
  // "silent" has no samples and never delivers a frame.
  void SetUp() override {
    mBackend.addDevice(MakeSimulatedCamera("vga", {{640, 480}}));
    SimulatedDevice streaming = MakeSimulatedCamera("hd", {{1280, 720}, {640, 360}});
    streaming.samples = okaapi_test::TestPatternSamples();
    streaming.frameInterval = std::chrono::milliseconds(2);
    streaming.properties[kPropertyExposure].range = {-11, -1, -5};
    streaming.properties[kPropertyFocus].range = {0, 250, 0};
    mBackend.addDevice(streaming);
    SimulatedDevice silent = MakeSimulatedCamera("silent", {{640, 360}});
    mBackend.addDevice(silent);
  }

  std::vector<PropertyCall> calls() const { return mBackend.propertyCalls(); }

  okaapi_test::LogCapture mLog;
  SimulatedCaptureBackend mBackend;
  // Declared after the backend, so the factory is installed once the backend exists and is removed
  // before the backend is destroyed.
  ScopedContextFactory mScope{mBackend.factory()};
};

TEST_F(USBCameraTest, OpenFailsForBadIndexesAndMissingFormats) {
  USBCamera camera(CameraModel(640, 360));
  testing::internal::CaptureStderr();
  // With three devices, -1 and 3 are out of range, and device 0 lacks a 640 x 360 format.
  EXPECT_FALSE(camera.open(-1, true));
  EXPECT_FALSE(camera.open(3, true));
  EXPECT_FALSE(camera.open(0, true));  // no 640 x 360 format
  testing::internal::GetCapturedStderr();
  // No property call was recorded, so every failure happens before any control is touched;
  // getNextImage then logs E42203 once.
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(camera.getNextImage().empty());
  EXPECT_EQ(mLog.payloads(),
            (std::vector<std::string>{
                "[E42203] [Could not retrieve image from USB camera - internal error]"}));
}

TEST_F(USBCameraTest, OpenFailsWithoutAnyDevice) {
  SimulatedCaptureBackend empty;
  ScopedContextFactory scope(empty.factory());
  USBCamera camera(CameraModel(640, 360));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(camera.open(0, true));
  // A second failing open on the same object is harmless, and a camera built with a null model
  // also fails to open.
  camera.open(0, true);
  EXPECT_FALSE(USBCamera(nullptr).open(1, true));
  testing::internal::GetCapturedStderr();
}

TEST_F(USBCameraTest, FramesFlowAsDeepCopiesAtTheCalibrationSize) {
  USBCamera camera(CameraModel(640, 360));
  ASSERT_TRUE(camera.open(1, true));
  const OKAVision::RGBImage first = camera.getNextImage();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.width(), 640);
  EXPECT_EQ(first.height(), 360);
  EXPECT_TRUE(HoldsATestFrame(first));
  const OKAVision::RGBImage second = camera.getNextImage();
  EXPECT_TRUE(HoldsATestFrame(second));
  // Different data pointers show each returned image has its own buffer rather than sharing the
  // device's.
  EXPECT_NE(first.data(), second.data());
}

TEST_F(USBCameraTest, AutomaticStartOnlySwitchesAutomaticControlOn) {
  USBCamera camera(CameraModel(640, 360));
  ASSERT_TRUE(camera.open(1, true));
  const std::vector<PropertyCall> recorded = calls();
  // Automatic mode records exactly three calls, each SetAuto with value 1 on "hd", in the order
  // focus, exposure, gain.
  ASSERT_EQ(recorded.size(), 3u);
  const CaptureProperty order[] = {kPropertyFocus, kPropertyExposure, kPropertyGain};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(recorded[i].kind, PropertyCallKind::SetAuto);
    EXPECT_EQ(recorded[i].property, order[i]);
    EXPECT_EQ(recorded[i].value, 1);
    EXPECT_EQ(recorded[i].device, "hd");
  }
}

TEST_F(USBCameraTest, ManualStartSetsTheConfigurationDefaultsUnclamped) {
  USBCamera camera(CameraModel(640, 360));
  ASSERT_TRUE(camera.open(1, false));
  const std::vector<PropertyCall> recorded = calls();
  // Manual mode records twelve calls. The first three are not checked; the remaining nine handle
  // exposure, focus, then gain, each as SetAuto 0, GetRange and SetValue. The values -7, 30 and 0
  // are passed unchanged, and all of them lie inside the ranges set up above.
  ASSERT_EQ(recorded.size(), 12u);
  struct Expected {
    PropertyCallKind kind;
    CaptureProperty property;
    int32 value;
    bool accepted;
  };
  const Expected expected[] = {
      {PropertyCallKind::SetAuto, kPropertyExposure, 0, true},
      {PropertyCallKind::GetRange, kPropertyExposure, 0, true},
      {PropertyCallKind::SetValue, kPropertyExposure, -7, true},
      {PropertyCallKind::SetAuto, kPropertyFocus, 0, true},
      {PropertyCallKind::GetRange, kPropertyFocus, 0, true},
      {PropertyCallKind::SetValue, kPropertyFocus, 30, true},
      {PropertyCallKind::SetAuto, kPropertyGain, 0, true},
      {PropertyCallKind::GetRange, kPropertyGain, 0, true},
      {PropertyCallKind::SetValue, kPropertyGain, 0, true},
  };
  for (std::size_t i = 0; i < 9; ++i) {
    const PropertyCall& call = recorded[i + 3];
    EXPECT_EQ(call.kind, expected[i].kind) << i;
    EXPECT_EQ(call.property, expected[i].property) << i;
    EXPECT_EQ(call.value, expected[i].value) << i;
    EXPECT_EQ(call.accepted, expected[i].accepted) << i;
  }
}

TEST_F(USBCameraTest, SettersReportWhetherTheDeviceAcceptedTheValue) {
  // Uses the device directly with default settings. Setters return whether the device accepted the
  // value and never clamp it: exposure -20 lies outside -11..-1 and focus 251 above 250, so both
  // are refused, and gain 256 is refused while 255 is accepted.
  USBCameraDevice device(1, CameraModel(640, 360));
  ASSERT_TRUE(device.start(USBCameraSettings{}));
  EXPECT_TRUE(device.setExposure(-3));
  EXPECT_FALSE(device.setExposure(-20));  // outside -11..-1: not clamped, refused
  EXPECT_TRUE(device.setFocus(250));
  EXPECT_FALSE(device.setFocus(251));
  EXPECT_FALSE(device.setGain(256));
  EXPECT_TRUE(device.setGain(255));
}

TEST_F(USBCameraTest, WaitsBoundedForTheFirstFrameInsteadOfReturningBlack) {
  USBCamera silent(CameraModel(640, 360));
  ASSERT_TRUE(silent.open(2, true));
  // With only a 20 ms wait and a device that never sends, the request gives an empty image and
  // exactly one E42203, rather than a black frame.
  silent.setFirstFrameTimeout(std::chrono::milliseconds(20));
  EXPECT_TRUE(silent.getNextImage().empty());
  EXPECT_EQ(mLog.codes(), (std::vector<std::uint32_t>{42203}));
}

TEST_F(USBCameraTest, FirstRequestWaitsForASlowCamera) {
  SimulatedCaptureBackend slowBackend;
  SimulatedDevice slow = MakeSimulatedCamera("slow", {{640, 360}});
  slow.samples = okaapi_test::TestPatternSamples();
  // Frames arrive only every 100 ms. The first request still returns frame 0 and logs nothing, so
  // the default first-frame wait lasts longer than that interval; the red value 7 at (1, 0) tells
  // frame 0 apart from a zeroed buffer.
  slow.frameInterval = std::chrono::milliseconds(100);
  slowBackend.addDevice(slow);
  ScopedContextFactory scope(slowBackend.factory());
  USBCamera camera(CameraModel(640, 360));
  ASSERT_TRUE(camera.open(0, true));
  const OKAVision::RGBImage image = camera.getNextImage();
  ASSERT_FALSE(image.empty());
  EXPECT_TRUE(HoldsATestFrame(image));
  EXPECT_EQ(image.at(1, 0)[0], 7);  // frame 0, not the zeroed buffer
  EXPECT_TRUE(mLog.codes().empty());
}

TEST_F(USBCameraTest, DestroyingTheDeviceClosesItsStreamIdEvenAfterAFailedStart) {
  struct Case {
    int32 index;
    const char* closeLine;
  };
  // Device 0 cannot start, having no 640 x 360 format, yet its destructor still closes stream ID
  // 0, which logs an error because that ID was never added. Device 1 opens and closes with no
  // output.
  const Case cases[] = {
      {0, "[ERR ] could not remove stream with ID 0 from m_streams.\n"},  // never opened
      {1, ""},                                                            // opened and closed
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    {
      USBCameraDevice device(c.index, CameraModel(640, 360));
      device.start(USBCameraSettings{});
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.closeLine) << c.index;
  }
}

TEST_F(USBCameraTest, ReopeningReplacesTheDevice) {
  USBCamera camera(CameraModel(640, 360));
  ASSERT_TRUE(camera.open(1, true));
  testing::internal::CaptureStderr();
  // A failed reopen drops the earlier device, leaving nothing to read from; opening index 1 again
  // restores frames.
  EXPECT_FALSE(camera.open(0, true));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(camera.getNextImage().empty());
  ASSERT_TRUE(camera.open(1, true));
  EXPECT_TRUE(HoldsATestFrame(camera.getNextImage()));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace TOOLS
}  // namespace TALVIQ
