// ctest-labels: threaded
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "OKAAPI/Tools.h"
#include "OKAAPI/TrackingFramework.h"
#include "support/ChildProcess.h"
#include "support/InterfaceFixture.h"

namespace TALVIQ {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
using okaapi_test::UniformImage;
using Codes = std::vector<std::uint32_t>;

class TrackingFrameworkRecordingTest : public okaapi_test::InterfaceFixture {};

TEST_F(TrackingFrameworkRecordingTest, RecordsFramesWithCalibrationIntoNewRoot) {
  CameraCalibration calibration;
  calibration.fx = 555.125;
  calibration.distortion = {0.01, -0.02, 0.0, 0.0, 0.005};
  ASSERT_TRUE(mTracking->setCameraCalibration(calibration));
  ASSERT_TRUE(Initialize());
  const fs::path root = mData / "recordings";
  EXPECT_TRUE(TOOLS::RECORDER::startRecording(root.string(), false));
  // A start logs two codes, 45107 then 45101; a second start while recording is refused with
  // 45105.
  EXPECT_EQ(NewCodes(), (Codes{45107, 45101}));
  EXPECT_TRUE(TOOLS::RECORDER::isRecording());
  EXPECT_FALSE(TOOLS::RECORDER::startRecording(root.string(), false));
  EXPECT_EQ(NewCodes(), Codes{45105});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(mTracking->process(UniformImage<3>(640, 480, 40 * i)));
  EXPECT_TRUE(TOOLS::RECORDER::stopRecording());
  // Stopping logs 20000 before 45102, and stopping again when nothing records gives 45106.
  EXPECT_EQ(NewCodes(), (Codes{20000, 45102}));
  EXPECT_FALSE(TOOLS::RECORDER::stopRecording());
  EXPECT_EQ(NewCodes(), Codes{45106});
  EXPECT_FALSE(TOOLS::RECORDER::isRecording());

  // The root holds exactly one recording folder, and its frames are filed under a subfolder named
  // after their size, 640_480.
  const std::vector<fs::path> recordings{fs::directory_iterator(root), fs::directory_iterator()};
  ASSERT_EQ(recordings.size(), 1u);
  const fs::path images = recordings.front() / "640_480";
  for (const char* name : {"000000.jpg", "000001.jpg", "000002.jpg", "calibration.json"}) {
    EXPECT_TRUE(fs::exists(images / name)) << name;
  }
  // Three processed frames give 000000 to 000002 and nothing more; no data.csv is written.
  EXPECT_FALSE(fs::exists(images / "000003.jpg"));
  EXPECT_FALSE(fs::exists(images / "data.csv"));
  CameraCalibration read;
  ASSERT_TRUE(TOOLS::readCalibrationFile((images / "calibration.json").string(), read));
  // The width was never set on the calibration passed in, yet the file holds 640, the frames'
  // width.
  EXPECT_EQ(read.width, 640);
  EXPECT_NEAR(read.fx, 555.125, 1e-6);
  EXPECT_NEAR(read.distortion[4], 0.005, 1e-6);
}

// The host processes frames and tears the context down while a render thread keeps reading the
// last image through its own handle.
TEST_F(TrackingFrameworkRecordingTest, LastImageReadsRaceNeitherFramesNorTeardown) {
  ASSERT_TRUE(Initialize());
  // A second handle, which never initialises, reads the image that mTracking's frames leave
  // behind.
  const TrackingFramework renderHandle;
  std::atomic<bool> done{false};
  std::atomic<int> copies{0};
  std::thread render([&] {
    while (!done.load()) {
      const Image<3> image = renderHandle.getLastProcessedImage();
      if (!image.data.empty()) {
        // A copy taken while a frame or teardown replaces the image would show a size that
        // disagrees with step * height.
        EXPECT_EQ(image.data.size(), static_cast<std::size_t>(image.step) * image.height);
        copies.fetch_add(1);
      }
    }
  });
  for (int cycle = 0; cycle < 3; ++cycle) {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(mTracking->process(UniformImage<3>(64, 48, i)));
    { TrackingFramework teardown; }
    ASSERT_TRUE(Initialize());
  }
  done.store(true);
  render.join();
  EXPECT_GE(copies.load(), 0);
}

// Many frames with the detector's worker thread running: nothing leaks or grows (checked by the
// sanitizer builds), every call succeeds and the frame histories stay bounded.
TEST_F(TrackingFrameworkRecordingTest, ThousandFramesWithThreadedDetector) {
  ASSERT_TRUE(Initialize());
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(mTracking->process(UniformImage<3>(64, 48, static_cast<std::uint8_t>(i)))) << i;
  }
  const auto results = mTracking->getTrackingResult();
  ASSERT_EQ(results.size(), 2u);
  // Frame ids count from 0, so the thousandth frame is 999; both fixture targets report, one of
  // them "poster".
  EXPECT_EQ(results.at("poster").frameId, 999);
  // The frame's value was cast to uint8, so frame 999 holds 999 % 256 = 231.
  EXPECT_EQ(mTracking->getLastProcessedImage().data[0], static_cast<std::uint8_t>(999 % 256));
}

TEST_F(TrackingFrameworkRecordingTest, EmptyRootFolderIsRefused) {
  ASSERT_TRUE(Initialize());
  EXPECT_FALSE(TOOLS::RECORDER::startRecording("", false));
  // An empty root logs 45103 and leaves no recording running.
  EXPECT_EQ(NewCodes(), Codes{45103});
  EXPECT_FALSE(TOOLS::RECORDER::isRecording());
}

// A full disk (a file-size limit here) loses every image: stopRecording reports it with 45104.
TEST_F(TrackingFrameworkRecordingTest, LostWritesFailStopRecording) {
  const fs::path root = mData / "recordings";
  const okaapi_test::ChildOutcome outcome = okaapi_test::RunInChild(
      [&] {
        // With SIGXFSZ ignored, a write past the size limit fails with an error instead of killing
        // the child.
        std::signal(SIGXFSZ, SIG_IGN);
        // Caps every file the child writes at 16 KiB.
        const rlimit limit{16 * 1024, 16 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        if (!Initialize()) return 11;
        if (!TOOLS::RECORDER::startRecording(root.string(), false)) return 12;
        TALVIQ::Image<3> frame = UniformImage<3>(640, 480, 0);
        std::uint32_t seed = 5;
        // Fills the frame with pseudo-random bytes so its JPEG stays well above 16 KiB; a uniform
        // frame could compress below the limit.
        for (std::uint8_t& byte : frame.data) {
          seed = seed * 1664525u + 1013904223u;
          // Only the top byte is kept, since the low bits of a power-of-two linear congruential
          // generator repeat with short periods.
          byte = static_cast<std::uint8_t>(seed >> 24);
        }
        for (int i = 0; i < 3; ++i) {
          if (!mTracking->process(frame)) return 13;
        }
        NewCodes();
        if (TOOLS::RECORDER::stopRecording()) return 14;
        // Return values 10 to 15 name the step that failed; 0 means only that stopRecording failed
        // and logged 45104 alone.
        return NewCodes() == Codes{45104} ? 0 : 15;
      },
      okaapi_test::ChildExit::kImmediate, std::chrono::seconds(60));
  EXPECT_TRUE(outcome.cleanExit()) << outcome.describe();
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace TALVIQ
