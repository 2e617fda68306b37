// ctest-labels: threaded
// Runs the plain C host (PluginHost.c) against the built plug-in, each scenario in its own
// process: the plug-in's state is process-wide, as in an engine.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "OKAVision/Image/Image.h"
#include "OKAVision/Image/ImageFile.h"
#include "support/ImageTargetWriter.h"
#include "support/TestPaths.h"

namespace {

namespace fs = std::filesystem;

const fs::path kPluginDir = fs::path(OKAAPI_BINARY_DIR) / "OKAAPI-Shared";

// Byte (x, y, channel) of frame k; PluginHost.c computes the same.
OKAVision::uint8 FrameByte(int x, int y, int c, int k) {
  return static_cast<OKAVision::uint8>((x * 3 + y * 5 + c * 85 + k * 40) & 255);
}

void WriteFrames(const fs::path& folder, int width, int height, int count) {
  fs::create_directories(folder);
  for (int k = 0; k < count; ++k) {
    OKAVision::RGBImage image(width, height, OKAVision::PixelRGB8{});
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) image.at(x, y)[c] = FrameByte(x, y, c, k);
      }
    }
    const fs::path file = folder / ("frame_" + std::to_string(k) + ".bmp");
    ASSERT_TRUE(OKAVision::SaveImage(image, file.string(), false, 90));
  }
}

class PluginHostTest : public testing::Test {
 protected:
  void SetUp() override {
    mWork = okaapi_test::MakeTempDir("plugin_host");
    okaapi_test::ImageTargetFileRecord target = okaapi_test::SampleImageTargetRecord(1);
    target.name = "poster";
    ASSERT_TRUE(okaapi_test::WriteImageTargetFiles(mWork / "data" / "TRACK_poster", target));
    std::ofstream(mWork / "calibration.json")
        << R"({"Resolution": [640, 480], "FocalLength": [500.0, 500.0],)"
        << R"( "PrincipalPoint": [320.0, 250.0], "Distortion": [0.125, 0.0, 0.0, 0.0, 0.0]})";
    WriteFrames(mWork / "frames", 640, 480, 3);
    WriteFrames(mWork / "wide1920", 1920, 8, 1);
    WriteFrames(mWork / "wide1921", 1921, 8, 1);
    WriteFrames(mWork / "odd37", 37, 5, 1);
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(mWork, ignored);
  }

  // Runs the host on `scenario`; its exit status (77: no headless OpenGL) and output.
  int RunHost(const std::string& scenario) {
    const fs::path host = kPluginDir / "okaapi_plugin_host";
    if (!fs::exists(host)) return 77;
    const fs::path output = mWork / (scenario + ".log");
    const std::string command = "EGL_PLATFORM=surfaceless \"" + host.string() + "\" \"" +
                                (kPluginDir / "libOKAAPI-Shared.so").string() + "\" " + scenario +
                                " \"" + mWork.string() + "\" > \"" + output.string() + "\" 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(output);
    mOutput.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path mWork;
  std::string mOutput;
};

TEST_F(PluginHostTest, EveryPluginMessageReachesTheHostCallback) {
  EXPECT_EQ(RunHost("messages"), 0) << mOutput;
}

TEST_F(PluginHostTest, SessionUploadsFramesIntoAHeadlessTexture) {
  const int status = RunHost("session");
  if (status == 77) GTEST_SKIP() << "no headless OpenGL context: " << mOutput;
  EXPECT_EQ(status, 0) << mOutput;
}

TEST_F(PluginHostTest, PluginLoadsOpenGLItselfWhenTheHostHasNot) {
  const int status = RunHost("session-fallback");
  if (status == 77) GTEST_SKIP() << "no headless OpenGL context: " << mOutput;
  EXPECT_EQ(status, 0) << mOutput;
}

TEST_F(PluginHostTest, RenderThreadRunsWhileTheHostProcessesAndCleansUp) {
  const int status = RunHost("threaded");
  if (status == 77) GTEST_SKIP() << "no headless OpenGL context: " << mOutput;
  EXPECT_EQ(status, 0) << mOutput;
}

}  // namespace
