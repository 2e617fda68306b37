#include "support/ImageTargetAuthoring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAVision/Feature/BinaryDescriptorExtractor.h"
#include "OKAVision/Feature/FastCornerDetector.h"
#include "OKAVision/Geometry/HomographyEstimator.h"
#include "OKAVision/Geometry/Ransac.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "RIRERI/ObjectTracker/Node/DetectorNode.h"
#include "support/CameraSimulator.h"
#include "support/DeskClutter.h"
#include "support/DetectorNodeFixture.h"
#include "support/FrameRenderer.h"
#include "support/PhotoLikePicture.h"
#include "support/PlanarScene.h"
#include "support/ImageTestUtils.h"
#include "support/ProceduralPicture.h"
#include "support/ScaledPicture.h"
#include "support/TestPaths.h"
#include "support/TrackerHandOver.h"
#include "support/TrackingAccuracy.h"
#include "support/Trajectory.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
using OKAVision::CameraD;
using OKAVision::GrayImage;

class ImageTargetAuthoringTest : public ::testing::Test {
 protected:
  void SetUp() override { mRoot = MakeTempDir("authoring"); }
  void TearDown() override { fs::remove_all(mRoot); }

  fs::path mRoot;
};

// A written target loads through the target manager, and what it holds follows the documented
// geometry: the plane values map every keypoint's picture position, through the loaded picture
// camera, onto its plane position; level 0 holds the tracking corners with the picture's own
// descriptors, the further levels the detection views of every scale step, within the budget.
TEST_F(ImageTargetAuthoringTest, WrittenTargetLoadsWithConsistentGeometry) {
  const GrayImage picture = MakeCornerRichPicture(320, 240, 3);
  ImageTargetOptions options;
  options.name = "poster";
  options.width = 0.16;
  options.views = 0;  // every view's strongest corners: each level filled
  options.steepTiltSqueeze = 0.0;  // the steep levels: SteepViewsFollowEachSizesForeshortenedView
  std::string error;
  ASSERT_TRUE(WriteImageTarget(mRoot, picture, options, &error)) << error;

  TALVIQ::FrameworkConfig config;
  RIRERI::TargetManager manager(config);
  ASSERT_TRUE(manager.loadImageTarget("poster", mRoot));
  const RIRERI::ImageTargetDetectableData& data = *manager.mImageDetectableData.at("poster");
  EXPECT_DOUBLE_EQ(data.mSize.x(), 0.16);
  EXPECT_DOUBLE_EQ(data.mSize.y(), 0.12);
  EXPECT_EQ(data.mBoundingBoxMin, Eigen::Vector2d(-0.08, -0.06));
  EXPECT_EQ(data.mBoundingBoxMax, Eigen::Vector2d(0.08, 0.06));
  ASSERT_EQ(data.mTemplateImages.size(), 1u);
  EXPECT_TRUE(SamePixels(data.mTemplateImages[0], picture));
  EXPECT_EQ(manager.mTargetMetaInfo.at("poster").mType, RIRERI::kTargetImage);

  const OKAVision::BinaryDescriptorExtractor extractor(true);  // as the corner detector
  std::map<int, int> levelCounts;
  for (const RIRERI::TargetKeypoint& keypoint : data.mKeypoints) {
    ASSERT_GE(keypoint.mLevel, 0);
    ++levelCounts[keypoint.mLevel];
    // Undistorted normalised picture point, then x = (xn - ox) sx, y = (yn - oy) sy.
    const Eigen::Vector2d normalised = data.mCamera.unproject(keypoint.mPos);
    const Eigen::Vector2d plane((normalised.x() - data.mPlaneOffset.x()) * data.mPlaneScale.x(),
                                (normalised.y() - data.mPlaneOffset.y()) * data.mPlaneScale.y());
    EXPECT_LT((plane - keypoint.mObjPos).norm(), 1e-12);
    ASSERT_GE(keypoint.mPos.x(), 0.0);
    ASSERT_GE(keypoint.mPos.y(), 0.0);
    ASSERT_LE(keypoint.mPos.x(), 319.0);
    ASSERT_LE(keypoint.mPos.y(), 239.0);
    if (keypoint.mLevel == 0) {
      EXPECT_EQ(keypoint.mPosRes, keypoint.mPos);
      OKAVision::BinaryDescriptor expected;
      ASSERT_TRUE(extractor.computeCached(picture, static_cast<int>(keypoint.mPos.x()),
                                          static_cast<int>(keypoint.mPos.y()), expected));
      EXPECT_EQ(expected, keypoint.mDescriptor);
    }
  }
  // Tracking corners: the level-0 keypoints only, as many as the budget allows.
  EXPECT_EQ(manager.mImageTrackableData.at("poster")->mTrackingPoints.size(),
            static_cast<std::size_t>(levelCounts[0]));
  EXPECT_GT(levelCounts[0], 300);
  EXPECT_LE(static_cast<std::uint64_t>(levelCounts[0]), options.maxFeatures);
  // Scale steps 2^(k/4) from 0.15 to 2.2 whose images are at least 64 pixels high: 2 .. 0.30
  // without 1 (11 plain views), three foreshortened views for each of them.
  const int plainViews = 11;
  const int tiltedViews = 3 * 11;
  EXPECT_EQ(static_cast<int>(levelCounts.size()), 1 + plainViews + tiltedViews);
  for (const auto& entry : levelCounts) EXPECT_GT(entry.second, 10) << "level " << entry.first;
  EXPECT_LE(data.mKeypoints.size() - static_cast<std::size_t>(levelCounts[0]),
            options.detectionFeatures + options.tiltedFeatures);
  // The picture's corner pixels lie half a pixel inside the box.
  const TargetPlaneGeometry geometry = TargetPlaneGeometry::ForPicture(320, 240, 0.16);
  EXPECT_LT((geometry.planeOfPixel({-0.5, -0.5}) - data.mBoundingBoxMin).norm(), 1e-15);
  EXPECT_LT((geometry.planeOfPixel({319.5, 239.5}) - data.mBoundingBoxMax).norm(), 1e-15);
}

// Each detection level describes the picture at its own scale: a level's corner positions
// (mPosRes) are its picture positions (mPos) times that level's scale, the same factor for all
// of a plain level's keypoints; the scales run from about 2 down by steps of 2^(1/4).
// Reads a whole file as bytes (empty when it cannot be read).
std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Authoring on several threads writes the same files, byte for byte, as on one, and reports
// each detection view once, counting up to their total.
TEST_F(ImageTargetAuthoringTest, ThreadsWriteTheSameFilesAndReportProgress) {
  const GrayImage picture = MakeCornerRichPicture(300, 220, 9);
  ImageTargetOptions options;
  options.name = "poster";
  options.views = 3;
  options.tiltDirections = 1;
  std::map<int, std::string> bytesByThreads[2];
  const int threadCounts[2] = {1, 5};
  for (int run = 0; run < 2; ++run) {
    options.threads = threadCounts[run];
    std::vector<std::size_t> reported;
    std::size_t total = 0;
    options.progress = [&](std::size_t done, std::size_t all) {
      reported.push_back(done);
      total = all;
    };
    const fs::path root = mRoot / ("threads" + std::to_string(options.threads));
    std::string error;
    ASSERT_TRUE(WriteImageTarget(root, picture, options, &error)) << error;
    ASSERT_GT(total, 4u);
    ASSERT_EQ(reported.size(), total);
    for (std::size_t i = 0; i < total; ++i) EXPECT_EQ(reported[i], i + 1);
    int index = 0;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 4u);
    for (const fs::path& file : files) bytesByThreads[run][index++] = FileBytes(file);
  }
  for (const auto& [index, bytes] : bytesByThreads[0]) {
    EXPECT_FALSE(bytes.empty()) << index;
    EXPECT_TRUE(bytes == bytesByThreads[1][index]) << "file " << index << " differs";
  }
}

// The SIMD image kernels (blurs, resampling) write the same target files, byte for byte, as
// their plain twins, on a corner-rich picture and on one with flat, saturated areas (where
// blurred sums land on integers).
TEST_F(ImageTargetAuthoringTest, SimdAndPlainKernelsWriteTheSameFiles) {
  GrayImage flatAreas = MakeCornerRichPicture(280, 200, 4);
  for (int y = 20; y < 120; ++y)
    for (int x = 30; x < 150; ++x) flatAreas.at(x, y)[0] = y < 70 ? 255 : 0;
  const GrayImage pictures[] = {MakeCornerRichPicture(300, 220, 9), flatAreas};
  ImageTargetOptions options;
  options.name = "poster";
  options.views = 3;
  options.tiltDirections = 1;
  for (std::size_t p = 0; p < std::size(pictures); ++p) {
    std::map<fs::path, std::string> bytesBySimd[2];
    for (int simd = 0; simd < 2; ++simd) {
      ScopedSimd setting(simd != 0);
      const fs::path root = mRoot / ("picture" + std::to_string(p) + "simd" + std::to_string(simd));
      std::string error;
      ASSERT_TRUE(WriteImageTarget(root, pictures[p], options, &error)) << error;
      for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) bytesBySimd[simd][fs::relative(entry.path(), root)] = FileBytes(entry.path());
      }
    }
    ASSERT_EQ(bytesBySimd[0].size(), 4u) << p;
    ASSERT_EQ(bytesBySimd[1].size(), 4u) << p;
    for (const auto& [file, bytes] : bytesBySimd[0]) {
      EXPECT_FALSE(bytes.empty()) << p << " " << file;
      EXPECT_TRUE(bytes == bytesBySimd[1][file]) << "picture " << p << ": " << file << " differs";
    }
  }
}

TEST_F(ImageTargetAuthoringTest, PlainDetectionLevelsFollowTheScaleSteps) {
  const GrayImage picture = MakeCornerRichPicture(256, 192, 5);
  ImageTargetOptions options;
  options.tiltDirections = 0;
  options.views = 0;
  const auto record = MakeImageTargetRecord(picture, options);
  ASSERT_TRUE(record.has_value());
  std::map<int, double> scaleOf;
  for (const RIRERI::TargetKeypoint& keypoint : record->keypoints) {
    if (keypoint.mLevel == 0) continue;
    // mPosRes + 0.5 = (mPos + 0.5) * scale
    const double scale = (keypoint.mPosRes.x() + 0.5) / (keypoint.mPos.x() + 0.5);
    const auto known = scaleOf.find(keypoint.mLevel);
    if (known == scaleOf.end()) {
      scaleOf[keypoint.mLevel] = scale;
    } else {
      ASSERT_NEAR(known->second, scale, 1e-2 * scale) << "level " << keypoint.mLevel;
    }
  }
  const std::vector<double> expected = ScaleSteps(0.15, 2.2, 4);
  ASSERT_GE(scaleOf.size(), 8u);
  int level = 1;
  for (double step : expected) {
    if (step * 192 < 64) break;
    ASSERT_EQ(scaleOf.count(level), 1u) << level;
    EXPECT_NEAR(scaleOf[level], step, 0.01 * step) << level;
    ++level;
  }
}

// Horizontal and vertical view pixels per picture pixel of each detection level: the spreads of
// its corners' view positions over those of their picture positions.
std::map<int, Eigen::Vector2d> LevelAxisScales(const std::vector<RIRERI::TargetKeypoint>& keypoints) {
  std::map<int, std::vector<const RIRERI::TargetKeypoint*>> byLevel;
  for (const RIRERI::TargetKeypoint& keypoint : keypoints) {
    if (keypoint.mLevel > 0) byLevel[keypoint.mLevel].push_back(&keypoint);
  }
  std::map<int, Eigen::Vector2d> scales;
  for (const auto& [level, members] : byLevel) {
    Eigen::Vector2d view = Eigen::Vector2d::Zero(), picture = Eigen::Vector2d::Zero();
    for (const auto* k : members) {
      view += k->mPosRes;
      picture += k->mPos;
    }
    view /= static_cast<double>(members.size());
    picture /= static_cast<double>(members.size());
    Eigen::Vector2d viewSpread = Eigen::Vector2d::Zero(), pictureSpread = Eigen::Vector2d::Zero();
    for (const auto* k : members) {
      viewSpread += (k->mPosRes - view).cwiseAbs2();
      pictureSpread += (k->mPos - picture).cwiseAbs2();
    }
    scales[level] = viewSpread.cwiseQuotient(pictureSpread).cwiseSqrt();
  }
  return scales;
}

// Steep views join the foreshortened ones of every size, squeezed as asked along the same
// direction, and take no corners beyond the foreshortened views' budget; without them the
// levels are those of the other views alone.
TEST_F(ImageTargetAuthoringTest, SteepViewsFollowEachSizesForeshortenedView) {
  const GrayImage picture = MakeCornerRichPicture(256, 192, 5);
  ImageTargetOptions options;
  options.tiltDirections = 1;  // squeezed along x
  options.views = 0;
  options.steepTiltSqueeze = 0.0;
  const auto plain = MakeImageTargetRecord(picture, options);
  options.steepTiltSqueeze = 0.5;
  const auto steep = MakeImageTargetRecord(picture, options);
  ASSERT_TRUE(plain.has_value());
  ASSERT_TRUE(steep.has_value());
  // Each level's squeeze (x over y scale), rounded to tenths, in level order.
  const auto squeezes = [](const std::map<int, Eigen::Vector2d>& scales) {
    std::vector<int> tenths;
    for (const auto& entry : scales)
      tenths.push_back(static_cast<int>(std::lround(10.0 * entry.second.x() / entry.second.y())));
    return tenths;
  };
  const std::vector<int> before = squeezes(LevelAxisScales(plain->keypoints));
  const std::vector<int> after = squeezes(LevelAxisScales(steep->keypoints));
  EXPECT_EQ(std::count(before.begin(), before.end(), 5), 0);
  const auto steepLevels = std::count(after.begin(), after.end(), 5);
  EXPECT_GE(steepLevels, 5);
  // Removing the steep levels gives the levels without them; each follows its size's 0.7 view.
  std::vector<int> withoutSteep;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i] != 5) {
      withoutSteep.push_back(after[i]);
      continue;
    }
    ASSERT_GT(i, 0u);
    EXPECT_EQ(after[i - 1], 7) << "level " << i + 1;
  }
  EXPECT_EQ(withoutSteep, before);
  std::uint64_t tilted = 0;
  for (const auto& entry : LevelAxisScales(steep->keypoints)) {
    if (std::lround(10.0 * entry.second.x() / entry.second.y()) == 10) continue;
    for (const RIRERI::TargetKeypoint& keypoint : steep->keypoints)
      tilted += keypoint.mLevel == entry.first;
  }
  EXPECT_LE(tilted, options.tiltedFeatures);
}

// Coverage of each plain size: that size's keypoints per frame-sized view. While the picture
// fits a frame the one view holds them all; a close size of a picture whose right three quarters
// are flat has views without any.
TEST_F(ImageTargetAuthoringTest, CoverageCountsEachSizesKeypointsPerFrameSizedView) {
  GrayImage picture = MakeCornerRichPicture(480, 360, 7);
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 120; x < picture.width(); ++x) picture.at(x, y)[0] = 128;
  }
  ImageTargetOptions options;
  options.tiltDirections = 0;
  options.views = 0;
  std::vector<DetectionSizeCoverage> coverage;
  const auto record = MakeImageTargetRecord(picture, options, nullptr, &coverage);
  ASSERT_TRUE(record.has_value());
  std::map<int, std::uint64_t> levelCounts;
  for (const RIRERI::TargetKeypoint& keypoint : record->keypoints) {
    if (keypoint.mLevel > 0) ++levelCounts[keypoint.mLevel];
  }
  ASSERT_EQ(coverage.size(), levelCounts.size());
  for (std::size_t i = 0; i < coverage.size(); ++i) {
    const DetectionSizeCoverage& size = coverage[i];
    EXPECT_EQ(size.keypoints, levelCounts[static_cast<int>(i) + 1]) << size.scale;
    if (i > 0) {
      EXPECT_LT(size.scale, coverage[i - 1].scale);
    }
    EXPECT_LE(size.fewest, size.median);
    EXPECT_LE(size.median, size.keypoints);
    if (480 * size.scale <= 640 && 360 * size.scale <= 480) {
      EXPECT_EQ(size.fewest, size.keypoints) << size.scale;
      EXPECT_EQ(size.median, size.keypoints) << size.scale;
    }
  }
  ASSERT_NEAR(coverage.front().scale, 2.0, 1e-9);
  EXPECT_EQ(coverage.front().fewest, 0u);
  EXPECT_GT(coverage.front().median, 0u);
  // A failed authoring leaves no coverage behind.
  EXPECT_FALSE(MakeImageTargetRecord(GrayImage(), options, nullptr, &coverage).has_value());
  EXPECT_TRUE(coverage.empty());
}

// Nearest descriptor among the target's keypoints, if clearly better than the second best.
const RIRERI::TargetKeypoint* Match(const OKAVision::BinaryDescriptor& query,
                                    const std::vector<RIRERI::TargetKeypoint>& keypoints) {
  const RIRERI::TargetKeypoint* best = nullptr;
  OKAVision::uint64 bestDistance = 257;
  OKAVision::uint64 second = 257;
  for (const RIRERI::TargetKeypoint& keypoint : keypoints) {
    const OKAVision::uint64 d = OKAVision::HammingDistance(query, keypoint.mDescriptor);
    if (d < bestDistance) {
      second = bestDistance;
      bestDistance = d;
      best = &keypoint;
    } else if (d < second) {
      second = d;
    }
  }
  return bestDistance <= 50 && bestDistance * 10 < second * 7 ? best : nullptr;
}

// End to end: corners found in a rendered frame of an authored target match its keypoints by
// descriptor, and the matched keypoints' plane points project (pose and lens of the frame) onto
// the corners. The planar detector's path (RANSAC homography from plane points to undistorted
// normalised frame points, pose from the homography) then recovers the rendered pose.
TEST_F(ImageTargetAuthoringTest, RenderedFrameMatchesTheTargetsKeypoints) {
  const GrayImage picture = MakeCornerRichPicture(400, 300, 12);
  ImageTargetOptions options = QuickImageTargetOptions();
  options.name = "poster";
  options.width = 0.2;
  const auto record = MakeImageTargetRecord(picture, options);
  ASSERT_TRUE(record.has_value());

  TexturedScene scene;
  scene.addPlanarTarget("poster", picture, 0.2, SE3d());
  const double coefficients[5] = {-0.18, 0.04, 0.0005, -0.0007, 0.0};
  const CameraD camera(640, 480, 600.0, 600.0, 318.0, 243.0, coefficients);
  RenderOptions renderOptions;
  renderOptions.supersampling = 3;
  renderOptions.noiseSigma = 1.0;
  const FrameRenderer renderer(camera, renderOptions);
  const SE3d T_camera_target =
      LookAt(Eigen::Vector3d(0.05, -0.03, -0.3), Eigen::Vector3d(0.005, 0.0, 0.0));
  const GrayImage frame = renderer.render(scene, T_camera_target);

  OKAVision::FastCornerDetector detector;
  detector.settings().mMaximumFeatures = 800;
  ASSERT_TRUE(detector.initialize(frame.width(), frame.height()));
  ASSERT_TRUE(detector.detect(frame, 1, 0.5, false));
  int matched = 0;
  int close = 0;
  OKAVision::HomographyEstimator<double>::Data correspondences;
  for (const OKAVision::FeaturePoint& point : detector.featurePoints()) {
    const RIRERI::TargetKeypoint* keypoint = Match(point.mDescriptors[0], record->keypoints);
    if (keypoint == nullptr) continue;
    ++matched;
    correspondences.mSourcePoints.push_back(keypoint->mObjPos);
    correspondences.mTargetPoints.push_back(camera.unproject(Eigen::Vector2d(point.mX, point.mY)));
    Eigen::Vector2d projected;
    ASSERT_TRUE(camera.project(
        T_camera_target.transform(Eigen::Vector3d(keypoint->mObjPos.x(), keypoint->mObjPos.y(), 0)),
        projected));
    close += (projected - Eigen::Vector2d(point.mX, point.mY)).norm() < 2.0;
  }
  EXPECT_GE(matched, 30);  // twice what the planar detector needs for a homography
  EXPECT_GE(close, matched * 8 / 10);

  OKAVision::Ransac<OKAVision::HomographyEstimator<double>> ransac;
  ransac.mParameters.mEstimatorOptions.mThreshold = 3.0 / camera.mFocalLength.x();
  ransac.mParameters.mFixedSeed = 1;
  ASSERT_TRUE(ransac.run(correspondences));
  EXPECT_GT(ransac.mBestResiduals.mInliers.size(), 15u);
  const SE3d found = OKAVision::PoseFromHomography(ransac.mBestModel);
  const double distance = T_camera_target.mTranslation.norm();
  EXPECT_LT((found.mTranslation - T_camera_target.mTranslation).norm(), 0.01 * distance);
  EXPECT_LT(Eigen::AngleAxisd(found.rotationMatrix().transpose() *
                              T_camera_target.rotationMatrix()).angle(),
            1.0 * 3.14159265358979 / 180.0);
}

// An authored target on a cluttered desk, seen by the detector node in realistic frames (lens
// distortion, webcam noise, blur and JPEG). RANSAC runs from a fixed seed so runs repeat.
class AuthoredTargetRig {
 public:
  struct View {
    double width;  // apparent, times the picture's width
    double tilt;   // degrees
    double roll;   // degrees
  };

  // `clutterSeed` places the desk clutter (image_target_sweep uses its seed + 7).
  AuthoredTargetRig(const fs::path& root, const GrayImage& picture, int views,
                    std::uint32_t clutterSeed = 7)
      : mCamera(std::make_shared<CameraD>(LensCamera(640, 480, 600.0))),
        mGeometry(TargetPlaneGeometry::ForPicture(picture.width(), picture.height(), kWidth)),
        mSimulator(*mCamera, 1),
        mPictureWidth(picture.width()) {
    ImageTargetOptions options;
    options.name = "photo";
    options.views = views;  // fewer simulated views than the default keep the authoring quick
    // The views and seeds of the cases below were chosen on targets without steep views: those
    // change the keypoints and so the seeded detections that make each view its case.
    options.steepTiltSqueeze = 0.0;
    mReady = WriteImageTarget(root, picture, options);
    mConfig.mDetectImageTargetEnabled.value = true;
    mConfig.mTrackerImageTargetEnabled.value = true;
    mState.mCamera = mCamera;
    mState.mTargetManager = std::make_shared<RIRERI::TargetManager>(mConfig);
    mReady = mReady && mState.mTargetManager->loadImageTarget("photo", root);
    mState.setCurrentFrameID(RIRERI::TargetFrameState::kBeforeFirstFrame);
    mNode.setState(&mState);
    mReady = mReady && mNode.initalize();
    if (mReady) mNode.imageDetector()->setRansacSeed(5u);
    mScene.addPlanarTarget("photo", picture, kWidth, SE3d());
    AddDeskClutter(mScene, SE3d(), kWidth, mGeometry.height, clutterSeed, 3.0);
  }

  bool ready() const { return mReady; }

  // Makes the detector search one descriptor tree, its corners' own leaves and those across the
  // top two bits of their paths: the search with which the tracker cases below found their
  // detections (the three trees it searches now locate several of them within 3 pixels).
  void searchOneTree() {
    RIRERI::DetectorImpl* detector = mNode.imageDetector();
    if (detector == nullptr) return;
    detector->parameters().mSearchTrees = 1;
    mReady = mReady && detector->trainTree();
  }

  // Mean corner error in pixels of the detection of `view` rendered with noise seed `seed`;
  // negative when the target was not found. With `trackedError`, the detection is handed to a
  // tracker node that tracks the view's next frame (noise seed TrackedFrameSeed(seed), as in
  // image_target_sweep --tracked); its error is written there, negative when not tracked.
  double detect(const View& view, std::uint32_t seed, double* trackedError = nullptr) {
    if (trackedError != nullptr) *trackedError = -1.0;
    const SE3d truth = ViewPose(kWidth, 600.0, view.width * mPictureWidth, view.tilt,
                                30.0 + view.roll, view.roll);
    const GrayImage frame = mSimulator.render(mScene, truth, TypicalCameraEffects(seed));
    const RIRERI::ElementID id = PushCameraFrame(mState, frame, true);
    mNode.visit();
    const auto data = mState.mDetectorNodeData.find(id);
    if (!data.has_value()) return -1.0;
    const auto it = data->mResults.find("photo");
    if (it == data->mResults.end() || it->second.mStatus != RIRERI::kTargetFound) return -1.0;
    if (trackedError != nullptr) {
      const GrayImage next =
          mSimulator.render(mScene, truth, TypicalCameraEffects(TrackedFrameSeed(seed)));
      const auto tracked = TrackFrameAfterDetection(mState, mConfig, next, "photo");
      if (tracked) *trackedError = AccuracyError(*mCamera, mGeometry, *tracked, truth);
    }
    return AccuracyError(*mCamera, mGeometry, SE3d(it->second.mOrientation, it->second.mPosition),
                         truth);
  }

 private:
  static constexpr double kWidth = 0.2;  // metres
  std::shared_ptr<CameraD> mCamera;
  TargetPlaneGeometry mGeometry;
  CameraSimulator mSimulator;
  int mPictureWidth;
  TALVIQ::FrameworkConfig mConfig;
  RIRERI::TargetFrameState mState;
  RIRERI::DetectorNode mNode{"DetectorNode", false, &mConfig};
  TexturedScene mScene;
  bool mReady = false;
};

// A photograph-like target authored with the default options is detected at apparent widths
// from 0.45 to twice the picture's width, turned and tilted up to 50 degrees (close views of
// which the frame shows only a part included), with the target's corners within 3 pixels on
// average (over the grid points in view when a corner is out of view); one view in twelve may
// still be missed.
TEST_F(ImageTargetAuthoringTest, AuthoredTargetIsDetectedAtManySizesTurnsAndTilts) {
  AuthoredTargetRig rig(mRoot, MakePhotoLikePicture(320, 256, 2), 6);
  ASSERT_TRUE(rig.ready());
  const std::vector<AuthoredTargetRig::View> views = {
      {0.45, 0.0, 40.0},  {0.55, 30.0, 200.0}, {0.65, 50.0, 97.0}, {0.75, 0.0, 290.0},
      {0.9, 25.0, 0.0},   {1.0, 50.0, 160.0},  {1.2, 0.0, 250.0},  {1.4, 50.0, 70.0},
      {1.6, 30.0, 310.0}, {1.7, 50.0, 0.0},    {1.85, 50.0, 250.0}, {2.0, 50.0, 160.0}};
  int found = 0;
  for (std::size_t k = 0; k < views.size(); ++k) {
    const AuthoredTargetRig::View& view = views[k];
    SCOPED_TRACE("width " + std::to_string(view.width) + " tilt " + std::to_string(view.tilt) +
                 " roll " + std::to_string(view.roll));
    const double error = rig.detect(view, static_cast<std::uint32_t>(k));
    if (error < 0.0) continue;
    EXPECT_LT(error, 3.0);
    ++found;
  }
  EXPECT_GE(found, static_cast<int>(views.size()) - 1);
}

// Views where the target's right matches are a small share of a frame's matches: a small tilted
// target among desk clutter, and tilted close-ups where most matches come from the target's own
// texture at the wrong place. Every one is found within 3 pixels (matches that agree with their
// frame neighbours are sampled first).
TEST_F(ImageTargetAuthoringTest, SmallAndCloseTiltedViewsAreDetected) {
  AuthoredTargetRig rig(mRoot, MakePhotoLikePicture(640, 512, 0), 6);
  ASSERT_TRUE(rig.ready());
  const std::vector<AuthoredTargetRig::View> views = {
      {0.3, 30.0, 0.0},   {0.3, 30.0, 70.0},   {0.3, 30.0, 160.0}, {0.3, 50.0, 250.0},
      {1.75, 30.0, 70.0}, {1.75, 50.0, 160.0}, {2.0, 50.0, 250.0}, {1.5, 50.0, 0.0}};
  for (std::size_t k = 0; k < views.size(); ++k) {
    const AuthoredTargetRig::View& view = views[k];
    SCOPED_TRACE("width " + std::to_string(view.width) + " tilt " + std::to_string(view.tilt) +
                 " roll " + std::to_string(view.roll));
    const double error = rig.detect(view, static_cast<std::uint32_t>(100 + k));
    EXPECT_GE(error, 0.0) << "not found";
    EXPECT_LT(error, 3.0);
  }
}

// Close-ups tilted by 50 degrees where few of the frame's matches are right and the homography
// of the best sample fits one part of the target only: refitting on its inliers while they grow
// reaches the right matches elsewhere, and every view is located within 3 pixels (two of them
// were 4.05 and 2.98 pixels off with a single refit). Frames as image_target_sweep --seed 0
// renders them (default authoring, the same clutter and noise seeds).
TEST_F(ImageTargetAuthoringTest, TiltedCloseUpsAreLocatedWithinThreePixels) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // An accuracy check: authoring with the default options takes minutes in sanitizer builds, and
  // the views above run the same detector paths there.
  GTEST_SKIP() << "accuracy check of the Release build";
#endif
  AuthoredTargetRig rig(mRoot, MakePhotoLikePicture(800, 640, 0), ImageTargetOptions().views);
  ASSERT_TRUE(rig.ready());
  struct Case {
    AuthoredTargetRig::View view;
    std::uint32_t seed;
  };
  const std::vector<Case> cases = {{{2.0, 50.0, 70.0}, 222},  {{2.0, 50.0, 160.0}, 225},
                                   {{2.0, 50.0, 250.0}, 228}, {{1.8, 50.0, 70.0}, 198},
                                   {{1.9, 50.0, 0.0}, 207}};
  for (const Case& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.view.width) + " roll " + std::to_string(c.view.roll));
    const double error = rig.detect(c.view, c.seed);
    EXPECT_GE(error, 0.0) << "not found";
    EXPECT_LT(error, 3.0);
  }
}

// Views of a low-detail picture (a field: the frame's right matches lie on a few textured spots)
// that are located within 3 pixels thanks to two steps of the detector (frames as
// image_target_sweep --seed 1 renders them):
//  - steep views whose RANSAC model, fitted to one spot, is accepted but off elsewhere: guided
//    matching pairs the target's keypoints where that model puts them and its refit corrects it
//    (the first two were 22 and 4.7 pixels off while only refits of rejected models were taken);
//  - close or steep views found only once coarse pyramid levels join in, where right matches are
//    few among many: those rounds draw up to 1000 samples instead of 300, screened by the
//    matched views' scales (none of these five was found with 300);
//  - close or steep views where even 1000 samples rarely hold four right matches: models grown
//    from pairs of neighbouring matches find them (five of these six were missed without, the
//    other was 4.7 pixels off).
// The views were chosen with the one-tree search, which these steps were measured with; the
// three trees' further matches move RANSAC's seeded draws (the 1.8-wide view lands 3.4 pixels
// off with them).
TEST_F(ImageTargetAuthoringTest, LowDetailPictureIsLocatedInSteepAndCloseViews) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "accuracy check of the Release build";
#endif
  AuthoredTargetRig rig(mRoot, MakePhotoLikePicture(800, 640, 1), ImageTargetOptions().views, 8);
  rig.searchOneTree();
  ASSERT_TRUE(rig.ready());
  struct Case {
    AuthoredTargetRig::View view;
    std::uint32_t seed;
  };
  const std::vector<Case> cases = {
      // Accepted models refitted on guided pairs.
      {{0.4, 50.0, 0.0}, 28},
      {{0.5, 50.0, 160.0}, 46},
      {{0.6, 50.0, 250.0}, 61},
      {{0.9, 50.0, 160.0}, 94},
      // Found with the coarse rounds' larger budget.
      {{0.7, 50.0, 70.0}, 67},
      {{1.4, 0.0, 0.0}, 146},
      {{1.7, 30.0, 160.0}, 189},
      {{1.7, 50.0, 160.0}, 190},
      {{1.8, 50.0, 0.0}, 196},
      // Grown from match pairs.
      {{0.9, 50.0, 250.0}, 97},
      {{1.0, 50.0, 160.0}, 106},
      {{1.2, 50.0, 160.0}, 130},
      {{1.4, 30.0, 70.0}, 150},
      {{1.6, 50.0, 0.0}, 172},
      {{2.0, 30.0, 250.0}, 228}};
  for (const Case& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.view.width) + " tilt " +
                 std::to_string(c.view.tilt) + " roll " + std::to_string(c.view.roll));
    const double error = rig.detect(c.view, c.seed);
    EXPECT_GE(error, 0.0) << "not found";
    EXPECT_LT(error, 3.0);
  }
}

// A view and the noise seed of its frame.
struct SeededView {
  AuthoredTargetRig::View view;
  std::uint32_t seed;
};

// Detects each view, whose detection must lie `minDetected` to `maxDetected` pixels off (what
// makes it the case it stands for), and expects the frame after it tracked within 3 pixels.
void ExpectTrackedWithinThreePixels(AuthoredTargetRig& rig, const std::vector<SeededView>& views,
                                    double minDetected, double maxDetected) {
  for (const SeededView& c : views) {
    SCOPED_TRACE("width " + std::to_string(c.view.width) + " tilt " + std::to_string(c.view.tilt) +
                 " roll " + std::to_string(c.view.roll));
    double tracked = -1.0;
    const double detected = rig.detect(c.view, c.seed, &tracked);
    EXPECT_GE(detected, minDetected) << "not found, or found closer than the case needs";
    EXPECT_LT(detected, maxDetected);
    EXPECT_GE(tracked, 0.0) << "not tracked";
    EXPECT_LT(tracked, 3.0);
  }
}

// Close-ups of the low-detail picture, detected within 3 pixels by the one-tree search, are
// tracked from their detection. Magnified, the picture's corners give level 0 fewer matches than
// its own minimum of inliers (none of these six was tracked with it); the level above, which
// tracked the view, sets the minimum there. The seventh view was detected 16 pixels off, from
// few inliers whose guided pairs mostly lay beyond the close radius; such a pose is now turned
// down and the view located within 3 pixels by the following rounds. Its next frame is not
// tracked, and must not be tracked off (the finer levels once pulled the 16-pixel detection to a
// false fit of few inliers, 11.6 pixels off).
TEST_F(ImageTargetAuthoringTest, LowDetailCloseUpsAreTrackedFromTheirDetection) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "accuracy check of the Release build";
#endif
  AuthoredTargetRig rig(mRoot, MakePhotoLikePicture(800, 640, 1), ImageTargetOptions().views, 8);
  rig.searchOneTree();
  ASSERT_TRUE(rig.ready());
  ExpectTrackedWithinThreePixels(rig,
                                 {{{1.4, 0.0, 0.0}, 167},
                                  {{1.5, 0.0, 0.0}, 187},
                                  {{1.6, 0.0, 70.0}, 207},
                                  {{1.7, 0.0, 250.0}, 239},
                                  {{1.9, 0.0, 0.0}, 265},
                                  {{2.0, 0.0, 0.0}, 288}},
                                 0.0, 3.0);
  double tracked = -1.0;
  const double detected = rig.detect({1.2, 0.0, 70.0}, 136, &tracked);
  EXPECT_GE(detected, 0.0) << "not found";
  EXPECT_LT(detected, 3.0);
  EXPECT_LT(tracked, 3.0) << "a false fit reported tracked";
}

// Steep views of the other low-detail picture whose detections by the one-tree search are 3 to
// 20 pixels off: the tracker refines a detection from its start level too, whose wider search
// reaches them (from the level below, as a tracked frame, such views were tracked 4.7 to 10.9
// pixels off). Three more views were detected 3.5 to 14 pixels off from few inliers whose
// guided pairs mostly lay beyond the close radius; such poses are now turned down: two of those
// views are then located within 3 pixels, the third (1.6 wide, rolled 70 degrees) is not found
// in its frame.
TEST_F(ImageTargetAuthoringTest, SteepDetectionsFarOffAreTrackedWithinThreePixels) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "accuracy check of the Release build";
#endif
  AuthoredTargetRig rig(mRoot, MakePhotoLikePicture(800, 640, 5), ImageTargetOptions().views, 12);
  rig.searchOneTree();
  ASSERT_TRUE(rig.ready());
  ExpectTrackedWithinThreePixels(rig, {{{1.0, 50.0, 250.0}, 113}, {{1.6, 50.0, 250.0}, 186}}, 3.0,
                                 20.0);
  ExpectTrackedWithinThreePixels(rig, {{{1.3, 50.0, 160.0}, 147}, {{1.4, 50.0, 0.0}, 153}}, 0.0,
                                 3.0);
}

// Detections whose homography led the pose astray, each of the low-detail pictures: a small,
// tilted view whose pose settled in the mirrored minimum a plane's pose has (38.9 pixels off,
// then tracked 35.4 pixels off along the field's repeating rows), and a close-up whose few
// stray inliers on the far side of the target pulled its pose 28 pixels off (tracked 11.8
// pixels off). Both are now located, and tracked, within 3 pixels.
TEST_F(ImageTargetAuthoringTest, DetectionPosesAvoidTheMirroredMinimumAndStrayInliers) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "accuracy check of the Release build";
#endif
  {
    AuthoredTargetRig rig(mRoot / "field1", MakePhotoLikePicture(800, 640, 1),
                          ImageTargetOptions().views, 8);
    ASSERT_TRUE(rig.ready());
    ExpectTrackedWithinThreePixels(rig, {{{0.3, 30.0, 0.0}, 16}}, 0.0, 3.0);
  }
  AuthoredTargetRig rig(mRoot / "field5", MakePhotoLikePicture(800, 640, 5),
                        ImageTargetOptions().views, 12);
  ASSERT_TRUE(rig.ready());
  ExpectTrackedWithinThreePixels(rig, {{{1.4, 0.0, 0.0}, 151}}, 0.0, 3.0);
}

TEST_F(ImageTargetAuthoringTest, RefusesUnusableInput) {
  const GrayImage picture = MakeCornerRichPicture(128, 96, 1);
  ImageTargetOptions good;
  struct Case {
    const char* label;
    GrayImage picture;
    ImageTargetOptions options;
  };
  std::vector<Case> cases;
  cases.push_back({"empty picture", GrayImage(), good});
  cases.push_back({"tiny picture", MakeCornerRichPicture(63, 96, 1), good});
  cases.push_back({"flat picture", GrayImage(128, 96, OKAVision::PixelGray8{{90}}), good});
  for (const char* name : {"", "../escape", "a/b"}) {
    ImageTargetOptions o = good;
    o.name = name;
    cases.push_back({"unsafe name", picture, o});
  }
  for (double width : {0.0, -0.1, std::nan(""), HUGE_VAL}) {
    ImageTargetOptions o = good;
    o.width = width;
    cases.push_back({"bad width", picture, o});
  }
  const double nan = std::nan("");
  for (const auto& range : std::vector<std::pair<double, double>>{
           {0.0, 1.0}, {-0.5, 1.0}, {1.5, 1.0}, {0.2, 9.0}, {nan, 1.0}, {0.2, nan}}) {
    ImageTargetOptions o = good;
    o.minScale = range.first;
    o.maxScale = range.second;
    cases.push_back({"bad scale range", picture, o});
  }
  for (int steps : {0, 13}) {
    ImageTargetOptions o = good;
    o.scalesPerOctave = steps;
    cases.push_back({"bad scale steps", picture, o});
  }
  for (double squeeze : {0.0, 1.5, nan}) {
    ImageTargetOptions o = good;
    o.tiltSqueeze = squeeze;
    cases.push_back({"bad foreshortening", picture, o});
  }
  for (double squeeze : {-0.5, 1.5, nan}) {
    ImageTargetOptions o = good;
    o.steepTiltSqueeze = squeeze;
    cases.push_back({"bad steep foreshortening", picture, o});
  }
  {
    ImageTargetOptions o = good;
    o.views = -1;
    cases.push_back({"negative views", picture, o});
  }
  for (const auto& frame : std::vector<std::pair<int, int>>{{0, 480}, {640, -1}, {63, 480}}) {
    ImageTargetOptions o = good;
    o.frameWidth = frame.first;
    o.frameHeight = frame.second;
    cases.push_back({"bad frame size", picture, o});
  }
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(MakeImageTargetRecord(c.picture, c.options, &error).has_value()) << c.label;
    EXPECT_FALSE(error.empty()) << c.label;
    EXPECT_FALSE(WriteImageTarget(mRoot, c.picture, c.options)) << c.label;
  }
  EXPECT_TRUE(fs::is_empty(mRoot));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
