/*
 * Tests the binary image-target detector end to end. A fixture shares, across the whole suite, one
 * distorted 640 x 480 camera, a planar scene renderer, a block-picture background, and pictures
 * with their targets that are made lazily. Each test builds its own DetectorImpl and prepares it
 * with configure, which sets the camera, then the parameters, then registers the targets, then
 * trains the tree. It then renders frames at known poses, runs detect on a four-level pyramid, and
 * checks the results map, the pixel error of the projected corners and the detector's statistics.
 * Further tests cover refused input, failed entries, the RANSAC method setting and debug image
 * output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "OKAVision/Image/ImageFile.h"
#include "OKAVision/Image/ImagePyramid.h"
#include "RIRERI/ObjectTracker/Detector/Image/DetectionDebugImage.h"
#include "RIRERI/ObjectTracker/Detector/Image/DetectorBinaryImpl.h"
#include "RIRERI/ObjectTracker/Framework/ImageTargetDetectableData.h"
#include "support/PlanarScene.h"
#include "support/TestPaths.h"
#include "support/TrackingAccuracy.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::PlacedPicture;
using OKAVision::CameraD;
using OKAVision::GrayImage;
using OKAVision::GrayImagePyramid;
using OKAVision::SE3;
using RIRERI::DetectorImpl;
using RIRERI::ImageDetectionResult;
using RIRERI::ImageTargetDetectableData;
using RIRERI::TrackerNodeData;

constexpr double kTargetWidth = 0.2;     // metres
// Bound applied to both CornerError and AccuracyError when a view is counted as good.
constexpr double kMaxCornerError = 3.0;  // pixels

std::shared_ptr<CameraD> MakeCamera() {
  // Shared camera: 640 x 480 with a 600 px focal length and the principal point at the frame
  // centre in zero-based pixels. Only the first two coefficients are nonzero, so rendered frames
  // carry lens distortion.
  const double coefficients[5] = {-0.08, 0.01, 0.0, 0.0, 0.0};
  return std::make_shared<CameraD>(640, 480, 600.0, 600.0, 319.5, 239.5, coefficients);
}

GrayImagePyramid MakePyramid(const GrayImage& frame) {
  // Four levels at ratio 0.5 give 640 x 480, 320 x 240, 160 x 120 and 80 x 60 for a camera-sized
  // frame. The close-up test depends on level 1 being present.
  GrayImagePyramid pyramid(4, 0.5);
  pyramid.build(frame, false, 5, 1.0, true);
  return pyramid;
}

// Largest pixel distance between the projected target corners under two poses; infinite when a
// corner cannot be projected.
double CornerError(const CameraD& camera, const GrayImage& picture, const SE3<double>& truth,
                   const SE3<double>& estimate) {
  double worst = 0.0;
  for (const Eigen::Vector3d& corner : okaapi_test::PictureCorners(picture, kTargetWidth)) {
    Eigen::Vector2d a;
    Eigen::Vector2d b;
    if (!camera.project(truth.transform(corner), a) ||
        !camera.project(estimate.transform(corner), b)) {
      // Infinity always fails the `< kMaxCornerError` comparison, so a corner that cannot be
      // projected counts the view as missed.
      return INFINITY;
    }
    worst = std::max(worst, (a - b).norm());
  }
  return worst;
}

bool Found(const DetectorImpl& detector, const std::string& name) {
  const auto it = detector.results().find(name);
  // An entry alone is not enough, because a failed fit still leaves an entry with zero inliers
  // (see the scrambled-target test). More than 15 inliers are required.
  return it != detector.results().end() && it->second.mNumInliers > 15;
}

// A detector configured as the detector node configures it, with targets made from pictures.
class DetectorFixture : public ::testing::Test {
 protected:
  // Built once per suite and reused by every test; TearDownTestSuite releases them in the reverse
  // order of creation.
  static void SetUpTestSuite() {
    sCamera = MakeCamera();
    sRenderer = std::make_unique<okaapi_test::PlanarSceneRenderer>(*sCamera);
    sBackground = okaapi_test::MakeBlockPicture(640, 480, 77);
  }
  static void TearDownTestSuite() {
    sTargets.clear();
    sPictures.clear();
    sRenderer.reset();
    sCamera.reset();
  }

  // Picture i (seed i + 1) and its target "target<i + 1>", made on first use.
  static const GrayImage& picture(std::size_t i) {
    // Grows both containers together so that sTargets[i] exists for every picture index. The seed
    // is the index plus one whatever the request order: asking for picture(2) first creates the
    // pictures with seeds 1, 2 and 3.
    while (sPictures.size() <= i) {
      const std::uint32_t seed = static_cast<std::uint32_t>(sPictures.size() + 1);
      sPictures.push_back(okaapi_test::MakeBlockPicture(480, 360, seed));
      sTargets.push_back(nullptr);
    }
    return sPictures[i];
  }
  static const ImageTargetDetectableData* target(std::size_t i) {
    // Called only for its side effect of making sure sPictures[i] and its null target slot exist.
    picture(i);
    // Built once and cached. Detectors receive a raw pointer, while sTargets keeps ownership until
    // TearDownTestSuite.
    if (sTargets[i] == nullptr) {
      sTargets[i] = okaapi_test::BuildImageTarget("target" + std::to_string(i + 1), sPictures[i],
                                                  kTargetWidth);
    }
    return sTargets[i].get();
  }

  // Registers targets 0 .. count - 1 and trains the tree.
  void configure(DetectorImpl& detector, std::size_t count) {
    detector.setCamera(sCamera);
    RIRERI::DetectorParameters& p = detector.parameters();
    p.mDescriptorMinDist = 70;
    p.mHomographyErrThreshold = 3.0;
    p.mHomographyMinIter = 800;
    // ASSERT inside a void helper ends only configure, not the calling test, so a failure here
    // shows up as later failures in that test.
    ASSERT_TRUE(detector.setParameters());
    // Fixed RANSAC seed so that thresholds such as 18 of 20 views found give the same outcome on
    // every run.
    detector.setRansacSeed(7u);
    for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(detector.addTarget(target(i), false));
    ASSERT_TRUE(detector.trainTree());
  }

  // A view of picture 0 `size` pixels wide at a random tilt up to `maxTilt` degrees, random axis
  // and roll, shifted by up to half of `shift` metres, and its frame.
  static std::pair<SE3<double>, GrayImage> randomView(std::mt19937& engine, double size,
                                                      double maxTilt, double shift) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Each view takes five draws from the engine (tilt, axis, roll, two offsets), so the sequence
    // of views is fixed by the seed. The offsets fall in [-shift/2, shift/2], for example ±0.05
    // for shift 0.1.
    const double tilt = maxTilt * unit(engine);
    const SE3<double> truth = okaapi_test::ViewPose(
        kTargetWidth, 600.0, size, tilt, 360.0 * unit(engine), 360.0 * unit(engine),
        shift * (unit(engine) - 0.5), shift * (unit(engine) - 0.5));
    // Only picture 0 is placed, over the shared background.
    return {truth,
            sRenderer->render(sBackground, {PlacedPicture{&picture(0), kTargetWidth, truth}})};
  }

  // Matches the "target<i + 1>" naming used in target(), so names(n) asks for exactly the first n
  // registered targets.
  std::unordered_set<std::string> names(std::size_t count) const {
    std::unordered_set<std::string> result;
    for (std::size_t i = 0; i < count; ++i) result.insert("target" + std::to_string(i + 1));
    return result;
  }

  static std::shared_ptr<CameraD> sCamera;
  static std::unique_ptr<okaapi_test::PlanarSceneRenderer> sRenderer;
  static std::deque<GrayImage> sPictures;  // deque: references stay valid
  // Null until target(i) builds the entry.
  static std::vector<std::unique_ptr<ImageTargetDetectableData>> sTargets;
  static GrayImage sBackground;
};

std::shared_ptr<CameraD> DetectorFixture::sCamera;
std::unique_ptr<okaapi_test::PlanarSceneRenderer> DetectorFixture::sRenderer;
std::deque<GrayImage> DetectorFixture::sPictures;
std::vector<std::unique_ptr<ImageTargetDetectableData>> DetectorFixture::sTargets;
GrayImage DetectorFixture::sBackground;

TEST_F(DetectorFixture, FindsTargetAtTwentyPosesWithinThreePixels) {
  DetectorImpl detector;
  configure(detector, 1);
  std::mt19937 engine(2024);
  int good = 0;
  for (int i = 0; i < 20; ++i) {
    // Apparent width rises linearly from 150 px at i = 0 to 500 px at i = 19, with tilt up to 45
    // degrees.
    const auto [truth, frame] = randomView(engine, 150.0 + 350.0 * i / 19.0, 45.0, 0.1);
    ASSERT_TRUE(detector.detect(MakePyramid(frame), names(1), TrackerNodeData()));
    const double error =
        Found(detector, "target1")
            ? CornerError(*sCamera, picture(0), truth, detector.results().at("target1").mPose)
            : INFINITY;
    if (error < kMaxCornerError) ++good;
    // At most seven RANSAC runs are allowed per frame; the eight-target test relies on the same
    // cap.
    EXPECT_LE(detector.statistics().mRansacRuns, 7u);
    // 300 samples per run on level 0; rounds with coarse levels afford 1000 (screened).
    EXPECT_LE(detector.statistics().mMaxRansacIterations,
              detector.statistics().mCoarseLevels > 0 ? 1000u : 300u);
  }
  // Allows two misses out of the twenty views.
  EXPECT_GE(good, 18);
}

// The target's keypoints describe the picture at its own size and smaller; a close view shows it
// about twice as large, beyond their tolerance on level 0. Level 1 sees it at the picture's size.
TEST_F(DetectorFixture, CloseUpsTwiceThePictureSizeAreFoundOnLevelOne) {
  DetectorImpl detector;
  configure(detector, 1);
  // Error over the part in view: the corners lie far outside the frame.
  const okaapi_test::TargetPlaneGeometry geometry = okaapi_test::TargetPlaneGeometry::ForPicture(
      picture(0).width(), picture(0).height(), kTargetWidth);
  std::mt19937 engine(31);
  int good = 0;
  for (int i = 0; i < 8; ++i) {
    // Apparent widths from 900 to 956 px, with no shift so that the view stays centred; the
    // picture itself is 480 px wide.
    const auto [truth, frame] = randomView(engine, 900.0 + 8.0 * i, 30.0, 0.0);
    ASSERT_TRUE(detector.detect(MakePyramid(frame), names(1), TrackerNodeData()));
    EXPECT_GE(detector.statistics().mCoarseLevels, 1u);
    if (Found(detector, "target1") &&
        okaapi_test::AccuracyError(*sCamera, geometry, detector.results().at("target1").mPose,
                                   truth) < kMaxCornerError) {
      ++good;
    }
    // Without level 1 the same frame gives nothing.
    GrayImagePyramid levelZeroOnly(1, 0.5);
    // Same build arguments as MakePyramid but with only one level. The return value of detect is
    // not checked; only the missing result and zero coarse levels are.
    levelZeroOnly.build(frame, false, 5, 1.0, true);
    detector.detect(levelZeroOnly, names(1), TrackerNodeData());
    EXPECT_FALSE(Found(detector, "target1"));
    EXPECT_EQ(detector.statistics().mCoarseLevels, 0u);
  }
  // Allows one miss out of the eight close-ups.
  EXPECT_GE(good, 7);
  // A target found on level 0 does not cost a second search.
  const SE3<double> pose = okaapi_test::ViewPose(kTargetWidth, 600.0, 400.0, 20.0, 30.0, 60.0);
  const GrayImage frame = sRenderer->render(sBackground, {{&picture(0), kTargetWidth, pose}});
  ASSERT_TRUE(detector.detect(MakePyramid(frame), names(1), TrackerNodeData()));
  EXPECT_TRUE(Found(detector, "target1"));
  EXPECT_EQ(detector.statistics().mCoarseLevels, 0u);
}

// Seen at 50-55 degrees and larger than the picture, few of the target's keypoints match through
// the tree and RANSAC fits a model on some of them; the keypoints paired where that model puts
// them pin the pose down.
TEST_F(DetectorFixture, SteepViewsWithFewTreeMatchesAreRefittedOnGuidedPairs) {
  DetectorImpl detector;
  configure(detector, 1);
  std::mt19937 engine(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int good = 0;
  OKAVision::uint64 refits = 0;
  constexpr int kViews = 16;
  for (int i = 0; i < kViews; ++i) {
    // Widths from 650 to 800 px at 50 to 55 degrees of tilt: larger than the picture and steeper
    // than randomView's 45-degree limit.
    const SE3<double> truth = okaapi_test::ViewPose(
        kTargetWidth, 600.0, 650.0 + 150.0 * unit(engine), 50.0 + 5.0 * unit(engine),
        360.0 * unit(engine), 360.0 * unit(engine));
    const GrayImage frame = sRenderer->render(sBackground, {{&picture(0), kTargetWidth, truth}});
    ASSERT_TRUE(detector.detect(MakePyramid(frame), names(1), TrackerNodeData()));
    // Summed over every view, including the views that end up not found.
    refits += detector.statistics().mGuidedRefits;
    if (!Found(detector, "target1")) continue;
    const ImageDetectionResult& result = detector.results().at("target1");
    if (CornerError(*sCamera, picture(0), truth, result.mPose) < kMaxCornerError) ++good;
  }
  // Without the refit 9 of these views are found within 3 px.
  EXPECT_GE(refits, 1u);
  EXPECT_GE(good, 10);
}

// Detections in 25 frames of a textured wall seen from changing poses, with or without picture 9
// (never registered) in front of it.
int FalseDetections(DetectorImpl& detector, const okaapi_test::PlanarSceneRenderer& renderer,
                    const std::unordered_set<std::string>& names, const GrayImage& background,
                    const GrayImage* unregistered, std::uint32_t seed) {
  // Five walls with seeds seed .. seed + 4, each 1.6 m wide and 900 to 1300 px across, used in
  // turn since i % 5 picks one per frame.
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<GrayImage> walls;
  for (std::uint32_t s = seed; s < seed + 5; ++s)
    walls.push_back(okaapi_test::MakeBlockPicture(640, 480, s));
  int detections = 0;
  for (int i = 0; i < 25; ++i) {
    std::vector<PlacedPicture> pictures;
    if (unregistered != nullptr) {
      // The unregistered picture is 200 to 450 px wide with tilt up to 40 degrees. It is added
      // before the wall in the list.
      pictures.push_back(
          {unregistered, kTargetWidth,
           okaapi_test::ViewPose(kTargetWidth, 600.0, 200.0 + 250.0 * unit(engine),
                                 40.0 * unit(engine), 360.0 * unit(engine), 360.0 * unit(engine))});
    }
    pictures.push_back(
        {&walls[static_cast<std::size_t>(i) % walls.size()], 1.6,
         okaapi_test::ViewPose(1.6, 600.0, 900.0 + 400.0 * unit(engine), 30.0 * unit(engine),
                               360.0 * unit(engine), 360.0 * unit(engine))});
    // The result of detect is ignored; every entry left in results is counted, whatever the name.
    detector.detect(MakePyramid(renderer.render(background, pictures)), names, TrackerNodeData());
    for (const auto& entry : detector.results()) {
      // Same inlier threshold as Found, so any entry it would call found counts as a false
      // detection.
      if (entry.second.mNumInliers > 15) ++detections;
    }
  }
  return detections;
}

TEST_F(DetectorFixture, BackgroundOnlyFramesGiveNoDetection) {
  DetectorImpl detector;
  configure(detector, 2);
  // Seeds 500 and 600 give the two tests different walls and different poses.
  EXPECT_EQ(FalseDetections(detector, *sRenderer, names(2), sBackground, nullptr, 500), 0);
}

TEST_F(DetectorFixture, UnregisteredPictureGivesNoDetection) {
  DetectorImpl detector;
  configure(detector, 2);
  // picture(8) has seed 9 and is never registered, since configure(2) adds only targets 0 and 1;
  // the call also creates pictures 2 to 7.
  EXPECT_EQ(FalseDetections(detector, *sRenderer, names(2), sBackground, &picture(8), 600), 0);
}

TEST_F(DetectorFixture, FindsTwoTargetsInOneFrame) {
  DetectorImpl detector;
  configure(detector, 3);
  // Offsets of -0.26 and 0.26 put the two pictures on opposite sides of the frame. target2 is
  // registered but absent from the frame.
  const SE3<double> left =
      okaapi_test::ViewPose(kTargetWidth, 600.0, 280.0, 20.0, 90.0, 10.0, -0.26, 0.0);
  const SE3<double> right =
      okaapi_test::ViewPose(kTargetWidth, 600.0, 280.0, 25.0, 0.0, -30.0, 0.26, 0.0);
  const GrayImage frame = sRenderer->render(
      sBackground, {{&picture(0), kTargetWidth, left}, {&picture(2), kTargetWidth, right}});
  ASSERT_TRUE(detector.detect(MakePyramid(frame), names(3), TrackerNodeData()));
  ASSERT_TRUE(Found(detector, "target1"));
  ASSERT_TRUE(Found(detector, "target3"));
  EXPECT_FALSE(Found(detector, "target2"));
  EXPECT_LT(CornerError(*sCamera, picture(0), left, detector.results().at("target1").mPose),
            kMaxCornerError);
  EXPECT_LT(CornerError(*sCamera, picture(2), right, detector.results().at("target3").mPose),
            kMaxCornerError);
  // Only the names asked for are tried.
  ASSERT_TRUE(detector.detect(MakePyramid(frame), {"target3"}, TrackerNodeData()));
  EXPECT_EQ(detector.results().count("target1"), 0u);
  EXPECT_TRUE(Found(detector, "target3"));
}

TEST_F(DetectorFixture, TriesAtMostSevenTargetsPerFrame) {
  DetectorImpl detector;
  configure(detector, 8);
  // Eight pictures in a 4 x 2 grid, each about 150 px wide.
  std::vector<PlacedPicture> pictures;
  for (int i = 0; i < 8; ++i) {
    // Columns at -0.39, -0.13, 0.13 and 0.39 and rows at -0.14 and 0.14; roll grows by 15 degrees
    // per picture.
    const double ox = -0.39 + 0.26 * (i % 4);
    const double oy = i < 4 ? -0.14 : 0.14;
    pictures.push_back(
        {&picture(static_cast<std::size_t>(i)), kTargetWidth,
         okaapi_test::ViewPose(kTargetWidth, 600.0, 150.0, 0.0, 0.0, 15.0 * i, ox, oy)});
  }
  const GrayImage frame = sRenderer->render(sBackground, pictures);
  ASSERT_TRUE(detector.detect(MakePyramid(frame), names(8), TrackerNodeData()));
  // Eight targets are visible but at most seven may be tried. At least four must still be found.
  EXPECT_LE(detector.results().size(), 7u);
  EXPECT_LE(detector.statistics().mRansacRuns, 7u);
  EXPECT_GE(detector.results().size(), 4u);
}

TEST_F(DetectorFixture, TrackedTargetsAreMasked) {
  DetectorImpl detector;
  configure(detector, 1);
  const SE3<double> pose = okaapi_test::ViewPose(kTargetWidth, 600.0, 350.0, 10.0, 0.0, 0.0);
  const GrayImage frame = sRenderer->render(sBackground, {{&picture(0), kTargetWidth, pose}});
  // A tracked target whose keypoints cover the whole frame: no corner is left.
  TrackerNodeData tracked;
  RIRERI::TrackingResult& result = tracked.mResults["other"];
  result.mStatus = 3;
  OKAVision::uint64 id = 0;
  // A 10 px grid from 5 to 635 by 5 to 475 gives 64 x 48 = 3072 records. The last column and row
  // are clamped to 634 and 474 so that they stay inside the frame.
  for (int y = 5; y < 480; y += 10) {
    for (int x = 5; x < 640; x += 10) {
      RIRERI::KeypointTrackRecord record;
      record.mPosition[0] = Eigen::Vector2d(std::min(x, 634), std::min(y, 474));
      result.mExtraData[id++] = record;
    }
  }
  // Unusable positions are skipped, never written.
  RIRERI::KeypointTrackRecord far;
  // The ids 3072 and 3073 carry positions out of range and NaN; the test passes only if they leave
  // the mask alone and cause no failure.
  far.mPosition[0] = Eigen::Vector2d(1e30, -1e30);
  result.mExtraData[id++] = far;
  RIRERI::KeypointTrackRecord nan;
  nan.mPosition[0] = Eigen::Vector2d(NAN, 3.0);
  result.mExtraData[id++] = nan;
  // With every corner masked, detect reports failure and leaves no results.
  EXPECT_FALSE(detector.detect(MakePyramid(frame), names(1), tracked));
  EXPECT_TRUE(detector.results().empty());
  // Status 0 (not tracked) masks nothing.
  result.mStatus = 0;
  EXPECT_TRUE(detector.detect(MakePyramid(frame), names(1), tracked));
  EXPECT_TRUE(Found(detector, "target1"));
}

TEST_F(DetectorFixture, RefusesUnusableInput) {
  DetectorImpl detector;
  const GrayImage frame = sRenderer->render(sBackground, {});
  // No camera, no targets.
  EXPECT_FALSE(detector.detect(MakePyramid(frame), names(1), TrackerNodeData()));
  EXPECT_FALSE(detector.addTarget(nullptr, false));
  configure(detector, 1);
  EXPECT_FALSE(detector.addTarget(target(0), false));  // name already registered
  const SE3<double> pose = okaapi_test::ViewPose(kTargetWidth, 600.0, 300.0, 0.0, 0.0, 0.0);
  const GrayImage withTarget = sRenderer->render(sBackground, {{&picture(0), kTargetWidth, pose}});
  // An unbuilt pyramid is refused, and so is an empty set of names on the next line.
  EXPECT_FALSE(detector.detect(GrayImagePyramid(4, 0.5), names(1), TrackerNodeData()));
  EXPECT_FALSE(detector.detect(MakePyramid(withTarget), {}, TrackerNodeData()));
  EXPECT_TRUE(detector.results().empty());
  // A frame of another size than the camera's is refused (mask and grid have the camera's size).
  for (const auto& size : {std::pair<int, int>(800, 600), std::pair<int, int>(320, 240),
                           std::pair<int, int>(640, 360)}) {
    GrayImage other;
    other.allocate(size.first, size.second);
    // Copies the overlap with the rendered frame into frames of 800 x 600, 320 x 240 and 640 x
    // 360.
    for (int y = 0; y < std::min(size.second, 480); ++y) {
      for (int x = 0; x < std::min(size.first, 640); ++x) other.at(x, y) = withTarget.at(x, y);
    }
    EXPECT_FALSE(detector.detect(MakePyramid(other), names(1), TrackerNodeData()));
    EXPECT_TRUE(detector.results().empty());
  }
  // After the refusals, the same detector still detects normally.
  EXPECT_TRUE(detector.detect(MakePyramid(withTarget), names(1), TrackerNodeData()));
  EXPECT_TRUE(Found(detector, "target1"));
  // Unusable settings are reported and make detect refuse.
  detector.parameters().mFastGridBinSize = {0, 2};
  EXPECT_FALSE(detector.setParameters());
  EXPECT_FALSE(detector.detect(MakePyramid(withTarget), names(1), TrackerNodeData()));
}

TEST_F(DetectorFixture, InconsistentMatchesGiveAFailedEntryWithIdentityPose) {
  // A target with the descriptors of picture 1 at scrambled plane positions: many tree matches,
  // no homography.
  ImageTargetDetectableData scrambled = *target(0);
  scrambled.mName = "scrambled";
  std::mt19937 engine(5);
  std::vector<Eigen::Vector2d> positions;
  for (const auto& k : scrambled.mKeypoints) positions.push_back(k.mObjPos);
  // Descriptors stay in place while positions are permuted, so tree matches point at the wrong
  // plane points and no consistent homography exists.
  std::shuffle(positions.begin(), positions.end(), engine);
  for (std::size_t i = 0; i < positions.size(); ++i) scrambled.mKeypoints[i].mObjPos = positions[i];

  DetectorImpl detector;
  detector.setCamera(sCamera);
  detector.parameters().mHomographyErrThreshold = 3.0;
  ASSERT_TRUE(detector.setParameters());
  ASSERT_TRUE(detector.addTarget(&scrambled, true));
  const SE3<double> pose = okaapi_test::ViewPose(kTargetWidth, 600.0, 400.0, 0.0, 0.0, 0.0);
  const GrayImage frame = sRenderer->render(sBackground, {{&picture(0), kTargetWidth, pose}});
  ASSERT_TRUE(detector.detect(MakePyramid(frame), {"scrambled"}, TrackerNodeData()));
  ASSERT_EQ(detector.results().count("scrambled"), 1u);
  const ImageDetectionResult& result = detector.results().at("scrambled");
  EXPECT_EQ(result.mNumInliers, 0u);
  // Expected value is the 3.0 threshold over the 600 px focal length, 0.005.
  EXPECT_DOUBLE_EQ(result.mRMSE, 3.0 / 600.0);
  EXPECT_TRUE(result.mHomography.isIdentity(0.0));
  EXPECT_TRUE(result.mPose.mRotation.coeffs().isApprox(Eigen::Quaterniond::Identity().coeffs()));
  EXPECT_TRUE(result.mPose.mTranslation.isZero(0.0));
}

TEST(DetectorImplSettings, HomographyMethodOutsideZeroOrOneKeepsThePreviousOne) {
  DetectorImpl detector;
  detector.parameters().mHomographyMethod = 0;
  detector.setParameters();
  EXPECT_EQ(detector.configuredRansac().mEstimatorOptions.mMethod, 0);
  detector.parameters().mHomographyMethod = 2;
  detector.setParameters();
  // 2 is outside 0 and 1, so the method configured earlier, 0, stays in place.
  EXPECT_EQ(detector.configuredRansac().mEstimatorOptions.mMethod, 0);
  detector.parameters().mHomographyMethod = 1;
  detector.parameters().mHomographyNormalizationEnabled = true;
  detector.parameters().mHomographyMinIter = 800;
  detector.setParameters();
  EXPECT_EQ(detector.configuredRansac().mEstimatorOptions.mMethod, 1);
  EXPECT_TRUE(detector.configuredRansac().mEstimatorOptions.mNormalize);
  // The minimum iteration count is also passed through to the RANSAC configuration.
  EXPECT_EQ(detector.configuredRansac().mMinIterations, 800u);
}

TEST_F(DetectorFixture, WritesNumberedDebugImages) {
  const std::filesystem::path folder = okaapi_test::MakeTempDir("detector_debug");
  DetectorImpl detector;
  configure(detector, 1);
  detector.parameters().mWriteImageEnabled = true;
  detector.parameters().mDebugOutputPath = folder;
  ASSERT_TRUE(detector.setParameters());
  const SE3<double> pose = okaapi_test::ViewPose(kTargetWidth, 600.0, 300.0, 10.0, 0.0, 20.0);
  const GrayImage frame = sRenderer->render(sBackground, {{&picture(0), kTargetWidth, pose}});
  // The number is read before the two detect calls, and files numbered first and first + 1 are
  // expected, zero-padded to five digits (7 gives detected_image_00007.png).
  const OKAVision::uint32 first = RIRERI::NextDebugImageNumber();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(detector.detect(MakePyramid(frame), names(1), TrackerNodeData()));
    ASSERT_TRUE(Found(detector, "target1"));
  }
  for (OKAVision::uint32 n = first; n < first + 2; ++n) {
    char name[32];
    std::snprintf(name, sizeof(name), "detected_image_%05u.png", n);
    const OKAVision::RGBImage written =
        OKAVision::ReadImageFile<OKAVision::PixelRGB8>((folder / name).string());
    // The frame and the 480 x 360 template differ in size: the frame alone, with the drawings.
    EXPECT_EQ(written.width(), 640) << name;
    EXPECT_EQ(written.height(), 480) << name;
  }
}

TEST(DetectionDebugImage, PadsWideFramesAndPutsTheTemplateBesideTheFrame) {
  // A 640 x 360 frame filled with 90; padding keeps rows 0 to 359 and fills rows 360 to 479 with
  // 0.
  GrayImage wide(640, 360, OKAVision::PixelGray8{90});
  const GrayImage padded = RIRERI::PadDebugImage(wide);
  ASSERT_EQ(padded.width(), 640);
  ASSERT_EQ(padded.height(), 480);
  EXPECT_EQ(padded.at(10, 359)[0], 90);
  EXPECT_EQ(padded.at(10, 360)[0], 0);
  const GrayImage templateImage(640, 480, OKAVision::PixelGray8{200});
  const OKAVision::RGBImage both = RIRERI::MakeSideBySideImage(
      padded, templateImage, {{Eigen::Vector2d(100, 100), Eigen::Vector2d(50, 60)}});
  // Frame and template sit side by side: 640 + 640 wide, 480 high.
  ASSERT_EQ(both.width(), 1280);
  ASSERT_EQ(both.height(), 480);
  // x = 900 lies in the right half, so the pixel comes from the template (value 200); (10, 10)
  // comes from the padded frame (value 90).
  EXPECT_EQ(both.at(900, 400)[0], 200);
  EXPECT_EQ(both.at(10, 10)[0], 90);
  EXPECT_EQ(both.at(740, 98)[2], 255);  // circle around the template end (shifted by 640)
  // Sizes that differ give no side-by-side image.
  EXPECT_TRUE(RIRERI::MakeSideBySideImage(wide, templateImage, {}).empty());
  // Other frames are used as they are.
  EXPECT_EQ(RIRERI::PadDebugImage(templateImage).height(), 480);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
