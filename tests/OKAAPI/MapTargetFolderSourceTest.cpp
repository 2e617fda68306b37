// A map target recorded from a folder of camera frames: the folder source runs dry, which stops
// tracking, and the map recorded so far is still saved, with a coded line for the save and for
// every refusal, and loaded by a fresh framework that finds it again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "OKAAPI/Log.h"
#include "OKAAPI/Private/InterfaceContext.h"
#include "OKAAPI/Tools.h"
#include "OKAAPI/TrackingFramework.h"
#include "OKAVision/Image/ImageFile.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "support/MapTargetRun.h"
#include "support/MapTargetScene.h"
#include "support/TestPaths.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kRecordingFrames = 20;
#else
constexpr int kRecordingFrames = 45;
#endif

// Lines handed to the log callback, oldest first; the callback runs on the thread that logs.
std::mutex gLinesMutex;
std::vector<std::string> gLines;

void CollectLine(const std::string& line, TALVIQ::LOG::LogLevel) {
  const std::lock_guard<std::mutex> lock(gLinesMutex);
  gLines.push_back(line);
}

// The lines received since the last call.
std::vector<std::string> NewLines() {
  const std::lock_guard<std::mutex> lock(gLinesMutex);
  std::vector<std::string> lines;
  lines.swap(gLines);
  return lines;
}

bool HasLineStartingWith(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(), [&start](const std::string& line) {
    return line.find(start) != std::string::npos;
  });
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

class MapTargetFolderSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mData = MakeTempDir("map_target_folder_source");
    NewLines();
    TALVIQ::LOG::registerLogCallbackFunction(&CollectLine);
  }
  void TearDown() override {
    TALVIQ::LOG::registerLogCallbackFunction(nullptr);
    fs::remove_all(mData);
  }

  // Writes the frames of `path` as JPEG files of a camera folder, in name order.
  fs::path WriteFrames(const MapTargetScene& scene, const std::vector<SE3d>& path) {
    const fs::path folder = mData / "frames";
    fs::create_directories(folder);
    for (std::size_t i = 0; i < path.size(); ++i) {
      const TALVIQ::Image<3> rendered = scene.renderRGB(path[i], static_cast<std::uint32_t>(i));
      OKAVision::RGBImage frame(rendered.width, rendered.height, OKAVision::PixelRGB8{});
      for (int y = 0; y < rendered.height; ++y) {
        for (int x = 0; x < rendered.width; ++x) {
          OKAVision::PixelRGB8& pixel = frame.data()[y * frame.stride() + x];
          for (int c = 0; c < 3; ++c) {
            pixel[c] = rendered.data[static_cast<std::size_t>(y) * rendered.step + 3 * x + c];
          }
        }
      }
      char name[32];
      std::snprintf(name, sizeof(name), "frame_%04zu.jpg", i);
      EXPECT_TRUE(OKAVision::SaveImage(frame, (folder / name).string(), false, 90));
    }
    return folder;
  }

  fs::path mData;
};

TEST_F(MapTargetFolderSourceTest, AMapRecordedFromAFolderIsSavedAfterTheFolderEndsAndLoadsAgain) {
  const MapTargetScene scene(7, 0);
  ASSERT_TRUE(scene.writeImageTarget(mData, "desk_target"));
  const fs::path output = mData / "recorded";
  fs::create_directories(output);
  const std::vector<SE3d> recording = MapTargetScene::RecordingPath(kRecordingFrames);
  const fs::path frames = WriteFrames(scene, recording);
  std::uint64_t savedVersion = 0;
  {
    TALVIQ::TrackingFramework framework;
    ASSERT_TRUE(framework.setCameraCalibration(scene.calibration()));
    ASSERT_TRUE(framework.setTargetDataPath(mData.string()));
    ASSERT_TRUE(framework.setTargetNames({"desk_target"}));
    ASSERT_TRUE(framework.enableMapTargetGeneration(true, "desk_rec", output.string()));
    ASSERT_TRUE(framework.initialize());
    // Detector, mapper and relocaliser on the calling thread: the map depends on the frames
    // alone.
    ASSERT_TRUE(RunSLAMInline(mData));
    ASSERT_TRUE(TALVIQ::TOOLS::activateImageSourceFileSequence(frames.string(), false));
    int processed = 0;
    int mapTracked = 0;
    while (framework.process()) {
      ++processed;
      const auto results = framework.getTrackingResult();
      const auto map = results.find("desk_rec");
      if (map != results.end() && map->second.trackingState == 1) ++mapTracked;
      ASSERT_LE(processed, kRecordingFrames);
    }
    std::printf("folder: %d frames processed, the map tracked in %d\n", processed, mapTracked);
    EXPECT_EQ(processed, kRecordingFrames);
    EXPECT_GT(mapTracked, kRecordingFrames / 2) << "the map is recorded from the folder";
    const std::vector<std::string> endLines = NewLines();
    EXPECT_TRUE(HasLineStartingWith(endLines, "[W29001]")) << Joined(endLines);
    EXPECT_EQ(framework.getFrameworkState(), 3);
    EXPECT_FALSE(framework.process()) << "the folder stays at its end";
    const std::uint64_t version = framework.getMapVersion("");
    ASSERT_GT(version, 0u);
    NewLines();

    // A folder that cannot be written refuses the save and keeps the map for the next attempt.
    fs::remove_all(output);
    { std::ofstream blocker(output); blocker << "not a folder"; }
    EXPECT_FALSE(framework.saveMapTarget());
    std::vector<std::string> lines = NewLines();
    ASSERT_EQ(lines.size(), 1u) << Joined(lines);
    EXPECT_NE(lines[0].find("[error] [E25008] [Map target \"desk_rec\" could not be written to"),
              std::string::npos)
        << lines[0];
    fs::remove(output);
    fs::create_directories(output);

    // The recorded map is saved after the source has ended.
    EXPECT_TRUE(framework.saveMapTarget());
    lines = NewLines();
    ASSERT_FALSE(lines.empty());
    const std::string folder = (output / "TRACK_desk_rec").string();
    EXPECT_EQ(lines.back(), "[TRACK] [info] [I25005] [Map target \"desk_rec\" saved to \"" +
                                folder + "\"]\r\n");
    EXPECT_TRUE(fs::is_regular_file(output / "TRACK_desk_rec" / RIRERI::TargetFiles::kMapDataFile));
    EXPECT_TRUE(
        fs::is_regular_file(output / "TRACK_desk_rec" / RIRERI::TargetFiles::kMapConfigFile));
    savedVersion = framework.getMapVersion("");
    EXPECT_EQ(savedVersion, version) << "the map stays as recorded once the source has ended";

    // The same version again is refused, with a reason.
    EXPECT_FALSE(framework.saveMapTarget());
    lines = NewLines();
    ASSERT_EQ(lines.size(), 1u) << Joined(lines);
    EXPECT_EQ(lines[0], "[TRACK] [warning] [W25006] [Map target \"desk_rec\" is not saved: the map "
                        "has not changed since it was last saved]\r\n");

    // Once the host has stopped the framework there is nothing running to save from.
    framework.stop();
    NewLines();
    EXPECT_FALSE(framework.saveMapTarget());
    lines = NewLines();
    ASSERT_EQ(lines.size(), 1u) << Joined(lines);
    EXPECT_NE(lines[0].find("[E25000]"), std::string::npos) << lines[0];
  }
  ASSERT_TRUE(fs::is_directory(output / "TRACK_desk_rec"));

  // A fresh framework loads the saved map as it was recorded and finds it again in front of the
  // image target.
  TALVIQ::TrackingFramework framework;
  ASSERT_TRUE(framework.setCameraCalibration(scene.calibration()));
  ASSERT_TRUE(framework.setTargetDataPath(output.string()));
  ASSERT_TRUE(framework.setTargetNames({"desk_rec"}));
  ASSERT_TRUE(framework.initialize());
  EXPECT_EQ(framework.getMapVersion("desk_rec"), savedVersion);
  EXPECT_FALSE(framework.getMapPoints("desk_rec").empty());
  const int held = HoldUntilMapFound(framework, scene, "desk_rec", recording.front());
  std::printf("reloaded: found after %d held frames\n", held);
  EXPECT_GT(held, 0) << "the saved map is found where its recording started";
}

TEST_F(MapTargetFolderSourceTest, SavingBeforeAnyMapIsRecordedIsRefusedWithACode) {
  const MapTargetScene scene(7, 0);
  ASSERT_TRUE(scene.writeImageTarget(mData, "desk_target"));
  const fs::path output = mData / "recorded";
  fs::create_directories(output);
  TALVIQ::TrackingFramework framework;
  ASSERT_TRUE(framework.setCameraCalibration(scene.calibration()));
  ASSERT_TRUE(framework.setTargetDataPath(mData.string()));
  ASSERT_TRUE(framework.setTargetNames({"desk_target"}));
  ASSERT_TRUE(framework.enableMapTargetGeneration(true, "desk_rec", output.string()));
  ASSERT_TRUE(framework.initialize());
  ASSERT_TRUE(RunSLAMInline(mData));
  // A frame without the image target: tracking runs, but no map has started.
  TALVIQ::Image<3> blank;
  blank.width = MapTargetScene::kWidth;
  blank.height = MapTargetScene::kHeight;
  blank.step = 3 * blank.width;
  blank.data.assign(static_cast<std::size_t>(blank.step) * blank.height, 90);
  ASSERT_TRUE(framework.process(blank));
  NewLines();
  EXPECT_FALSE(framework.saveMapTarget());
  const std::vector<std::string> lines = NewLines();
  ASSERT_EQ(lines.size(), 1u) << Joined(lines);
  EXPECT_EQ(lines[0], "[TRACK] [error] [E25007] [Map target \"desk_rec\" is not saved: no map has "
                      "been recorded yet]\r\n");
  EXPECT_TRUE(fs::is_empty(output));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
