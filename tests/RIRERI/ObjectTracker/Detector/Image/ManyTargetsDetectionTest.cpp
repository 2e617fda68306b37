#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAVision/Image/ImagePyramid.h"
#include "RIRERI/ObjectTracker/Detector/Image/DetectorBinaryImpl.h"
#include "RIRERI/ObjectTracker/Framework/ImageTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "support/CameraSimulator.h"
#include "support/DeskClutter.h"
#include "support/ImageTargetAuthoring.h"
#include "support/ImageTargetWriter.h"
#include "support/PhotoLikePicture.h"
#include "support/PlanarScene.h"
#include "support/TestPaths.h"
#include "support/TrackingAccuracy.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::SE3d;

constexpr double kTargetWidth = 0.2;  // metres
constexpr int kPictureWidth = 800;
constexpr int kPictureHeight = 640;
constexpr int kViews = 24;

using TargetList = std::vector<std::shared_ptr<RIRERI::ImageTargetDetectableData>>;

// Photo-like pictures 0 .. count - 1 as authored targets "photo<i>", written and read back as the
// target manager loads them: photo0, the one in view, with the default options; the others,
// there to crowd it, without the simulated camera views (which only make authoring slow). Empty
// when one cannot be made.
TargetList AuthoredTargets(int count) {
  const std::filesystem::path root = okaapi_test::MakeTempDir("many_targets");
  TALVIQ::FrameworkConfig config;
  RIRERI::TargetManager manager(config);
  TargetList targets;
  for (int i = 0; i < count; ++i) {
    okaapi_test::ImageTargetOptions options;
    options.name = "photo" + std::to_string(i);
    options.width = kTargetWidth;
    if (i > 0) options.views = 0;
    options.threads = 3;
    const auto record = okaapi_test::MakeImageTargetRecord(
        okaapi_test::MakePhotoLikePicture(kPictureWidth, kPictureHeight,
                                          static_cast<std::uint32_t>(40 + i)),
        options);
    if (!record ||
        !okaapi_test::WriteImageTargetFiles(RIRERI::targetFolder(root, options.name), *record) ||
        !manager.loadImageTarget(options.name, root)) {
      targets.clear();
      break;
    }
    targets.push_back(manager.mImageDetectableData.at(options.name));
  }
  std::filesystem::remove_all(root);
  return targets;
}

struct Outcome {
  int found = 0;   // views with a detection of photo0
  int within = 0;  // of them within 10 px
};

// Still 1920 x 1080 webcam frames of photo0 on a cluttered desk, 6 to 30 % of the frame wide
// (a photograph across a room), tilted up to 55 degrees, with the first `count` targets
// registered and looked for.
Outcome DetectViews(const TargetList& targets, std::size_t count) {
  auto camera = std::make_shared<OKAVision::CameraD>(okaapi_test::AccuracyCamera(1920, 1080));
  RIRERI::DetectorImpl detector;
  detector.setCamera(camera);
  detector.parameters().mDescriptorMinDist = 70;
  detector.parameters().mHomographyErrThreshold = 3.0;
  detector.parameters().mHomographyMinIter = 800;
  EXPECT_TRUE(detector.setParameters());
  detector.setRansacSeed(5u);
  std::unordered_set<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_TRUE(detector.addTarget(targets[i].get(), false));
    names.insert(targets[i]->mName);
  }
  EXPECT_TRUE(detector.trainTree());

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
    const double tilt = 55.0 * unit(engine);
    const double axis = 360.0 * unit(engine);
    const double roll = 60.0 * (unit(engine) - 0.5);
    const double ox = 0.4 * (unit(engine) - 0.5);
    const double oy = 0.3 * (unit(engine) - 0.5);
    const SE3d truth = okaapi_test::ViewPose(kTargetWidth, camera->mFocalLength.x(), apparent,
                                             tilt, axis, roll, ox, oy);
    const OKAVision::GrayImage frame = simulator.render(
        scene, truth, okaapi_test::TypicalCameraEffects(static_cast<std::uint32_t>(100 + v)));
    OKAVision::GrayImagePyramid pyramid(4, 0.5);
    pyramid.build(frame, false, 5, 1.0, true);
    detector.detect(pyramid, names, RIRERI::TrackerNodeData());
    const auto it = detector.results().find("photo0");
    if (it == detector.results().end() || it->second.mNumInliers <= 15) continue;
    ++outcome.found;
    outcome.within +=
        okaapi_test::AccuracyError(*camera, geometry, it->second.mPose, truth) < 10.0 ? 1 : 0;
  }
  return outcome;
}

// With many pictures registered, the whole descriptor tree leads a small view's corners to
// other pictures' keypoints; the target in view must still be found about as often as alone.
TEST(ManyTargetsDetection, TargetInViewIsFoundAsOftenWithFiveAndTwentyRegistered) {
  const TargetList targets = AuthoredTargets(20);
  ASSERT_EQ(targets.size(), 20u);
  const Outcome alone = DetectViews(targets, 1);
  ::testing::Test::RecordProperty("within_1", alone.within);
  EXPECT_GE(alone.within, kViews * 9 / 10);
  for (const std::size_t count : {5u, 20u}) {
    const Outcome crowded = DetectViews(targets, count);
    ::testing::Test::RecordProperty("within_" + std::to_string(count), crowded.within);
    EXPECT_GE(crowded.within * 10, alone.within * 9) << count << " targets";
    EXPECT_EQ(crowded.within, crowded.found) << count << " targets";
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
