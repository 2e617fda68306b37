#include "RIRERI/ObjectTracker/Detector/CAD/CADDetectorImpl.h"

#include <gtest/gtest.h>

#include <fstream>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "RIRERI/ObjectTracker/Detector/CAD/CenterEllipseMask.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetReader.h"
#include "support/CADRayCaster.h"
#include "support/CADTargetWriter.h"
#include "support/TestPaths.h"
#include "support/TrainedCADTarget.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::GrayImage;
using OKAVision::Linemod::TemplateCamera;
using RIRERI::CADDetectionResult;
using RIRERI::CADDetectorImpl;

TemplateCamera Camera() { return TemplateCamera::make(320, 240, 300, 300, 160, 120); }

TEST(CADDetectorImplTest, CentreEllipseMask) {
  const GrayImage mask = RIRERI::makeCenterEllipseMask(640, 480);
  ASSERT_EQ(mask.width(), 640);
  EXPECT_EQ(mask(320, 80)[0], 255);
  EXPECT_EQ(mask(320, 79)[0], 0);
  EXPECT_EQ(mask(320, 400)[0], 255);
  EXPECT_EQ(mask(320, 401)[0], 0);
  EXPECT_EQ(mask(107, 240)[0], 255);
  EXPECT_EQ(mask(533, 240)[0], 255);
  EXPECT_EQ(mask(106, 240)[0], 0);
  EXPECT_EQ(mask(534, 240)[0], 0);
  // Filled, convex rows, and the area of an ellipse of semi-axes 213 x 160.
  long area = 0;
  for (int y = 0; y < 480; ++y) {
    int first = -1, last = -1;
    for (int x = 0; x < 640; ++x) {
      if (mask(x, y)[0] == 255) {
        if (first < 0) first = x;
        last = x;
        ++area;
      } else {
        EXPECT_EQ(mask(x, y)[0], 0);
      }
    }
    if (first >= 0) {
      EXPECT_EQ(last - first + 1, 2 * (320 - first) + 1) << y;  // symmetric and solid
    }
  }
  EXPECT_NEAR(static_cast<double>(area), 3.14159265 * 213 * 160, 0.01 * 3.14159265 * 213 * 160);
  EXPECT_TRUE(RIRERI::makeCenterEllipseMask(0, 480).empty());
  EXPECT_EQ(RIRERI::makeCenterEllipseMask(1, 1)(0, 0)[0], 255);

  TALVIQ::FrameworkConfig config;
  CADDetectorImpl detector(TemplateCamera::make(640, 480, 600, 600, 320, 240));
  EXPECT_EQ(detector.detector(), nullptr);
  detector.initialize(config);
  ASSERT_TRUE(detector.mask().has_value());
  EXPECT_EQ(detector.mask()->height(), 480);
  config.mDetectorCADTargetDetectOnlyCenter.value = false;
  detector.initialize(config);
  EXPECT_FALSE(detector.mask().has_value());
  EXPECT_NE(detector.detector(), nullptr);
}

std::shared_ptr<const RIRERI::CADTargetDetectableData> ReadTarget(
    const std::filesystem::path& root, const std::string& name) {
  std::shared_ptr<RIRERI::CADTargetDetectableData> data;
  if (!RIRERI::readCADTarget(root, name, data).ok()) return nullptr;
  return data;
}

// Where the detector can find a registered target: its whole bounding box inside the mask (or
// the frame without one) and its distance within the trained distances widened by kReachMargin.
TEST(CADDetectorImplTest, ReachOfMaskAndTrainedDistances) {
  const auto root = okaapi_test::MakeTempDir("cad-detector-reach");
  okaapi_test::CADTargetOptions options;
  options.name = "box";
  ASSERT_TRUE(okaapi_test::WriteCADTarget(root, okaapi_test::MakeBoxSolid(), options));
  const auto box = ReadTarget(root, "box");
  ASSERT_TRUE(box);
  for (const bool masked : {true, false}) {
    CADDetectorImpl detector(TemplateCamera::make(640, 480, 600, 600, 320, 240));
    detector.initialize(masked, {});
    ASSERT_TRUE(detector.addTarget(box));
    const OKAVision::Linemod::Template& trained =
        detector.detector()->templateStore().mTemplates.at("box").at(0).at(0);
    // The box (80 x 50 x 30 mm) centred in front of the camera at the trained distance.
    const float distance = trained.translation.norm();
    const OKAVision::SE3<float> centred(trained.rotation, Eigen::Vector3f(0, 0, distance));
    EXPECT_TRUE(detector.reaches("box", centred)) << masked;
    const auto moved = [&](float x, float y, float z) {
      return OKAVision::SE3<float>(trained.rotation, Eigen::Vector3f(x, y, z));
    };
    // Within the margin of the trained distance, and beyond it.
    EXPECT_TRUE(detector.reaches("box", moved(0, 0, 1.05f * distance))) << masked;
    EXPECT_TRUE(detector.reaches("box", moved(0, 0, 0.95f * distance))) << masked;
    EXPECT_FALSE(detector.reaches("box", moved(0, 0, 1.2f * distance))) << masked;
    EXPECT_FALSE(detector.reaches("box", moved(0, 0, 0.8f * distance))) << masked;
    // Up and to the right (centre near pixel 520, 90): out of the ellipse, inside the frame.
    const OKAVision::SE3<float> corner = moved(distance / 3.0f, -distance / 4.0f, distance);
    EXPECT_EQ(detector.reaches("box", corner), !masked);
    // Half out of the frame.
    EXPECT_FALSE(detector.reaches("box", moved(distance / 1.9f, 0, distance))) << masked;
    // Behind the camera, and a target the detector does not know (nothing says where it is not).
    EXPECT_FALSE(detector.reaches("box", moved(0, 0, -distance))) << masked;
    EXPECT_TRUE(detector.reaches("unknown", corner)) << masked;
  }
}

TEST(CADDetectorImplTest, RegistrationAndTemplateFiles) {
  const auto root = okaapi_test::MakeTempDir("cad-detector-targets");
  okaapi_test::CADTargetOptions options;
  options.name = "box";
  ASSERT_TRUE(okaapi_test::WriteCADTarget(root, okaapi_test::MakeBoxSolid(), options));
  const auto box = ReadTarget(root, "box");
  ASSERT_TRUE(box);

  CADDetectorImpl uninitialised(Camera());
  EXPECT_FALSE(uninitialised.addTarget(box));
  EXPECT_FALSE(uninitialised.isRegistered("box"));

  CADDetectorImpl detector(Camera());
  detector.initialize(true, {});
  EXPECT_FALSE(detector.addTarget(nullptr));
  EXPECT_TRUE(detector.addTarget(box));
  EXPECT_EQ(detector.detector()->templateStore().mTemplates.at("box").size(), 1u);
  // The same name again: refused, the first registration stays.
  const auto again = ReadTarget(root, "box");
  EXPECT_FALSE(detector.addTarget(again));
  EXPECT_EQ(detector.detector()->templateStore().mTemplates.at("box").size(), 1u);

  // Missing and damaged template files: refused, registered, no templates, no crash.
  options.name = "missing";
  options.writeTemplates = false;
  ASSERT_TRUE(okaapi_test::WriteCADTarget(root, okaapi_test::MakeBoxSolid(), options));
  EXPECT_FALSE(detector.addTarget(ReadTarget(root, "missing")));
  EXPECT_TRUE(detector.isRegistered("missing"));
  options.name = "damaged";
  ASSERT_TRUE(okaapi_test::WriteCADTarget(root, okaapi_test::MakeBoxSolid(), options));
  {
    std::ofstream out(root / "TRACK_damaged" / "TRACK_CAD_TARGET_TEMPLATE.dat", std::ios::binary);
    // Marker and a class-id length of 64, then only two characters.
    out << std::string("\x01\x40\x00\x00\x00\x00\x00\x00\x00", 9) << "ab";
  }
  EXPECT_FALSE(detector.addTarget(ReadTarget(root, "damaged")));
  EXPECT_EQ(detector.detector()->templateStore().mTemplates.count("damaged"), 0u);
  CADDetectionResult result;
  detector.detect(result, GrayImage(320, 240, OKAVision::PixelGray8{{40}}), RIRERI::ElementID(),
                  {"missing", "damaged", "unknown"});
  EXPECT_TRUE(result.empty());
  std::filesystem::remove_all(root);
}

// A target whose template comes from a view is found in that view under ":" + its name with the
// view's pose; overlapping hypotheses leave one; unrequested targets and the mask's outside find
// nothing. These are the template matches themselves: the edge verification is switched off.
TEST(CADDetectorImplTest, DetectsRequestedTargetsInsideTheMask) {
  const auto root = okaapi_test::MakeTempDir("cad-detector-detect");
  const auto pose = okaapi_test::LookAtPose({0.05, 0.08, 0.28}, {0, 0, 0}, Eigen::Vector3d::UnitY());
  okaapi_test::RayCastCamera rc;
  ASSERT_TRUE(
      okaapi_test::WriteViewTemplateTarget(root, okaapi_test::MakeBoxSolid(), "box", pose, rc));
  const auto box = ReadTarget(root, "box");
  ASSERT_TRUE(box);
  RIRERI::CADHypothesisVerifier::Settings unverified;
  unverified.enabled = false;
  CADDetectorImpl detector(Camera());
  detector.initialize(false, {});
  detector.setVerifierSettings(unverified);
  ASSERT_TRUE(detector.addTarget(box));

  okaapi_test::RayCastOptions render;
  render.noiseSigma = 3.0;
  const GrayImage frame = okaapi_test::RayCastMesh(*box->mObjectModel->getMeshModel(false), pose,
                                                   rc, render).grey;
  CADDetectionResult result;
  detector.detect(result, frame, RIRERI::ElementID(), {"box", "other"});
  ASSERT_EQ(result.size(), 1u);
  ASSERT_EQ(result.count(":box"), 1u);
  const auto& hypotheses = result.at(":box");
  ASSERT_EQ(hypotheses.size(), 1u);  // neighbouring positions suppressed
  EXPECT_GT(hypotheses[0].mScore, 90.0f);
  const Eigen::Quaternionf expected(pose.rotationMatrix().cast<float>());
  EXPECT_LT(hypotheses[0].mPose.rotation.angularDistance(expected), 1e-3f);
  EXPECT_LT((hypotheses[0].mPose.translation - pose.mTranslation.cast<float>()).norm(), 0.003f);


  // The same picture moved to the top-left corner lies (almost) outside the centre ellipse.
  const int dx = hypotheses[0].mBox[0] - 2, dy = hypotheses[0].mBox[1] - 2;  // before `result` changes
  GrayImage cornerFrame(320, 240, OKAVision::PixelGray8{{25}});
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      if (x + dx >= 0 && x + dx < 320 && y + dy >= 0 && y + dy < 240) {
        cornerFrame(x, y) = frame(x + dx, y + dy);
      }
    }
  }
  detector.detect(result, frame, RIRERI::ElementID(), {"other"});
  EXPECT_TRUE(result.empty());
  detector.detect(result, cornerFrame, RIRERI::ElementID(), {"box"});
  ASSERT_EQ(result.count(":box"), 1u);  // found without the mask
  CADDetectorImpl centred(Camera());
  centred.initialize(true, {});
  centred.setVerifierSettings(unverified);
  ASSERT_TRUE(centred.addTarget(box));
  centred.detect(result, cornerFrame, RIRERI::ElementID(), {"box"});
  EXPECT_TRUE(result.empty());
  centred.detect(result, frame, RIRERI::ElementID(), {"box"});
  EXPECT_EQ(result.count(":box"), 1u);
  std::filesystem::remove_all(root);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
