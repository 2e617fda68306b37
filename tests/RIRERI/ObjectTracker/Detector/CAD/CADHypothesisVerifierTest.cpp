// ctest-labels: opengl
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAVision/Detection/TemplateFile.h"
#include "RIRERI/ObjectTracker/Detector/CAD/CADDetectorImpl.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetReader.h"
#include "support/CADRayCaster.h"
#include "support/CADSceneFrame.h"
#include "support/CADTrackingScene.h"
#include "support/GLTestContext.h"
#include "support/PhotoLikePicture.h"
#include "support/SanitizerWorkload.h"
#include "support/TestPaths.h"
#include "support/TrainedCADTarget.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::GrayImage;
using OKAVision::SE3;
using OKAVision::Linemod::TemplateCamera;

constexpr double kPi = 3.14159265358979;

// Rotation error in degrees up to the box's half turns about its axes.
double BoxRotationErrorDegrees(const Eigen::Matrix3d& estimated, const Eigen::Matrix3d& truth) {
  double best = 180.0;
  for (int axis = -1; axis < 3; ++axis) {
    Eigen::Vector3d d = -Eigen::Vector3d::Ones();
    if (axis < 0) d.setOnes(); else d[axis] = 1.0;
    const Eigen::AngleAxisd difference(estimated.transpose() * truth * Eigen::Matrix3d(d.asDiagonal()));
    best = std::min(best, std::abs(difference.angle()) * 180.0 / kPi);
  }
  return best;
}

bool Within(const OKAVision::DetectionHypothesis& hypothesis, const SE3<double>& truth) {
  const auto pose = hypothesis.composedPose();
  const double rotation = BoxRotationErrorDegrees(pose.rotation.cast<double>().toRotationMatrix(),
                                                  truth.mRotation.toRotationMatrix());
  const double distance =
      (pose.translation.cast<double>() - truth.mTranslation).norm() / truth.mTranslation.norm();
  return rotation < 10.0 && distance < 0.05;
}

// A 320 x 240 ray-cast of the very view a template was cut from: the detector's default
// verification refines the match on the frame's edges, and the refined pose looks like the view
// to the edge positions' precision: the box's corners within 1.5 px of the view's (0.9 px when
// this was written; refined on whole-pixel edge positions they came 1.3 px off). A shallow box
// 86 px wide leaves its turn open by about 2 degrees at that size (1.8 when this was written),
// and its distance to 1 %.
TEST(CADHypothesisVerifierTest, RefinedPoseOfATrainedViewLooksLikeTheView) {
  OKA_REQUIRE_GL_CONTEXT();
  const auto root = okaapi_test::MakeTempDir("cad-verifier-view");
  const auto view = okaapi_test::LookAtPose({0.05, 0.08, 0.28}, {0, 0, 0}, Eigen::Vector3d::UnitY());
  const okaapi_test::RayCastCamera rc;
  ASSERT_TRUE(okaapi_test::WriteViewTemplateTarget(root, okaapi_test::MakeBoxSolid(), "box", view, rc));
  std::shared_ptr<RIRERI::CADTargetDetectableData> data;
  ASSERT_TRUE(RIRERI::readCADTarget(root, "box", data).ok());
  RIRERI::CADDetectorImpl detector(TemplateCamera::make(320, 240, 300, 300, 160, 120));
  detector.initialize(false, {});
  ASSERT_TRUE(detector.addTarget(data));
  okaapi_test::RayCastOptions render;
  render.noiseSigma = 3.0;
  const auto mesh = data->mObjectModel->getMeshModel(false);
  const GrayImage frame = okaapi_test::RayCastMesh(*mesh, view, rc, render).grey;
  RIRERI::CADDetectionResult result;
  detector.detect(result, frame, RIRERI::ElementID(), {"box"});
  ASSERT_EQ(result.count(":box"), 1u);
  const auto pose = result.at(":box").front().composedPose();
  const SE3<double> found(pose.rotation.cast<double>().toRotationMatrix(),
                          pose.translation.cast<double>());
  const double shift = okaapi_test::LargestVertexShiftPx(*mesh, found, view, rc);
  const double turn = okaapi_test::RotationErrorDegrees(found, view);
  std::printf("refined view: corners within %.2f px, turned %.2f degrees\n", shift, turn);
  EXPECT_LT(shift, 1.5);
  EXPECT_LT(turn, 3.0);
  EXPECT_LT(okaapi_test::RelativeTranslationError(found, view), 0.01);
  std::filesystem::remove_all(root);
}

struct ViewCounts {
  int anyClose = 0;    // views with some hypothesis within 10 degrees and 5 %
  int firstClose = 0;  // views whose first hypothesis is
};

// A box printed with photographs on every face and the same box in flat grey, trained from its
// geometry (480 templates, a fixed seed each, 640 x 480 camera), in 30 views each on a cluttered
// desk (paper sheets, coasters, a cylinder beside it) through a lens with barrel distortion, with
// blur, sensor noise and JPEG. Each view turns a trained view by up to 8 degrees, shifts it
// sideways by up to 25 mm and places it anywhere between 0.32 and 0.44 m, so the depth is not
// the matched template's. Without the edge verification (Linemod order, template depths) the
// first hypothesis is seldom right (8 and 8 of 30 views when this was written); with it the
// first hypothesis must be within 10 degrees and 5 % of the distance in more views than before
// and in at least half of them (25 and 22 of 30 when this was written). The detector refines
// through the lens the frames come from.
//
// Each box has a seed of its own (a seed gives every training the same views), so the two are
// checked on two samples of views. The flat box's figure varies with its sample: trained with
// seeds 17 .. 24 it was right first in 10, 22, 18, 20, 18, 23, 23 and 20 of 30 views. With
// seed 17 (the printed box's views, 25 of 30 for the printed box) 8 of its 30 views gave no
// match above the threshold at all (the printed box 4), which no ranking can mend; with the
// other seeds 2 .. 6. Sanitizer builds (ReducedWorkload) detect the first 6 views of each box and
// leave the figures to the Release build.
TEST(CADHypothesisVerifierTest, VerificationRanksRefinedPosesFirstOnTexturedAndFlatBoxes) {
  OKA_REQUIRE_GL_CONTEXT();
  const auto root = okaapi_test::MakeTempDir("cad-verifier");
  const TemplateCamera camera = TemplateCamera::make(640, 480, 600, 600, 320, 240);
  struct Case {
    std::string name;
    bool printed;
    unsigned seed;  // of the training's view draws
  };
  const std::vector<Case> cases = {{"printed", true, 17u}, {"flat", false, 18u}};

  const auto cylinder = okaapi_test::WriteDistractorCylinder(root / "distractor");
  ASSERT_NE(cylinder, nullptr);

  okaapi_test::RayCastCamera rc;
  rc.width = 640, rc.height = 480, rc.fx = 600, rc.fy = 600, rc.cx = 320, rc.cy = 240;
  const OKAVision::CameraD lens = okaapi_test::DeskSceneLens();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    okaapi_test::CADTargetOptions target;
    target.name = c.name;
    target.textureSize = 0;
    if (c.printed) target.texture = okaapi_test::MakePhotoLikeTexture(256, 4);
    target.edgeOptions.sampleSpacing = 0.002f;
    const auto options = okaapi_test::QuickTrainingOptions(480, 127, c.seed);
    ASSERT_EQ(okaapi_test::WriteTrainedCADTarget(root, okaapi_test::MakeBoxSolid(), target,
                                                 options, camera),
              0);
    std::shared_ptr<RIRERI::CADTargetDetectableData> data;
    ASSERT_TRUE(RIRERI::readCADTarget(root, c.name, data).ok());
    RIRERI::CADDetectorImpl detector(camera);
    detector.initialize(TALVIQ::FrameworkConfig());
    ASSERT_TRUE(detector.addTarget(data));
    detector.setFrameCamera(OKAVision::SinglePrecisionCamera(lens));
    OKAVision::Linemod::TrainedTemplateClass trained;
    ASSERT_TRUE(OKAVision::Linemod::readTemplateFile(
                    root / ("TRACK_" + c.name) / "TRACK_CAD_TARGET_TEMPLATE.dat", trained)
                    .ok());
    const auto mesh = data->mObjectModel->getMeshModel(false);

    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    ViewCounts before, after;
    const int views = okaapi_test::WorkloadSize(30, 6);
    RIRERI::CADDetectionResult result;
    for (int k = 0; k < views; ++k) {
      const auto& view = trained.mPyramids[static_cast<std::size_t>(k * 16 + 5)][0];
      const Eigen::Vector3d axis = Eigen::Vector3d(unit(rng), unit(rng), unit(rng)).normalized();
      const Eigen::Matrix3d turn(Eigen::AngleAxisd(8.0 * kPi / 180.0 * std::abs(unit(rng)), axis));
      const Eigen::Matrix3d R = turn * view.rotation.cast<double>().toRotationMatrix();
      Eigen::Vector3d t = view.translation.cast<double>();
      t *= (0.38 + 0.06 * unit(rng)) / t.norm();
      t += Eigen::Vector3d(0.025 * unit(rng), 0.025 * unit(rng), 0.0);
      const SE3<double> truth(R, t);
      okaapi_test::CADSceneOptions scene;
      scene.seed = static_cast<std::uint32_t>(300 + k);
      scene.coasters = 2;
      scene.lens = lens;
      scene.effects = okaapi_test::TypicalCameraEffects(static_cast<std::uint32_t>(k + 1));
      const SE3<double> beside(Eigen::Matrix3d(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX())),
                               Eigen::Vector3d(k % 2 ? 0.14 : -0.14, 0.02, t.z() + 0.03));
      okaapi_test::SceneObject object{mesh.get(), truth};
      object.textured = c.printed;
      const GrayImage frame =
          okaapi_test::RenderCADSceneFrame({object, {cylinder.get(), beside}}, rc, scene, k);
      ASSERT_FALSE(frame.empty());
      for (const bool verify : {false, true}) {
        RIRERI::CADHypothesisVerifier::Settings settings;
        settings.enabled = verify;  // off: the detector's own ranking
        detector.setVerifierSettings(settings);
        detector.detect(result, frame, RIRERI::ElementID(), {c.name});
        const auto found = result.find(":" + c.name);
        if (found == result.end() || found->second.empty()) continue;
        ViewCounts& counts = verify ? after : before;
        // Unverified hypotheses come in match order, verified ones by edge support.
        counts.firstClose += Within(found->second.front(), truth) ? 1 : 0;
        bool any = false;
        for (const auto& hypothesis : found->second) any = any || Within(hypothesis, truth);
        counts.anyClose += any ? 1 : 0;
      }
    }
    std::printf("%s box, %d views: first hypothesis close %d -> %d, any close %d -> %d\n",
                c.name.c_str(), views, before.firstClose, after.firstClose, before.anyClose,
                after.anyClose);
    if (okaapi_test::ReducedWorkload()) continue;
    EXPECT_GT(after.firstClose, before.firstClose);
    EXPECT_GE(2 * after.firstClose, views);
  }
  std::filesystem::remove_all(root);
}

// The box printed with photographs standing on a cluttered desk beside a cylinder, seen from
// 37 cm and 33 degrees above the desk through a lens with barrel distortion, and a detector
// holding its target.
class PrintedBoxOnDesk : public testing::Test {
 protected:
  void SetUp() override {
    OKA_REQUIRE_GL_CONTEXT();
    root = okaapi_test::MakeTempDir("cad-verifier-print");
    const TemplateCamera camera = TemplateCamera::make(640, 480, 600, 600, 320, 240);
    ASSERT_EQ(okaapi_test::WritePrintedBoxTarget(root, camera), 0);
    std::shared_ptr<RIRERI::CADTargetDetectableData> data;
    ASSERT_TRUE(RIRERI::readCADTarget(root, "printed", data).ok());
    mesh = data->mObjectModel->getMeshModel(false);
    cylinder = okaapi_test::WriteDistractorCylinder(root / "distractor");
    ASSERT_NE(cylinder, nullptr);
    rc.width = 640, rc.height = 480, rc.fx = 600, rc.fy = 600, rc.cx = 320, rc.cy = 240;
    detector = std::make_unique<RIRERI::CADDetectorImpl>(camera);
    detector->initialize(TALVIQ::FrameworkConfig());
    ASSERT_TRUE(detector->addTarget(data));
    detector->setFrameCamera(OKAVision::SinglePrecisionCamera(lens));
  }
  void TearDown() override {
    if (!root.empty()) std::filesystem::remove_all(root);
  }

  // Frame `f` of the still view, with the camera effects of seed f + 1.
  GrayImage frame(int f) const {
    okaapi_test::CADSceneOptions scene;
    scene.seed = 21;
    scene.coasters = 2;
    scene.lens = lens;
    scene.effects = okaapi_test::TypicalCameraEffects(static_cast<std::uint32_t>(f + 1));
    okaapi_test::SceneObject object{mesh.get(), truth};
    object.textured = true;
    return okaapi_test::RenderCADSceneFrame({{cylinder.get(), beside}, object}, rc, scene,
                                            static_cast<std::uint32_t>(f));
  }

  const SE3<double> truth =
      okaapi_test::LookAtPose({-0.0645, 0.202, 0.3032}, {0, 0, 0}, Eigen::Vector3d::UnitY());
  const SE3<double> beside =
      truth * SE3<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.12, 0.0, -0.04));
  const OKAVision::CameraD lens = okaapi_test::DeskSceneLens();
  std::filesystem::path root;
  std::shared_ptr<OKAVision::MeshModel> mesh;
  std::shared_ptr<OKAVision::MeshModel> cylinder;
  okaapi_test::RayCastCamera rc;
  std::unique_ptr<RIRERI::CADDetectorImpl> detector;
};

// Six frames of the still view (blur, noise and JPEG). Ranked by edge fits alone, poses that put
// the box's outline on the strong edges of its own print come first (in all 6 frames when this
// was written: a pose about 30 degrees off and 10 or 20 % nearer fits them better than the true
// one fits the outline, where the print meets the desk with little contrast). Weighed by how well the print agrees
// with the frame, the first hypothesis is right in every frame, turned the way the print is
// (not one of the box's half turns, which have the same outline).
TEST_F(PrintedBoxOnDesk, TruePoseOutranksPosesOnItsPrintEdges) {
  const int frames = 6;
  int firstRight[2] = {0, 0};    // edges alone, print weighed
  int firstTurnedRight = 0;      // print weighed, and turned as the print is
  int rightPrintAgrees = 0;      // print weighed, right, and marked as agreeing with its print
  int unweighedAgrees = 0;       // hypotheses marked agreeing without the print weighed
  RIRERI::CADDetectionResult result;
  for (int f = 0; f < frames; ++f) {
    const GrayImage image = frame(f);
    ASSERT_FALSE(image.empty());
    for (const bool print : {false, true}) {
      RIRERI::CADHypothesisVerifier::Settings settings;
      settings.checkPrint = print;
      detector->setVerifierSettings(settings);
      detector->detect(result, image, RIRERI::ElementID(), {"printed"});
      const auto found = result.find(":printed");
      if (found == result.end() || found->second.empty()) continue;
      const auto pose = found->second.front().composedPose();
      const SE3<double> first(pose.rotation.cast<double>().toRotationMatrix(),
                              pose.translation.cast<double>());
      const double rotation = BoxRotationErrorDegrees(first.mRotation.toRotationMatrix(),
                                                      truth.mRotation.toRotationMatrix());
      const double distance = okaapi_test::RelativeTranslationError(first, truth);
      const bool right = rotation < 5.0 && distance < 0.03;
      std::printf("frame %d, %s: first hypothesis %.1f degrees, %.3f of the distance off\n", f,
                  print ? "print weighed" : "edges alone", rotation, distance);
      firstRight[print ? 1 : 0] += right ? 1 : 0;
      if (print && right && okaapi_test::RotationErrorDegrees(first, truth) < 5.0) {
        ++firstTurnedRight;
      }
      if (print && right && found->second.front().mPrintAgrees) ++rightPrintAgrees;
      for (const auto& hypothesis : found->second) {
        if (!print && hypothesis.mPrintAgrees) ++unweighedAgrees;
      }
    }
  }
  std::printf("first hypothesis right in %d (edges alone) and %d (print weighed) of %d frames\n",
              firstRight[0], firstRight[1], frames);
  EXPECT_EQ(firstRight[1], frames);
  EXPECT_EQ(firstTurnedRight, frames);
  EXPECT_EQ(rightPrintAgrees, frames);
  EXPECT_EQ(unweighedAgrees, 0);
  EXPECT_LT(firstRight[0], firstRight[1]);
}

// A detector prepared before its first frame (CADDetectorImpl::prepare: a matching of a blank
// frame and each verifier's verification of views on it) finds in the first two frames exactly
// what one without the preparation finds: the same hypotheses, poses and scores.
TEST_F(PrintedBoxOnDesk, PreparationLeavesTheDetectionsAsTheyAre) {
  std::shared_ptr<RIRERI::CADTargetDetectableData> data;
  ASSERT_TRUE(RIRERI::readCADTarget(root, "printed", data).ok());
  RIRERI::CADDetectorImpl prepared(detector->camera());
  prepared.initialize(TALVIQ::FrameworkConfig());
  ASSERT_TRUE(prepared.addTarget(data));
  prepared.setFrameCamera(OKAVision::SinglePrecisionCamera(lens));
  prepared.prepare();
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE(f);
    const GrayImage image = frame(f);
    RIRERI::CADDetectionResult cold, warm;
    detector->detect(cold, image, RIRERI::ElementID(), {"printed"});
    prepared.detect(warm, image, RIRERI::ElementID(), {"printed"});
    ASSERT_EQ(cold.count(":printed"), 1u);
    ASSERT_EQ(warm.count(":printed"), 1u);
    const auto& a = cold.at(":printed");
    const auto& b = warm.at(":printed");
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
      EXPECT_EQ(a[k].mScore, b[k].mScore) << k;
      EXPECT_EQ(a[k].mEdgeScore, b[k].mEdgeScore) << k;
      EXPECT_EQ(a[k].mPrintAgrees, b[k].mPrintAgrees) << k;
      EXPECT_EQ(a[k].mPose.translation, b[k].mPose.translation) << k;
      EXPECT_EQ(a[k].mPose.rotation.coeffs(), b[k].mPose.rotation.coeffs()) << k;
    }
  }
}

// The printed box on the desk as above, its true pose verified side by side with a wrong view
// (turned 30 degrees about its upright axis and 15 % farther), in either order: both are refined
// and scored on the same frame as full matches, and the true one scores at least 10 % more (the
// margin a re-check's rival needs), its print agreeing and its fit staying within 5 degrees and
// 3 % of the distance. Poses that no fit keeps score nothing; an unknown target gets no scores.
TEST_F(PrintedBoxOnDesk, SideBySideScoresRankTheTrueViewAboveAWrongOne) {
  const Eigen::Matrix3d turn =
      Eigen::AngleAxisd(30.0 * 3.14159265 / 180.0, Eigen::Vector3d::UnitY()).toRotationMatrix();
  const SE3<float> right = truth.cast<float>();
  const SE3<float> wrong(truth.mRotation.toRotationMatrix().cast<float>() * turn.cast<float>(),
                         1.15f * truth.mTranslation.cast<float>());
  const SE3<float> away(right.mRotation, right.mTranslation + Eigen::Vector3f(0.5f, 0.0f, 0.0f));
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(f);
    const GrayImage image = frame(f);
    ASSERT_FALSE(image.empty());
    for (const bool rightFirst : {true, false}) {
      const std::vector<SE3<float>> poses =
          rightFirst ? std::vector<SE3<float>>{right, wrong, away}
                     : std::vector<SE3<float>>{wrong, right, away};
      const auto scores = detector->scoreSideBySide(image, "printed", poses);
      ASSERT_EQ(scores.size(), 3u);
      const auto& r = scores[rightFirst ? 0 : 1];
      const auto& w = scores[rightFirst ? 1 : 0];
      ASSERT_TRUE(r.scored);
      std::printf("frame %d: right %.1f (edges %.1f), wrong %.1f (edges %.1f)\n", f, r.score,
                  r.edgeScore, w.score, w.edgeScore);
      EXPECT_GE(r.score, 1.1f * w.score);
      EXPECT_TRUE(r.printAgrees);
      EXPECT_TRUE(r.printed);
      const SE3<double> fit = r.pose.cast<double>();
      EXPECT_LT(okaapi_test::RotationErrorDegrees(fit, truth), 5.0);
      EXPECT_LT(okaapi_test::RelativeTranslationError(fit, truth), 0.03);
      EXPECT_FALSE(scores[2].scored) << "half a metre aside, out of the picture";
      EXPECT_EQ(scores[2].score, 0.0f);
    }
  }
  EXPECT_TRUE(detector->scoreSideBySide(GrayImage(), "printed", {right}).empty());
  EXPECT_TRUE(detector->scoreSideBySide(GrayImage(), "unknown", {right}).empty());
}


// A re-check scores the tracked pose on its own and beside a rival in one verification: the
// first pose's score on its own from the side-by-side verification equals that of a
// verification of it alone, for the right and for a wrong view in either place, on a print
// that agrees and on one turned away (three poses: 15 starts, all refined). With more starts
// than are refined it comes from a verification of its own, the same again.
TEST_F(PrintedBoxOnDesk, SideBySideGivesTheFirstPosesOwnScore) {
  const Eigen::Matrix3d turn =
      Eigen::AngleAxisd(30.0 * 3.14159265 / 180.0, Eigen::Vector3d::UnitY()).toRotationMatrix();
  const SE3<float> right = truth.cast<float>();
  const SE3<float> wrong(truth.mRotation.toRotationMatrix().cast<float>() * turn.cast<float>(),
                         1.15f * truth.mTranslation.cast<float>());
  const SE3<float> near(right.mRotation, 0.92f * right.mTranslation);
  const GrayImage image = frame(0);
  ASSERT_FALSE(image.empty());
  for (const int starts : {16, 8}) {
    RIRERI::CADHypothesisVerifier::Settings settings;
    settings.refinedStarts = starts;
    detector->setVerifierSettings(settings);
    for (const auto& poses : {std::vector<SE3<float>>{right, wrong},
                              std::vector<SE3<float>>{wrong, right, near}}) {
      RIRERI::CADHypothesisVerifier::SideBySideScore alone;
      const auto scores = detector->scoreSideBySide(image, "printed", poses, &alone);
      ASSERT_EQ(scores.size(), poses.size());
      const auto own = detector->scoreSideBySide(image, "printed", {poses.front()});
      ASSERT_EQ(own.size(), 1u);
      std::printf("%d refined starts, %zu poses: first alone %.2f (edges %.2f), beside %.2f\n",
                  starts, poses.size(), alone.score, alone.edgeScore, scores[0].score);
      EXPECT_EQ(alone.scored, own[0].scored);
      EXPECT_EQ(alone.score, own[0].score);
      EXPECT_EQ(alone.edgeScore, own[0].edgeScore);
      EXPECT_EQ(alone.printAgrees, own[0].printAgrees);
      EXPECT_TRUE(alone.printed);
      EXPECT_EQ(detector->verifiedPoseScore(image, "printed", poses.front()), alone.edgeScore);
    }
  }
  EXPECT_TRUE(detector->weighsPrint("printed"));
  EXPECT_FALSE(detector->weighsPrint("unknown"));
  RIRERI::CADHypothesisVerifier::Settings unprinted;
  unprinted.checkPrint = false;
  detector->setVerifierSettings(unprinted);
  EXPECT_FALSE(detector->weighsPrint("printed"));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
