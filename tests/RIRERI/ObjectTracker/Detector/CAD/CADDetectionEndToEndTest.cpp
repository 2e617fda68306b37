// ctest-labels: opengl
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAVision/Detection/TemplateFile.h"
#include "RIRERI/ObjectTracker/Detector/CAD/CADDetectorImpl.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetReader.h"
#include "support/CADSceneFrame.h"
#include "support/GLTestContext.h"
#include "support/SanitizerWorkload.h"
#include "support/TestPaths.h"
#include "support/TrainedCADTarget.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::GrayImage;
using OKAVision::SE3;
using OKAVision::Linemod::TemplateCamera;

constexpr double kPi = 3.14159265358979;

struct Solid {
  okaapi_test::CADSolid solid;
  std::vector<Eigen::Matrix3d> symmetries;  // object rotations that leave its look unchanged
  unsigned seed;                            // of the training's view draws
};

// Angle between two rotations up to the object's symmetries (radians).
double RotationError(const Eigen::Matrix3d& estimated, const Eigen::Matrix3d& truth,
                     const std::vector<Eigen::Matrix3d>& symmetries) {
  double best = kPi;
  for (const Eigen::Matrix3d& s : symmetries) {
    const Eigen::AngleAxisd difference(estimated.transpose() * truth * s);
    best = std::min(best, std::abs(difference.angle()));
  }
  return best;
}

TemplateCamera FrameCamera() { return TemplateCamera::make(640, 480, 600, 600, 320, 240); }

// Trains `solid` (reduced options, training seed `seed`, textureless) into `root` and adds it to
// `detector`; the target's detectable data.
std::shared_ptr<RIRERI::CADTargetDetectableData> AddTrained(const std::filesystem::path& root,
                                                            const okaapi_test::CADSolid& solid,
                                                            unsigned seed,
                                                            RIRERI::CADDetectorImpl& detector) {
  okaapi_test::CADTargetOptions target;
  target.textureSize = 0;
  target.edgeOptions.sampleSpacing = 0.002f;
  target.name = solid.mName;
  const auto options = okaapi_test::QuickTrainingOptions(160, 127, seed);
  EXPECT_EQ(okaapi_test::WriteTrainedCADTarget(root, solid, target, options, FrameCamera()), 0)
      << target.name;
  std::shared_ptr<RIRERI::CADTargetDetectableData> data;
  EXPECT_TRUE(RIRERI::readCADTarget(root, target.name, data).ok()) << target.name;
  if (data == nullptr || !detector.addTarget(data)) return nullptr;
  return data;
}

// Frames of an object and of the empty desk. Sanitizer builds (ReducedWorkload) detect the first
// 5 and 10 of them: the share of poses found right is left to the Release build, the empty desk's
// frames must give nothing in every build.
const int kPosedFrames = okaapi_test::WorkloadSize(20, 5);
const int kEmptyDeskFrames = okaapi_test::WorkloadSize(50, 10);

okaapi_test::RayCastCamera SceneCamera() {
  okaapi_test::RayCastCamera rc;
  rc.width = 640, rc.height = 480, rc.fx = 600, rc.fy = 600, rc.cx = 320, rc.cy = 240;
  return rc;
}

// Of 20 desk frames (wood grain, paper sheets, a cylinder standing beside the object, blur,
// sensor noise, JPEG, a changing light) showing `solid` near trained views (turned by up to 3
// degrees, moved by up to 15 mm sideways and 10 mm in depth), those whose best hypothesis of
// `names` lies within 10 degrees (up to `symmetries`) and 5 % of the distance. The poses are drawn
// from `rng`.
int PosesFoundRight(const std::filesystem::path& root, const Solid& solid,
                    const RIRERI::CADTargetDetectableData& target,
                    const OKAVision::MeshModel& cylinder,
                    const RIRERI::CADDetectorImpl& detector, const std::set<std::string>& names,
                    std::mt19937& rng) {
  OKAVision::Linemod::TrainedTemplateClass trained;
  EXPECT_TRUE(OKAVision::Linemod::readTemplateFile(
                  root / ("TRACK_" + solid.solid.mName) / "TRACK_CAD_TARGET_TEMPLATE.dat", trained)
                  .ok());
  if (trained.mPyramids.size() < 160) return 0;
  const auto mesh = target.mObjectModel->getMeshModel(false);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  RIRERI::CADDetectionResult result;
  int good = 0;
  for (int k = 0; k < kPosedFrames; ++k) {
    const auto& view = trained.mPyramids[static_cast<std::size_t>(k * 8 + 3)][0];
    const Eigen::Vector3d axis = Eigen::Vector3d(unit(rng), unit(rng), unit(rng)).normalized();
    const Eigen::Matrix3d turn(Eigen::AngleAxisd(3.0 * kPi / 180.0 * std::abs(unit(rng)), axis));
    const Eigen::Matrix3d R = turn * view.rotation.cast<double>().toRotationMatrix();
    const Eigen::Vector3d t = view.translation.cast<double>() +
                              Eigen::Vector3d(0.015 * unit(rng), 0.015 * unit(rng),
                                              0.010 * unit(rng));
    okaapi_test::CADSceneOptions scene;
    scene.seed = static_cast<std::uint32_t>(100 + k);
    scene.effects = okaapi_test::TypicalCameraEffects(static_cast<std::uint32_t>(k + 1));
    scene.effects.gain = 0.7 + 0.1 * (k % 5);  // the light changes from frame to frame
    // A cylinder stands beside the object.
    const SE3<double> beside(Eigen::Matrix3d(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX())),
                             Eigen::Vector3d(k % 2 ? 0.15 : -0.15, 0.02, t.z() + 0.03));
    const GrayImage frame = okaapi_test::RenderCADSceneFrame(
        {{mesh.get(), SE3<double>(R, t)}, {&cylinder, beside}}, SceneCamera(), scene, k);
    EXPECT_FALSE(frame.empty());
    detector.detect(result, frame, RIRERI::ElementID(), names);
    const auto found = result.find(":" + solid.solid.mName);
    if (found == result.end() || found->second.empty()) continue;
    const auto best = std::max_element(
        found->second.begin(), found->second.end(),
        [](const auto& a, const auto& b) { return a.mScore < b.mScore; });
    const auto pose = best->composedPose();
    const double rotationError = RotationError(pose.rotation.cast<double>().toRotationMatrix(), R,
                                               solid.symmetries);
    const double distanceError = (pose.translation.cast<double>() - t).norm() / t.norm();
    if (rotationError < 10.0 * kPi / 180.0 && distanceError < 0.05) ++good;
  }
  return good;
}

// Of 50 frames of the desk without any object (pens held over it, coasters, changing light),
// those in which `detector` reports any of `names`; the edge score of the best such report goes
// to `bestScore` (0 without one).
int EmptyDeskDetections(const RIRERI::CADDetectorImpl& detector,
                        const std::set<std::string>& names, float& bestScore) {
  RIRERI::CADDetectionResult result;
  int detections = 0;
  bestScore = 0.0f;
  for (int k = 0; k < kEmptyDeskFrames; ++k) {
    okaapi_test::CADSceneOptions scene;
    scene.seed = static_cast<std::uint32_t>(500 + k);
    scene.effects = okaapi_test::TypicalCameraEffects(static_cast<std::uint32_t>(k + 50));
    scene.effects.gain = 0.7 + 0.1 * (k % 5);
    // Pens held over the desk and coasters on it.
    scene.sheets = 0;
    scene.coasters = 3;
    for (int p = 0; p < 2; ++p) {
      okaapi_test::OccludingBar pen;
      pen.from = Eigen::Vector2d(40.0 + 10 * k, 400.0 - 3 * k - 200 * p);
      pen.to = pen.from + Eigen::Vector2d(220.0, -90.0 + 4 * k);
      pen.thickness = 9.0;
      scene.effects.bars.push_back(pen);
    }
    const GrayImage frame = okaapi_test::RenderCADSceneFrame({}, SceneCamera(), scene, k);
    detector.detect(result, frame, RIRERI::ElementID(), names);
    if (result.empty()) continue;
    ++detections;
    for (const auto& [key, found] : result) {
      for (const auto& h : found) bestScore = std::max(bestScore, h.mEdgeScore);
    }
  }
  return detections;
}

const Eigen::Matrix3d kIdentity = Eigen::Matrix3d::Identity();

Eigen::Matrix3d Flip(int axis) {
  Eigen::Vector3d d = -Eigen::Vector3d::Ones();
  d[axis] = 1.0;
  return Eigen::Matrix3d(d.asDiagonal());
}

// Train the box and the L-block (reduced options, a fixed seed each, 640 x 480 camera), read them
// through the CAD-target detector with the default settings (centre mask, threshold 60) and
// detect them in ray-cast camera frames (PosesFoundRight): the pose must be right in at least 16
// of 20 frames. The 50 frames of the desk without either object (EmptyDeskDetections) give
// nothing.
TEST(CADDetectionEndToEndTest, TrainedTargetsAreFoundInCameraFrames) {
  OKA_REQUIRE_GL_CONTEXT();
  const auto root = okaapi_test::MakeTempDir("cad-end-to-end");
  const std::vector<Solid> solids = {
      {okaapi_test::MakeBoxSolid(), {kIdentity, Flip(0), Flip(1), Flip(2)}, 17u},
      {okaapi_test::MakeLBlockSolid(), {kIdentity}, 19u}};

  TALVIQ::FrameworkConfig config;
  RIRERI::CADDetectorImpl detector(FrameCamera());
  detector.initialize(config);
  std::vector<std::shared_ptr<RIRERI::CADTargetDetectableData>> targets;
  for (const Solid& s : solids) {
    targets.push_back(AddTrained(root, s.solid, s.seed, detector));
    ASSERT_NE(targets.back(), nullptr);
  }
  const std::set<std::string> names = {"box", "lblock"};
  const auto cylinder = okaapi_test::WriteDistractorCylinder(root / "distractor");
  ASSERT_NE(cylinder, nullptr);
  std::mt19937 rng(5);
  for (std::size_t s = 0; s < solids.size(); ++s) {
    SCOPED_TRACE(solids[s].solid.mName);
    const int good =
        PosesFoundRight(root, solids[s], *targets[s], *cylinder, detector, names, rng);
    if (!okaapi_test::ReducedWorkload()) {
      EXPECT_GE(good, 16);
    }
    std::printf("%s: %d of %d poses within 10 degrees and 5 %% of the distance\n",
                solids[s].solid.mName.c_str(), good, kPosedFrames);
  }
  float bestScore = 0.0f;
  EXPECT_EQ(EmptyDeskDetections(detector, names, bestScore), 0);
  std::filesystem::remove_all(root);
}

// The unprinted L-block alone, trained with each seed of a table (a seed gives every training the
// same camera positions), detected in the frames of PosesFoundRight and EmptyDeskDetections: its
// figures vary with its sample of views, and no seed may give a report on the empty desk. Before
// the verifier dropped an unprinted object's fits with little edge support, seeds 17 and 20 gave
// one report each on the empty frames (fits of edge score 12.7 and 20.0 with 23 and 34 % of their
// edge points supported, on the pens' and coasters' edges); seeds 17 .. 26 gave 16, 17, 18, 13,
// 17, 16, 18, 14, 13 and 16 poses right, since 18, 19, 19, 13, 17, 18, 19, 16, 15 and 17.
struct SeedCase {
  unsigned seed;
  int leastRight;  // least poses right of 20: one below the lower of the two figures
};

void PrintTo(const SeedCase& c, std::ostream* out) { *out << "seed " << c.seed; }

class CADDetectionSeedTest : public testing::TestWithParam<SeedCase> {};

TEST_P(CADDetectionSeedTest, UnprintedBlockFoundAndNothingOnEmptyDesk) {
  OKA_REQUIRE_GL_CONTEXT();
  const SeedCase& c = GetParam();
  const auto root = okaapi_test::MakeTempDir("cad-seed");
  const Solid block{okaapi_test::MakeLBlockSolid(), {kIdentity}, c.seed};
  TALVIQ::FrameworkConfig config;
  RIRERI::CADDetectorImpl detector(FrameCamera());
  detector.initialize(config);
  const auto target = AddTrained(root, block.solid, block.seed, detector);
  ASSERT_NE(target, nullptr);
  const std::set<std::string> names = {"lblock"};
  const auto cylinder = okaapi_test::WriteDistractorCylinder(root / "distractor");
  ASSERT_NE(cylinder, nullptr);
  std::mt19937 rng(5);
  const int good = PosesFoundRight(root, block, *target, *cylinder, detector, names, rng);
  float bestScore = 0.0f;
  const int empty = EmptyDeskDetections(detector, names, bestScore);
  std::printf("seed %u: %d of %d poses right, %d of %d empty frames reported (edge score %.1f)\n",
              c.seed, good, kPosedFrames, empty, kEmptyDeskFrames, bestScore);
  if (!okaapi_test::ReducedWorkload()) {
    EXPECT_GE(good, c.leastRight);
  }
  EXPECT_EQ(empty, 0);
  std::filesystem::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Seeds, CADDetectionSeedTest,
                         testing::Values(SeedCase{17, 15}, SeedCase{18, 16}, SeedCase{19, 17},
                                         SeedCase{20, 12}, SeedCase{21, 16}, SeedCase{22, 15},
                                         SeedCase{23, 17}, SeedCase{24, 13}, SeedCase{25, 12},
                                         SeedCase{26, 15}),
                         [](const testing::TestParamInfo<SeedCase>& info) {
                           return "Seed" + std::to_string(info.param.seed);
                         });

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
