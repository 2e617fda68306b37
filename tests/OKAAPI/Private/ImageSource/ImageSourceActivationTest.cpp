// ctest-labels: threaded
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OKAAPI/Private/Capture/Simulated/SimulatedCaptureBackend.h"
#include "OKAAPI/Private/ImageSource/ImageSourceActivation.h"
#include "OKAVision/Image/ImageFile.h"
#include "support/LogCapture.h"
#include "support/SimulatedCameras.h"
#include "support/TestPaths.h"

namespace TALVIQ {
namespace {
namespace OKAAPI_TEST_UNIT {

// A 640 x 360 pinhole model with focal values 500, centre (320, 180) and five zero distortion
// coefficients, passed to every source built below.
std::shared_ptr<const OKAVision::CameraD> CameraModel() {
  const double distortion[5] = {0, 0, 0, 0, 0};
  return std::make_shared<OKAVision::CameraD>(640, 360, 500.0, 500.0, 320.0, 180.0, distortion);
}

// The payload of the one message logged since `log` was made.
std::string OnlyPayload(const okaapi_test::LogCapture& log) {
  // Adds a failure unless exactly one message was logged. With no message it returns an empty
  // string, so the caller's comparison also fails visibly.
  const std::vector<std::string> payloads = log.payloads();
  EXPECT_EQ(payloads.size(), 1u);
  return payloads.empty() ? std::string() : payloads.back();
}

TEST(ImageSourceActivationTest, FileSequenceRejectsMissingAndEmptyFoldersWithTheirMessage) {
  const std::filesystem::path folder = okaapi_test::MakeTempDir("activation");
  std::ofstream(folder / "data.csv") << "x";
  struct Case {
    std::string path;
    std::string line;
  };
  // A missing path and a regular file both give E42101 naming the path, while an existing folder
  // with no image files gives E42100.
  const Case cases[] = {
      {(folder / "missing").string(),
       "[E42101] [Setup of file sequence loader failed: Directory \"" +
           (folder / "missing").string() + "\" does not exist]"},
      {(folder / "data.csv").string(),
       "[E42101] [Setup of file sequence loader failed: Directory \"" +
           (folder / "data.csv").string() + "\" does not exist]"},
      {folder.string(), "[E42100] [Could not initialize file sequence loader - internal error]"},
  };
  for (const Case& c : cases) {
    okaapi_test::LogCapture log;
    EXPECT_EQ(MakeFileSequenceSource(CameraModel(), c.path, false), nullptr) << c.path;
    EXPECT_EQ(OnlyPayload(log), c.line);
  }
  std::filesystem::remove_all(folder);
}

TEST(ImageSourceActivationTest, FileSequenceSourceServesTheFolder) {
  const std::filesystem::path folder = okaapi_test::MakeTempDir("activation_ok");
  const OKAVision::RGBImage image(8, 4, OKAVision::PixelRGB8{{9, 8, 7}});
  ASSERT_TRUE(OKAVision::SaveImage(image, (folder / "000000.bmp").string(), false, 80));
  okaapi_test::LogCapture log;
  std::shared_ptr<ImageSource> source =
      MakeFileSequenceSource(CameraModel(), folder.string(), true);
  ASSERT_NE(source, nullptr);
  // Success logs exactly one I42102 message.
  EXPECT_EQ(OnlyPayload(log), "[I42102] [File sequence loader successfully initialized]");
  // With looping on and a single file, both requests return that one frame, so the sequence wraps;
  // (7, 3) is its bottom-right pixel.
  for (int i = 0; i < 2; ++i) {
    const OKAVision::RGBImage frame = source->getNextImage();
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(frame.at(7, 3), (OKAVision::PixelRGB8{{9, 8, 7}}));
  }
  std::filesystem::remove_all(folder);
}

TEST(ImageSourceActivationTest, USBCameraSourceReportsFailureAndSuccess) {
  Capture::SimulatedCaptureBackend backend;
  Capture::SimulatedDevice device = okaapi_test::MakeSimulatedCamera("cam", {{640, 360}});
  device.samples = okaapi_test::TestPatternSamples();
  backend.addDevice(device);
  // Installs the simulated backend's factory for this scope, so MakeUSBCameraSource sees only the
  // device "cam" at index 0.
  Capture::ScopedContextFactory scope(backend.factory());

  // Only index 0 exists, so -1 and 1 both fail with E42200; stderr is captured and discarded to
  // keep the test output quiet.
  for (int index : {-1, 1}) {
    okaapi_test::LogCapture log;
    testing::internal::CaptureStderr();
    EXPECT_EQ(MakeUSBCameraSource(CameraModel(), index, true), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(OnlyPayload(log), "[E42200] [Could not initialize USB camera - internal error]");
  }
  okaapi_test::LogCapture log;
  std::shared_ptr<ImageSource> source = MakeUSBCameraSource(CameraModel(), 0, false);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(OnlyPayload(log), "[I42202] [USB camera successfully initialized]");
  // The frame comes out at 640 x 360, which matches both the camera model and the device's only
  // format.
  const OKAVision::RGBImage frame = source->getNextImage();
  EXPECT_EQ(frame.width(), 640);
  EXPECT_EQ(frame.height(), 360);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace TALVIQ
