// ctest-labels: threaded
#include <filesystem>
#include <fstream>
#include <locale>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "OKAAPI/Private/CalibrationFile.h"
#include "OKAAPI/Private/CameraModel.h"
#include "OKAAPI/Private/Recorder/ImageSequenceRecorder.h"
#include "OKAVision/Common/TimeStamp.h"
#include "OKAVision/Image/ImageFile.h"
#include "support/ChildProcess.h"
#include "support/TestPaths.h"

namespace TALVIQ {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;

// Builds a camera model whose principal point is just off centre and which has five distortion
// terms, so a calibration read back can be compared with calibrationFromCamera.
OKAVision::CameraD Camera(int width, int height) {
  CameraCalibration calibration;
  calibration.width = width;
  calibration.height = height;
  calibration.fx = 612.345678;
  calibration.fy = 611.5;
  calibration.cx = width / 2.0 + 0.25;
  calibration.cy = height / 2.0 - 0.75;
  calibration.distortion = {0.1, -0.02, 0.001, -0.0005, 0.003};
  return *buildCameraModel(calibration);
}

// A uniform frame where value sets the first channel and the other two are fixed at 100 and 200.
OKAVision::RGBImage Frame(int width, int height, OKAVision::uint8 value) {
  return OKAVision::RGBImage(width, height, OKAVision::PixelRGB8{{value, 100, 200}});
}

// A frame of pseudo-random pixels: large as a JPEG and slow to encode.
OKAVision::RGBImage NoiseFrame(int width, int height, std::uint32_t seed) {
  // Each channel byte is the top 8 bits of a linear congruential step on seed, so the same seed
  // always gives the same image.
  OKAVision::RGBImage image(width, height, OKAVision::PixelRGB8{});
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1664525u + 1013904223u;
        image.at(x, y)[c] = static_cast<OKAVision::uint8>(seed >> 24);
      }
    }
  }
  return image;
}

std::vector<std::string> ReadLines(const fs::path& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// Decimal comma, to show that the files do not follow the process locale.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

// Each test gets a fresh temporary root, which is removed afterwards; Settings points the output
// at root/"out" with the three chosen switches.
class ImageSequenceRecorderTest : public testing::Test {
 protected:
  void SetUp() override { mRoot = okaapi_test::MakeTempDir("recorder"); }
  void TearDown() override { fs::remove_all(mRoot); }

  RecorderSettings Settings(bool threaded, bool gray, bool csv) const {
    RecorderSettings settings;
    settings.outputFolderPath = (mRoot / "out").string();
    settings.threadedMode = threaded;
    settings.saveGrayImage = gray;
    settings.saveCsv = csv;
    return settings;
  }

  fs::path mRoot;
};

// Both modes, grey and colour: the layout on disk and the calibration read back.
TEST_F(ImageSequenceRecorderTest, RecordsNumberedImagesAndCalibrationThatReadsBack) {
  struct Case {
    bool threaded;
    bool gray;
    const char* firstFile;
  };
  // A threaded grey recording is expected to write .pgm files, and an unthreaded colour one .jpg
  // files.
  for (const Case& c : {Case{true, true, "000000.pgm"}, Case{false, false, "000000.jpg"}}) {
    ImageSequenceRecorder recorder;
    ASSERT_TRUE(recorder.setSettings(Settings(c.threaded, c.gray, false)));
    const OKAVision::CameraD camera = Camera(640, 480);
    ASSERT_TRUE(recorder.initialize(camera));
    // At 640x480 the images go into a "640_480" subfolder of a "Record_"-prefixed folder directly
    // under the output path.
    EXPECT_EQ(recorder.imageFolder(), recorder.recordingFolder() / "640_480");
    EXPECT_EQ(recorder.recordingFolder().parent_path(), mRoot / "out");
    EXPECT_EQ(recorder.recordingFolder().filename().string().rfind("Record_", 0), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(recorder.addFrame(Frame(640, 480, 10 * i), 0.0));
    EXPECT_TRUE(recorder.stop());
    EXPECT_EQ(recorder.state(), 0);
    EXPECT_TRUE(fs::exists(recorder.imageFolder() / c.firstFile));
    EXPECT_TRUE(fs::exists(recorder.imageFolder() / (std::string("000002") + fs::path(c.firstFile).extension().string())));
    EXPECT_FALSE(fs::exists(recorder.imageFolder() / "data.csv"));
    if (c.gray) {
      const OKAVision::GrayImage first =
          OKAVision::LoadImage((recorder.imageFolder() / c.firstFile).string(), false);
      ASSERT_EQ(first.width(), 640);
      EXPECT_EQ(first.height(), 480);
    }
    CameraCalibration read;
    // calibration.json sits beside the images and is compared, within 1e-6, with
    // calibrationFromCamera of the camera rather than with the input calibration.
    ASSERT_TRUE(readCalibrationJson(recorder.imageFolder() / "calibration.json", read));
    const CameraCalibration expected = calibrationFromCamera(camera);
    EXPECT_EQ(read.width, 640);
    EXPECT_EQ(read.height, 480);
    EXPECT_NEAR(read.fx, expected.fx, 1e-6);
    EXPECT_NEAR(read.cy, expected.cy, 1e-6);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(read.distortion[i], expected.distortion[i], 1e-6);
  }
}

TEST_F(ImageSequenceRecorderTest, OtherSizesRecordIntoTheRecordingFolder) {
  ImageSequenceRecorder recorder;
  recorder.setSettings(Settings(true, true, false));
  ASSERT_TRUE(recorder.initialize(Camera(1280, 960)));
  // 1280x960 gets no resolution subfolder, so images and calibration go straight into the
  // recording folder. resolutionPath gives 640x360 the name "P360", and 1280x720 and 1920x1080 the
  // form "<w>_<h>".
  EXPECT_EQ(recorder.imageFolder(), recorder.recordingFolder());
  EXPECT_TRUE(recorder.stop());
  EXPECT_TRUE(fs::exists(recorder.recordingFolder() / "calibration.json"));
  EXPECT_EQ(resolutionPath("r", Camera(640, 360)), fs::path("r") / "P360");
  EXPECT_EQ(resolutionPath("r", Camera(1280, 720)), fs::path("r") / "1280_720");
  EXPECT_EQ(resolutionPath("r", Camera(1920, 1080)), fs::path("r") / "1920_1080");
}

TEST_F(ImageSequenceRecorderTest, FrameListHasMadeUpTimesInClassicLocale) {
  // A global locale with a decimal comma is active while recording and is restored after reading,
  // so "33,3333" in the file would show the CSV followed the process locale.
  std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  ImageSequenceRecorder recorder;
  recorder.setSettings(Settings(true, true, true));
  ASSERT_TRUE(recorder.initialize(Camera(640, 480)));
  for (int i = 0; i < 3; ++i) recorder.addFrame(Frame(640, 480, 1), 0.0);
  ASSERT_TRUE(recorder.stop());
  const std::vector<std::string> lines = ReadLines(recorder.imageFolder() / "data.csv");
  std::locale::global(std::locale::classic());
  ASSERT_EQ(lines.size(), 3u);
  // Every frame was passed 0.0, yet frame i is listed at i × 100/3 to six significant digits: 0,
  // then 33.3333, then 66.6667.
  EXPECT_EQ(lines[0], "000000.pgm,0,0,0,0,0,0,0,1");
  EXPECT_EQ(lines[1], "000001.pgm,33.3333,0,0,0,0,0,0,1");
  EXPECT_EQ(lines[2], "000002.pgm,66.6667,0,0,0,0,0,0,1");
}

TEST_F(ImageSequenceRecorderTest, RefusesFramesOutsideARecordingAndSecondStart) {
  ImageSequenceRecorder recorder;
  recorder.setSettings(Settings(true, true, true));
  // Before initialize, addFrame and stop both fail. During a recording, a second initialize and
  // setSettings fail. After stop, addFrame fails again.
  EXPECT_FALSE(recorder.addFrame(Frame(640, 480, 1), 0.0));
  EXPECT_FALSE(recorder.stop());
  ASSERT_TRUE(recorder.initialize(Camera(640, 480)));
  EXPECT_FALSE(recorder.initialize(Camera(640, 480)));
  EXPECT_FALSE(recorder.setSettings(Settings(false, false, false)));
  EXPECT_TRUE(recorder.stop());
  EXPECT_FALSE(recorder.addFrame(Frame(640, 480, 1), 0.0));
}

TEST_F(ImageSequenceRecorderTest, RecordingsNeverShareAFolder) {
  ImageSequenceRecorder recorder;
  recorder.setSettings(Settings(true, true, false));
  ASSERT_TRUE(recorder.initialize(Camera(640, 480)));
  const fs::path first = recorder.recordingFolder();
  ASSERT_TRUE(recorder.stop());
  // Another process started in the same second would make the next numbers: take them first.
  const std::string name = first.filename().string();
  const std::string prefix = name.substr(0, name.rfind('_') + 1);
  // The folder name ends in "_<number>", and the next three numbers are pre-created, each with a
  // file inside, so the new recording must skip all of them.
  const unsigned next = static_cast<unsigned>(std::stoul(name.substr(name.rfind('_') + 1))) + 1;
  for (unsigned n = next; n < next + 3; ++n) {
    fs::create_directories(first.parent_path() / (prefix + std::to_string(n)) / "640_480");
    std::ofstream(first.parent_path() / (prefix + std::to_string(n)) / "640_480" / "keep.txt") << "x";
  }
  ASSERT_TRUE(recorder.initialize(Camera(640, 480)));
  EXPECT_NE(recorder.recordingFolder(), first);
  // The absence of keep.txt shows the new recording did not reuse a pre-made folder.
  EXPECT_FALSE(fs::exists(recorder.imageFolder() / "keep.txt"));
  EXPECT_TRUE(recorder.stop());
}

TEST_F(ImageSequenceRecorderTest, LostFramesMakeStopFail) {
  ImageSequenceRecorder recorder;
  RecorderSettings settings = Settings(true, false, false);
  settings.colorImageExtension = ".unknown";  // no encoder: every image fails to save
  recorder.setSettings(settings);
  ASSERT_TRUE(recorder.initialize(Camera(640, 480)));
  for (int i = 0; i < 4; ++i) recorder.addFrame(Frame(640, 480, 1), 0.0);
  EXPECT_FALSE(recorder.stop());
  // Four frames give four failed writes, and stop reports failure.
  EXPECT_EQ(recorder.failedWrites(), 4u);
  // The next recording starts with a clean count.
  recorder.setSettings(Settings(true, false, false));
  ASSERT_TRUE(recorder.initialize(Camera(640, 480)));
  // initialize resets the failure count for the new recording.
  EXPECT_EQ(recorder.failedWrites(), 0u);
  EXPECT_TRUE(recorder.stop());
}

TEST_F(ImageSequenceRecorderTest, UnwritableRootFailsToStart) {
  // A regular file stands where a directory is needed, so creating the output folders below it
  // must fail.
  std::ofstream(mRoot / "file") << "x";
  ImageSequenceRecorder recorder;
  RecorderSettings settings = Settings(true, true, false);
  settings.outputFolderPath = (mRoot / "file" / "below").string();
  recorder.setSettings(settings);
  EXPECT_FALSE(recorder.initialize(Camera(640, 480)));
  EXPECT_EQ(recorder.state(), 0);
}

TEST_F(ImageSequenceRecorderTest, DestroyingAThreadedRecordingFinishesIt) {
  fs::path folder;
  {
    ImageSequenceRecorder recorder;
    recorder.setSettings(Settings(true, true, false));
    ASSERT_TRUE(recorder.initialize(Camera(640, 480)));
    for (int i = 0; i < 5; ++i) recorder.addFrame(Frame(640, 480, 1), 0.0);
    folder = recorder.imageFolder();
  }
  EXPECT_TRUE(fs::exists(folder / "000004.pgm"));
  EXPECT_TRUE(fs::exists(folder / "calibration.json"));
}

// Frames handed in faster than the writer encodes them: beyond one pending frame they are dropped
// and counted; the written ones keep contiguous numbers.
TEST_F(ImageSequenceRecorderTest, FallingBehindDropsFramesAndKeepsNumbersContiguous) {
  const OKAVision::RGBImage frame = NoiseFrame(640, 480, 7);
  ImageSequenceRecorder recorder;
  RecorderSettings settings = Settings(true, false, false);
  // maxPendingBytes equals one 640x480 RGB frame (921600 bytes), so only one frame can wait while
  // the writer encodes a slow noise frame.
  settings.maxPendingBytes = 640 * 480 * 3;
  recorder.setSettings(settings);
  ASSERT_TRUE(recorder.initialize(Camera(640, 480)));
  constexpr int kFrames = 40;
  int queued = 0;
  for (int i = 0; i < kFrames; ++i) queued += recorder.addFrame(frame, 0.0);
  EXPECT_TRUE(recorder.stop());
  EXPECT_GE(queued, 1);
  EXPECT_LT(queued, kFrames);
  // Every frame that was not queued is counted as dropped, and the queued ones are numbered 0 to
  // queued - 1 with no gap.
  EXPECT_EQ(recorder.droppedFrames(), static_cast<std::uint64_t>(kFrames - queued));
  const auto name = [](int i) { return fmt::format("{:06d}.jpg", i); };
  for (int i = 0; i < queued; ++i) EXPECT_TRUE(fs::exists(recorder.imageFolder() / name(i))) << i;
  EXPECT_FALSE(fs::exists(recorder.imageFolder() / name(queued)));
}

TEST_F(ImageSequenceRecorderTest, EmptyRootIsRefused) {
  ImageSequenceRecorder recorder;
  RecorderSettings settings = Settings(true, false, false);
  // With an empty output path, initialize fails, the recorder stays in state 0 and no recording
  // folder is set.
  settings.outputFolderPath.clear();
  recorder.setSettings(settings);
  EXPECT_FALSE(recorder.initialize(Camera(640, 480)));
  EXPECT_EQ(recorder.state(), 0);
  EXPECT_TRUE(recorder.recordingFolder().empty());
}

// A file-size limit stands in for a full disk: every image is cut short, and stop() says so.
TEST_F(ImageSequenceRecorderTest, WritesCutShortMakeStopFail) {
  for (const bool threaded : {true, false}) {
    // The file-size limit is applied in a child process so it does not affect the test runner
    // itself.
    const okaapi_test::ChildOutcome outcome = okaapi_test::RunInChild(
        [&] {
          // With SIGXFSZ ignored, writes past the limit fail with an error instead of killing the
          // child.
          std::signal(SIGXFSZ, SIG_IGN);
          // The 16 KiB limit is smaller than a 640x480 noise image, so every image write is cut
          // short.
          const rlimit limit{16 * 1024, 16 * 1024};
          // Exit codes 10 to 13 each name the step that went wrong; 0 means stop failed and at
          // least three writes were counted as failed.
          if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
          ImageSequenceRecorder recorder;
          recorder.setSettings(Settings(threaded, false, false));
          if (!recorder.initialize(Camera(640, 480))) return 11;
          for (int i = 0; i < 3; ++i) recorder.addFrame(NoiseFrame(640, 480, i), 0.0);
          if (recorder.stop()) return 12;
          return recorder.failedWrites() >= 3 ? 0 : 13;
        },
        okaapi_test::ChildExit::kImmediate, std::chrono::seconds(60));
    EXPECT_TRUE(outcome.cleanExit()) << (threaded ? "threaded: " : "unthreaded: ")
                                     << outcome.describe();
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace TALVIQ
