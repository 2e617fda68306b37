#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeDetectorImpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAVision/Image/Threshold.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTargetDetectableData.h"
#include "support/QRCodeTestKit.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::FlipDataModules;
using okaapi_test::LoadQRCodeFixture;
using okaapi_test::QRBits;
using okaapi_test::QRCodeInScene;
using okaapi_test::QRCodeViewPose;
using okaapi_test::RenderQRCodes;
using Pose = OKAVision::SE3<double>;

constexpr double kPi = 3.14159265358979323846;

OKAVision::CameraD TestCamera(int width = 640, int height = 480, double k1 = -0.02) {
  const double coefficients[5] = {k1, 0.0, 0.0, 0.0, 0.0};
  return OKAVision::CameraD(width, height, 600.0 * width / 640.0, 600.0 * width / 640.0,
                            width / 2.0, height / 2.0, coefficients);
}

std::unique_ptr<QRCodeTargetDetectableData> MakeTarget(const std::string& name, const QRBits& bits,
                                                       double width = 1.0) {
  auto data = std::make_unique<QRCodeTargetDetectableData>();
  data->mName = name;
  data->mPhysicalSize = Eigen::Vector2d(width, width);
  auto model = std::make_shared<QRCodeTargetVer2::QRCodeTarget>(
      name, bits, 10.0, Eigen::Vector2d(1.0, 1.0), data->mPhysicalSize);
  data->mExpectedCrossRatio = QRCodeTargetVer2::MarkerCrossRatio(*model);
  data->mModel = model;
  return data;
}

QRCodeDetectorParameters DefaultParameters() {
  QRCodeDetectorParameters parameters;
  parameters.mBinaryThresholdVal = {127, 177, 77};
  return parameters;
}

// Ground-truth corners of a code `width` metres wide at T_camera_code.
std::array<Eigen::Vector2d, 4> TrueCorners(const OKAVision::CameraD& camera, const Pose& pose,
                                           double width) {
  const double h = 0.5 * width;
  const Eigen::Vector3d model[4] = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}};
  std::array<Eigen::Vector2d, 4> corners;
  for (int k = 0; k < 4; ++k) camera.project(pose.transform(model[k]), corners[static_cast<std::size_t>(k)]);
  return corners;
}

class QRCodeDetectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mBitsA = LoadQRCodeFixture("A");
    mBitsB = LoadQRCodeFixture("B");
    mBitsC = LoadQRCodeFixture("C");
    ASSERT_TRUE(mBitsA.any() && mBitsB.any() && mBitsC.any());
    mCamera = std::make_shared<OKAVision::CameraD>(TestCamera());
    mRenderer = std::make_unique<okaapi_test::QRCodeFrameRenderer>(*mCamera);
    mDetector.setCamera(mCamera);
    mDetector.parameters() = DefaultParameters();
  }

  void registerTarget(const std::string& name, const QRBits& bits, double width = 1.0) {
    mTargets.push_back(MakeTarget(name, bits, width));
    ASSERT_TRUE(mDetector.addTarget(name, mTargets.back().get()));
  }

  QRBits mBitsA, mBitsB, mBitsC;
  std::shared_ptr<OKAVision::CameraD> mCamera;
  QRCodeDetectorImpl mDetector;
  std::unique_ptr<okaapi_test::QRCodeFrameRenderer> mRenderer;
  std::vector<std::unique_ptr<QRCodeTargetDetectableData>> mTargets;
};

TEST_F(QRCodeDetectorTest, FindsCodesAtTwentyPosesWithSmallCornerError) {
  registerTarget("A", mBitsA, 0.1);
  int good = 0;
  for (int i = 0; i < 20; ++i) {
    const double distance = 0.24 + 0.015 * (i % 5);
    const double tiltX = 0.45 * std::sin(1.3 * i);
    const double tiltY = 0.45 * std::cos(0.7 * i);
    const double roll = 2.0 * kPi * i / 20.0;
    const Pose pose = QRCodeViewPose(distance, tiltX, tiltY, roll, 0.02 * std::sin(i), 0.015 * std::cos(2 * i));
    const auto truth = TrueCorners(*mCamera, pose, 0.1);
    for (const Eigen::Vector2d& corner : truth) {
      // The whole code with part of its quiet zone is in view.
      ASSERT_TRUE(corner.x() > 20 && corner.y() > 20 && corner.x() < 620 && corner.y() < 460) << i;
    }
    const OKAVision::GrayImage frame =
        mRenderer->render({QRCodeInScene{mBitsA, 0.1, pose}});
    const bool found = mDetector.detect(frame, {}, {"A"}, ElementID::Frame(i));
    const QRCodeDetectionResult& result = mDetector.results().at("A");
    EXPECT_EQ(found, result.mFound);
    if (!found) continue;
    EXPECT_EQ(result.mFrameID, ElementID::Frame(i));
    double worst = 0.0;
    for (std::size_t k = 0; k < 4; ++k) worst = std::max(worst, (truth[k] - result.mImageCorners[k]).norm());
    // Model units: the translation times the printed width is the metric one.
    const double translationError = (result.mPose.mTranslation * 0.1 - pose.mTranslation).norm();
    if (worst < 3.0 && translationError < 0.01 * distance) ++good;
  }
  EXPECT_GE(good, 18);
}

TEST_F(QRCodeDetectorTest, ACodeDifferingInTenModulesIsNotRecognised) {
  registerTarget("A", mBitsA);
  const Pose pose = QRCodeViewPose(2.0, 0.2, -0.1, 0.3);
  const OKAVision::GrayImage same = mRenderer->render({QRCodeInScene{mBitsA, 1.0, pose}});
  EXPECT_TRUE(mDetector.detect(same, {}, {"A"}, ElementID::Frame(0)));

  const QRBits nine = FlipDataModules(mBitsA, 9, 5);
  const QRBits ten = FlipDataModules(mBitsA, 10, 5);
  EXPECT_TRUE(mDetector.detect(mRenderer->render({QRCodeInScene{nine, 1.0, pose}}), {},
                               {"A"}, ElementID::Frame(1)));
  EXPECT_FALSE(mDetector.detect(mRenderer->render({QRCodeInScene{ten, 1.0, pose}}), {},
                                {"A"}, ElementID::Frame(2)));
  EXPECT_FALSE(mDetector.results().at("A").mFound);
  // Another real code is not taken for A either.
  EXPECT_FALSE(mDetector.detect(mRenderer->render({QRCodeInScene{mBitsB, 1.0, pose}}), {},
                                {"A"}, ElementID::Frame(3)));
}

TEST_F(QRCodeDetectorTest, AFaintDifferingModuleDoesNotMakeANearMissTheTarget) {
  // Ten modules differ from A; one of them, dark where A is light, is printed faint (grey 100
  // between the dark 25 and the light 235). The only fixed threshold, 77, takes it as light, so
  // that binary image shows nine differences; the grey levels around it still show the tenth.
  registerTarget("A", mBitsA);
  mDetector.parameters().mBinaryThresholdVal = {77};
  const Pose pose = QRCodeViewPose(2.0, 0.1, -0.1, 0.2);  // about 12 pixels per module
  EXPECT_TRUE(mDetector.detect(mRenderer->render({QRCodeInScene{mBitsA, 1.0, pose}}), {}, {"A"},
                               ElementID::Frame(0)));

  const QRBits ten = FlipDataModules(mBitsA, 10, 5);
  std::size_t faint = ten.size();
  for (std::size_t i = 0; i < ten.size() && faint == ten.size(); ++i) {
    if (mBitsA.test(i) && !ten.test(i)) faint = i;  // light in A (bit set), dark here
  }
  ASSERT_LT(faint, ten.size());
  OKAVision::GrayImage frame = mRenderer->render({QRCodeInScene{ten, 1.0, pose}});
  const double column = static_cast<double>(faint % 25);
  const double row = static_cast<double>(faint / 25);
  Eigen::Vector2d centre;
  ASSERT_TRUE(mCamera->project(
      pose.transform(Eigen::Vector3d(-0.5 + (column + 0.5) / 25.0, -0.5 + (row + 0.5) / 25.0, 0.0)),
      centre));
  const int cx = static_cast<int>(std::lround(centre.x()));
  const int cy = static_cast<int>(std::lround(centre.y()));
  for (int y = cy - 3; y <= cy + 3; ++y)
    for (int x = cx - 3; x <= cx + 3; ++x) frame.at(x, y)[0] = 100;
  // The premise: at 77 the faint module reads light, as in A.
  OKAVision::GrayImage binary(640, 480, OKAVision::PixelGray8{{0}});
  ASSERT_TRUE(OKAVision::Threshold(frame, binary, 77));
  ASSERT_EQ(binary.at(cx, cy)[0], 255);

  EXPECT_FALSE(mDetector.detect(frame, {}, {"A"}, ElementID::Frame(1)));
  EXPECT_FALSE(mDetector.results().at("A").mFound);
}

TEST_F(QRCodeDetectorTest, FindsSeveralCodesInOneFrame) {
  registerTarget("A", mBitsA);
  registerTarget("B", mBitsB);
  registerTarget("C", mBitsC);
  const std::vector<QRCodeInScene> scene{
      {mBitsA, 0.06, QRCodeViewPose(0.3, 0.1, 0.0, 0.1, -0.09, -0.05)},
      {mBitsB, 0.06, QRCodeViewPose(0.3, 0.0, 0.2, -0.2, 0.08, -0.05)},
      {mBitsC, 0.06, QRCodeViewPose(0.3, -0.2, 0.0, 0.0, 0.0, 0.07)}};
  const OKAVision::GrayImage frame = mRenderer->render(scene);
  EXPECT_TRUE(mDetector.detect(frame, {}, {"A", "B", "C"}, ElementID::Frame(7)));
  for (std::size_t k = 0; k < scene.size(); ++k) {
    const std::string name(1, static_cast<char>('A' + k));
    const QRCodeDetectionResult& result = mDetector.results().at(name);
    ASSERT_TRUE(result.mFound) << name;
    EXPECT_NEAR((result.mPose.mTranslation * 0.06 - scene[k].T_camera_code.mTranslation).norm(), 0.0,
                0.005)
        << name;
  }
}

TEST_F(QRCodeDetectorTest, TrackedCodesAreMaskedWithTheirPublishedPoses) {
  const double width = 0.05;  // the published translation is in metres
  registerTarget("A", mBitsA, width);
  registerTarget("B", mBitsB, width);
  const Pose poseA = QRCodeViewPose(0.25, 0.1, 0.1, 0.2, -0.05, 0.0);
  const Pose poseB = QRCodeViewPose(0.25, -0.1, 0.0, -0.3, 0.05, 0.0);
  const OKAVision::GrayImage frame = mRenderer->render(
      {QRCodeInScene{mBitsA, width, poseA}, QRCodeInScene{mBitsB, width, poseB}});
  ASSERT_TRUE(mDetector.detect(frame, {}, {"A", "B"}, ElementID::Frame(0)));
  ASSERT_TRUE(mDetector.results().at("A").mFound);

  // A is tracked (published pose in metres): its area is blacked out, so searching for it finds
  // nothing while B is still found.
  EXPECT_TRUE(mDetector.detect(frame, {{"A", poseA}}, {"A", "B"}, ElementID::Frame(1)));
  EXPECT_FALSE(mDetector.results().at("A").mFound);
  EXPECT_TRUE(mDetector.results().at("B").mFound);
  // An unregistered tracked name masks nothing.
  EXPECT_TRUE(mDetector.detect(frame, {{"X", poseA}}, {"A"}, ElementID::Frame(2)));
}

TEST_F(QRCodeDetectorTest, RefusesWorkWithoutTargetsNamesOrPixels) {
  const OKAVision::GrayImage frame =
      mRenderer->render({QRCodeInScene{mBitsA, 1.0, QRCodeViewPose(2.0, 0, 0, 0)}});
  // No registered target: false, one not-found entry per requested name.
  EXPECT_FALSE(mDetector.detect(frame, {}, {"A"}, ElementID::Frame(0)));
  ASSERT_EQ(mDetector.results().size(), 1u);
  EXPECT_FALSE(mDetector.results().at("A").mFound);

  registerTarget("A", mBitsA);
  EXPECT_FALSE(mDetector.addTarget("null", nullptr));
  EXPECT_FALSE(mDetector.detect(frame, {}, {}, ElementID::Frame(1)));
  EXPECT_FALSE(mDetector.detect(OKAVision::GrayImage(), {}, {"A"}, ElementID::Frame(2)));
  EXPECT_EQ(mDetector.results().at("A").mFrameID, ElementID::Invalid());
}

TEST_F(QRCodeDetectorTest, SmallAndGrowingFramesAreHandled) {
  registerTarget("A", mBitsA);
  // Under 64 rows: the scan still steps.
  auto small = std::make_shared<OKAVision::CameraD>(TestCamera(80, 60, 0.0));
  mDetector.setCamera(small);
  const OKAVision::GrayImage tiny =
      RenderQRCodes(*small, {QRCodeInScene{mBitsA, 1.0, QRCodeViewPose(1.3, 0, 0, 0)}});
  mDetector.detect(tiny, {}, {"A"}, ElementID::Frame(0));
  EXPECT_EQ(mDetector.binaryImage().height(), 60);

  // A larger frame afterwards gets a working image of its own size.
  mDetector.setCamera(mCamera);
  const OKAVision::GrayImage frame =
      mRenderer->render({QRCodeInScene{mBitsA, 1.0, QRCodeViewPose(2.0, 0.1, 0, 0.4)}});
  EXPECT_TRUE(mDetector.detect(frame, {}, {"A"}, ElementID::Frame(1)));
  EXPECT_EQ(mDetector.binaryImage().width(), 640);
}

// A binary image with three axis-aligned finder patterns (7 modules of `s` pixels) and one
// solid dark square.
OKAVision::GrayImage FinderPatternImage(int s) {
  OKAVision::GrayImage image(320, 240, OKAVision::PixelGray8{{255}});
  const auto fill = [&image](int x0, int y0, int size, OKAVision::uint8 value) {
    for (int y = y0; y < y0 + size; ++y)
      for (int x = x0; x < x0 + size; ++x) image.at(x, y)[0] = value;
  };
  const int origins[3][2] = {{20, 20}, {200, 20}, {20, 140}};
  for (const auto& o : origins) {
    fill(o[0], o[1], 7 * s, 0);
    fill(o[0] + s, o[1] + s, 5 * s, 255);
    fill(o[0] + 2 * s, o[1] + 2 * s, 3 * s, 0);
  }
  fill(200, 140, 7 * s, 0);
  return image;
}

TEST_F(QRCodeDetectorTest, FinderSquaresBecomeMarkersSolidSquaresDoNot) {
  const OKAVision::GrayImage image = FinderPatternImage(10);
  const std::vector<QRCodeMarker> rectangles = mDetector.findRectangles(image);
  EXPECT_GE(rectangles.size(), 4u);
  const std::vector<QRCodeMarker> markers = mDetector.searchMarkerCandidates(image);
  ASSERT_EQ(markers.size(), 3u);
  const Eigen::Vector2d centres[3] = {{54.5, 54.5}, {234.5, 54.5}, {54.5, 174.5}};
  for (std::size_t m = 0; m < 3; ++m) {
    EXPECT_NEAR((markers[m].mCenter - centres[m]).norm(), 0.0, 1.5) << m;
    // Corners run clockwise with y downwards.
    const Eigen::Vector2d a = markers[m].mCorners[1] - markers[m].mCorners[0];
    const Eigen::Vector2d b = markers[m].mCorners[2] - markers[m].mCorners[1];
    EXPECT_GT(a.x() * b.y() - a.y() * b.x(), 0.0) << m;
  }
  // Without the third finder there are too few markers.
  OKAVision::GrayImage two = image.clone();
  for (int y = 140; y < 210; ++y)
    for (int x = 20; x < 90; ++x) two.at(x, y)[0] = 255;
  EXPECT_TRUE(mDetector.searchMarkerCandidates(two).empty());
}

TEST_F(QRCodeDetectorTest, CornersFitTheHomographyUnlessAFinderIsOffIt) {
  registerTarget("A", mBitsA);
  // Model (x, y, 1) to normalised coordinates of a code seen at 40 degrees; the markers are the
  // template finders seen through it, with the pinhole part of the detector's camera.
  const Pose pose = QRCodeViewPose(2.5, 0.55, 0.35, 0.4);
  const Eigen::Matrix3d rotation = pose.mRotation.matrix();
  Eigen::Matrix3d homography;
  homography << rotation.col(0), rotation.col(1), pose.mTranslation;
  const auto seen = [&](const Eigen::Vector2d& point) {
    const Eigen::Vector3d n = homography * point.homogeneous();
    return Eigen::Vector2d(mCamera->mFocalLength.x() * n.x() / n.z() + mCamera->mPrincipalPoint.x(),
                           mCamera->mFocalLength.y() * n.y() / n.z() + mCamera->mPrincipalPoint.y());
  };
  std::vector<QRCodeMarker> markers(3);
  for (std::size_t m = 0; m < 3; ++m) {
    for (std::size_t c = 0; c < 4; ++c) {
      markers[m].mCorners[c] = seen(mDetector.markerTemplates()[m].mCorners[c]);
    }
    markers[m].mCenter = seen(mDetector.markerTemplates()[m].mCenter);
  }
  EXPECT_TRUE(mDetector.cornersFitHomography(homography, markers));
  const double side = (markers[1].mCenter - markers[0].mCenter).norm() * 25.0 / 18.0;
  const auto moved = [&markers](std::size_t m, const Eigen::Vector2d& offset) {
    std::vector<QRCodeMarker> result = markers;
    for (Eigen::Vector2d& corner : result[m].mCorners) corner += offset;
    result[m].mCenter += offset;
    return result;
  };
  // A finder 2 % of the side off (a bent sheet) still fits; one a module off (8 %) does not.
  EXPECT_TRUE(mDetector.cornersFitHomography(homography, moved(1, Eigen::Vector2d(0.02 * side, 0.0))));
  EXPECT_FALSE(mDetector.cornersFitHomography(homography, moved(1, Eigen::Vector2d(0.0, 0.08 * side))));
  EXPECT_FALSE(mDetector.cornersFitHomography(homography, {markers[0], markers[1]}));
}

TEST_F(QRCodeDetectorTest, SpeckleOnAFinderDiagonalIsToleratedABandIsNot) {
  // Single light pixels in each finder's dark centre, on both diagonals (noise or JPEG): each
  // diagonal shows eight value changes as drawn, six once the specks are taken as their
  // neighbours, so the finders stay markers.
  OKAVision::GrayImage speckled = FinderPatternImage(10);
  const int origins[3][2] = {{20, 20}, {200, 20}, {20, 140}};
  for (const auto& o : origins) {
    speckled.at(o[0] + 31, o[1] + 31)[0] = 255;
    speckled.at(o[0] + 38, o[1] + 31)[0] = 255;
  }
  EXPECT_EQ(mDetector.searchMarkerCandidates(speckled).size(), 3u);

  // A light band three pixels wide across one finder's centre is a shape of its own, not
  // speckle: that finder is dropped and too few markers remain.
  OKAVision::GrayImage banded = FinderPatternImage(10);
  for (int y = 53; y < 56; ++y)
    for (int x = 40; x < 70; ++x) banded.at(x, y)[0] = 255;
  EXPECT_TRUE(mDetector.searchMarkerCandidates(banded).empty());
}

TEST_F(QRCodeDetectorTest, ConfigurationReachesTheParameters) {
  TALVIQ::FrameworkConfig config;
  config.mDetectQRCodeBinaryThresholdVal.value = {127, 433, 77};
  config.mDetectQRCodeScanLineStrideInterval.value = 0;
  QRCodeDetectorParameters parameters;
  parameters.mBinaryThresholdVal = {5};
  ApplyQRCodeDetectorConfig(config, parameters);
  EXPECT_EQ(parameters.mBinaryThresholdVal, (std::vector<OKAVision::uint8>{5, 127, 177, 77}));
  EXPECT_EQ(parameters.mScanLineStrideInterval, 1);
  EXPECT_EQ(parameters.mPhysicalLength, 1.0);
  EXPECT_EQ(parameters.mMaxNumCodes, 3);
  EXPECT_FLOAT_EQ(parameters.mLineSlopeThresholdRad, 0.61f);
}

TEST_F(QRCodeDetectorTest, IdenticalPatternsAreReportedForBothNames) {
  registerTarget("A", mBitsA);
  registerTarget("A2", mBitsA);
  const OKAVision::GrayImage frame =
      mRenderer->render({QRCodeInScene{mBitsA, 1.0, QRCodeViewPose(2.0, 0.0, 0.2, 1.0)}});
  EXPECT_TRUE(mDetector.detect(frame, {}, {"A", "A2"}, ElementID::Frame(0)));
  EXPECT_TRUE(mDetector.results().at("A").mFound);
  EXPECT_TRUE(mDetector.results().at("A2").mFound);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
