// ctest-labels: threaded
#include "OKAAPI/Private/ImageSource/ImageSourceActivation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "OKAAPI/Private/Capture/Simulated/SimulatedCaptureBackend.h"
#include "OKAAPI/Private/Logger.h"
#include "OKAVision/Image/ImageFile.h"
#include "support/SimulatedCameras.h"
#include "support/TestPaths.h"

namespace TALVIQ {
namespace {

std::shared_ptr<const OKAVision::CameraD> CameraModel() {
  const double distortion[5] = {0, 0, 0, 0, 0};
  return std::make_shared<OKAVision::CameraD>(640, 360, 500.0, 500.0, 320.0, 180.0, distortion);
}

std::string LastLine() { return Logger::instance().newestLine(); }

TEST(ImageSourceActivationTest, FileSequenceRejectsMissingAndEmptyFoldersWithTheirMessage) {
  const std::filesystem::path folder = okaapi_test::MakeTempDir("activation");
  std::ofstream(folder / "data.csv") << "x";
  struct Case {
    std::string path;
    std::string line;
  };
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
    EXPECT_EQ(MakeFileSequenceSource(CameraModel(), c.path, false), nullptr) << c.path;
    EXPECT_NE(LastLine().find(c.line), std::string::npos) << LastLine();
  }
  std::filesystem::remove_all(folder);
}

TEST(ImageSourceActivationTest, FileSequenceSourceServesTheFolder) {
  const std::filesystem::path folder = okaapi_test::MakeTempDir("activation_ok");
  const OKAVision::RGBImage image(8, 4, OKAVision::PixelRGB8{{9, 8, 7}});
  ASSERT_TRUE(OKAVision::SaveImage(image, (folder / "000000.bmp").string(), false, 80));
  std::shared_ptr<ImageSource> source = MakeFileSequenceSource(CameraModel(), folder.string(), true);
  ASSERT_NE(source, nullptr);
  EXPECT_NE(LastLine().find("[I42102] [File sequence loader successfully initialized]"),
            std::string::npos);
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
  Capture::ScopedContextFactory scope(backend.factory());

  testing::internal::CaptureStderr();
  EXPECT_EQ(MakeUSBCameraSource(CameraModel(), -1, true), nullptr);
  EXPECT_EQ(MakeUSBCameraSource(CameraModel(), 1, true), nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_NE(LastLine().find("[E42200] [Could not initialize USB camera - internal error]"),
            std::string::npos);

  std::shared_ptr<ImageSource> source = MakeUSBCameraSource(CameraModel(), 0, false);
  ASSERT_NE(source, nullptr);
  EXPECT_NE(LastLine().find("[I42202] [USB camera successfully initialized]"), std::string::npos);
  const OKAVision::RGBImage frame = source->getNextImage();
  EXPECT_EQ(frame.width(), 640);
  EXPECT_EQ(frame.height(), 360);
}

}  // namespace
}  // namespace TALVIQ
