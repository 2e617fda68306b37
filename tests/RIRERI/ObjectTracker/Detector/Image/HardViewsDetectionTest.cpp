#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "OKAVision/Image/ImagePyramid.h"
#include "RIRERI/ObjectTracker/Detector/Image/DetectorBinaryImpl.h"
#include "RIRERI/ObjectTracker/Framework/ImageTargetDetectableData.h"
#include "support/AuthoredImageTarget.h"
#include "support/CameraSimulator.h"
#include "support/DeskClutter.h"
#include "support/ImageTargetAuthoring.h"
#include "support/PhotoLikePicture.h"
#include "support/PlanarScene.h"
#include "support/SanitizerWorkload.h"
#include "support/TrackingAccuracy.h"
#include "support/ImageDetectorSetup.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::SE3d;

constexpr double kTargetWidth = 0.2;  // metres
constexpr int kPictureWidth = 800;
constexpr int kPictureHeight = 640;
constexpr double kFocal = 600.0;
// Sanitizer builds (ReducedWorkload) detect two frames of every third view of a target authored
// without simulated views (the default 16 per detection view took most of the time there), and
// leave the figures and bounds below, which hold for the full workload, to the Release build.
const int kFramesPerView = okaapi_test::WorkloadSize(10, 2);

// A still view: apparent width (frame pixels), tilt and its axis (degrees), the centre's offset
// in frame pixels from the frame's centre.
struct HardView {
  const char* kind;
  double apparent;
  double tilt;
  double axis;
  double dx;
  double dy;
};

// Photo-like picture authored with the default options (steep views among them), read back as
// the target manager loads it; null when it cannot be made.
std::shared_ptr<RIRERI::ImageTargetDetectableData> AuthoredPhoto() {
  okaapi_test::ImageTargetOptions options;
  options.name = "photo";
  options.width = kTargetWidth;
  options.threads = 3;
  if (okaapi_test::ReducedWorkload()) options.views = 0;
  return okaapi_test::AuthoredImageDetectableData(
      okaapi_test::MakePhotoLikePicture(kPictureWidth, kPictureHeight, 3), options);
}

// The authored photograph registered with a detector behind a lens camera, and the desk scene
// it stands in with clutter around it.
class HardViewsDetection : public testing::Test {
 protected:
  void SetUp() override {
    target = AuthoredPhoto();
    ASSERT_NE(target, nullptr);
    okaapi_test::ImageDetectorSetup setup;
    setup.minIterations = 800;
    setup.ransacSeed = 5u;
    ASSERT_TRUE(okaapi_test::SetUpImageDetector(detector, camera, setup));
    ASSERT_TRUE(detector.addTarget(target.get(), true));
    scene.addPlanarTarget("photo",
                          okaapi_test::MakePhotoLikePicture(kPictureWidth, kPictureHeight, 3),
                          kTargetWidth, SE3d());
    okaapi_test::AddDeskClutter(scene, SE3d(), kTargetWidth, geometry.height, 17, 3.0);
  }

  std::shared_ptr<RIRERI::ImageTargetDetectableData> target;
  std::shared_ptr<OKAVision::CameraD> camera =
      std::make_shared<OKAVision::CameraD>(okaapi_test::LensCamera(640, 480, kFocal));
  RIRERI::DetectorImpl detector;
  const std::unordered_set<std::string> names{"photo"};
  const okaapi_test::TargetPlaneGeometry geometry =
      okaapi_test::TargetPlaneGeometry::ForPicture(kPictureWidth, kPictureHeight, kTargetWidth);
  okaapi_test::TexturedScene scene;
  const okaapi_test::CameraSimulator simulator{*camera, 1};
};

// Hard still views of a photograph on a cluttered desk in realistic 640 x 480 webcam frames (lens
// distortion, noise, blur, JPEG), ten frames of fresh noise each: half of the picture outside the
// frame, tilts of 60 degrees, close-ups at 4 times the scale of a 400-pixel view, and harder
// combinations of these. Every frame is detected afresh; the frames found within 10 px are
// recorded per view and per kind of view.
TEST_F(HardViewsDetection, PartlyVisibleSteepAndCloseViewsAreDetectedInStillFrames) {

  const std::vector<HardView> views = {
      {"half outside", 420.0, 0.0, 0.0, 320.0, 0.0},
      {"half outside", 420.0, 20.0, 90.0, -320.0, 0.0},
      {"half outside", 420.0, 0.0, 0.0, 0.0, 240.0},
      {"half outside", 420.0, 20.0, 0.0, 0.0, -240.0},
      {"tilt 60", 360.0, 60.0, 0.0, 0.0, 0.0},
      {"tilt 60", 360.0, 60.0, 90.0, 0.0, 0.0},
      {"tilt 60", 420.0, 60.0, 45.0, 0.0, 0.0},
      {"tilt 60", 300.0, 60.0, 135.0, 0.0, 0.0},
      {"scale 4", 1600.0, 0.0, 0.0, 0.0, 0.0},
      {"scale 4", 1600.0, 20.0, 45.0, 0.0, 0.0},
      {"scale 4", 1600.0, 0.0, 0.0, 200.0, 150.0},
      {"scale 4", 1600.0, 30.0, 90.0, -200.0, -150.0},
      {"half outside, tilted", 300.0, 45.0, 0.0, 320.0, 0.0},
      {"half outside, tilted", 300.0, 45.0, 90.0, 0.0, -240.0},
      {"half outside, tilted", 360.0, 50.0, 30.0, -320.0, 100.0},
      {"half outside, tilted", 360.0, 50.0, 120.0, 250.0, 240.0},
      {"tilt 60, small", 240.0, 60.0, 0.0, 100.0, 50.0},
      {"tilt 60, small", 240.0, 60.0, 90.0, -100.0, 0.0},
      {"tilt 60, small", 200.0, 60.0, 45.0, 0.0, -80.0},
      {"tilt 60, small", 200.0, 60.0, 135.0, 150.0, 100.0},
      {"picture scale 4", 3200.0, 0.0, 0.0, 0.0, 0.0},
      {"picture scale 4", 3200.0, 20.0, 45.0, 600.0, 0.0},
      {"picture scale 1/4", 200.0, 0.0, 0.0, 0.0, 0.0},
      {"picture scale 1/4", 200.0, 30.0, 90.0, 150.0, -100.0},
  };
  struct Tally {
    int frames = 0;
    int within = 0;
    int off = 0;  // reported 10 px or more off
  };
  std::vector<std::pair<std::string, Tally>> tallies;
  const std::size_t viewStep = okaapi_test::WorkloadSize<std::size_t>(1, 3);
  for (std::size_t v = 0; v < views.size(); v += viewStep) {
    const HardView& view = views[v];
    const SE3d truth = okaapi_test::ViewPose(kTargetWidth, kFocal, view.apparent, view.tilt,
                                             view.axis, 0.0, view.dx / kFocal, view.dy / kFocal);
    if (tallies.empty() || tallies.back().first != view.kind) tallies.push_back({view.kind, {}});
    Tally& tally = tallies.back().second;
    int within = 0;
    int off = 0;
    for (int f = 0; f < kFramesPerView; ++f) {
      const OKAVision::GrayImage frame = simulator.render(
          scene, truth,
          okaapi_test::TypicalCameraEffects(static_cast<std::uint32_t>(300 + 10 * v + f)));
      OKAVision::GrayImagePyramid pyramid(4, 0.5);
      pyramid.build(frame, false, 5, 1.0, true);
      detector.detect(pyramid, names, RIRERI::TrackerNodeData());
      ++tally.frames;
      const auto it = detector.results().find("photo");
      if (it == detector.results().end() || it->second.mNumInliers <= 15) continue;
      if (okaapi_test::AccuracyError(*camera, geometry, it->second.mPose, truth) < 10.0) {
        ++within;
      } else {
        ++off;
      }
    }
    tally.within += within;
    tally.off += off;
    ::testing::Test::RecordProperty("view_" + std::to_string(v), within);
    ::testing::Test::RecordProperty("view_" + std::to_string(v) + "_off", off);
  }
  // Frames found within 10 px per kind, measured: 40 of 40 for each single hardship, 30 of 40
  // half outside and tilted 45-50 degrees, 38 of 40 tilted 60 degrees at 200-240 px (29 without
  // steep views), 20 of 20 for the 3200-pixel close-ups showing a fifth of the picture's width
  // and for the 200-pixel views; the floors lie a little below. The third half-outside tilted
  // view is never found: its part in the frame is a 190 x 200-pixel sliver of smooth sky and
  // floor, squeezed to 0.38-0.42 of its width there. Of the picture's 1050-1400 tree matches (level
  // 0 and the coarse levels) 1-7 lie within 6 px of where the true homography puts them, none of
  // them confirmed by neighbours, and RANSAC's best models (at most 9 inliers) lie 180-870 px off:
  // no model of few inliers starts guided matching anywhere near. Around the true pose, 2-6
  // keypoints pair with a corner within 4 px below the descriptor limit, 15-24 below 85; the
  // keypoints within 3 px of a corner differ from it by 95-100 bits in the median (63-67 on the
  // second view, found in every frame), the closer ones scattered over many detection views. Four
  // or six tilt directions, steep views squeezed to 0.4, finer frame grids (4 x 3, 8 x 6), a corner
  // budget of 5000 or a descriptor limit of 75 leave as few right matches.
  const std::vector<std::pair<std::string, int>> floors = {
      {"half outside", 38},          {"tilt 60", 38},        {"scale 4", 38},
      {"half outside, tilted", 29}, {"tilt 60, small", 36}, {"picture scale 4", 18},
      {"picture scale 1/4", 18}};
  // Frames reported 10 px or more off: poses that fit one patch or one band of a steep or close
  // view are turned down unless the keypoints paired around them lie mostly close and across
  // the view; none remains.
  int off = 0;
  for (const auto& entry : tallies) off += entry.second.off;
  ::testing::Test::RecordProperty("off", off);
  if (okaapi_test::ReducedWorkload()) return;
  EXPECT_EQ(off, 0);
  ASSERT_EQ(tallies.size(), floors.size());
  for (std::size_t k = 0; k < tallies.size(); ++k) {
    const auto& [kind, tally] = tallies[k];
    std::string key = kind;
    for (char& c : key) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    ::testing::Test::RecordProperty(key, tally.within);
    EXPECT_EQ(kind, floors[k].first);
    EXPECT_GE(tally.within, floors[k].second) << kind << " of " << tally.frames << " frames";
  }
}

// A close-up of a photograph off the frame's centre, four times the scale of a 400-pixel view, where the tree's
// matches draw RANSAC to a model that fits one textured patch and sits tens of pixels off over
// the rest of the view: every frame reported must be within 10 px of the true pose.
TEST_F(HardViewsDetection, CloseUpModelFittedToOnePatchIsNotReported) {
  const SE3d truth = okaapi_test::ViewPose(kTargetWidth, kFocal, 1600.0, 0.0, 0.0, 0.0,
                                           200.0 / kFocal, 150.0 / kFocal);
  int within = 0;
  const std::uint32_t kFrames = okaapi_test::WorkloadSize(5u, 2u);
  const bool checked = !okaapi_test::ReducedWorkload();
  for (std::uint32_t seed = 400; seed < 400 + kFrames; ++seed) {
    const OKAVision::GrayImage frame =
        simulator.render(scene, truth, okaapi_test::TypicalCameraEffects(seed));
    OKAVision::GrayImagePyramid pyramid(4, 0.5);
    pyramid.build(frame, false, 5, 1.0, true);
    detector.detect(pyramid, names, RIRERI::TrackerNodeData());
    const auto it = detector.results().find("photo");
    if (it == detector.results().end() || it->second.mNumInliers == 0) continue;
    const double error = okaapi_test::AccuracyError(*camera, geometry, it->second.mPose, truth);
    if (checked) {
      EXPECT_LT(error, 10.0) << "frame " << seed << ", " << it->second.mNumInliers << " inliers";
    }
    if (error < 10.0) ++within;
  }
  if (checked) {
    EXPECT_GE(within, static_cast<int>(kFrames) - 1);
  }
}

// Frames of steep and close views where a pose from a few matches of one part of the view, tilted
// away from the rest, can pass for a detection (small 60-degree views, one whose pose fell to the
// wrong one of a plane's two minima, one whose matches lie in a 200 x 30-pixel band across the
// view and whose pose put the far edge 40 px off, and 3200-pixel close-ups): each is detected
// afresh, and a reported pose must be within 10 px. The poses the support check turned down are
// recorded.
TEST_F(HardViewsDetection, PoseFittedToOnePatchOfTheViewIsNotReported) {
  struct Frame {
    HardView view;
    std::uint32_t seed;
  };
  const std::vector<Frame> frames = {
      {{"tilt 60, small", 240.0, 60.0, 90.0, -100.0, 0.0}, 472u},
      {{"tilt 60, small", 240.0, 60.0, 0.0, 100.0, 50.0}, 465u},
      {{"picture scale 4", 3200.0, 0.0, 0.0, 0.0, 0.0}, 501u},
      {{"picture scale 4", 3200.0, 20.0, 45.0, 600.0, 0.0}, 517u},
  };
  OKAVision::uint64 rejected = 0;
  for (const Frame& entry : frames) {
    const HardView& view = entry.view;
    const SE3d truth = okaapi_test::ViewPose(kTargetWidth, kFocal, view.apparent, view.tilt,
                                             view.axis, 0.0, view.dx / kFocal, view.dy / kFocal);
    const OKAVision::GrayImage frame =
        simulator.render(scene, truth, okaapi_test::TypicalCameraEffects(entry.seed));
    OKAVision::GrayImagePyramid pyramid(4, 0.5);
    pyramid.build(frame, false, 5, 1.0, true);
    detector.detect(pyramid, names, RIRERI::TrackerNodeData());
    rejected += detector.statistics().mPosesRejected;
    const auto it = detector.results().find("photo");
    if (it == detector.results().end() || it->second.mNumInliers == 0) continue;
    if (okaapi_test::ReducedWorkload()) continue;
    EXPECT_LT(okaapi_test::AccuracyError(*camera, geometry, it->second.mPose, truth), 10.0)
        << view.kind << ", frame " << entry.seed << ", " << it->second.mNumInliers << " inliers";
  }
  ::testing::Test::RecordProperty("rejected", static_cast<int>(rejected));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
