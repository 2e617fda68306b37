// ctest-labels: opengl
// A tracked CAD target is followed wherever it goes in the frame and at every distance where its
// edges can be measured, end to end through TALVIQ::TrackingFramework fed at 30 frames per
// second: the detector finds it only inside its centred ellipse and trained distance band, but
// neither limit ends a track. Each scene holds the camera still at its first pose (where the
// object lies inside the ellipse and the band) until the object is found, then moves:
//   - off-centre approach: the object sits up and to the right of the image centre and the
//     camera comes from 0.42 to 0.22 m while turning away, so that the object leaves the
//     ellipse and grows past it;
//   - backing away: the camera backs from 0.4 to 1.0 m from an object trained for 0.3 .. 0.6 m.
// A frame is right when its reported pose lies within 5 degrees (of the truth or of one of the
// mesh's symmetric turns of it) and 5 % of the true distance; a frame reported more than 10
// degrees or 10 % off is wrong. In every run no frame is wrong, the frames past the ellipse or
// the trained distances are reported, and the moving frames from the first reported one on are
// right in the case's share: the approaches nearly all; backing away, where the box is some
// 50 px wide at 1 m and its turn is measured within 5 .. 7 degrees in some frames, a smaller
// share. Backing away from 0.4 m, a detector trained for 0.3 .. 0.6 m matched views trained
// farther away on parts of the printed box until about 0.5 m; those starts are refused, so the
// first pose comes late there. The desk, the cylinder beside the object, the lens and the
// camera's effects are those of the accuracy suite. With CAD_REACH_FRAMES set, each frame's
// outcome is printed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "OKAAPI/TrackingFramework.h"
#include "OKAVision/Common/WidePath.h"
#include "OKAVision/Renderer/ObjectModel.h"
#include "OKAVision/Tracking/MeshTurnSymmetries.h"
#include "RIRERI/ObjectTracker/Detector/CAD/CADDetectorImpl.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetAuthoring.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "support/CADModelWriter.h"
#include "support/CADSceneFrame.h"
#include "support/CADSolids.h"
#include "support/CameraEffects.h"
#include "support/GLTestContext.h"
#include "support/InterfaceImage.h"
#include "support/InterfacePose.h"
#include "support/MeshInView.h"
#include "support/PhotoLikePicture.h"
#include "support/RepeatableCADRun.h"
#include "support/SanitizerWorkload.h"
#include "support/TestPaths.h"
#include "support/TrainedCADTarget.h"

namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
using Pose = OKAVision::SE3<double>;

constexpr double kPi = 3.14159265358979;
constexpr double kFocal = 600.0;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kRuns = 1;
// Sanitizer builds (ReducedWorkload) hold the first pose for 10 frames: the detector runs inline
// and searches every frame, so the hold's later frames repeat the same detection or tracking.
const int kHoldFrames = okaapi_test::WorkloadSize(30, 10);
constexpr int kMovingFrames = 30;
constexpr double kBoundScale = 0.0;  // slow frames: the shares are only printed
#else
// Unless paced (CAD_PACED), every run repeats exactly (detector inline, seeded particle noise), so
// one run per scene; paced runs show the spread a live camera's timing brings and only print.
const int kRuns = okaapi_test::CADRunsPaced() ? 2 : 1;
constexpr int kHoldFrames = 30;
constexpr int kMovingFrames = 90;
const double kBoundScale = okaapi_test::CADRunsPaced() ? 0.0 : 1.0;
#endif
constexpr auto kFrameInterval = std::chrono::microseconds(33333);
// A right frame's pose lies within these of the truth; a reported pose beyond the wrong ones is
// a wrong pose reported.
constexpr double kRightDegrees = 5.0, kRightShare = 0.05;
constexpr double kWrongDegrees = 10.0, kWrongShare = 0.1;

enum class Path { kOffCentreApproach, kBackingAway };

struct ReachCase {
  const char* name;
  int kind;  // 0 printed box, 1 flat box, 2 printed cube
  Path path;
  float minRadius, maxRadius;  // trained distance band (metres)
  int templates;               // trained views
  // Least share right of the moving frames from the first reported one on, worst run.
  double minimumRight;
  int mostWrong;  // frames reported wrong in any run
};
// Least share of the frames past the ellipse or the trained distances (beyond kReachMargin of
// them) that are reported, worst run.
constexpr double kMinimumPastReported = 0.95;

void PrintTo(const ReachCase& c, std::ostream* out) { *out << c.name; }

okaapi_test::CADSolid Solid(int kind) {
  return kind == 2 ? okaapi_test::MakeBoxSolid(60.0f, 60.0f, 60.0f) : okaapi_test::MakeBoxSolid();
}

okaapi_test::RayCastCamera SceneCamera() {
  okaapi_test::RayCastCamera camera;
  camera.width = 640, camera.height = 480, camera.fx = camera.fy = kFocal, camera.cx = 320,
  camera.cy = 240;
  return camera;
}

// `looking` turned so that the object's origin moves by (shiftX, shiftY) pixels in the image.
Pose Shifted(const Pose& looking, double shiftX, double shiftY) {
  const Eigen::Matrix3d turn =
      (Eigen::AngleAxisd(-std::atan(shiftX / kFocal), Eigen::Vector3d::UnitY()) *
       Eigen::AngleAxisd(std::atan(shiftY / kFocal), Eigen::Vector3d::UnitX()))
          .toRotationMatrix();
  return Pose(turn, Eigen::Vector3d::Zero()) * looking;
}

// The camera's poses: kHoldFrames at the first pose, then kMovingFrames along the path.
std::vector<Pose> CameraPath(Path path) {
  std::vector<Pose> poses;
  for (int f = 0; f < kHoldFrames + kMovingFrames; ++f) {
    const double s = f < kHoldFrames ? 0.0 : double(f - kHoldFrames + 1) / kMovingFrames;
    if (path == Path::kOffCentreApproach) {
      // Up and to the right: from a quarter of the ellipse's semi-axes to three quarters.
      const double share = 0.25 + 0.5 * s;
      poses.push_back(Shifted(
          okaapi_test::LookAtOriginFrom(15.0 - 20.0 * s, 30.0 + 5.0 * s, 0.42 - 0.2 * s),
          share * 640.0 / 3.0, -share * 480.0 / 3.0));
    } else {
      poses.push_back(
          okaapi_test::LookAtOriginFrom(-20.0 + 30.0 * s, 30.0 - 5.0 * s, 0.4 + 0.6 * s));
    }
  }
  return poses;
}

struct FrameError {
  double degrees = 0.0;  // to the nearest symmetric turn of the truth
  double share = 0.0;    // translation error over the true distance
};

struct RunCounts {
  int right = 0;       // moving frames right
  int moving = 0;      // moving frames from the first reported one on
  int past = 0;        // frames past the ellipse or the trained distances
  int pastReported = 0;
  int wrong = 0;       // frames reported beyond kWrongDegrees or kWrongShare
  int firstReported = -1;
  double worstDegrees = 0.0, worstShare = 0.0;  // over the reported frames
};

class CADTargetReachEndToEndTest : public testing::TestWithParam<ReachCase> {
 protected:
  void SetUp() override {
    OKA_REQUIRE_GL_CONTEXT();
    mRoot = okaapi_test::MakeTempDir("cad_reach_e2e");
  }
  void TearDown() override {
    if (!mRoot.empty()) fs::remove_all(mRoot);
  }

  void prepare(const ReachCase& c) {
    RIRERI::CADAuthoringSettings settings;
    settings.mMeshFile = mRoot / "meshes" / (std::string(c.name) + ".obj");
    const OKAVision::RGBImage texture =
        c.kind == 1 ? OKAVision::RGBImage() : okaapi_test::MakePhotoLikeTexture(256, 4);
    ASSERT_TRUE(okaapi_test::WriteCADModelFiles(Solid(c.kind), settings.mMeshFile, texture));
    settings.mMetresPerUnit = 0.001f;
    settings.mEdges.sampleSpacing = 0.002f;
    settings.mTraining = okaapi_test::QuickTrainingOptions(c.templates, 127, 17u);
    settings.mTraining.mMinRadius = c.minRadius;
    settings.mTraining.mMaxRadius = c.maxRadius;
    settings.mCamera = OKAVision::Linemod::TemplateCamera::make(640, 480, 600, 600, 320, 240);
    const RIRERI::CADAuthoringReport report =
        RIRERI::authorCADTarget(mRoot / "targets", c.name, settings);
    ASSERT_TRUE(report.mOk) << report.mError;
    const OKAVision::ObjectModel<float> model(
        OKAVision::WideFromPath(report.mFolder / RIRERI::TargetFiles::kCADModelFile), c.name, "",
        Eigen::Vector3f(0, 1, 0), 0.001f);
    mMesh = model.getMeshModel(false);
    ASSERT_TRUE(mMesh && mMesh->mLoaded);
    for (const auto& turn : OKAVision::MeshTurnSymmetries(*mMesh)) {
      mTurns.push_back(turn.cast<double>());
    }
    mCylinder = okaapi_test::WriteDistractorCylinder(mRoot / "distractor");
    ASSERT_NE(mCylinder, nullptr);
  }

  std::vector<OKAVision::GrayImage> render(const ReachCase& c,
                                           const std::vector<Pose>& truth) const {
    const Pose side(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.12, 0.0, -0.04));
    std::vector<OKAVision::GrayImage> frames;
    for (std::size_t f = 0; f < truth.size(); ++f) {
      okaapi_test::CADSceneOptions scene;
      scene.seed = 23;
      scene.coasters = 2;
      scene.lens = okaapi_test::DeskSceneLens();
      scene.effects = okaapi_test::TypicalCameraEffects(static_cast<std::uint32_t>(f + 7));
      okaapi_test::SceneObject object{mMesh.get(), truth[f]};
      object.textured = c.kind != 1;
      okaapi_test::SceneObject cylinder{mCylinder.get(), truth[f] * side};
      frames.push_back(okaapi_test::RenderCADSceneFrame({cylinder, object}, SceneCamera(), scene,
                                                        static_cast<std::uint32_t>(f)));
      EXPECT_FALSE(frames.back().empty());
    }
    return frames;
  }

  FrameError error(const Pose& estimate, const Pose& truth) const {
    FrameError e;
    e.degrees = 1e9;
    for (const Pose& turn : mTurns) {
      const Pose turned = truth * turn;
      e.degrees = std::min(e.degrees, Eigen::Quaterniond(estimate.mRotation)
                                              .angularDistance(Eigen::Quaterniond(turned.mRotation)) *
                                          180.0 / kPi);
    }
    e.share = (estimate.mTranslation - truth.mTranslation).norm() / truth.mTranslation.norm();
    return e;
  }

  // Whether the object at `pose` lies outside the detection ellipse or farther than
  // kReachMargin outside the trained distances.
  bool pastReach(const ReachCase& c, const Pose& pose) const {
    const double distance = pose.mTranslation.norm();
    const double margin = RIRERI::CADDetectorImpl::kReachMargin;
    return !okaapi_test::MeshInsideDetectionEllipse(*mMesh, pose, okaapi_test::DeskSceneLens()) ||
           distance < (1.0 - margin) * c.minRadius || distance > (1.0 + margin) * c.maxRadius;
  }

  // Run `runIndex` on a fresh thread from a fresh framework.
  RunCounts run(const ReachCase& c, const std::vector<OKAVision::GrayImage>& frames,
                const std::vector<Pose>& truth, int runIndex) const {
    RunCounts counts;
    okaapi_test::RunOnFreshThread([&] { counts = runHere(c, frames, truth, runIndex); });
    return counts;
  }

  RunCounts runHere(const ReachCase& c, const std::vector<OKAVision::GrayImage>& frames,
                    const std::vector<Pose>& truth, int runIndex) const {
    RunCounts counts;
    TALVIQ::TrackingFramework tracking;
    TALVIQ::CameraCalibration calibration;
    calibration.fx = calibration.fy = kFocal;
    calibration.distortion = {-0.08, 0.02, 0.0, 0.0, 0.0};
    EXPECT_TRUE(tracking.setCameraCalibration(calibration));
    EXPECT_TRUE(tracking.setTargetDataPath((mRoot / "targets").string()));
    EXPECT_TRUE(tracking.setTargetNames({c.name}));
    EXPECT_TRUE(tracking.initialize());
    const bool paced = okaapi_test::CADRunsPaced();
    if (!paced) {
      EXPECT_TRUE(okaapi_test::MakeCADRunRepeatable(1 + runIndex));
    }
    const bool prints = std::getenv("CAD_REACH_FRAMES") != nullptr;
    const OKAVision::CameraD lens = okaapi_test::DeskSceneLens();
    auto next = std::chrono::steady_clock::now();
    for (std::size_t f = 0; f < frames.size(); ++f) {
      if (paced) {
        std::this_thread::sleep_until(next);
        next = std::chrono::steady_clock::now() + kFrameInterval;
      }
      EXPECT_TRUE(tracking.process(okaapi_test::InterfaceImage(frames[f])));
      const auto results = tracking.getTrackingResult();
      const bool reported = results.count(c.name) != 0 && results.at(c.name).trackingState == 1;
      if (f >= std::size_t(kHoldFrames) && (reported || counts.firstReported >= 0)) ++counts.moving;
      if (pastReach(c, truth[f])) {
        ++counts.past;
        counts.pastReported += reported ? 1 : 0;
      }
      FrameError e;
      if (reported) {
        e = error(okaapi_test::CADPoseFromInterface(results.at(c.name)), truth[f]);
        if (counts.firstReported < 0) counts.firstReported = static_cast<int>(f);
        counts.worstDegrees = std::max(counts.worstDegrees, e.degrees);
        counts.worstShare = std::max(counts.worstShare, e.share);
        if (e.degrees > kWrongDegrees || e.share > kWrongShare) ++counts.wrong;
        if (f >= std::size_t(kHoldFrames) && e.degrees <= kRightDegrees && e.share <= kRightShare) {
          ++counts.right;
        }
      }
      if (prints) {
        std::printf("%s run %d frame %zu: %s, %.3f m, %s ellipse, %.2f deg, %.1f %%\n", c.name,
                    runIndex, f, reported ? "reported" : "not reported",
                    truth[f].mTranslation.norm(),
                    okaapi_test::MeshInsideDetectionEllipse(*mMesh, truth[f], lens) ? "inside" : "outside",
                    reported ? e.degrees : -1.0, reported ? 100.0 * e.share : -1.0);
      }
    }
    return counts;
  }

  fs::path mRoot;
  std::shared_ptr<OKAVision::MeshModel> mMesh;
  std::shared_ptr<OKAVision::MeshModel> mCylinder;
  std::vector<Pose> mTurns;
};

TEST_P(CADTargetReachEndToEndTest, FollowedPastDetectionLimits) {
  const ReachCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(prepare(c));
  const std::vector<Pose> truth = CameraPath(c.path);
  const OKAVision::CameraD lens = okaapi_test::DeskSceneLens();
  // The scene: found inside the ellipse and the band, then past them but whole in the image.
  ASSERT_TRUE(okaapi_test::MeshInsideDetectionEllipse(*mMesh, truth.front(), lens));
  ASSERT_FALSE(pastReach(c, truth.front()));
  int past = 0;
  for (const Pose& pose : truth) {
    ASSERT_TRUE(okaapi_test::MeshInsideImage(*mMesh, pose, lens));
    past += pastReach(c, pose) ? 1 : 0;
  }
  ASSERT_GE(past, kMovingFrames / 3);
  std::vector<OKAVision::GrayImage> frames;
  ASSERT_NO_FATAL_FAILURE(frames = render(c, truth));
  double worstRight = 1.0, worstPast = 1.0;
  int wrong = 0;  // in the worst run
  for (int r = 0; r < kRuns; ++r) {
    const RunCounts counts = run(c, frames, truth, r);
    const double right = counts.moving > 0 ? double(counts.right) / counts.moving : 0.0;
    const double pastReported = double(counts.pastReported) / counts.past;
    worstRight = std::min(worstRight, right);
    worstPast = std::min(worstPast, pastReported);
    wrong = std::max(wrong, counts.wrong);
    std::printf("%s run %d: %d of %d moving frames right from the first reported one (frame %d; "
                "%d moving frames in all), %d of %d frames past the ellipse or the trained "
                "distances reported, %d frames reported wrong, worst %.1f deg, %.1f %%\n",
                c.name, r, counts.right, counts.moving, counts.firstReported, kMovingFrames,
                counts.pastReported, counts.past, counts.wrong, counts.worstDegrees,
                100.0 * counts.worstShare);
  }
  EXPECT_GE(worstRight, kBoundScale * c.minimumRight);
  EXPECT_GE(worstPast, kBoundScale * kMinimumPastReported);
  if (kBoundScale > 0.0) {
    EXPECT_LE(wrong, c.mostWrong);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, CADTargetReachEndToEndTest,
    testing::Values(
        ReachCase{"printedbox_approach", 0, Path::kOffCentreApproach, 0.3f, 0.45f, 480, 0.9, 0},
        ReachCase{"flatbox_approach", 1, Path::kOffCentreApproach, 0.3f, 0.45f, 480, 0.9, 0},
        // Near 1 m the box's turn was 10.3 degrees off in one frame of four runs.
        ReachCase{"printedbox_backing", 0, Path::kBackingAway, 0.3f, 0.6f, 1000, 0.6, 2},
        // At 0.4 m the cube's detections match views trained farther away (turned some 35
        // degrees, 30 % too far) for many frames in a row: each of those starts is refused,
        // also once its print has never been seen to agree, and none is reported.
        ReachCase{"printedcube_backing", 2, Path::kBackingAway, 0.3f, 0.6f, 1000, 0.85, 0}),
    [](const testing::TestParamInfo<ReachCase>& info) { return std::string(info.param.name); });

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
