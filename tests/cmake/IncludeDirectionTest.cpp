// Guards the layer ladder of the library folders (README, "Layout"): every #include "..." of a
// library file must run down the ladder or stay in its folder. Upward includes are allowed only
// for the listed base headers and from the listed assembly files, which build the pipelines out of
// the layers above them.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestPaths.h"

namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;

// Folders of one ladder, lowest first. A folder may include its own files and those of the
// folders before it.
const std::vector<std::vector<std::string>> kLadders = {
    {"OKAVision/Common", "OKAVision/Geometry", "OKAVision/Image", "OKAVision/Feature",
     "OKAVision/Renderer", "OKAVision/Detection", "OKAVision/Tracking"},
    {"RIRERI/SLAM/Common", "RIRERI/ObjectTracker/Framework", "RIRERI/ObjectTracker/PoseSmoother",
     "RIRERI/ObjectTracker/Tracker", "RIRERI/ObjectTracker/Detector", "RIRERI/SLAM/Tracker",
     "RIRERI/SLAM/Framework", "RIRERI/SLAM/Mapper", "RIRERI/SLAM/Relocalizer",
     "RIRERI/ObjectTracker/Node"},
};

// Headers of a higher folder that lower folders may include: the node base classes that the
// framework holds and the SLAM nodes derive from.
const std::set<std::string> kUpwardBaseHeaders = {
    "RIRERI/ObjectTracker/Node/BaseNode.h",
    "RIRERI/ObjectTracker/Node/ProcessNode.h",
};

// Files that assemble the layers above their own folder into a pipeline.
const std::set<std::string> kAssemblyFiles = {
    "RIRERI/ObjectTracker/Framework/ObjectTrackerFramework.h",
    "RIRERI/ObjectTracker/Framework/ObjectTrackerFramework.cpp",
    "RIRERI/ObjectTracker/Framework/PipelineNodes.cpp",
    "RIRERI/SLAM/Framework/SLAMFramework.cpp",
};

// The object-tracker headers the SLAM code stands on: the framework and node base classes, the
// frame history, and the patch matcher and per-level counts it shares with the planar trackers.
const std::set<std::string> kObjectTrackerHeadersForSLAM = {
    "RIRERI/ObjectTracker/Framework/Framework.h",
    "RIRERI/ObjectTracker/Framework/FrameHistory.h",
    "RIRERI/ObjectTracker/Node/ProcessNode.h",
    "RIRERI/ObjectTracker/Tracker/Patch8x8Matcher.h",
    "RIRERI/ObjectTracker/Tracker/TrackingStatistics.h",
};

// The interface headers the pipeline may read: configuration, log messages, the interface's
// value types, and the image-sequence recorder the camera node drives.
const std::set<std::string> kInterfaceHeadersForRIRERI = {
    "OKAAPI/Private/FrameworkConfig.h",      "OKAAPI/Private/JsonConfigurationLoader.h",
    "OKAAPI/Private/Parameter.h",            "OKAAPI/Private/LogCatalogue.h",
    "OKAAPI/Private/LogMessage.h",           "OKAAPI/Private/Logger.h",
    "OKAAPI/Types.h",                        "OKAAPI/Private/Recorder/ImageSequenceRecorder.h",
};

struct Include {
  std::string file;    // relative to the source root, '/'-separated
  std::string target;  // as written between the quotes
};

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string LibraryRoot() { return okaapi_test::TestDataDir().parent_path().parent_path().string(); }

// Every quoted include of the library's sources and headers.
std::vector<Include> LibraryIncludes(const fs::path& root) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<Include> includes;
  for (const char* top : {"OKAVision", "RIRERI", "OKAAPI"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
      const std::string file = fs::relative(entry.path(), root).generic_string();
      std::ifstream in(entry.path());
      std::string line;
      std::smatch match;
      while (std::getline(in, line)) {
        if (std::regex_search(line, match, kInclude)) includes.push_back({file, match[1].str()});
      }
    }
  }
  return includes;
}

// Ladder index and rung of the folder holding `path`; {-1, -1} outside every ladder.
std::pair<int, int> Rung(const std::string& path) {
  for (std::size_t l = 0; l < kLadders.size(); ++l) {
    for (std::size_t r = 0; r < kLadders[l].size(); ++r) {
      if (StartsWith(path, kLadders[l][r] + "/")) return {static_cast<int>(l), static_cast<int>(r)};
    }
  }
  return {-1, -1};
}

// Why the include breaks a rule; empty when it keeps them.
std::string Violation(const Include& include) {
  const std::string& from = include.file;
  const std::string& to = include.target;
  if (StartsWith(from, "OKAVision/") && (StartsWith(to, "RIRERI/") || StartsWith(to, "OKAAPI")))
    return "the vision core includes the pipeline or the interface";
  if (StartsWith(from, "RIRERI/SLAM/") && StartsWith(to, "RIRERI/ObjectTracker/") &&
      kObjectTrackerHeadersForSLAM.count(to) == 0)
    return "SLAM includes an object-tracker header outside its base headers";
  if (StartsWith(from, "RIRERI/") && StartsWith(to, "OKAAPI") &&
      kInterfaceHeadersForRIRERI.count(to) == 0)
    return "the pipeline includes an interface header other than configuration or logging";
  const std::pair<int, int> a = Rung(from);
  const std::pair<int, int> b = Rung(to);
  if (a.first >= 0 && a.first == b.first && b.second > a.second &&
      kUpwardBaseHeaders.count(to) == 0 && kAssemblyFiles.count(from) == 0)
    return "the include runs up the ladder";
  return "";
}

TEST(IncludeDirectionTest, LibraryIncludesRunDownTheLadder) {
  const fs::path root = LibraryRoot();
  const std::vector<Include> includes = LibraryIncludes(root);
  ASSERT_GT(includes.size(), 1000u) << "no library sources found under " << root;
  for (const Include& include : includes) {
    const std::string violation = Violation(include);
    EXPECT_TRUE(violation.empty()) << include.file << " -> " << include.target << ": " << violation;
  }
}

// Every library folder sits on a ladder, so a new folder is placed deliberately.
TEST(IncludeDirectionTest, EveryLibraryFolderIsOnTheLadder) {
  const fs::path root = LibraryRoot();
  for (const char* top : {"OKAVision", "RIRERI"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      if (!entry.is_regular_file()) continue;
      const std::string file = fs::relative(entry.path(), root).generic_string();
      EXPECT_GE(Rung(file).first, 0) << file << " lies outside every folder of the ladder";
    }
  }
}

// The checker itself: one case per rule, allowed and refused.
TEST(IncludeDirectionTest, CheckerKnowsEachRule) {
  struct Case {
    Include include;
    bool allowed;
  };
  const Case cases[] = {
      {{"OKAVision/Image/Resize.cpp", "OKAVision/Common/Types.h"}, true},
      {{"OKAVision/Common/Types.h", "OKAVision/Image/Image.h"}, false},
      {{"OKAVision/Image/Image.h", "RIRERI/SLAM/Common/ElementID.h"}, false},
      {{"OKAVision/Image/Image.h", "OKAAPI/Private/Logger.h"}, false},
      {{"RIRERI/SLAM/Mapper/MapperNode.h", "RIRERI/ObjectTracker/Node/ProcessNode.h"}, true},
      {{"RIRERI/SLAM/Mapper/MapperNode.h", "RIRERI/ObjectTracker/Node/TrackerNode.h"}, false},
      {{"RIRERI/SLAM/Tracker/X.h", "RIRERI/ObjectTracker/Tracker/Patch8x8Matcher.h"}, true},
      {{"RIRERI/SLAM/Tracker/X.h", "RIRERI/ObjectTracker/Framework/TargetManager.h"}, false},
      {{"RIRERI/ObjectTracker/Node/X.cpp", "OKAAPI/Private/FrameworkConfig.h"}, true},
      {{"RIRERI/ObjectTracker/Node/X.cpp", "OKAAPI/Private/TrackingContext.h"}, false},
      {{"RIRERI/ObjectTracker/Tracker/X.h", "RIRERI/ObjectTracker/Detector/Y.h"}, false},
      {{"RIRERI/ObjectTracker/Detector/X.h", "RIRERI/ObjectTracker/Tracker/Y.h"}, true},
      {{"RIRERI/SLAM/Framework/SLAMFramework.cpp", "RIRERI/SLAM/Mapper/MapperNode.h"}, true},
      {{"RIRERI/SLAM/Framework/SLAMFrameState.h", "RIRERI/SLAM/Mapper/MapperNode.h"}, false},
      {{"OKAAPI/Private/X.cpp", "RIRERI/ObjectTracker/Node/Y.h"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Violation(c.include).empty(), c.allowed) << c.include.file << " -> " << c.include.target;
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
