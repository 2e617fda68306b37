// The track_image_target example, run as a user runs it: on its built-in demo, printing one line
// per frame and target and writing the frames with the tracked target drawn.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "OKAVision/Image/ImageFile.h"
#include "OKAVision/Image/Resize.h"
#include "support/TestPaths.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;

fs::path ExamplePath() {
  return fs::path(OKAAPI_BINARY_DIR) / "examples" / "track_image_target" / "track_image_target";
}

// The built-in demo's target data and frames, made when the example was built.
fs::path DemoPath() {
  return fs::path(OKAAPI_BINARY_DIR) / "examples" / "track_image_target" / "demo";
}

// Lines of `text` that contain `part`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

struct ExampleRun {
  int status = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
};

std::string ReadText(const fs::path& file) {
  std::ifstream stream(file);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

// Runs the example with `arguments` (already quoted).
ExampleRun RunExample(const std::string& arguments, const fs::path& scratch) {
  const fs::path out = scratch / "stdout.txt";
  const fs::path err = scratch / "stderr.txt";
  const std::string command = "'" + ExamplePath().string() + "' " + arguments + " > '" +
                              out.string() + "' 2> '" + err.string() + "'";
  const int raw = std::system(command.c_str());
  ExampleRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.output = ReadText(out);
  run.errors = ReadText(err);
  return run;
}

// Pixels drawn in the outline colour (pure yellow, which a grey camera frame never holds).
int OutlinePixels(const OKAVision::RGBImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const OKAVision::PixelRGB8& p = image.at(x, y);
      if (p[0] == 255 && p[1] == 255 && p[2] == 0) ++count;
    }
  }
  return count;
}

class TrackImageTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(ExamplePath())) GTEST_SKIP() << "example not built: " << ExamplePath();
    mRoot = MakeTempDir("track_image_target");
  }
  void TearDown() override {
    if (!mRoot.empty()) fs::remove_all(mRoot);
  }

  fs::path mRoot;
};

TEST_F(TrackImageTargetTest, DemoPrintsEveryFrameAndDrawsTrackedTargets) {
  const fs::path frames = mRoot / "frames";
  const ExampleRun run = RunExample("--output '" + frames.string() + "'", mRoot);
  ASSERT_EQ(run.status, 0) << run.errors;

  // "<frame id> poster <state> t=(x y z) R=(r00 ... r22)", frames 0, 1, 2, ... in order.
  std::istringstream lines(run.output);
  std::string text;
  std::vector<int> states;
  while (std::getline(lines, text)) {
    long long id = -1;
    char name[16] = {};
    int state = -1;
    double v[12];
    char tail = 0;
    const int read = std::sscanf(
        text.c_str(),
        "%lld %15s %d t=(%lf %lf %lf) R=(%lf %lf %lf %lf %lf %lf %lf %lf %lf%c", &id, name,
        &state, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10],
        &v[11], &tail);
    ASSERT_EQ(read, 16) << text;
    EXPECT_EQ(tail, ')') << text;
    EXPECT_STREQ(name, "poster");
    EXPECT_TRUE(state == 0 || state == 1) << text;
    EXPECT_EQ(id, static_cast<long long>(states.size()));
    states.push_back(state);
  }
  ASSERT_EQ(states.size(), 60u);  // the demo sequence's frames
  int tracked = 0;
  for (int state : states) tracked += state;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The detector runs on its own thread and its result counts only while the frame it worked on
  // is at most one frame old: at camera rate an optimised build finds the target at least once
  // (and then tracks it), while a sanitizer build may be too slow to.
  EXPECT_GT(tracked, 0);
#endif

  // One frame file per printed frame; the outline is drawn exactly on tracked frames.
  for (std::size_t i = 0; i < states.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "frame_%06zu.png", i);
    const OKAVision::RGBImage image =
        OKAVision::ReadImageFile<OKAVision::PixelRGB8>((frames / name).string());
    ASSERT_FALSE(image.empty()) << name;
    EXPECT_EQ(OutlinePixels(image) > 100, states[i] == 1) << name;
  }
}

TEST_F(TrackImageTargetTest, BadArgumentsAreRefused) {
  struct Case {
    std::string arguments;
    int status;
    std::string libraryLine;  // a library line the run shows on standard error; empty: none
  };
  const std::string missing = (mRoot / "missing").string();
  const std::string quoted = "'" + missing + "'";
  const Case cases[] = {
      {"one two", 2, ""},           // neither the demo nor three folders
      {"--unknown-option", 2, ""},  // not an option of the program
      // No calibration file: the library says which.
      {quoted + " " + quoted + " " + quoted, 1,
       "[TRACK] [error] [E41001] [Cannot load camera calibration. File \"" + missing +
           "\" does not exist]"},
  };
  for (const Case& c : cases) {
    const ExampleRun run = RunExample(c.arguments, mRoot);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    EXPECT_TRUE(run.output.empty()) << c.arguments;
    EXPECT_FALSE(run.errors.empty()) << c.arguments;
    if (!c.libraryLine.empty()) {
      EXPECT_EQ(LinesWith(run.errors, "[TRACK]"), std::vector<std::string>{c.libraryLine})
          << run.errors;
    }
  }
}

// The demo's frames scaled to 1280 x 960 against its 640 x 480 calibration: the run shows the
// library's warning, once, with both sizes and the calibration file, and no information lines.
TEST_F(TrackImageTargetTest, FramesOfAnotherSizeThanTheCalibrationAreReported) {
  const fs::path calibration = DemoPath() / "sequence" / "calibration.json";
  ASSERT_TRUE(fs::exists(calibration));
  const fs::path frames = mRoot / "frames_1280";
  fs::create_directories(frames);
  for (int i = 0; i < 4; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "%06d.png", i);
    const OKAVision::RGBImage frame =
        OKAVision::ReadImageFile<OKAVision::PixelRGB8>((DemoPath() / "sequence" / name).string());
    ASSERT_EQ(frame.width(), 640) << name;
    OKAVision::RGBImage scaled;
    scaled.allocate(1280, 960);
    ASSERT_TRUE(OKAVision::Resize(frame, scaled));
    ASSERT_TRUE(OKAVision::SaveImage(scaled, (frames / name).string(), false, 90));
  }
  const ExampleRun run = RunExample("'" + calibration.string() + "' '" +
                                        (DemoPath() / "targets").string() + "' '" +
                                        frames.string() + "'",
                                    mRoot);
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(LinesWith(run.output, " poster ").size(), 4u) << run.output;
  const std::vector<std::string> warnings = LinesWith(run.errors, "[W21201]");
  ASSERT_EQ(warnings.size(), 1u) << run.errors;
  EXPECT_EQ(warnings[0],
            "[TRACK] [warning] [W21201] [Frame of 1280x960 pixels differs from the calibration's "
            "640x480 from \"" + calibration.string() +
                "\": frames of another size are processed but not tracked]");
  EXPECT_TRUE(LinesWith(run.errors, "[TRACK] [info]").empty()) << run.errors;
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
