/*
 * Tests the QR code tracker on frames rendered from fixture code bits through a synthetic camera.
 * MakeTarget fills the detectable data and then builds the trackable data from it, and makeTracker
 * configures and initialises a tracker. Each test seeds a pose with setTargetPose, runs track on
 * an image pyramid, and reads the runtime record back through findTarget. Rendered scenes and
 * CornerError take metric poses, while setTargetPose gets poses whose translation is measured in
 * code widths (ModelPose). The tests cover block selection, holding a 200-frame sequence, the
 * pattern check, targets left out of a track call, motion predictor settings and seeded
 * reproducibility.
 */
#include "RIRERI/ObjectTracker/Tracker/QRCode/QRCodeTrackerImpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeDetectorImpl.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTargetTrackableData.h"
#include "support/QRCodeTargetWriter.h"
#include "support/QRCodeTestKit.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::LoadQRCodeFixture;
using okaapi_test::QRBits;
using okaapi_test::QRCodeInScene;
using okaapi_test::QRCodeViewPose;
using Pose = OKAVision::SE3<double>;

// Also the unit for model poses: ModelPose divides metric translations by this width.
constexpr double kWidth = 0.08;  // printed width, metres
constexpr int kPixelsPerBlock = 8;

OKAVision::CameraD TestCamera() {
  // The camera is 640 x 480 with focal length 600 and its principal point at the image centre;
  // only the first of the five coefficients is nonzero.
  const double coefficients[5] = {-0.02, 0.0, 0.0, 0.0, 0.0};
  return OKAVision::CameraD(640, 480, 600.0, 600.0, 320.0, 240.0, coefficients);
}

// A loaded target: detectable data (picture, model) and the trackable data made from it.
struct LoadedTarget {
  std::unique_ptr<QRCodeTargetDetectableData> detectable;
  std::unique_ptr<QRCodeTargetTrackableData> trackable;
};

// The detectable data must be complete before fillFrom copies from it, so the trackable part is
// filled last.
LoadedTarget MakeTarget(const std::string& name, const QRBits& bits) {
  LoadedTarget target;
  target.detectable = std::make_unique<QRCodeTargetDetectableData>();
  QRCodeTargetDetectableData& d = *target.detectable;
  d.mName = name;
  d.mImage = okaapi_test::QRCodePicture(bits, kPixelsPerBlock);
  d.mPixelsPerBlock = kPixelsPerBlock;
  d.mPhysicalSize = Eigen::Vector2d(kWidth, kWidth);
  d.mSize = Eigen::Vector3d(1.0, 1.0, 0.0);
  auto model = std::make_shared<QRCodeTargetVer2::QRCodeTarget>(
      name, bits, kPixelsPerBlock, Eigen::Vector2d(1.0, 1.0), d.mPhysicalSize);
  // The expected cross ratio is computed from the same model that is stored in mModel, so the two
  // agree.
  d.mExpectedCrossRatio = QRCodeTargetVer2::MarkerCrossRatio(*model);
  d.mModel = model;
  target.trackable = std::make_unique<QRCodeTargetTrackableData>(3, 0.5);
  target.trackable->mName = name;
  target.trackable->fillFrom(d);
  return target;
}

// Only the translation is rescaled and the rotation is kept: a metric translation of (0, 0, 0.25)
// becomes (0, 0, 3.125).
Pose ModelPose(const Pose& metric) {
  Pose pose = metric;
  pose.mTranslation /= kWidth;
  return pose;
}

// Largest distance between the projected code corners of two metric poses.
double CornerError(const OKAVision::CameraD& camera, const Pose& a, const Pose& b) {
  // The corners lie in the code plane z = 0 at plus or minus half the printed width, so the error
  // is in pixels for a code kWidth wide.
  const double h = 0.5 * kWidth;
  double worst = 0.0;
  for (const Eigen::Vector3d& corner : {Eigen::Vector3d(-h, -h, 0), Eigen::Vector3d(h, -h, 0),
                                       Eigen::Vector3d(h, h, 0), Eigen::Vector3d(-h, h, 0)}) {
    Eigen::Vector2d pa, pb;
    // If any corner fails to project under either pose, the largest double is returned, so any
    // pixel threshold check fails.
    if (!camera.project(a.transform(corner), pa) || !camera.project(b.transform(corner), pb)) {
      return std::numeric_limits<double>::max();
    }
    worst = std::max(worst, (pa - pb).norm());
  }
  return worst;
}

// The camera moves smoothly around the code: distance, tilt and roll change over the sequence.
Pose SequencePose(int frame) {
  // Over the 200 frames t runs from 0 to 0.995, so the first term goes through about one full sine
  // period.
  const double t = frame / 200.0;
  return QRCodeViewPose(0.25 + 0.06 * std::sin(2.0 * 3.14159 * t), 0.35 * std::sin(5.0 * t),
                        0.3 * std::cos(4.0 * t), 1.2 * t, 0.03 * std::sin(7.0 * t),
                        0.02 * std::cos(6.0 * t));
}

OKAVision::GrayImagePyramid BuildPyramid(const OKAVision::GrayImage& frame) {
  // The pyramid has 4 levels at scale 0.5; a failed build records a test failure but the pyramid
  // is still returned.
  OKAVision::GrayImagePyramid pyramid(4, 0.5);
  EXPECT_TRUE(pyramid.build(frame, false, 0, 0.0, false));
  return pyramid;
}

class QRCodeTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mBitsA = LoadQRCodeFixture("A");
    mBitsB = LoadQRCodeFixture("B");
    // Both fixtures must contain at least one dark bit, or every later test would run on empty
    // codes.
    ASSERT_TRUE(mBitsA.any() && mBitsB.any());
    mCamera = std::make_shared<OKAVision::CameraD>(TestCamera());
    mRenderer = std::make_unique<okaapi_test::QRCodeFrameRenderer>(*mCamera, 2);
  }

  std::unique_ptr<QRCodeTrackerImpl> makeTracker(bool motionPrediction = true,
                                                 std::uint32_t seed = 7) {
    auto tracker = std::make_unique<QRCodeTrackerImpl>(mCamera.get(), seed);
    // The flag is set before initialize is called.
    tracker->parameters().mMotionPredictionEnabled = motionPrediction;
    tracker->initialize(0.5);
    return tracker;
  }

  QRBits mBitsA, mBitsB;
  std::shared_ptr<OKAVision::CameraD> mCamera;
  std::unique_ptr<okaapi_test::QRCodeFrameRenderer> mRenderer;
};

// The expectations match bits read row-major at 25 per row, with block (c, r) covering modules
// c..c+1 of rows r..r+1. For example, bit 26 is module (1, 1) and bit 35 is module (10, 1).
TEST_F(QRCodeTrackerTest, CornerBlocksOnly) {
  QRBits bits;
  bits.set();  // all light
  // Block (0, 0): dark, light / light, dark (diagonal) -> trackable.
  bits.reset(0);
  bits.reset(26);
  // Block (5, 0): dark, dark / light, light (straight edge) -> not trackable.
  bits.reset(5);
  bits.reset(6);
  // Block (10, 0): one dark module -> trackable (also the blocks around it).
  bits.reset(35);
  const QRCodeTargetVer2::QRCodeTarget model("m", bits, 4.0, Eigen::Vector2d(1, 1),
                                             Eigen::Vector2d(1, 1));
  const auto blocks = QRCodeTrackerImpl::buildBlocks(model);
  const auto has = [&blocks](int c, int r) {
    return std::find(blocks.begin(), blocks.end(), std::array<OKAVision::int32, 2>{c, r}) !=
           blocks.end();
  };
  EXPECT_TRUE(has(0, 0));
  EXPECT_FALSE(has(5, 0));
  EXPECT_TRUE(has(4, 0));  // light, dark / light, light
  EXPECT_TRUE(has(10, 0));
  EXPECT_TRUE(has(9, 0));
  // Block (20, 20) is far from every cleared bit, so all four of its modules are light and it is
  // not selected.
  EXPECT_FALSE(has(20, 20));
}

TEST_F(QRCodeTrackerTest, HoldsATwoHundredFrameSequence) {
  LoadedTarget target = MakeTarget("A", mBitsA);
  auto tracker = makeTracker();
  tracker->addTarget(target.trackable.get());
  QRCodeDetectorImpl detector;
  detector.setCamera(mCamera);
  detector.parameters().mBinaryThresholdVal = {127, 177, 77};
  ASSERT_TRUE(detector.addTarget("A", target.detectable.get()));

  // The counter is raised on every frame, so the bound below is 95% of all 200 frames.
  int visible = 0;
  int held = 0;
  bool tracked = false;
  for (int i = 0; i < 200; ++i) {
    const Pose truth = SequencePose(i);
    const OKAVision::GrayImage frame = mRenderer->render({QRCodeInScene{mBitsA, kWidth, truth}});
    const ElementID id = ElementID::Frame(i);
    // Detection runs only while the previous frame was not tracked, so it re-seeds the tracker
    // after a loss and leaves it alone while tracking holds.
    if (!tracked && detector.detect(frame, {}, {"A"}, id)) {
      tracker->setTargetPose("A", id, detector.results().at("A").mPose);
    }
    tracker->track(BuildPyramid(frame), id, {"A"});
    const QRCodeTargetRuntimeData& record = *tracker->findTarget("A");
    tracked = record.mStatus == QRCodeTargetRuntimeData::kTracked;
    ++visible;
    // A frame counts as held only if the target is tracked and the published pose projects within
    // 3 pixels of the true corners.
    if (tracked && CornerError(*mCamera, PublishedQRCodePose(record), truth) < 3.0) ++held;
  }
  // With 200 frames, this needs at least 200 * 95 / 100 = 190 held frames.
  EXPECT_GE(held, visible * 95 / 100);
}

TEST_F(QRCodeTrackerTest, PatternCheckRejectsAWrongPose) {
  LoadedTarget target = MakeTarget("A", mBitsA);
  // Motion prediction is off, so the result rests only on the seeded pose.
  auto tracker = makeTracker(false);
  tracker->addTarget(target.trackable.get());
  const Pose truth = QRCodeViewPose(0.25, 0.2, 0.1, 0.3);
  const OKAVision::GrayImage frame = mRenderer->render({QRCodeInScene{mBitsA, kWidth, truth}});
  const OKAVision::GrayImagePyramid pyramid = BuildPyramid(frame);

  // The tracker is seeded at the exact true pose, so the fit should converge with little error.
  tracker->setTargetPose("A", ElementID::Frame(0), ModelPose(truth));
  tracker->track(pyramid, ElementID::Frame(0), {"A"});
  const QRCodeTargetRuntimeData& record = *tracker->findTarget("A");
  EXPECT_EQ(record.mStatus, QRCodeTargetRuntimeData::kTracked);
  EXPECT_LT(record.mRMSE, 4.0);
  EXPECT_TRUE(tracker->isTargetPoseVerifiedWithPattern(record, frame));
  EXPECT_LT(CornerError(*mCamera, PublishedQRCodePose(record), truth), 2.0);

  // A pose that puts every module outside the image fails the check; without matches on any
  // level the RMS error stays at the largest double.
  tracker->setTargetPose("A", ElementID::Frame(1), ModelPose(QRCodeViewPose(0.25, 0, 0, 0, 1.0, 0.0)));
  tracker->track(pyramid, ElementID::Frame(1), {"A"});
  EXPECT_EQ(record.mStatus, QRCodeTargetRuntimeData::kLost);
  EXPECT_EQ(record.mRMSE, std::numeric_limits<double>::max());

  // At the true pose, a frame without the code does not pass the check.
  QRCodeTargetRuntimeData atTruth = record;
  atTruth.mPose = ModelPose(truth);
  // An empty scene list renders a frame that holds no code.
  EXPECT_FALSE(tracker->isTargetPoseVerifiedWithPattern(atTruth, mRenderer->render({})));
}

TEST_F(QRCodeTrackerTest, UnnamedTargetsKeepTheirStateWithStatusZero) {
  LoadedTarget target = MakeTarget("A", mBitsA);
  auto tracker = makeTracker(false);
  tracker->addTarget(target.trackable.get());
  // A null target is ignored: the count stays at one.
  tracker->addTarget(nullptr);
  EXPECT_EQ(tracker->targets().size(), 1u);
  const Pose truth = QRCodeViewPose(0.25, 0.0, 0.2, 0.0);
  const OKAVision::GrayImagePyramid pyramid =
      BuildPyramid(mRenderer->render({QRCodeInScene{mBitsA, kWidth, truth}}));
  tracker->setTargetPose("A", ElementID::Frame(0), ModelPose(truth));
  // A pose for a name that was never added adds no target.
  tracker->setTargetPose("unknown", ElementID::Frame(0), ModelPose(truth));
  tracker->track(pyramid, ElementID::Frame(0), {"A"});
  const QRCodeTargetRuntimeData& record = *tracker->findTarget("A");
  ASSERT_EQ(record.mStatus, QRCodeTargetRuntimeData::kTracked);
  const Pose pose = record.mPose;
  const double rmse = record.mRMSE;
  // Target A is left out of this call: it is marked lost, but its pose and RMSE from the last
  // frame stay as they were.
  tracker->track(pyramid, ElementID::Frame(1), {"B"});
  EXPECT_EQ(record.mStatus, QRCodeTargetRuntimeData::kLost);
  EXPECT_EQ(record.mRMSE, rmse);
  EXPECT_EQ(record.mPose.mTranslation, pose.mTranslation);
}

TEST_F(QRCodeTrackerTest, LosingOneCodeKeepsThePredictorSettings) {
  LoadedTarget a = MakeTarget("A", mBitsA);
  LoadedTarget b = MakeTarget("B", mBitsB);
  auto tracker = makeTracker(true);
  tracker->addTarget(a.trackable.get());
  tracker->addTarget(b.trackable.get());
  // The predictor exists because makeTracker enabled motion prediction.
  ASSERT_NE(tracker->motionPredictor(), nullptr);
  EXPECT_EQ(tracker->motionPredictor()->settings().esmMaxIterations, 10);

  const Pose poseA = QRCodeViewPose(0.3, 0.1, 0.0, 0.1, -0.06, 0.0);
  const Pose poseB = QRCodeViewPose(0.3, 0.0, 0.1, -0.1, 0.06, 0.0);
  const OKAVision::GrayImagePyramid both = BuildPyramid(mRenderer->render(
      {QRCodeInScene{mBitsA, kWidth, poseA}, QRCodeInScene{mBitsB, kWidth, poseB}}));
  tracker->setTargetPose("A", ElementID::Frame(0), ModelPose(poseA));
  tracker->setTargetPose("B", ElementID::Frame(0), ModelPose(poseB));
  tracker->track(both, ElementID::Frame(0), {"A", "B"});
  ASSERT_EQ(tracker->findTarget("A")->mStatus, QRCodeTargetRuntimeData::kTracked);
  ASSERT_EQ(tracker->findTarget("B")->mStatus, QRCodeTargetRuntimeData::kTracked);

  // B leaves the view and is lost; A's template is made again with the configured settings.
  const OKAVision::GrayImagePyramid onlyA =
      BuildPyramid(mRenderer->render({QRCodeInScene{mBitsA, kWidth, poseA}}));
  // Two frames without B are tracked before B's loss is checked.
  tracker->track(onlyA, ElementID::Frame(1), {"A", "B"});
  tracker->track(onlyA, ElementID::Frame(2), {"A", "B"});
  EXPECT_EQ(tracker->findTarget("B")->mStatus, QRCodeTargetRuntimeData::kLost);
  EXPECT_EQ(tracker->findTarget("A")->mStatus, QRCodeTargetRuntimeData::kTracked);
  const ImageMotionPredictor* predictor = tracker->motionPredictor();
  ASSERT_NE(predictor, nullptr);
  EXPECT_EQ(predictor->settings().esmLevel, 3);
  EXPECT_EQ(predictor->settings().esmMaxIterations, 10);
  const MotionTemplate* templateA = predictor->findTemplate("A");
  ASSERT_NE(templateA, nullptr);
  // The rebuilt template for A still carries the configured 10 iterations.
  EXPECT_EQ(templateA->mEsm->settings().maxIterations, 10);
}

TEST_F(QRCodeTrackerTest, AnInjectedSeedMakesTrackingReproducible) {
  LoadedTarget target = MakeTarget("A", mBitsA);
  const Pose truth = QRCodeViewPose(0.25, 0.2, -0.2, 0.5);
  const OKAVision::GrayImagePyramid pyramid =
      BuildPyramid(mRenderer->render({QRCodeInScene{mBitsA, kWidth, truth}}));
  Pose start = ModelPose(truth);
  // The start pose is offset from the truth (in code widths), so the tracker has to iterate from a
  // wrong guess.
  start.mTranslation += Eigen::Vector3d(0.02, -0.01, 0.05);
  std::vector<Pose> results;
  for (int run = 0; run < 2; ++run) {
    // Each run builds a fresh tracker with the same seed and reuses the same trackable data.
    auto tracker = makeTracker(false, 1234);
    tracker->addTarget(target.trackable.get());
    tracker->setTargetPose("A", ElementID::Frame(0), start);
    tracker->track(pyramid, ElementID::Frame(0), {"A"});
    results.push_back(tracker->findTarget("A")->mPose);
  }
  // Exact equality, not approximate equality, is required across the two runs.
  EXPECT_EQ(results[0].mTranslation, results[1].mTranslation);
  EXPECT_EQ(results[0].mRotation.coeffs(), results[1].mRotation.coeffs());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
