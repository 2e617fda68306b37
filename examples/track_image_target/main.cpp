// track_image_target: tracks image targets over a folder of images and prints one line per frame
// and target. Uses only the exported interface.
//
//   track_image_target [<calibration.json> <target data folder> <image folder>] [--output <folder>]
//
// The target data folder holds one "TRACK_<name>" folder per target; every one is tracked. The
// images are read in name order. Without the three folders a built-in demo runs (when it was
// built). With --output every frame is also written to that folder as "frame_<id>.png" with the
// axes and the outline of each tracked target drawn. The library's warnings and errors go to
// standard error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "FrameDrawing.h"
#include "OKAAPI/Log.h"
#include "OKAAPI/Tools.h"
#include "OKAAPI/TrackingFramework.h"

namespace {

namespace fs = std::filesystem;

// Names of the targets in a target data folder ("TRACK_<name>" subfolders), sorted.
std::vector<std::string> TargetNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory(error) && name.rfind("TRACK_", 0) == 0 && name.size() > 6) {
      names.push_back(name.substr(6));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The library's log callback: warnings and errors to standard error, one line each.
void PrintLibraryMessage(const std::string& line, TALVIQ::LOG::LogLevel level) {
  if (level == TALVIQ::LOG::LogLevel::Info) return;
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::fprintf(stderr, "%s\n", text.c_str());
}

void PrintResult(const TALVIQ::ObjectTrackResult& result) {
  std::printf("%lld %s %d t=(%.4f %.4f %.4f) R=(", static_cast<long long>(result.frameId),
              result.targetName.c_str(), result.trackingState, result.translation[0],
              result.translation[1], result.translation[2]);
  for (int i = 0; i < 9; ++i) std::printf(i < 8 ? "%.4f " : "%.4f)\n", result.rotation[i]);
}

// "frame_" + the frame id, six digits at least, + ".png".
std::string FrameFileName(long long frameId) {
  char name[40];
  std::snprintf(name, sizeof(name), "frame_%06lld.png", frameId);
  return name;
}

// Writes the last processed frame with the tracked targets drawn into `folder`.
bool WriteFrame(const TALVIQ::TrackingFramework& framework,
                const TALVIQ::CameraCalibration& calibration,
                const std::map<std::string, TALVIQ::ObjectTrackResult>& results,
                const std::unordered_map<std::string, TALVIQ::TargetInformation>& information,
                const fs::path& folder) {
  std::vector<track_image_target::DrawnTarget> targets;
  long long frameId = -1;
  for (const auto& entry : results) {
    track_image_target::DrawnTarget target;
    target.result = entry.second;
    const auto box = information.find(entry.first);
    if (box != information.end()) target.information = box->second;
    targets.push_back(target);
    frameId = std::max<long long>(frameId, entry.second.frameId);
  }
  if (targets.empty()) return true;  // the interface reports every named target
  const std::string path = (folder / FrameFileName(frameId)).string();
  return track_image_target::WriteTrackedFrame(framework.getLastProcessedImage(), calibration,
                                               targets, path);
}

int Run(const std::string& calibrationFile, const std::string& targetFolder,
        const std::string& imageFolder, const std::string& outputFolder) {
  TALVIQ::CameraCalibration calibration;
  if (!TALVIQ::TOOLS::readCalibrationFile(calibrationFile, calibration)) {
    std::cerr << "cannot read the calibration " << calibrationFile << "\n";
    return 1;
  }
  const std::vector<std::string> names = TargetNames(targetFolder);
  if (names.empty()) {
    std::cerr << "no TRACK_<name> target folder in " << targetFolder << "\n";
    return 1;
  }
  TALVIQ::TrackingFramework framework;
  if (!framework.setCameraCalibration(calibration) || !framework.setTargetDataPath(targetFolder) ||
      !framework.setTargetNames(names) || !framework.initialize()) {
    std::cerr << "the framework did not initialise\n";
    return 1;
  }
  if (!outputFolder.empty()) {
    std::error_code error;
    fs::create_directories(outputFolder, error);
    if (!fs::is_directory(outputFolder, error)) {
      std::cerr << "cannot make the output folder " << outputFolder << "\n";
      return 1;
    }
  }
  const std::unordered_map<std::string, TALVIQ::TargetInformation> information =
      framework.getTargetInformation();
  if (!TALVIQ::TOOLS::activateImageSourceFileSequence(imageFolder, false)) {
    std::cerr << "cannot read images from " << imageFolder << "\n";
    return 1;
  }
  // Frames are handed over at camera rate (30 per second), so the detector, which runs on its
  // own thread, keeps up as it would with a live camera.
  const auto framePeriod = std::chrono::milliseconds(33);
  auto next = std::chrono::steady_clock::now();
  while (framework.process()) {
    std::map<std::string, TALVIQ::ObjectTrackResult> ordered;
    for (const auto& entry : framework.getTrackingResult()) ordered.insert(entry);
    for (const auto& entry : ordered) PrintResult(entry.second);
    if (!outputFolder.empty() && !WriteFrame(framework, calibration, ordered, information,
                                             outputFolder)) {
      std::cerr << "cannot write a frame into " << outputFolder << "\n";
      framework.stop();
      return 1;
    }
    next += framePeriod;
    std::this_thread::sleep_until(next);
  }
  framework.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  TALVIQ::LOG::registerLogCallbackFunction(&PrintLibraryMessage);
  std::vector<std::string> folders;
  std::string outputFolder;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--output" && i + 1 < argc && outputFolder.empty()) {
      outputFolder = argv[++i];
    } else if (argument.rfind("--", 0) != 0) {
      folders.push_back(argument);
    } else {
      folders.clear();
      folders.resize(1);  // an unknown option: usage
      break;
    }
  }
  if (folders.size() == 3) return Run(folders[0], folders[1], folders[2], outputFolder);
  if (folders.empty()) {
#ifdef OKAAPI_EXAMPLE_DEMO_DIR
    const fs::path demo = OKAAPI_EXAMPLE_DEMO_DIR;
    return Run((demo / "sequence" / "calibration.json").string(), (demo / "targets").string(),
               (demo / "sequence").string(), outputFolder);
#else
    std::cerr << "this build has no demo (build with the tests to make it)\n";
    return 1;
#endif
  }
  std::cerr << "usage: track_image_target [<calibration.json> <target data folder> <image folder>]"
               " [--output <folder>]\n";
  return 2;
}
