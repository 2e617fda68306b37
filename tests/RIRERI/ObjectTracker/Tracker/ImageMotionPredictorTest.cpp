#include "RIRERI/ObjectTracker/Tracker/ImageMotionPredictor.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <cmath>
#include <memory>

#include "support/SmoothTexture.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::GrayImage;
using OKAVision::int32;
using Pose = OKAVision::SE3<double>;
using Camera = ImageMotionPredictor::Camera;
using Pyramid = ImageMotionPredictor::Pyramid;

constexpr double kTextureUnitsPerMetre = 150.0;  // one texture unit per level-2 pixel at 1 m
const std::string kName = "poster";

Camera MakeCamera() {
  const double noDistortion[5] = {0, 0, 0, 0, 0};
  return Camera(640, 480, 600.0, 600.0, 320.0, 240.0, noDistortion);
}

Pose MakePose(double degreesZ, double degreesX, double tx, double ty, double tz) {
  const Eigen::Matrix3d r =
      (Eigen::AngleAxisd(degreesZ * M_PI / 180.0, Eigen::Vector3d::UnitZ()) *
       Eigen::AngleAxisd(degreesX * M_PI / 180.0, Eigen::Vector3d::UnitX()))
          .toRotationMatrix();
  return Pose(Eigen::Quaterniond(r), Eigen::Vector3d(tx, ty, tz));
}

// Full-resolution frame of the textured plane z = 0 seen with `pose`.
std::shared_ptr<Pyramid> RenderFrame(const Camera& camera, const Pose& pose) {
  const Eigen::Matrix3d toPlane =
      (camera.mIntrinsicMatrix * PlaneHomography(pose)).inverse();
  const GrayImage image = okaapi_test::RenderTexture(
      camera.width(), camera.height(), [&](double x, double y, double& u, double& v) {
        const Eigen::Vector3d p = toPlane * Eigen::Vector3d(x, y, 1.0);
        u = p.x() / p.z() * kTextureUnitsPerMetre;
        v = p.y() / p.z() * kTextureUnitsPerMetre;
      });
  auto pyramid = std::make_shared<Pyramid>(3, 0.5);
  EXPECT_TRUE(pyramid->build(image, false, 0, 0.0, false));
  return pyramid;
}

const std::vector<Eigen::Vector3d> kCorners = {
    {-0.2, -0.15, 0}, {0.2, -0.15, 0}, {0.2, 0.15, 0}, {-0.2, 0.15, 0}};

// Largest distance, in level-2 pixels, between the projections under two poses of the corners
// of the plane area the 40 x 30 template covers at 1 m (about 0.27 m x 0.2 m).
double TemplateAreaDistance(const Camera& camera, const Pose& a, const Pose& b) {
  double worst = 0.0;
  for (const Eigen::Vector3d& corner : {Eigen::Vector3d(-0.13, -0.1, 0), Eigen::Vector3d(0.13, -0.1, 0),
                                        Eigen::Vector3d(0.13, 0.1, 0), Eigen::Vector3d(-0.13, 0.1, 0)}) {
    Eigen::Vector2d pa = Eigen::Vector2d::Zero(), pb = Eigen::Vector2d::Zero();
    EXPECT_TRUE(camera.project(a.transform(corner), pa));
    EXPECT_TRUE(camera.project(b.transform(corner), pb));
    worst = std::max(worst, 0.25 * (pa - pb).norm());
  }
  return worst;
}

double RotationDegrees(const Pose& a, const Pose& b) {
  return Eigen::AngleAxisd(a.rotationMatrix().transpose() * b.rotationMatrix()).angle() * 180.0 /
         M_PI;
}

class ImageMotionPredictorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    predictor = std::make_unique<ImageMotionPredictor>(&camera);
    predictor->addTarget(kName);
  }

  Camera camera = MakeCamera();
  std::unique_ptr<ImageMotionPredictor> predictor;
};

// From one template the alignment recovers the next frame's image motion: translation, rotation
// in the image plane, scale (distance) and a tilt. With the default settings the alignment stops
// once its RMS error is below 10 grey levels (usually after one update): the template area then
// reprojects within 1.5 level pixels (well inside the tracker's search radius) and at least
// twice as close as from the last pose. Run to convergence (threshold 0.5 grey levels, 20
// iterations) it reprojects within 0.25 level pixel. The out-of-plane rotation of a homography of
// so small a window is weakly determined and is checked only through the reprojection.
TEST_F(ImageMotionPredictorTest, RecoversKnownMotionBetweenTwoFrames) {
  const Pose start = MakePose(0, 0, 0.01, -0.02, 1.0);
  struct Case {
    Pose next;
    const char* name;
  };
  const Case cases[] = {
      {MakePose(0, 0, 0.025, -0.01, 1.0), "translation"},
      {MakePose(4, 0, 0.01, -0.02, 1.0), "rotation"},
      {MakePose(0, 0, 0.01, -0.02, 0.93), "scale"},
      {MakePose(-3, 3, 0.0, -0.015, 1.04), "combined"},
  };
  for (bool converge : {false, true}) {
    for (const Case& c : cases) {
      predictor = std::make_unique<ImageMotionPredictor>(&camera);
      if (converge) {
        predictor->settings().esmErrorThreshold = 0.5;
        predictor->settings().esmMaxIterations = 20;
      }
      predictor->addTarget(kName);
      predictor->updateTargetTemplate(*RenderFrame(camera, start), kName, start, kCorners,
                                      ElementID::Frame(7));
      ASSERT_TRUE(predictor->estimate(*RenderFrame(camera, c.next), kName, start,
                                      ElementID::Frame(8), false))
          << c.name;
      const Pose predicted = predictor->predictedPose(kName);
      const double before = TemplateAreaDistance(camera, start, c.next);
      const double after = TemplateAreaDistance(camera, predicted, c.next);
      if (converge) {
        EXPECT_LT(after, 0.25) << c.name;
      } else {
        EXPECT_LT(after, 1.5) << c.name;
        EXPECT_LT(after, 0.5 * before) << c.name;
        EXPECT_LT(predictor->findTemplate(kName)->mError, 10.0) << c.name;
      }
    }
  }
}

// With two successive templates the velocity prior starts the alignment at the extrapolated
// motion, so a motion too large for the alignment alone is still followed.
TEST_F(ImageMotionPredictorTest, VelocityPriorFollowsConstantMotion) {
  const double step = 0.045;  // 6.75 level pixels per frame
  Pose poses[3];
  for (int i = 0; i < 3; ++i) poses[i] = MakePose(0, 0, -0.03 + step * i, 0.0, 1.0);
  predictor->updateTargetTemplate(*RenderFrame(camera, poses[0]), kName, poses[0], kCorners,
                                  ElementID::Frame(0));
  predictor->updateTargetTemplate(*RenderFrame(camera, poses[1]), kName, poses[1], kCorners,
                                  ElementID::Frame(1));
  const Eigen::Matrix3d& velocity = predictor->findTemplate(kName)->mVelocity;
  EXPECT_NEAR(velocity(0, 2), step * 150.0, 1e-6);
  EXPECT_NEAR(velocity(1, 2), 0.0, 1e-6);
  ASSERT_TRUE(predictor->estimate(*RenderFrame(camera, poses[2]), kName, poses[1],
                                  ElementID::Frame(2), false));
  EXPECT_LT((predictor->predictedPose(kName).mTranslation - poses[2].mTranslation).norm(), 0.01);
}

// A template placed back into an image at known whole-pixel shifts: the search finds each shift
// within its radius, keeps the template inside the image and gives (0, 0) when nothing fits.
TEST(FindTemplateShiftTest, FindsKnownShiftsWithinTheRadius) {
  const Camera camera = MakeCamera();
  const GrayImage image = RenderFrame(camera, MakePose(10, 0, 0.0, 0.0, 0.6))->getImage(2);
  const OKAVision::Point2i origin{60, 40};
  struct Case {
    int32 dx, dy, radius;
    int32 wantX, wantY;
  };
  const Case cases[] = {
      {0, 0, 40, 0, 0},     {13, -7, 40, 13, -7}, {-31, 22, 40, -31, 22},
      {40, 40, 40, 40, 40}, {3, 1, 0, 0, 0},      {-60, -40, 70, -60, -40},
  };
  for (const Case& c : cases) {
    const GrayImage templ = image.getROI(origin.x + c.dx, origin.y + c.dy, 40, 30).clone();
    const OKAVision::Point2i found = FindTemplateShift(templ, origin, image, c.radius);
    EXPECT_EQ(found.x, c.wantX) << c.dx << "," << c.dy;
    EXPECT_EQ(found.y, c.wantY) << c.dx << "," << c.dy;
  }
  // Nothing fits: a template larger than the image, or empty images.
  const GrayImage large(image.width() + 1, 10, OKAVision::PixelGray8{{0}});
  EXPECT_EQ(FindTemplateShift(large, {0, 0}, image, 5).x, 0);
  EXPECT_EQ(FindTemplateShift(GrayImage(), origin, image, 5).y, 0);
  EXPECT_EQ(FindTemplateShift(image.getROI(0, 0, 8, 8), origin, GrayImage(), 5).x, 0);
}

// The first frame after a template that followed no tracked frame (a hand-over) has no
// measured motion: with the shift search, a fast motion (22 level pixels, beyond the
// alignment's basin) is still predicted; without it, it is not.
TEST_F(ImageMotionPredictorTest, ShiftSearchFollowsFastMotionWithoutKnownVelocity) {
  const Pose first = MakePose(0, 0, -0.07, 0.01, 1.0);
  const Pose next = MakePose(0, 0, 0.08, 0.01, 1.0);  // 0.15 m: 22.5 level pixels
  for (int32 radius : {0, 40}) {
    predictor = std::make_unique<ImageMotionPredictor>(&camera);
    predictor->settings().shiftSearchRadius = radius;
    predictor->addTarget(kName);
    predictor->updateTargetTemplate(*RenderFrame(camera, first), kName, first, kCorners,
                                    ElementID::Frame(4));
    EXPECT_FALSE(predictor->findTemplate(kName)->mVelocityKnown);
    const bool accepted = predictor->estimate(*RenderFrame(camera, next), kName, first,
                                              ElementID::Frame(5), false);
    const double error =
        (predictor->predictedPose(kName).mTranslation - next.mTranslation).norm();
    if (radius > 0) {
      ASSERT_TRUE(accepted);
      EXPECT_LT(error, 0.01);
    } else {
      EXPECT_TRUE(!accepted || error > 0.05) << error;
    }
  }
}

TEST_F(ImageMotionPredictorTest, RunsOnlyOnTheFrameAfterTheTemplateUnlessForced) {
  const Pose pose = MakePose(0, 0, 0, 0, 1.0);
  const auto frame = RenderFrame(camera, pose);
  EXPECT_FALSE(predictor->estimate(*frame, kName, pose, ElementID::Frame(1), true))
      << "no level camera and no template yet";
  predictor->updateTargetTemplate(*frame, kName, pose, kCorners, ElementID::Frame(4));
  EXPECT_FALSE(predictor->estimate(*frame, kName, pose, ElementID::Frame(6), false));
  EXPECT_FALSE(predictor->estimate(*frame, kName, pose, ElementID::Frame(4), false));
  EXPECT_FALSE(predictor->estimate(*frame, kName, pose, ElementID(), false));
  EXPECT_TRUE(predictor->estimate(*frame, kName, pose, ElementID::Frame(6), true));
  EXPECT_TRUE(predictor->estimate(*frame, kName, pose, ElementID::Frame(5), false));
  EXPECT_FALSE(predictor->estimate(*frame, "unknown", pose, ElementID::Frame(5), false));
}

// The same image again: the starting error is 0, no update is made and the prediction is the
// last pose itself.
TEST_F(ImageMotionPredictorTest, SmallStartingErrorMakesNoUpdate) {
  const Pose pose = MakePose(5, 10, 0.02, 0.01, 1.1);
  const auto frame = RenderFrame(camera, pose);
  predictor->updateTargetTemplate(*frame, kName, pose, kCorners, ElementID::Frame(0));
  ASSERT_TRUE(predictor->estimate(*frame, kName, pose, ElementID::Frame(1), false));
  EXPECT_EQ(predictor->findTemplate(kName)->mEsm->iterations(), 0);
  const Pose predicted = predictor->predictedPose(kName);
  EXPECT_LT((predicted.mTranslation - pose.mTranslation).norm(), 1e-9);
  EXPECT_LT(RotationDegrees(predicted, pose), 1e-6);
}

TEST_F(ImageMotionPredictorTest, LargeFinalErrorGivesNoPredictionAndKeepsTheLastPose) {
  const Pose pose = MakePose(0, 0, 0, 0, 1.0);
  predictor->updateTargetTemplate(*RenderFrame(camera, pose), kName, pose, kCorners,
                                  ElementID::Frame(0));
  GrayImage black(640, 480, {{0}});
  Pyramid dark(3, 0.5);
  ASSERT_TRUE(dark.build(black, false, 0, 0.0, false));
  const Pose last = MakePose(1, 2, 0.1, 0.2, 1.3);
  EXPECT_FALSE(predictor->estimate(dark, kName, last, ElementID::Frame(1), false));
  EXPECT_GE(predictor->findTemplate(kName)->mError, 50.0);
  const Pose predicted = predictor->predictedPose(kName);
  EXPECT_EQ(predicted.mTranslation, last.mTranslation);
  EXPECT_EQ(predicted.mRotation.coeffs(), last.mRotation.coeffs());
}

// Level 2 is 160 x 120 at fx 150: the origin column is trunc(cu) - 20, raised to at least 1,
// and at least 20 x 15 pixels must fit before the last-but-one column and row.
TEST_F(ImageMotionPredictorTest, TemplateWindowNearTheBorders) {
  const auto frame = RenderFrame(camera, MakePose(0, 0, 0, 0, 1.0));
  struct Case {
    double cu, cv;
    bool stored;
    int32 originX, originY;
  };
  const Case cases[] = {
      {80.5, 60.5, true, 60, 45},  {158.5, 60.0, true, 138, 45}, {159.2, 60.0, false, 0, 0},
      {5.0, 60.0, true, 1, 45},    {-3.0, 3.0, true, 1, 1},      {80.0, 118.7, true, 60, 103},
      {80.0, 119.1, false, 0, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    const Pose pose = MakePose(0, 0, (c.cu - 80.0) / 150.0, (c.cv - 60.0) / 150.0, 1.0);
    predictor->updateTargetTemplate(*frame, kName, pose, kCorners, ElementID::Frame(3));
    const MotionTemplate* entry = predictor->findTemplate(kName);
    EXPECT_EQ(entry->mEsm->hasTemplate(), c.stored) << c.cu << "," << c.cv;
    if (!c.stored) continue;
    EXPECT_EQ(entry->mTemplateOrigin.x, c.originX) << c.cu << "," << c.cv;
    EXPECT_EQ(entry->mTemplateOrigin.y, c.originY) << c.cu << "," << c.cv;
    EXPECT_EQ(entry->mTemplateFrame, ElementID::Frame(3));
    EXPECT_EQ(entry->mCorners.size(), 4u);
  }
}

TEST_F(ImageMotionPredictorTest, OriginBehindTheCameraKeepsThePreviousTemplate) {
  const auto frame = RenderFrame(camera, MakePose(0, 0, 0, 0, 1.0));
  predictor->updateTargetTemplate(*frame, kName, MakePose(0, 0, 0, 0, 1.0), kCorners,
                                  ElementID::Frame(1));
  for (double z : {0.0, -1.0, std::nan("")}) {
    predictor->updateTargetTemplate(*frame, kName, MakePose(0, 0, 0.1, 0.1, z), kCorners,
                                    ElementID::Frame(2));
    EXPECT_EQ(predictor->findTemplate(kName)->mTemplateFrame, ElementID::Frame(1)) << z;
    EXPECT_EQ(predictor->findTemplate(kName)->mTemplateOrigin.x, 60) << z;
  }
}

TEST_F(ImageMotionPredictorTest, LevelCameraIsScaledOnceAndSettingsReachTheAligner) {
  Pyramid shallow(2, 0.5);
  ASSERT_TRUE(shallow.build(GrayImage(640, 480, {{9}}), false, 0, 0.0, false));
  predictor->updateTargetTemplate(shallow, kName, MakePose(0, 0, 0, 0, 1), kCorners,
                                  ElementID::Frame(0));
  EXPECT_EQ(predictor->levelCamera(), nullptr) << "pyramid without the ESM level";
  predictor->updateTargetTemplate(*RenderFrame(camera, MakePose(0, 0, 0, 0, 1)), kName,
                                  MakePose(0, 0, 0, 0, 1), kCorners, ElementID::Frame(0));
  ASSERT_NE(predictor->levelCamera(), nullptr);
  EXPECT_EQ(predictor->levelCamera()->width(), 160);
  EXPECT_EQ(predictor->levelCamera()->height(), 120);
  EXPECT_DOUBLE_EQ(predictor->levelCamera()->mFocalLength.x(), 150.0);
  EXPECT_DOUBLE_EQ(predictor->levelCamera()->mPrincipalPoint.y(), 60.0);

  ImageMotionPredictor qr(&camera);
  qr.settings().esmLevel = 3;
  qr.settings().esmMaxIterations = 10;
  qr.settings().motionModel = 5;
  qr.addTarget("code");
  const EsmSettings& esm = qr.findTemplate("code")->mEsm->settings();
  EXPECT_EQ(esm.maxIterations, 10);
  EXPECT_EQ(esm.errorThreshold, 10.0);
  EXPECT_EQ(esm.motionModel, 5);

  ImageMotionPredictor blind(nullptr);
  blind.addTarget(kName);
  blind.updateTargetTemplate(*RenderFrame(camera, MakePose(0, 0, 0, 0, 1)), kName,
                             MakePose(0, 0, 0, 0, 1), kCorners, ElementID::Frame(0));
  EXPECT_EQ(blind.levelCamera(), nullptr);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
