#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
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
// Sanitizer builds (ReducedWorkload) look for memory errors: the first sixth of the views, of a
// photo0 authored without simulated views (the default 16 per detection view took most of the
// time there) among pictures authored with the quick test options, and one interval and a frame
// without a target in the smallest and the largest case; the detection figures are left to the Release
// build.
const int kViews = okaapi_test::WorkloadSize(24, 4);
constexpr int kMinRescued = 3;

using TargetList = std::vector<std::shared_ptr<RIRERI::ImageTargetDetectableData>>;

// Photo-like pictures 0 .. count - 1 as authored targets "photo<i>", written and read back as the
// target manager loads them: photo0, the one in view, with the default options; the others,
// there to crowd it, without the simulated camera views (which only make authoring slow). Empty
// when one cannot be made.
TargetList AuthoredTargets(int count) {
  TargetList targets;
  for (int i = 0; i < count; ++i) {
    okaapi_test::ImageTargetOptions options = i > 0 && okaapi_test::ReducedWorkload()
                                                  ? okaapi_test::QuickImageTargetOptions()
                                                  : okaapi_test::ImageTargetOptions();
    options.name = "photo" + std::to_string(i);
    options.width = kTargetWidth;
    if (i > 0) options.views = 0;
    if (okaapi_test::ReducedWorkload()) options.views = 0;
    options.threads = 3;
    auto target = okaapi_test::AuthoredImageDetectableData(
        okaapi_test::MakePhotoLikePicture(kPictureWidth, kPictureHeight,
                                          static_cast<std::uint32_t>(40 + i)),
        options);
    if (!target) return {};
    targets.push_back(std::move(target));
  }
  return targets;
}

struct Outcome {
  int found = 0;    // views with a detection of photo0
  int within = 0;   // of them within 10 px
  int rescued = 0;  // of those the round in the targets' own trees found
};

// A detector for `camera` with the first `count` targets registered; `names` gets their names.
std::unique_ptr<RIRERI::DetectorImpl> MakeDetector(
    const std::shared_ptr<OKAVision::CameraD>& camera, const TargetList& targets,
    std::size_t count, std::unordered_set<std::string>& names) {
  auto detector = std::make_unique<RIRERI::DetectorImpl>();
  okaapi_test::ImageDetectorSetup setup;
  setup.minIterations = 800;
  setup.ransacSeed = 5u;
  EXPECT_TRUE(okaapi_test::SetUpImageDetector(*detector, camera, setup));
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_TRUE(detector->addTarget(targets[i].get(), false));
    names.insert(targets[i]->mName);
  }
  EXPECT_TRUE(detector->trainTree());
  return detector;
}

// A random view of the kind DetectViews looks from, `apparent` pixels wide.
SE3d RandomView(const OKAVision::CameraD& camera, double apparent, std::mt19937& engine) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double tilt = 55.0 * unit(engine);
  const double axis = 360.0 * unit(engine);
  const double roll = 60.0 * (unit(engine) - 0.5);
  const double ox = 0.4 * (unit(engine) - 0.5);
  const double oy = 0.3 * (unit(engine) - 0.5);
  return okaapi_test::ViewPose(kTargetWidth, camera.mFocalLength.x(), apparent, tilt, axis, roll,
                               ox, oy);
}

// Still 1920 x 1080 webcam views of photo0 on a cluttered desk, 6 to 30 % of the frame wide
// (a photograph across a room), tilted up to 55 degrees, with the first `count` targets
// registered and looked for. Each view is held for up to one interval of the round in the
// targets' own trees (frames of fresh noise) until photo0 is detected: with several targets
// registered every view not found at once takes that round once.
Outcome DetectViews(const TargetList& targets, std::size_t count) {
  auto camera = std::make_shared<OKAVision::CameraD>(okaapi_test::AccuracyCamera(1920, 1080));
  std::unordered_set<std::string> names;
  const std::unique_ptr<RIRERI::DetectorImpl> detector =
      MakeDetector(camera, targets, count, names);
  const int framesPerView = static_cast<int>(detector->parameters().mSeparateRoundInterval);

  const okaapi_test::TargetPlaneGeometry geometry =
      okaapi_test::TargetPlaneGeometry::ForPicture(kPictureWidth, kPictureHeight, kTargetWidth);
  okaapi_test::TexturedScene scene;
  scene.addPlanarTarget("photo0",
                        okaapi_test::MakePhotoLikePicture(kPictureWidth, kPictureHeight, 40),
                        kTargetWidth, SE3d());
  okaapi_test::AddDeskClutter(scene, SE3d(), kTargetWidth, geometry.height, 47, 3.0);
  const okaapi_test::CameraSimulator simulator(*camera, 1);
  std::mt19937 engine(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Outcome outcome;
  for (int v = 0; v < kViews; ++v) {
    const double apparent = 1920.0 * (0.06 + 0.24 * unit(engine));
    const SE3d truth = RandomView(*camera, apparent, engine);
    int rounds = 0;
    bool detected = false;
    for (int f = 0; f < framesPerView; ++f) {
      const OKAVision::GrayImage frame = simulator.render(
          scene, truth,
          okaapi_test::TypicalCameraEffects(static_cast<std::uint32_t>(100 + v + 1000 * f)));
      OKAVision::GrayImagePyramid pyramid(4, 0.5);
      pyramid.build(frame, false, 5, 1.0, true);
      detector->detect(pyramid, names, RIRERI::TrackerNodeData());
      const bool round = detector->statistics().mSeparateSearches > 0;
      rounds += round ? 1 : 0;
      const auto it = detector->results().find("photo0");
      if (it == detector->results().end() || it->second.mNumInliers <= 15) continue;
      ++outcome.found;
      detected = true;
      if (okaapi_test::AccuracyError(*camera, geometry, it->second.mPose, truth) < 10.0) {
        ++outcome.within;
        outcome.rescued += round ? 1 : 0;
      }
      break;
    }
    // A view not found takes the round exactly once within its frames.
    if (count > 1 && !detected) {
      EXPECT_EQ(rounds, 1) << "view " << v;
    }
  }
  return outcome;
}

class ManyTargetsDetection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sTargets = AuthoredTargets(20); }
  static void TearDownTestSuite() { sTargets.clear(); }
  void SetUp() override { ASSERT_EQ(sTargets.size(), 20u); }
  static TargetList sTargets;
};
TargetList ManyTargetsDetection::sTargets;

// With many pictures registered, the whole descriptor tree leads a small view's corners to
// other pictures' keypoints; the target in view must still be found about as often as alone,
// with 20 registered partly by the round in the targets' own trees.
TEST_F(ManyTargetsDetection, TargetInViewIsFoundAsOftenWithFiveAndTwentyRegistered) {
  const bool checked = !okaapi_test::ReducedWorkload();
  const Outcome alone = DetectViews(sTargets, 1);
  ::testing::Test::RecordProperty("within_1", alone.within);
  if (checked) {
    EXPECT_GE(alone.within, kViews * 9 / 10);
  }
  EXPECT_EQ(alone.rescued, 0);
  for (const std::size_t count : {5u, 20u}) {
    const Outcome crowded = DetectViews(sTargets, count);
    ::testing::Test::RecordProperty("within_" + std::to_string(count), crowded.within);
    ::testing::Test::RecordProperty("rescued_" + std::to_string(count), crowded.rescued);
    if (!checked) continue;
    EXPECT_GE(crowded.within * 10, alone.within * 9) << count << " targets";
    EXPECT_EQ(crowded.within, crowded.found) << count << " targets";
    if (count == 20u) {
      EXPECT_GE(crowded.rescued, kMinRescued) << "the round found too few crowded views";
    }
  }
}

// Frames without a registered picture (the usual frame of an application looking for several)
// take the round in the targets' own trees only once per interval. None gets a detection.
TEST_F(ManyTargetsDetection, FramesWithoutTargetTakeTheSeparateRoundOncePerInterval) {
  struct Case {
    int width, height;
    std::size_t count;
  };
  // Two rounds either way (the first frame and the first of the next interval).
  const int interval =
      static_cast<int>(RIRERI::DetectorParameters().mSeparateRoundInterval);
  const int kFrames = okaapi_test::WorkloadSize(interval + 4, interval + 1);
  std::vector<Case> cases = {Case{640, 480, 5}, Case{1920, 1080, 5}, Case{1920, 1080, 20}};
  if (okaapi_test::ReducedWorkload()) cases.erase(cases.begin() + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " +
                 std::to_string(c.count) + " targets");
    auto camera =
        std::make_shared<OKAVision::CameraD>(okaapi_test::AccuracyCamera(c.width, c.height));
    std::unordered_set<std::string> names;
    const std::unique_ptr<RIRERI::DetectorImpl> detector =
        MakeDetector(camera, sTargets, c.count, names);
    const okaapi_test::CameraSimulator simulator(*camera, 1);
    std::mt19937 engine(23);
    int separate = 0;
    for (int f = 0; f < kFrames; ++f) {
      okaapi_test::TexturedScene scene;
      okaapi_test::AddDeskClutter(scene, SE3d(), kTargetWidth, 0.16,
                                  static_cast<std::uint32_t>(60 + f), 3.0);
      const SE3d view = RandomView(*camera, 0.3 * c.width, engine);
      const OKAVision::GrayImage frame = simulator.render(
          scene, view, okaapi_test::TypicalCameraEffects(static_cast<std::uint32_t>(200 + f)));
      OKAVision::GrayImagePyramid pyramid(4, 0.5);
      pyramid.build(frame, false, 5, 1.0, true);
      detector->detect(pyramid, names, RIRERI::TrackerNodeData());
      separate += detector->statistics().mSeparateSearches > 0 ? 1 : 0;
      // The round searches the few targets the whole tree ranks first, not every one.
      EXPECT_LE(detector->statistics().mSeparateTargets,
                detector->parameters().mSeparateRoundTargets);
      for (const auto& result : detector->results())
        EXPECT_EQ(result.second.mNumInliers, 0u) << result.first << " in frame " << f;
    }
    ::testing::Test::RecordProperty(
        "separate_" + std::to_string(c.height) + "_" + std::to_string(c.count), separate);
    EXPECT_EQ(separate, (kFrames + interval - 1) / interval);
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
