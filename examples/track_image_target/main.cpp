// track_image_target: tracks image targets over a folder of images and prints one line per frame
// and target. Uses only the exported interface.
//
//   track_image_target <calibration.json> <target data folder> <image folder>
//
// The target data folder holds one "TRACK_<name>" folder per target; every one is tracked. The
// images are read in name order. Without arguments a built-in demo runs (when it was built).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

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

void PrintResult(const TALVIQ::ObjectTrackResult& result) {
  std::printf("%lld %s %d t=(%.4f %.4f %.4f) R=(", static_cast<long long>(result.frameId),
              result.targetName.c_str(), result.trackingState, result.translation[0],
              result.translation[1], result.translation[2]);
  for (int i = 0; i < 9; ++i) std::printf(i < 8 ? "%.4f " : "%.4f)\n", result.rotation[i]);
}

int Run(const std::string& calibrationFile, const std::string& targetFolder,
        const std::string& imageFolder) {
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
    next += framePeriod;
    std::this_thread::sleep_until(next);
  }
  framework.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4) return Run(argv[1], argv[2], argv[3]);
  if (argc == 1) {
#ifdef OKAAPI_EXAMPLE_DEMO_DIR
    const fs::path demo = OKAAPI_EXAMPLE_DEMO_DIR;
    return Run((demo / "sequence" / "calibration.json").string(), (demo / "targets").string(),
               (demo / "sequence").string());
#else
    std::cerr << "this build has no demo (build with the tests to make it)\n";
    return 1;
#endif
  }
  std::cerr << "usage: track_image_target <calibration.json> <target data folder> <image folder>\n";
  return 2;
}
