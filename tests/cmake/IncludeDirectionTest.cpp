// Guards the floors of the library folders (docs/architecture.md, "Layers"): every include of a
// library file, in whatever form it is written, is resolved to the file the compiler reads (quoted:
// beside the including file first, then the include folders the build passes; angle brackets: the
// include folders) and must stay in its folder or run down to a folder below it. The rules name
// folders only; the links that still run against them are listed folder to folder, each with its
// reason.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestPaths.h"

namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;

// The top folders of the library's sources.
const std::vector<std::string> kLibraryTops = {"OKAVision", "RIRERI", "OKAAPI", "OKAAPI-Shared"};

// Library folders and the floors each one stands on directly. A file may include the files of
// its own folder (subfolders included) and of every folder below it through the floors. Floors
// are listed before the folders that stand on them, so the floors hold no loop.
struct Folder {
  std::string path;
  std::vector<std::string> floors;
};
const std::vector<Folder> kFolders = {
    {"OKAVision/Common", {}},
    {"OKAVision/Geometry", {"OKAVision/Common"}},
    {"OKAVision/Image", {"OKAVision/Geometry"}},
    {"OKAVision/Feature", {"OKAVision/Image"}},
    {"OKAVision/Renderer", {"OKAVision/Feature"}},
    {"OKAVision/Detection", {"OKAVision/Renderer"}},
    {"OKAVision/Tracking", {"OKAVision/Detection"}},
    // The interface's exported headers use the standard library only.
    {"OKAAPI", {}},
    {"RIRERI/SLAM/Common", {"OKAVision/Tracking"}},
    {"RIRERI/ObjectTracker/Framework", {"RIRERI/SLAM/Common", "OKAAPI"}},
    {"RIRERI/ObjectTracker/PoseSmoother", {"RIRERI/ObjectTracker/Framework"}},
    {"RIRERI/ObjectTracker/Tracker", {"RIRERI/ObjectTracker/PoseSmoother"}},
    {"RIRERI/ObjectTracker/Detector", {"RIRERI/ObjectTracker/PoseSmoother"}},
    {"RIRERI/SLAM/Tracker", {"RIRERI/ObjectTracker/Tracker"}},
    {"RIRERI/SLAM/Framework", {"RIRERI/SLAM/Tracker"}},
    {"RIRERI/SLAM/Mapper", {"RIRERI/SLAM/Framework"}},
    {"RIRERI/SLAM/Relocalizer", {"RIRERI/SLAM/Framework"}},
    {"RIRERI/ObjectTracker/Node",
     {"RIRERI/ObjectTracker/Detector", "RIRERI/SLAM/Mapper", "RIRERI/SLAM/Relocalizer"}},
    {"OKAAPI/Private", {"RIRERI/ObjectTracker/Node"}},
    // The plug-in is built on the exported interface only.
    {"OKAAPI-Shared", {"OKAAPI"}},
};

// Links that run against the floors, from the folder holding the including file to the folder
// holding the included one (exact folders, not their subfolders).
struct Exception {
  std::string from;
  std::string to;
  std::string reason;
};
const std::vector<Exception> kExceptions = {
    {"RIRERI/ObjectTracker/Detector/CAD", "OKAAPI/Private",
     "the CAD detector reads the framework configuration and logs through the interface's logger"},
    {"RIRERI/ObjectTracker/Detector/QRCode", "OKAAPI/Private",
     "the QR detector's parameters are read from the framework configuration"},
    {"RIRERI/ObjectTracker/Detector/Relocator", "RIRERI/ObjectTracker/Tracker/Image",
     "the relocator tracks the map's keyframe targets with an image tracker of its own"},
    {"RIRERI/ObjectTracker/Framework", "OKAAPI/Private",
     "target loading and the pipeline assembly read the configuration and log through the "
     "interface's logger"},
    {"RIRERI/ObjectTracker/Framework", "RIRERI/ObjectTracker/Detector/Relocator",
     "the pipeline assembly (ObjectTrackerFramework.cpp) sets up map-target relocation"},
    {"RIRERI/ObjectTracker/Framework", "RIRERI/ObjectTracker/Node",
     "the framework holds the node base classes and its assembly files build the pipeline out of "
     "the nodes"},
    {"RIRERI/ObjectTracker/Framework", "RIRERI/ObjectTracker/PoseSmoother",
     "the pipeline assembly (ObjectTrackerFramework.h) picks the pose smoother"},
    {"RIRERI/ObjectTracker/Node", "OKAAPI/Private",
     "the nodes and steps read the framework configuration and log through the interface's logger"},
    {"RIRERI/ObjectTracker/Node", "OKAAPI/Private/Recorder",
     "the camera node drives the image-sequence recorder"},
    {"RIRERI/ObjectTracker/Tracker/CAD", "OKAAPI/Private",
     "the CAD tracker logs through the interface's logger"},
    {"RIRERI/SLAM/Framework", "OKAAPI/Private", "the SLAM settings are interface parameters"},
    {"RIRERI/SLAM/Framework", "RIRERI/ObjectTracker/Node",
     "the SLAM tracker node derives from the node base class"},
    {"RIRERI/SLAM/Framework", "RIRERI/SLAM/Mapper",
     "the SLAM pipeline assembly (SLAMFramework.cpp) builds the mapper node"},
    {"RIRERI/SLAM/Framework", "RIRERI/SLAM/Relocalizer",
     "the SLAM pipeline assembly (SLAMFramework.cpp) builds the relocalizer node"},
    {"RIRERI/SLAM/Mapper", "RIRERI/ObjectTracker/Node",
     "the mapper node derives from the node base class"},
    {"RIRERI/SLAM/Relocalizer", "RIRERI/ObjectTracker/Node",
     "the relocalizer node derives from the node base class"},
};

struct Include {
  std::string file;      // including file, relative to the source root, '/'-separated
  std::string written;   // as written, with its quotes or angle brackets
  std::string resolved;  // the library file it reads, relative to the source root; empty outside
};

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string LibraryRoot() { return okaapi_test::TestDataDir().parent_path().parent_path().string(); }

bool IsLibraryFile(const std::string& relative) {
  return std::any_of(kLibraryTops.begin(), kLibraryTops.end(),
                     [&](const std::string& top) { return StartsWith(relative, top + "/"); });
}

// The include folders the build compiles the library with, by target, as CMake writes them into
// the build folder: one line per target, "<target> <folder>|<folder>|...".
std::map<std::string, std::vector<fs::path>> BuildIncludeFolders() {
  std::map<std::string, std::vector<fs::path>> folders;
  std::ifstream in(fs::path(OKAAPI_BINARY_DIR) / "library_include_dirs.txt");
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::vector<fs::path>& list = folders[line.substr(0, space)];
    std::stringstream rest(line.substr(space + 1));
    std::string folder;
    while (std::getline(rest, folder, '|')) {
      if (!folder.empty()) list.push_back(fs::path(folder));
    }
  }
  return folders;
}

// Include folders by the path prefix of the files they serve; the longest prefix wins.
using IncludeFolders = std::map<std::string, std::vector<fs::path>>;

const std::vector<fs::path>& FoldersFor(const IncludeFolders& folders, const std::string& file) {
  static const std::vector<fs::path> kNone;
  const std::vector<fs::path>* best = &kNone;
  std::size_t bestLength = 0;
  for (const auto& entry : folders) {
    if (StartsWith(file, entry.first) && (best == &kNone || entry.first.size() > bestLength)) {
      best = &entry.second;
      bestLength = entry.first.size();
    }
  }
  return *best;
}

// The library file `candidate` names, relative to `root`; empty when it names none.
std::string LibraryFileAt(const fs::path& root, const fs::path& candidate) {
  std::error_code error;
  if (!fs::is_regular_file(candidate, error)) return "";
  const fs::path relative =
      fs::weakly_canonical(candidate, error).lexically_relative(fs::weakly_canonical(root, error));
  const std::string text = relative.generic_string();
  if (text.empty() || StartsWith(text, "..") || !IsLibraryFile(text)) return "";
  return text;
}

// Every include of the library's sources and headers under `root`, resolved the way the compiler
// resolves it.
std::vector<Include> LibraryIncludes(const fs::path& root, const IncludeFolders& folders) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*(["<])([^">]+)[">])re");
  std::vector<Include> includes;
  for (const std::string& top : kLibraryTops) {
    if (!fs::is_directory(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() ||
          (extension != ".h" && extension != ".hpp" && extension != ".cpp" && extension != ".c"))
        continue;
      const std::string file = fs::relative(entry.path(), root).generic_string();
      std::ifstream in(entry.path());
      std::string line;
      std::smatch match;
      while (std::getline(in, line)) {
        if (!std::regex_search(line, match, kInclude)) continue;
        const bool quoted = match[1].str() == "\"";
        const std::string target = match[2].str();
        Include include{file, (quoted ? "\"" : "<") + target + (quoted ? "\"" : ">"), ""};
        if (quoted) include.resolved = LibraryFileAt(root, entry.path().parent_path() / target);
        for (const fs::path& folder : FoldersFor(folders, file)) {
          if (!include.resolved.empty()) break;
          include.resolved = LibraryFileAt(root, folder / target);
        }
        includes.push_back(include);
      }
    }
  }
  return includes;
}

// The folder of the rules holding `path` (the longest that contains it); empty outside all.
std::string FolderOf(const std::string& path) {
  std::string best;
  for (const Folder& folder : kFolders) {
    if (StartsWith(path, folder.path + "/") && folder.path.size() > best.size()) best = folder.path;
  }
  return best;
}

// The folders below `folder` through its floors.
std::set<std::string> FoldersBelow(const std::string& folder) {
  std::set<std::string> below;
  std::vector<std::string> open = {folder};
  while (!open.empty()) {
    const std::string next = open.back();
    open.pop_back();
    for (const Folder& f : kFolders) {
      if (f.path != next) continue;
      for (const std::string& floor : f.floors) {
        if (below.insert(floor).second) open.push_back(floor);
      }
    }
  }
  return below;
}

// Why an include from library file `from` of library file `to` runs against the floors; empty
// when it keeps them.
std::string FloorViolation(const std::string& from, const std::string& to) {
  const std::string a = FolderOf(from);
  const std::string b = FolderOf(to);
  if (a.empty()) return "the including file lies outside every folder of the rules";
  if (b.empty()) return "the included file lies outside every folder of the rules";
  if (a == b || FoldersBelow(a).count(b) != 0) return "";
  return a + " does not stand on " + b;
}

std::string ParentFolder(const std::string& file) {
  return fs::path(file).parent_path().generic_string();
}

const Exception* ExceptionFor(const std::string& from, const std::string& to) {
  for (const Exception& exception : kExceptions) {
    if (exception.from == ParentFolder(from) && exception.to == ParentFolder(to)) return &exception;
  }
  return nullptr;
}

// "file -> written (resolved): why" for each include that runs against the floors and no listed
// exception.
std::vector<std::string> Violations(const std::vector<Include>& includes, bool withExceptions) {
  std::vector<std::string> violations;
  for (const Include& include : includes) {
    if (include.resolved.empty()) continue;
    const std::string why = FloorViolation(include.file, include.resolved);
    if (why.empty()) continue;
    if (withExceptions && ExceptionFor(include.file, include.resolved) != nullptr) continue;
    violations.push_back(include.file + " -> " + include.written + " (" + include.resolved +
                         "): " + why);
  }
  return violations;
}

// The build's include folders: the plug-in's files compile with the plug-in target's, all other
// library files with the library objects'.
IncludeFolders LibraryIncludeFolders() {
  std::map<std::string, std::vector<fs::path>> byTarget = BuildIncludeFolders();
  return {{"", byTarget["okaapi_objects"]}, {"OKAAPI-Shared/", byTarget["OKAAPI-Shared"]}};
}

TEST(IncludeDirectionTest, BuildIncludeFoldersAreKnown) {
  const IncludeFolders folders = LibraryIncludeFolders();
  const fs::path root = fs::weakly_canonical(LibraryRoot());
  for (const auto& entry : folders) {
    const std::vector<fs::path>& list = entry.second;
    EXPECT_TRUE(std::any_of(list.begin(), list.end(),
                            [&](const fs::path& folder) {
                              return fs::weakly_canonical(folder) == root;
                            }))
        << "the source root is not among the include folders for '" << entry.first << "'";
  }
}

TEST(IncludeDirectionTest, LibraryIncludesRunDownTheFloors) {
  const fs::path root = LibraryRoot();
  const std::vector<Include> includes = LibraryIncludes(root, LibraryIncludeFolders());
  ASSERT_GT(includes.size(), 1000u) << "no library sources found under " << root;
  const std::size_t resolved = static_cast<std::size_t>(std::count_if(
      includes.begin(), includes.end(), [](const Include& i) { return !i.resolved.empty(); }));
  ASSERT_GT(resolved, 1000u) << "the library's own includes do not resolve under " << root;
  for (const std::string& violation : Violations(includes, true)) ADD_FAILURE() << violation;
}

// Every listed exception still carries an include, so a mended link leaves the list.
TEST(IncludeDirectionTest, EveryExceptionIsStillNeeded) {
  const std::vector<Include> includes = LibraryIncludes(LibraryRoot(), LibraryIncludeFolders());
  for (const Exception& exception : kExceptions) {
    EXPECT_FALSE(exception.reason.empty());
    const bool used = std::any_of(includes.begin(), includes.end(), [&](const Include& include) {
      return !include.resolved.empty() && ParentFolder(include.file) == exception.from &&
             ParentFolder(include.resolved) == exception.to &&
             !FloorViolation(include.file, include.resolved).empty();
    });
    EXPECT_TRUE(used) << exception.from << " -> " << exception.to
                      << " runs down the floors or is gone: drop it from the exceptions";
  }
}

// Every library file lies in a folder of the rules, so a new folder is placed deliberately.
TEST(IncludeDirectionTest, EveryLibraryFileIsInAFolderOfTheRules) {
  const fs::path root = LibraryRoot();
  for (const std::string& top : kLibraryTops) {
    ASSERT_TRUE(fs::is_directory(root / top)) << top;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      if (!entry.is_regular_file()) continue;
      const std::string file = fs::relative(entry.path(), root).generic_string();
      EXPECT_FALSE(FolderOf(file).empty()) << file << " lies outside every folder of the rules";
    }
  }
}

// A folder stands only on folders listed before it, so the floors hold no loop.
TEST(IncludeDirectionTest, FloorsHoldNoLoop) {
  std::set<std::string> listed;
  for (const Folder& folder : kFolders) {
    for (const std::string& floor : folder.floors) {
      EXPECT_EQ(listed.count(floor), 1u) << folder.path << " stands on " << floor
                                         << ", which is not listed before it";
    }
    EXPECT_TRUE(listed.insert(folder.path).second) << folder.path << " is listed twice";
  }
}

// The rules themselves: one case per rule, allowed and refused (listed exceptions aside).
TEST(IncludeDirectionTest, CheckerKnowsEachRule) {
  struct Case {
    std::string from;
    std::string to;
    bool allowed;
  };
  const Case cases[] = {
      {"OKAVision/Image/Resize.cpp", "OKAVision/Common/Types.h", true},
      {"OKAVision/Common/Types.h", "OKAVision/Image/Image.h", false},
      {"OKAVision/Image/Image.h", "RIRERI/SLAM/Common/ElementID.h", false},
      {"OKAVision/Image/Image.h", "OKAAPI/Private/Logger.h", false},
      {"OKAVision/Image/Image.h", "OKAAPI/Types.h", false},
      {"RIRERI/SLAM/Mapper/MapperNode.h", "RIRERI/ObjectTracker/Node/ProcessNode.h", false},
      {"RIRERI/SLAM/Tracker/X.h", "RIRERI/ObjectTracker/Tracker/Patch8x8Matcher.h", true},
      {"RIRERI/SLAM/Tracker/X.h", "RIRERI/ObjectTracker/Framework/TargetManager.h", true},
      {"RIRERI/SLAM/Tracker/X.h", "RIRERI/ObjectTracker/Detector/Y.h", false},
      {"RIRERI/ObjectTracker/Framework/X.h", "OKAAPI/Types.h", true},
      {"RIRERI/ObjectTracker/Node/X.cpp", "OKAAPI/Private/FrameworkConfig.h", false},
      {"RIRERI/ObjectTracker/Tracker/X.h", "RIRERI/ObjectTracker/Detector/Y.h", false},
      {"RIRERI/ObjectTracker/Detector/X.h", "RIRERI/ObjectTracker/Tracker/Y.h", false},
      {"RIRERI/ObjectTracker/Detector/Image/X.cpp", "OKAVision/Geometry/PlaneHomography.h", true},
      {"RIRERI/ObjectTracker/Node/X.cpp", "RIRERI/ObjectTracker/Detector/Image/Y.h", true},
      {"RIRERI/SLAM/Framework/SLAMFramework.cpp", "RIRERI/SLAM/Mapper/MapperNode.h", false},
      {"RIRERI/SLAM/Mapper/X.cpp", "RIRERI/SLAM/Framework/SLAMFrameState.h", true},
      {"OKAAPI/Private/X.cpp", "RIRERI/ObjectTracker/Node/Y.h", true},
      {"OKAAPI/Private/Capture/X.cpp", "OKAAPI/Types.h", true},
      {"OKAAPI/TrackingFramework.h", "OKAAPI/Private/X.h", false},
      {"OKAAPI-Shared/PluginState.cpp", "OKAAPI/TrackingFramework.h", true},
      {"OKAAPI-Shared/PluginState.cpp", "OKAAPI/Private/Logger.h", false},
      {"OKAAPI-Shared/PluginState.cpp", "RIRERI/ObjectTracker/Node/Y.h", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FloorViolation(c.from, c.to).empty(), c.allowed) << c.from << " -> " << c.to;
  }
}

// A small tree of library files written to a temporary folder.
class FakeTree {
 public:
  FakeTree() : mRoot(okaapi_test::MakeTempDir("include_direction")) {}
  ~FakeTree() {
    std::error_code error;
    fs::remove_all(mRoot, error);
  }
  void write(const std::string& file, const std::string& text) const {
    fs::create_directories((mRoot / file).parent_path());
    std::ofstream(mRoot / file) << text;
  }
  // The include folders of the build, rooted in the fake tree.
  IncludeFolders includeFolders() const {
    return {{"", {mRoot}}, {"OKAAPI-Shared/", {mRoot, mRoot / "OKAAPI-Shared"}}};
  }
  std::vector<std::string> violations() const {
    return Violations(LibraryIncludes(mRoot, includeFolders()), true);
  }
  const fs::path& root() const { return mRoot; }

 private:
  fs::path mRoot;
};

// An upward include fails in each form it can be written in, and the same include downward (or
// into a folder with a listed exception) passes.
TEST(IncludeDirectionTest, UpwardIncludeFailsInEachForm) {
  struct Case {
    std::string file;  // the including file
    std::string line;  // its include line
    bool allowed;
  };
  const Case cases[] = {
      {"OKAVision/Detection/Fake.cpp", "#include \"OKAVision/Tracking/EdgeTracker.h\"", false},
      {"OKAVision/Detection/Fake.cpp", "#include \"../Tracking/EdgeTracker.h\"", false},
      {"OKAVision/Detection/Fake.cpp", "#include <OKAVision/Tracking/EdgeTracker.h>", false},
      {"OKAVision/Detection/Fake.cpp", "  #  include   <OKAVision/Tracking/EdgeTracker.h>", false},
      {"OKAVision/Detection/Sub/Fake.cpp", "#include \"../../Tracking/EdgeTracker.h\"", false},
      {"OKAVision/Detection/Fake.cpp", "#include \"./../Tracking/../Tracking/EdgeTracker.h\"",
       false},
      {"OKAVision/Tracking/Fake.cpp", "#include \"EdgeTracker.h\"", true},
      {"OKAVision/Tracking/Fake.cpp", "#include \"../Detection/Detector.h\"", true},
      {"OKAVision/Tracking/Fake.cpp", "#include <OKAVision/Detection/Detector.h>", true},
      // A quoted name that is no file beside the includer is looked up in the include folders
      // (here it names no file there either).
      {"OKAVision/Detection/Fake.cpp", "#include \"EdgeTracker.h\"", true},
      {"RIRERI/SLAM/Tracker/Fake.h", "#include \"../../ObjectTracker/Node/BaseNode.h\"", false},
      {"RIRERI/SLAM/Tracker/Fake.h", "#include <RIRERI/ObjectTracker/Node/BaseNode.h>", false},
      {"RIRERI/SLAM/Mapper/Fake.h", "#include \"../../ObjectTracker/Node/BaseNode.h\"", true},
      {"OKAAPI-Shared/Fake.cpp", "#include \"PluginState.h\"", true},
      {"OKAAPI-Shared/Fake.cpp", "#include <PluginState.h>", true},
      {"OKAAPI-Shared/Fake.cpp", "#include <OKAAPI/TrackingFramework.h>", true},
      {"OKAAPI-Shared/Fake.cpp", "#include \"OKAAPI/Private/Logger.h\"", false},
      {"OKAAPI-Shared/Fake.cpp", "#include \"../OKAAPI/Private/Logger.h\"", false},
      {"OKAAPI-Shared/Fake.cpp", "#include <OKAAPI/Private/Logger.h>", false},
      {"OKAAPI/TrackingFramework.h", "#include \"Private/Logger.h\"", false},
      {"OKAAPI/Private/Fake.cpp", "#include \"../../OKAAPI-Shared/PluginState.h\"", false},
      // Headers outside the library are none of the rules' concern.
      {"OKAVision/Common/Fake.cpp", "#include <vector>", true},
      {"OKAVision/Common/Fake.cpp", "#include \"Eigen/Core\"", true},
  };
  for (const Case& c : cases) {
    FakeTree tree;
    tree.write("OKAVision/Tracking/EdgeTracker.h", "#pragma once\n");
    tree.write("OKAVision/Detection/Detector.h", "#pragma once\n");
    tree.write("RIRERI/ObjectTracker/Node/BaseNode.h", "#pragma once\n");
    tree.write("OKAAPI/TrackingFramework.h", "#pragma once\n");
    tree.write("OKAAPI/Private/Logger.h", "#pragma once\n");
    tree.write("OKAAPI-Shared/PluginState.h", "#pragma once\n#include \"OKAAPI/TrackingFramework.h\"\n");
    const bool writesTrackingFramework = c.file == "OKAAPI/TrackingFramework.h";
    tree.write(c.file, (writesTrackingFramework ? "#pragma once\n" : "") + c.line + "\n");
    const std::vector<std::string> violations = tree.violations();
    EXPECT_EQ(violations.empty(), c.allowed) << c.file << ": " << c.line << "\n"
                                             << (violations.empty() ? "" : violations.front());
    if (!c.allowed) {
      EXPECT_EQ(violations.size(), 1u) << c.file << ": " << c.line;
    }
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
