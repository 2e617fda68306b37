#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "OKAVision/Feature/BinarySearchTree/BinarySearchTree.h"
#include "OKAVision/Feature/FastCornerDetector.h"
#include "RIRERI/ObjectTracker/Detector/Image/DetectorBinaryImpl.h"
#include "RIRERI/ObjectTracker/Framework/ImageTargetDetectableData.h"
#include "support/AuthoredImageTarget.h"
#include "support/CameraSimulator.h"
#include "support/DeskClutter.h"
#include "support/ImageTargetAuthoring.h"
#include "support/PhotoLikePicture.h"
#include "support/PlanarScene.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::SE3d;

constexpr double kTargetWidth = 0.2;  // metres
constexpr int kPictureWidth = 480;
constexpr int kPictureHeight = 384;
constexpr double kFocal = 600.0;

// Photo-like picture authored with the default options, read back as the target manager loads
// it; null when it cannot be made.
std::shared_ptr<RIRERI::ImageTargetDetectableData> AuthoredPhoto(
    const OKAVision::GrayImage& picture) {
  okaapi_test::ImageTargetOptions options;
  options.name = "photo";
  options.width = kTargetWidth;
  options.threads = 3;
  return okaapi_test::AuthoredImageDetectableData(picture, options);
}

// Queries whose closest stored descriptor lies below the search bound, and how many of them
// the tree's match is as close as.
struct Recall {
  std::size_t queries = 0;
  std::size_t found = 0;
  double share() const {
    return queries == 0 ? 0.0 : static_cast<double>(found) / static_cast<double>(queries);
  }
};

// Level-0 corners of webcam frames (lens distortion, noise, blur, JPEG) of a photograph on a
// cluttered desk at six poses, described as the detector describes them, searched in trees of
// 1000 and 5000 of the target's keypoints (every k-th of its authored ones) with the detector's
// search. The share of corners whose closest stored descriptor below the bound the tree finds
// was 0.55 and 0.30 with one tree and the two further leaves across the top of a corner's path,
// 0.72 and 0.46 with the corner's leaf in each of three trees with leaves below 100; four trees
// whose further ones have leaves below 200 find 0.86 and 0.63 (the frames and the trees are the
// same on every run).
TEST(DescriptorTreeRecall, TreeFindsTheClosestStoredDescriptorForMostFrameCorners) {
  const OKAVision::GrayImage picture =
      okaapi_test::MakePhotoLikePicture(kPictureWidth, kPictureHeight, 100);
  const auto target = AuthoredPhoto(picture);
  ASSERT_NE(target, nullptr);
  const auto camera =
      std::make_shared<OKAVision::CameraD>(okaapi_test::LensCamera(640, 480, kFocal));
  RIRERI::DetectorParameters parameters;
  parameters.mDescriptorMinDist = 70;  // as the tracker node sets it
  parameters.mThreadCount = 2;

  okaapi_test::TexturedScene scene;
  scene.addPlanarTarget("photo", picture, kTargetWidth, SE3d());
  okaapi_test::AddDeskClutter(scene, SE3d(), kTargetWidth, 0.16, 3);
  const okaapi_test::CameraSimulator simulator(*camera, 1);
  // Apparent width (frame pixels), tilt, its axis and roll (degrees), centre offset (pixels).
  struct View {
    double apparent, tilt, axis, roll, dx, dy;
  };
  const View views[] = {{400, 0, 0, 0, 0, 0},   {330, 25, 40, 30, 0, 0},
                        {300, 45, 90, 0, 40, 0}, {500, 20, 0, 60, 0, 0},
                        {250, 0, 0, 120, 0, 0}, {420, 35, 135, 0, 150, 60}};
  std::vector<OKAVision::BinaryDescriptor> descriptors;
  std::vector<OKAVision::PackedDescriptor> weakBits;
  OKAVision::FastCornerDetector corners;
  corners.settings() = RIRERI::DetectorImpl::CornerSettings(parameters, 1.0);
  ASSERT_TRUE(corners.initialize(camera->width(), camera->height()));
  for (std::size_t v = 0; v < std::size(views); ++v) {
    const View& view = views[v];
    const OKAVision::GrayImage frame = simulator.render(
        scene,
        okaapi_test::ViewPose(kTargetWidth, kFocal, view.apparent, view.tilt, view.axis,
                              view.roll, view.dx / kFocal, view.dy / kFocal),
        okaapi_test::TypicalCameraEffects(static_cast<std::uint32_t>(20 + v)));
    ASSERT_TRUE(corners.detectOnLevels({frame}, {1.0}));
    for (const OKAVision::FeaturePoint& point : corners.featurePoints()) {
      if (point.mDescriptors.empty()) continue;
      descriptors.push_back(point.mDescriptors.front());
      weakBits.push_back(point.mWeakBits.words);
    }
  }
  ASSERT_GT(descriptors.size(), 5000u);

  const std::size_t all = target->mKeypoints.size();
  ASSERT_GT(all, 5000u);
  for (const std::size_t size : {std::size_t{1000}, std::size_t{5000}}) {
    std::vector<OKAVision::BinaryDescriptor> stored;
    for (std::size_t k = 0; k < size; ++k) {
      stored.push_back(target->mKeypoints[k * all / size].mDescriptor);
    }
    OKAVision::BinarySearchTree tree;
    const OKAVision::uint32 searchTrees = RIRERI::DetectorImpl::SearchTreesFor(parameters, size);
    ASSERT_EQ(searchTrees, parameters.mSearchTrees);
    tree.setSearchTrees(searchTrees, parameters.mSearchTreeLeafSize);
    ASSERT_TRUE(tree.add(stored, 0));
    ASSERT_TRUE(tree.train(1));
    std::vector<OKAVision::BinaryMatchable*> queries;
    ASSERT_TRUE(tree.makeMatchables(descriptors, queries));
    std::vector<OKAVision::DescriptorMatch> matches;
    ASSERT_TRUE(tree.matchClosest(queries, matches, parameters.mDescriptorMinDist, 2,
                                  RIRERI::DetectorImpl::AlternateBranchesFor(parameters,
                                                                             searchTrees),
                                  parameters.mWeakBitLimit > 0 ? &weakBits : nullptr));
    tree.releaseMatchables(queries);
    std::vector<OKAVision::uint64> treeDistance(descriptors.size(), 257);
    for (const OKAVision::DescriptorMatch& match : matches) {
      treeDistance[match.mQueryObject] = static_cast<OKAVision::uint64>(match.mDistance);
    }
    Recall recall;
    for (std::size_t q = 0; q < descriptors.size(); ++q) {
      OKAVision::uint64 closest = 257;
      for (const OKAVision::BinaryDescriptor& d : stored) {
        closest = std::min(closest, OKAVision::HammingDistance(descriptors[q], d));
      }
      if (closest >= static_cast<OKAVision::uint64>(parameters.mDescriptorMinDist)) continue;
      ++recall.queries;
      EXPECT_GE(treeDistance[q], closest);  // never closer than the closest
      recall.found += treeDistance[q] == closest ? 1u : 0u;
    }
    ::testing::Test::RecordProperty("recall_" + std::to_string(size),
                                    std::to_string(recall.share()));
    EXPECT_GT(recall.queries, size);
    EXPECT_GE(recall.share(), size == 1000 ? 0.85 : 0.6)
        << size << " stored, " << recall.queries << " queries";
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
