// image_target_sweep: authors an image target from a photograph-like picture, renders still
// frames of it over a table of apparent widths, rolls and tilts, runs the detector node on each
// and prints how many views per width were found and how far off the found poses are.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "RIRERI/ObjectTracker/Node/DetectorNode.h"
#include "support/CameraSimulator.h"
#include "support/CommandLine.h"
#include "support/DeskClutter.h"
#include "support/DetectorNodeFixture.h"
#include "support/ImageTargetAuthoring.h"
#include "support/ImageTargetWriter.h"
#include "support/PhotoLikePicture.h"
#include "support/PlanarScene.h"
#include "support/TestPaths.h"
#include "support/TrackerHandOver.h"
#include "support/TrackingAccuracy.h"

namespace {

// The defaults stated here match those passed to line.size, line.number and line.integer below.
constexpr const char* kUsage = R"(Usage: image_target_sweep [--picture <W>x<H>] [--seed <n>]
                           [--min-width <f>] [--max-width <f>] [--step <f>]
                           [--quick] [--steep-squeeze <q>] [--alternate-branches <n>]
                           [--still-frames <n>] [--tracked] [--frames-out]

Authors an image target (a photograph-like picture 0.2 m wide; even seeds a harbour, odd seeds
a field) with the default authoring options, places it on a cluttered desk and renders still
640 x 480 frames (fx 600, webcam lens, noise, defocus, JPEG 80) at apparent widths from
--min-width to --max-width times the picture's width, each at rolls 0, 70, 160 and 250 degrees
and tilts 0, 30 and 50 degrees. Every frame goes through the detector node (RANSAC seeded).
Prints the target's keypoint count and how each detection size's keypoints cover a frame-sized
view (as make_image_target reports it), then per width the views found and those found within 3 px
(mean error of the target's corners, or of the grid points in view when a corner is out of
view), then the totals and the mean detection time per frame.

  --picture    picture size (default 800x640)
  --seed       picture, clutter and noise seed (default 0)
  --min-width, --max-width, --step   apparent widths (default 0.2, 2.0, 0.1)
  --quick      the quick authoring options of the test scenes instead of the defaults
  --steep-squeeze  steep views of the authoring (as make_image_target's option; default: the
               authoring options' own)
  --alternate-branches  neighbouring tree leaves the detector also searches (default: its own
               setting)
  --still-frames  frames of each still view, each with its own noise, fed until the first
               detection (default 1); the first detection's error counts, as a still camera's
               first detection starts tracking
  --tracked    also hand each detection to a fresh tracker node and track the view's next frame
               from it, as the interface does; a further column counts the views whose tracked
               pose is within 3 px (the pose a still camera reports first)
  --frames-out print every view (width, roll, tilt, found, error; the frame's corners, its tree
               matches and the RANSAC inliers of the target)
)";

// Reports through the shared tool-failure helper under this tool's name and returns its exit
// status to main.
int failWith(const std::string& message) {
  return okaapi_test::ReportToolFailure("image_target_sweep", message);
}

}  // namespace

int main(int argc, char** argv) {
  using okaapi_test::SE3d;
  // The first list names options that take a value; the second names flags.
  okaapi_test::CommandLine line({"--picture", "--seed", "--min-width", "--max-width", "--step",
                                 "--alternate-branches", "--still-frames", "--steep-squeeze"},
                                {"--help", "-h", "--quick", "--tracked", "--frames-out"});
  // A parse error is reported even when --help is also given.
  if (!line.parse(argc, argv)) return failWith(line.error());
  if (line.wantsHelp()) {
    std::cout << kUsage;
    return 0;
  }
  const auto pictureSize = line.size("--picture", {800, 640});
  const auto seed = line.integer("--seed", 0);
  const auto minWidth = line.number("--min-width", 0.2);
  const auto maxWidth = line.number("--max-width", 2.0);
  const auto step = line.number("--step", 0.1);
  const auto stillFrames = line.integer("--still-frames", 1);
  // Each getter gives an empty optional for an unparsable value; all of them are checked together
  // here.
  if (!pictureSize || !seed || !minWidth || !maxWidth || !step || !stillFrames) {
    return failWith(line.error());
  }
  if (*stillFrames < 1 || *stillFrames > 100) return failWith("--still-frames 1 to 100");
  // Comparisons are written as !(x > 0) so that NaN fails them too; the seed must fit the 32-bit
  // cast below.
  if (pictureSize->first < 64 || pictureSize->second < 64 || *seed < 0 || *seed > 0xFFFFFFFFLL ||
      !(*minWidth > 0.0) || !(*maxWidth >= *minWidth) || !(*maxWidth <= 10.0) || !(*step > 0.0)) {
    return failWith(
        "--picture at least 64x64, --seed 0 to 4294967295, widths 0 < min <= max "
        "<= 10, --step above 0");
  }
  const auto pictureSeed = static_cast<std::uint32_t>(*seed);
  const OKAVision::GrayImage picture =
      okaapi_test::MakePhotoLikePicture(pictureSize->first, pictureSize->second, pictureSeed);
  // The physical width is fixed at 0.2 m; the picture's pixel size only sets its aspect and the
  // apparent widths.
  const double targetWidth = 0.2;
  okaapi_test::ImageTargetOptions options = line.has("--quick")
                                                ? okaapi_test::QuickImageTargetOptions()
                                                : okaapi_test::ImageTargetOptions();
  // By default --steep-squeeze keeps the chosen options' own value, quick or default.
  const auto steepSqueeze = line.number("--steep-squeeze", options.steepTiltSqueeze);
  if (!steepSqueeze) return failWith(line.error());
  options.steepTiltSqueeze = *steepSqueeze;
  options.name = "photo";
  options.width = targetWidth;
  // The folder only holds the files until they are loaded, and every path out after it is made
  // removes it.
  const std::filesystem::path root = okaapi_test::MakeTempDir("sweep");
  std::string error;
  std::vector<okaapi_test::DetectionSizeCoverage> coverage;
  // Coverage is filled here for the per-size report printed once the target loads.
  const auto record = okaapi_test::MakeImageTargetRecord(picture, options, &error, &coverage);
  if (!record) {
    std::filesystem::remove_all(root);
    return failWith("cannot author the image target: " + error);
  }
  // Written under targetFolder(root, "photo"), which is where loadImageTarget("photo", root) reads
  // it.
  if (!okaapi_test::WriteImageTargetFiles(RIRERI::targetFolder(root, "photo"), *record)) {
    std::filesystem::remove_all(root);
    return failWith("cannot write the image target files into " + root.string());
  }

  TALVIQ::FrameworkConfig config;
  config.mDetectImageTargetEnabled.value = true;
  // Tracking is enabled as well, for the --tracked hand-over.
  config.mTrackerImageTargetEnabled.value = true;
  const bool tracked = line.has("--tracked");
  RIRERI::TargetFrameState state;
  // One shared camera serves the frame state, the simulator and the accuracy measure.
  auto camera = std::make_shared<OKAVision::CameraD>(okaapi_test::LensCamera(640, 480, 600.0));
  state.mCamera = camera;
  state.mTargetManager = std::make_shared<RIRERI::TargetManager>(config);
  const bool loaded = state.mTargetManager->loadImageTarget("photo", root);
  std::filesystem::remove_all(root);
  if (!loaded) return failWith("cannot load the written target");
  std::printf("target: %zu keypoints; per frame-sized view of each size (poorest/median):",
              state.mTargetManager->mImageDetectableData.at("photo")->mKeypoints.size());
  for (const okaapi_test::DetectionSizeCoverage& size : coverage) {
    // For each detection size: its scale, then the fewest and median keypoints over a frame-sized
    // view.
    std::printf(" %.2f %llu/%llu", size.scale, static_cast<unsigned long long>(size.fewest),
                static_cast<unsigned long long>(size.median));
  }
  std::printf("\n");
  // The state is reset to before the first frame before the node is set up on it.
  state.setCurrentFrameID(RIRERI::TargetFrameState::kBeforeFirstFrame);
  RIRERI::DetectorNode node("DetectorNode", false, &config);
  node.setState(&state);
  if (!node.initalize()) return failWith("cannot initialise the detector node");
  // A fixed RANSAC seed makes repeated sweeps give the same detections.
  node.imageDetector()->setRansacSeed(5u);
  // Only an explicit --alternate-branches changes the detector's setting, and only within 0 to
  // 256.
  if (line.has("--alternate-branches")) {
    const auto branches = line.integer("--alternate-branches", 0);
    if (!branches || *branches < 0 || *branches > 256) {
      return failWith("--alternate-branches 0 to 256");
    }
    node.imageDetector()->parameters().mAlternateBranches = static_cast<std::uint32_t>(*branches);
  }

  // This geometry is what AccuracyError measures corner or grid errors against.
  const okaapi_test::TargetPlaneGeometry geometry = okaapi_test::TargetPlaneGeometry::ForPicture(
      pictureSize->first, pictureSize->second, targetWidth);
  okaapi_test::TexturedScene scene;
  scene.addPlanarTarget("photo", picture, targetWidth, SE3d());
  // The clutter seed follows the picture seed but is offset from it.
  okaapi_test::AddDeskClutter(scene, SE3d(), targetWidth, geometry.height, pictureSeed + 7, 3.0);
  const okaapi_test::CameraSimulator simulator(*camera, 1);

  // Four rolls times three tilts gives 12 views per width.
  const double rolls[] = {0.0, 70.0, 160.0, 250.0};
  const double tilts[] = {0.0, 30.0, 50.0};
  int views = 0;
  int found = 0;
  int within = 0;
  int trackedWithin = 0;
  std::int64_t frames = 0;
  double seconds = 0.0;
  // It is incremented before every render, so each frame, including repeated still frames of one
  // view, gets its own noise.
  std::uint32_t frameSeed = pictureSeed;
  std::printf("%-6s %6s %6s %6s%s\n", "width", "views", "found", "<3px",
              tracked ? " tracked<3px" : "");
  // The 1e-9 slack keeps the last width when repeated additions overshoot; 0.2 plus eighteen steps
  // of 0.1 can land just above 2.0.
  for (double width = *minWidth; width <= *maxWidth + 1e-9; width += *step) {
    int rowFound = 0;
    int rowWithin = 0;
    int rowTrackedWithin = 0;
    int rowViews = 0;
    for (const double roll : rolls) {
      for (const double tilt : tilts) {
        // The apparent width in pixels is width times the picture's pixels, so 0.5 with an
        // 800-pixel picture asks for 400 pixels.
        const SE3d truth = okaapi_test::ViewPose(targetWidth, 600.0, width * picture.width(), tilt,
                                                 30.0 + roll, roll);
        ++rowViews;
        // -1 marks "not found"; frames are fed until a detection or until --still-frames frames.
        double errorPx = -1.0;
        std::int64_t framesFed = 0;
        while (errorPx < 0.0 && framesFed < *stillFrames) {
          const OKAVision::GrayImage frame =
              simulator.render(scene, truth, okaapi_test::TypicalCameraEffects(++frameSeed));
          const RIRERI::ElementID id = okaapi_test::PushCameraFrame(state, frame, true);
          // Only node.visit is timed, not rendering or pushing the frame.
          const auto start = std::chrono::steady_clock::now();
          node.visit();
          seconds +=
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          ++framesFed;
          const auto data = state.mDetectorNodeData.find(id);
          // A frame without node data just moves on; framesFed has already grown, so the loop
          // still ends.
          if (!data.has_value()) continue;
          const auto it = data->mResults.find("photo");
          // Only a found status counts, and at most once per view, because a found pose sets
          // errorPx and ends the loop.
          if (it != data->mResults.end() && it->second.mStatus == RIRERI::kTargetFound) {
            const SE3d pose(it->second.mOrientation, it->second.mPosition);
            errorPx = okaapi_test::AccuracyError(*camera, geometry, pose, truth);
            ++rowFound;
            rowWithin += errorPx < 3.0;
          }
        }
        // Every fed frame counts toward the mean detection time, found or not.
        frames += framesFed;
        double trackedErrorPx = -1.0;
        if (tracked && errorPx >= 0.0) {
          // The tracked frame's seed comes from frameSeed without changing it, so --tracked leaves
          // the detection frames unchanged.
          const auto trackedPose = okaapi_test::TrackFrameAfterDetection(
              state, config,
              simulator.render(
                  scene, truth,
                  okaapi_test::TypicalCameraEffects(okaapi_test::TrackedFrameSeed(frameSeed))),
              "photo");
          if (trackedPose) {
            trackedErrorPx = okaapi_test::AccuracyError(*camera, geometry, *trackedPose, truth);
          }
          // A view whose tracking gave no pose (error -1) counts as not within 3 px.
          rowTrackedWithin += trackedErrorPx >= 0.0 && trackedErrorPx < 3.0;
        }
        if (line.has("--frames-out")) {
          std::printf("  width %.2f roll %3.0f tilt %2.0f %s", width, roll, tilt,
                      errorPx >= 0.0 ? "found" : "missed");
          if (errorPx >= 0.0) std::printf(" error %.2f", errorPx);
          // The frame number is printed only when a view may take more than one frame.
          if (*stillFrames > 1) std::printf(" frame %lld", static_cast<long long>(framesFed));
          if (tracked && errorPx >= 0.0) {
            if (trackedErrorPx >= 0.0) {
              std::printf(" tracked %.2f", trackedErrorPx);
            } else {
              std::printf(" not tracked");
            }
          }
          // These statistics come from the detector's last visit, so they describe the view's last
          // fed frame.
          const RIRERI::DetectorImpl& detector = *node.imageDetector();
          const auto result = detector.results().find("photo");
          std::printf(" (corners %llu, matches %llu, inliers %llu)\n",
                      static_cast<unsigned long long>(detector.statistics().mCorners),
                      static_cast<unsigned long long>(detector.statistics().mMatches),
                      static_cast<unsigned long long>(
                          result != detector.results().end() ? result->second.mNumInliers : 0));
        }
      }
    }
    std::printf("%-6.2f %6d %6d %6d", width, rowViews, rowFound, rowWithin);
    if (tracked) std::printf(" %11d", rowTrackedWithin);
    std::printf("\n");
    // Each width's row is flushed at once, so a long sweep shows its progress.
    std::fflush(stdout);
    views += rowViews;
    found += rowFound;
    within += rowWithin;
    trackedWithin += rowTrackedWithin;
  }
  std::printf("total  %6d %6d %6d", views, found, within);
  if (tracked) std::printf(" %11d", trackedWithin);
  // The guard keeps the mean from dividing by zero when no frame was fed.
  std::printf("   detection %.2f ms per frame\n",
              frames > 0 ? 1000.0 * seconds / static_cast<double>(frames) : 0.0);
  return 0;
}
