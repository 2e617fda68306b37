#include "support/ImageTargetAuthoring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAVision/Feature/BinaryDescriptorExtractor.h"
#include "OKAVision/Feature/FastCornerDetector.h"
#include "OKAVision/Geometry/HomographyEstimator.h"
#include "OKAVision/Geometry/Ransac.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "support/FrameRenderer.h"
#include "support/ImageTestUtils.h"
#include "support/ProceduralPicture.h"
#include "support/TestPaths.h"
#include "support/Trajectory.h"

namespace okaapi_test {
namespace {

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
// camera, onto its plane position; descriptors are those of the picture at that position.
TEST_F(ImageTargetAuthoringTest, WrittenTargetLoadsWithConsistentGeometry) {
  const GrayImage picture = MakeCornerRichPicture(320, 240, 3);
  ImageTargetOptions options;
  options.name = "poster";
  options.width = 0.16;
  options.levels = 3;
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
  EXPECT_FALSE(manager.mImageTrackableData.at("poster")->mTrackingPoints.empty());

  const OKAVision::BinaryDescriptorExtractor extractor(true);  // as the corner detector
  int levelCounts[3] = {0, 0, 0};
  ASSERT_GE(data.mKeypoints.size(), 300u);
  for (const RIRERI::TargetKeypoint& keypoint : data.mKeypoints) {
    ASSERT_GE(keypoint.mLevel, 0);
    ASSERT_LT(keypoint.mLevel, 3);
    ++levelCounts[keypoint.mLevel];
    // Undistorted normalised picture point, then x = (xn - ox) sx, y = (yn - oy) sy.
    const Eigen::Vector2d normalised = data.mCamera.unproject(keypoint.mPos);
    const Eigen::Vector2d plane((normalised.x() - data.mPlaneOffset.x()) * data.mPlaneScale.x(),
                                (normalised.y() - data.mPlaneOffset.y()) * data.mPlaneScale.y());
    EXPECT_LT((plane - keypoint.mObjPos).norm(), 1e-12);
    const double scale = std::pow(0.5, keypoint.mLevel);
    EXPECT_EQ(keypoint.mPosRes, Eigen::Vector2d(std::trunc(keypoint.mPos.x() * scale),
                                                std::trunc(keypoint.mPos.y() * scale)));
    if (keypoint.mLevel == 0) {
      OKAVision::BinaryDescriptor expected;
      ASSERT_TRUE(extractor.computeCached(picture, static_cast<int>(keypoint.mPos.x()),
                                          static_cast<int>(keypoint.mPos.y()), expected));
      EXPECT_EQ(expected, keypoint.mDescriptor);
    }
  }
  EXPECT_GT(levelCounts[1], levelCounts[0] / 4);
  EXPECT_GT(levelCounts[2], 0);
  // The picture's corner pixels lie half a pixel inside the box.
  const TargetPlaneGeometry geometry = TargetPlaneGeometry::ForPicture(320, 240, 0.16);
  EXPECT_LT((geometry.planeOfPixel({-0.5, -0.5}) - data.mBoundingBoxMin).norm(), 1e-15);
  EXPECT_LT((geometry.planeOfPixel({319.5, 239.5}) - data.mBoundingBoxMax).norm(), 1e-15);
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
  ImageTargetOptions options;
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
  for (int levels : {0, 9}) {
    ImageTargetOptions o = good;
    o.levels = levels;
    cases.push_back({"bad levels", picture, o});
  }
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(MakeImageTargetRecord(c.picture, c.options, &error).has_value()) << c.label;
    EXPECT_FALSE(error.empty()) << c.label;
    EXPECT_FALSE(WriteImageTarget(mRoot, c.picture, c.options)) << c.label;
  }
  EXPECT_TRUE(fs::is_empty(mRoot));
}

}  // namespace
}  // namespace okaapi_test
