// ctest-labels: threaded
// The image-target detector gives the same detections whichever kernels (AVX2 or plain) and
// however many threads run it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Image/ImagePyramid.h"
#include "RIRERI/ObjectTracker/Detector/Image/DetectorBinaryImpl.h"
#include "RIRERI/ObjectTracker/Framework/ImageTargetDetectableData.h"
#include "support/ImageTestUtils.h"
#include "support/PhotoLikePicture.h"
#include "support/PlanarScene.h"
#include "support/ImageDetectorSetup.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::GrayImage;

// The same width is given both when building the targets and when rendering their planes, so the
// targets' scale matches what the frame shows.
constexpr double kWidth = 0.2;

// Holds everything one detector run produced, so any two runs can be compared field by field.
struct Outcome {
  RIRERI::DetectorImpl::Statistics statistics;
  bool ran = false;
  // Filled in the order of `targets`, so index i names the same target in every run as long as
  // both runs found the same targets.
  std::vector<RIRERI::ImageDetectionResult> results;  // by name
};

// The plain single-threaded run serves as the reference, and the three other configurations must
// reproduce it exactly.
TEST(DetectorKernelPathsTest, PlainAvx2AndThreadedDetectionsAreIdentical) {
  // An odd-sized camera, photo-like targets and background, sensor noise.
  const double none[5] = {0, 0, 0, 0, 0};
  auto camera =
      std::make_shared<OKAVision::CameraD>(641, 479, 610.0, 605.0, 320.0, 239.0, none);
  std::vector<GrayImage> pictures = {okaapi_test::MakePhotoLikePicture(483, 361, 4),
                                     okaapi_test::MakePhotoLikePicture(401, 301, 7)};
  std::vector<std::unique_ptr<RIRERI::ImageTargetDetectableData>> targets;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    targets.push_back(
        okaapi_test::BuildImageTarget("target" + std::to_string(i), pictures[i], kWidth));
  }
  okaapi_test::PlanarSceneRenderer renderer(*camera);
  GrayImage frame = renderer.render(
      okaapi_test::MakePhotoLikePicture(641, 479, 9),
      {{&pictures[0], kWidth, okaapi_test::ViewPose(kWidth, 610.0, 260.0, 20.0, 30.0, 15.0, -0.3)},
       {&pictures[1], kWidth, okaapi_test::ViewPose(kWidth, 610.0, 220.0, 30.0, 120.0, -25.0, 0.35)}});
  // The seed is fixed and the noise is added once, before any run, so all four runs see the very
  // same frame. The clamp keeps each sum in uint8 range, for example 254 + 3.1 becomes 255.
  std::mt19937 engine(5);
  std::normal_distribution<double> noise(0.0, 2.5);
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x) {
      frame.at(x, y)[0] = static_cast<OKAVision::uint8>(
          std::clamp(frame.at(x, y)[0] + noise(engine), 0.0, 255.0));
    }
  }
  // The pyramid is built once and shared by every run, so any difference between runs can only
  // come from the kernel path or the thread count.
  OKAVision::GrayImagePyramid pyramid(4, 0.5);
  ASSERT_TRUE(pyramid.build(frame, false, 5, 1.0, true));

  // Each call builds a fresh detector, so no state carries over between runs. The scope stays
  // alive until the lambda returns, so it covers setup, training and detection. The fixed RANSAC
  // seed makes the sampling repeatable, which the exact comparisons below depend on.
  auto detect = [&](bool simd, int threads) {
    okaapi_test::ScopedSimd scope(simd);
    RIRERI::DetectorImpl detector;
    okaapi_test::ImageDetectorSetup setup;
    setup.threads = threads;
    setup.ransacSeed = 3u;
    okaapi_test::SetUpImageDetector(detector, camera, setup);
    std::unordered_set<std::string> names;
    for (const auto& target : targets) {
      detector.addTarget(target.get(), false);
      names.insert(target->mName);
    }
    // The tree is trained only after every target has been added.
    detector.trainTree();
    Outcome outcome;
    outcome.ran = detector.detect(pyramid, names, RIRERI::TrackerNodeData());
    outcome.statistics = detector.statistics();
    // Results are looked up in target order, and a target that was not found is skipped, which
    // shortens the vector.
    for (const auto& target : targets) {
      const auto found = detector.results().find(target->mName);
      if (found != detector.results().end()) outcome.results.push_back(found->second);
    }
    return outcome;
  };

  // These checks make sure the reference actually found both targets with real support, so the
  // equality checks below are not comparing empty results.
  const Outcome plain = detect(false, 1);
  ASSERT_TRUE(plain.ran);
  ASSERT_EQ(plain.results.size(), 2u);
  for (const RIRERI::ImageDetectionResult& r : plain.results) EXPECT_GT(r.mNumInliers, 15u);
  for (const auto& [simd, threads] : {std::pair{true, 1}, std::pair{true, 2}, std::pair{false, 2}}) {
    SCOPED_TRACE(testing::Message() << (simd ? "simd" : "plain") << ", " << threads << " threads");
    const Outcome other = detect(simd, threads);
    ASSERT_TRUE(other.ran);
    // `EXPECT_EQ` compares the doubles in the homography and pose exactly, with no tolerance.
    EXPECT_EQ(other.statistics.mCorners, plain.statistics.mCorners);
    EXPECT_EQ(other.statistics.mMatches, plain.statistics.mMatches);
    EXPECT_EQ(other.statistics.mRansacRuns, plain.statistics.mRansacRuns);
    ASSERT_EQ(other.results.size(), plain.results.size());
    for (std::size_t i = 0; i < plain.results.size(); ++i) {
      EXPECT_EQ(other.results[i].mTargetName, plain.results[i].mTargetName);
      EXPECT_EQ(other.results[i].mNumInliers, plain.results[i].mNumInliers);
      EXPECT_EQ(other.results[i].mHomography, plain.results[i].mHomography);
      EXPECT_EQ(other.results[i].mPose.mTranslation, plain.results[i].mPose.mTranslation);
      EXPECT_EQ(other.results[i].mPose.mRotation.coeffs(),
                plain.results[i].mPose.mRotation.coeffs());
    }
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
