// ctest-labels: opengl
// Separate views of CAD targets authored with make_cad_target's defaults, found end to end
// through TALVIQ::TrackingFramework: a box printed with photographs seen as a hand-held camera
// sees it (0.3 .. 0.8 m, elevations 8 .. 72 degrees, every azimuth, rolled up to 35 degrees
// either way, centred), on a cluttered desk beside a cylinder, through a lens with barrel
// distortion and a webcam's blur, noise and JPEG. The views are drawn from seeds of their own,
// not from the training's. A view counts as found when the first pose reported is within
// 5 degrees and 5 % of the distance of the truth.
//
// The same box stored with +z up (as CAD tools export it) and authored with that up axis is
// found as the +y-up box is, its poses reported in the mesh's own axes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "OKAAPI/TrackingFramework.h"
#include "OKAVision/Common/WidePath.h"
#include "OKAVision/Renderer/ObjectModel.h"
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
// ReducedWorkload: 4 views (2 in the z-up tests), each followed for 4 frames.
const int kViews = okaapi_test::WorkloadSize(6, 4);
constexpr double kBoundScale = 0.0;  // slow frames: the figures are only printed
#else
constexpr int kViews = 30;
// Unless paced (CAD_PACED: detector on its own thread, frames at 30 per second, figures only
// printed), each view's run repeats exactly: detector inline, seeded particle noise.
const double kBoundScale = okaapi_test::CADRunsPaced() ? 0.0 : 1.0;
#endif
// Least share of the views whose first pose is right. Where views are missed, the right view's
// template often ranks below the 16 matches the verifier refines (the print's gradients fill
// every orientation near most pixels, so views whose features fall on the print match as well
// as the right one), or a fit on the print's edges at another depth outranks the right fit.
constexpr double kLeastViewsFound = 0.4;
// Frames fed per view while waiting for the first pose: paced, a search spans several frames;
// inline, every frame is searched.
const int kViewFrames = okaapi_test::CADRunsPaced() ? 20 : okaapi_test::WorkloadSize(8, 4);
constexpr int kDistinctFrames = 5;  // rendered per view (noise differs), fed in turn
constexpr auto kFrameInterval = std::chrono::microseconds(33333);

// The box turned so that its +y axis becomes +z: p_z = kToZUp p_y.
Eigen::Matrix3d ToZUp() {
  return Eigen::AngleAxisd(kPi / 2.0, Eigen::Vector3d::UnitX()).toRotationMatrix();
}

okaapi_test::CADSolid TurnedSolid(okaapi_test::CADSolid solid, const Eigen::Matrix3d& turn) {
  for (auto& p : solid.mPositions) p = (turn.cast<float>() * p).eval();
  return solid;
}

okaapi_test::RayCastCamera SceneCamera() {
  okaapi_test::RayCastCamera camera;
  camera.width = 640, camera.height = 480, camera.fx = camera.fy = kFocal, camera.cx = 320,
  camera.cy = 240;
  return camera;
}

struct View {
  Pose T_camera_object;  // of the +y-up box
  Pose T_camera_cylinder;
  double distance = 0.0, elevation = 0.0, roll = 0.0;  // metres, degrees
};

// Views of a hand-held camera drawn from `seed`: 0.3 .. 0.8 m, elevations 8 .. 72 degrees above
// the desk, every azimuth, rolled -35 .. 35 degrees about the optical axis, the box's centre in
// the image's centre, the cylinder 13 cm beside it on the desk.
std::vector<View> DrawViews(unsigned seed, int count) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<View> views;
  for (int k = 0; k < count; ++k) {
    View view;
    view.distance = 0.3 + 0.5 * unit(engine);
    view.elevation = 8.0 + 64.0 * unit(engine);
    const double azimuth = 2.0 * kPi * unit(engine);
    view.roll = -35.0 + 70.0 * unit(engine);
    const double e = view.elevation * kPi / 180.0;
    const Eigen::Vector3d eye(view.distance * std::cos(e) * std::sin(azimuth),
                              view.distance * std::sin(e),
                              view.distance * std::cos(e) * std::cos(azimuth));
    const Pose looking =
        okaapi_test::LookAtPose(eye, Eigen::Vector3d::Zero(), Eigen::Vector3d::UnitY());
    const Pose rolled(
        Eigen::AngleAxisd(view.roll * kPi / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix(),
        Eigen::Vector3d::Zero());
    view.T_camera_object = rolled * looking;
    Eigen::Vector3d right = view.T_camera_object.inverse().mRotation * Eigen::Vector3d::UnitX();
    right.y() = 0.0;
    const double side = k % 2 == 0 ? 0.13 : -0.13;
    view.T_camera_cylinder =
        view.T_camera_object * Pose(Eigen::Matrix3d::Identity(), side * right.normalized());
    views.push_back(view);
  }
  return views;
}

double AngleDegrees(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  return a.angularDistance(b) * 180.0 / kPi;
}

struct ViewCounts {
  int views = 0;       // inside the ellipse
  int outside = 0;     // reaching out of it
  int right = 0;       // first pose within 5 degrees and 5 %
  int reported = 0;    // with a pose at all
  int framesChecked = 0;  // frames after the first right pose
  int framesRight = 0;    // of them reported within 5 degrees and 5 %
};

class CADTargetAuthoredViewsTest : public testing::Test {
 protected:
  void SetUp() override {
    OKA_REQUIRE_GL_CONTEXT();
    mRoot = okaapi_test::MakeTempDir("cad_authored_views");
    const okaapi_test::CADSolid box = okaapi_test::MakeBoxSolid();
    ASSERT_TRUE(okaapi_test::WriteCADModelFiles(box, mRoot / "shown" / "box.obj",
                                                okaapi_test::MakePhotoLikeTexture(256, 4)));
    const OKAVision::ObjectModel<float> shown(
        OKAVision::WideFromPath(mRoot / "shown" / "box.obj"), "shown", "",
        Eigen::Vector3f(0, 1, 0), 0.001f);
    mMesh = shown.getMeshModel(false);
    ASSERT_TRUE(mMesh && mMesh->mLoaded);
    mCylinder = okaapi_test::WriteDistractorCylinder(mRoot / "distractor");
    ASSERT_NE(mCylinder, nullptr);
  }
  void TearDown() override {
    if (!mRoot.empty()) fs::remove_all(mRoot);
  }

  // Authors the printed box turned by `turn` as target `name` with make_cad_target's defaults
  // and the up axis `up`.
  void author(const std::string& name, const Eigen::Matrix3d& turn, const Eigen::Vector3f& up) {
    RIRERI::CADAuthoringSettings settings = RIRERI::defaultCADAuthoringSettings();
    settings.mMeshFile = mRoot / "meshes" / (name + ".obj");
    ASSERT_TRUE(okaapi_test::WriteCADModelFiles(TurnedSolid(okaapi_test::MakeBoxSolid(), turn),
                                                settings.mMeshFile,
                                                okaapi_test::MakePhotoLikeTexture(256, 4)));
    settings.mUp = up;
    settings.mCamera = OKAVision::Linemod::TemplateCamera::make(640, 480, 600, 600, 320, 240);
    const RIRERI::CADAuthoringReport report =
        RIRERI::authorCADTarget(mRoot / "targets", name, settings);
    ASSERT_TRUE(report.mOk) << report.mError;
    std::printf("%s: %d templates in %.1f s, distances %.3f .. %.3f m\n", name.c_str(),
                report.mTemplates, report.mTrainingSeconds, report.mNearest, report.mFarthest);
  }

  // Gives each view to a fresh framework for target `name` (whose mesh is the +y-up box turned
  // by `turn`) until it reports a pose, then the view's remaining frames.
  ViewCounts detect(const std::string& name, const std::vector<View>& views,
                    const Eigen::Matrix3d& turn, unsigned sceneSeed) {
    ViewCounts counts;
    const Pose unturn(turn.transpose(), Eigen::Vector3d::Zero());
    for (std::size_t v = 0; v < views.size(); ++v) {
      const View& view = views[v];
      const OKAVision::CameraD lens = okaapi_test::DeskSceneLens(kFocal);
      if (!okaapi_test::MeshInsideDetectionEllipse(*mMesh, view.T_camera_object, lens)) {
        ++counts.outside;
        continue;
      }
      ++counts.views;
      std::vector<OKAVision::GrayImage> frames;
      for (int f = 0; f < kDistinctFrames; ++f) {
        okaapi_test::CADSceneOptions scene;
        scene.seed = static_cast<std::uint32_t>(sceneSeed + v);
        scene.coasters = 2;
        scene.lens = lens;
        scene.effects = okaapi_test::TypicalCameraEffects(
            static_cast<std::uint32_t>(sceneSeed * 7 + 100 * v + f + 1));
        okaapi_test::SceneObject shown{mMesh.get(), view.T_camera_object};
        shown.textured = true;
        frames.push_back(okaapi_test::RenderCADSceneFrame(
            {{mCylinder.get(), view.T_camera_cylinder}, shown}, SceneCamera(), scene,
            static_cast<std::uint32_t>(f)));
        EXPECT_FALSE(frames.back().empty());
      }
      const Pose truth = view.T_camera_object * unturn;
      TALVIQ::TrackingFramework tracking;
      TALVIQ::CameraCalibration calibration;
      calibration.fx = calibration.fy = kFocal;
      calibration.distortion = {-0.08, 0.02, 0.0, 0.0, 0.0};
      EXPECT_TRUE(tracking.setCameraCalibration(calibration));
      EXPECT_TRUE(tracking.setTargetDataPath((mRoot / "targets").string()));
      EXPECT_TRUE(tracking.setTargetNames({name}));
      EXPECT_TRUE(tracking.initialize());
      const bool paced = okaapi_test::CADRunsPaced();
      if (!paced) {
        EXPECT_TRUE(okaapi_test::MakeCADRunRepeatable(1));
      }
      auto next = std::chrono::steady_clock::now();
      int first = -1;
      double angle = -1.0, offset = -1.0;
      bool firstRight = false;
      // Each view's run on a fresh thread: unless paced it repeats exactly (RunOnFreshThread).
      okaapi_test::RunOnFreshThread([&] {
      for (int f = 0; f < kViewFrames; ++f) {
        if (paced) {
          std::this_thread::sleep_until(next);
          next = std::chrono::steady_clock::now() + kFrameInterval;
        }
        EXPECT_TRUE(tracking.process(okaapi_test::InterfaceImage(frames[f % kDistinctFrames])));
        const auto results = tracking.getTrackingResult();
        if (results.count(name) == 0 || results.at(name).trackingState != 1) continue;
        const Pose pose = okaapi_test::CADPoseFromInterface(results.at(name));
        const double a = AngleDegrees(pose.mRotation, truth.mRotation);
        const double o = (pose.mTranslation - truth.mTranslation).norm() /
                         truth.mTranslation.norm();
        const bool right = a < 5.0 && o < 0.05;
        if (first < 0) {
          first = f, angle = a, offset = o, firstRight = right;
          ++counts.reported;
          counts.right += right ? 1 : 0;
          if (!right) break;
          continue;
        }
        ++counts.framesChecked;
        counts.framesRight += right ? 1 : 0;
      }
      });
      std::printf("%s view %zu: %.2f m, elevation %.0f, roll %.0f deg: %s (frame %d, %.1f deg, "
                  "%.1f %% of the distance off)\n",
                  name.c_str(), v, view.distance, view.elevation, view.roll,
                  first < 0 ? "none" : firstRight ? "right" : "wrong", first, angle,
                  100.0 * offset);
    }
    std::printf("%s: %d of %d views inside the ellipse found right (%d reported, %d reached "
                "out of it); %d of %d later frames right\n",
                name.c_str(), counts.right, counts.views, counts.reported, counts.outside,
                counts.framesRight, counts.framesChecked);
    return counts;
  }

  fs::path mRoot;
  std::shared_ptr<OKAVision::MeshModel> mMesh;
  std::shared_ptr<OKAVision::MeshModel> mCylinder;
};

// A hand-held camera's views of a printed box (rolled up to 35 degrees, 0.3 .. 0.8 m) are found
// with the authoring defaults.
TEST_F(CADTargetAuthoredViewsTest, HandHeldViewsOfAPrintedBoxAreFound) {
  ASSERT_NO_FATAL_FAILURE(author("printed", Eigen::Matrix3d::Identity(), Eigen::Vector3f::UnitY()));
  const ViewCounts counts =
      detect("printed", DrawViews(9041u, kViews), Eigen::Matrix3d::Identity(), 9041u);
  ASSERT_GT(counts.views, 0);
  EXPECT_GE(double(counts.right) / counts.views, kBoundScale * kLeastViewsFound);
  EXPECT_GE(counts.framesRight, kBoundScale * 0.9 * counts.framesChecked);
}

// The box stored with +z up and authored with that up axis is found as the +y-up box is, its
// poses in its own axes.
TEST_F(CADTargetAuthoredViewsTest, ZUpMeshAuthoredWithItsUpAxisIsFoundAsTheYUpOne) {
  const Eigen::Matrix3d zUp = ToZUp();
  ASSERT_NO_FATAL_FAILURE(author("yup", Eigen::Matrix3d::Identity(), Eigen::Vector3f::UnitY()));
  ASSERT_NO_FATAL_FAILURE(author("zup", zUp, Eigen::Vector3f::UnitZ()));
  const std::vector<View> views = DrawViews(5227u, kViews / 2);
  const ViewCounts yUp = detect("yup", views, Eigen::Matrix3d::Identity(), 5227u);
  const ViewCounts zUpCounts = detect("zup", views, zUp, 5227u);
  ASSERT_GT(yUp.views, 0);
  ASSERT_EQ(zUpCounts.views, yUp.views);
  EXPECT_GE(double(zUpCounts.right) / zUpCounts.views, kBoundScale * kLeastViewsFound);
  EXPECT_GE(zUpCounts.right, yUp.right - kBoundScale * 2);
  EXPECT_GE(zUpCounts.framesRight, kBoundScale * 0.9 * zUpCounts.framesChecked);
}

// The same z-up box authored as if +y were up is found in few of those views (its templates
// show it lying on its side), so the up axis is what makes the difference above.
TEST_F(CADTargetAuthoredViewsTest, ZUpMeshAuthoredAsIfYWereUpIsRarelyFound) {
  const Eigen::Matrix3d zUp = ToZUp();
  ASSERT_NO_FATAL_FAILURE(author("zupasgiven", zUp, Eigen::Vector3f::UnitY()));
  const ViewCounts asGiven = detect("zupasgiven", DrawViews(5227u, kViews / 2), zUp, 5227u);
  ASSERT_GT(asGiven.views, 0);
  EXPECT_LE(asGiven.right, kBoundScale > 0.0 ? asGiven.views / 5 : asGiven.views);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
