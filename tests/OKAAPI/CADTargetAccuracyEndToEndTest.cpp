// ctest-labels: opengl
// How often CAD targets made by the library's own authoring are tracked right, end to end
// through TALVIQ::TrackingFramework: a box printed with photographs, the same box in flat grey,
// a cube printed with photographs and a can of 2,944 triangles with a photo-like label (rounded
// rims, no sharp edge), each on a cluttered desk beside a cylinder, through a lens with barrel
// distortion and a webcam's blur, noise and JPEG.
//
// Sequences: an orbit (the camera circles the object 60 degrees while its distance changes) and
// a still view, each followed by the object taken away and then put back; a fast turn (3 .. 6
// degrees per frame with the motion's blur); and 24 separate views inside the detector's centred
// ellipse (fields of view 50 .. 70 degrees, every azimuth, 15 .. 55 degrees elevation, off
// centre), each given to a fresh framework until it reports a pose; and the printed cube held by
// hand while a mug passes in front of it (HandHeldCubeWithPassingMug). A frame is right when the
// pose's ADD-S (mean distance of the surface points to the nearest point of the truly placed
// surface, so symmetric turns count as right) is under 10 % of the object's diameter.
//
// Each run is repeatable: the detector runs inline (a search ends within its frame, so the frame
// a pose first comes in and the frames a re-check decides in do not depend on the machine's
// load), the tracker's particle noise is seeded ("Tracker.CADTarget.NoiseSeed" kNoiseSeed, the
// run on a fresh thread) and the frames are fed one after the other, so every run of the test
// prints the same figures and one run per sequence is checked. With CAD_PACED set the runs are
// those of a live camera instead, three per sequence: frames fed at 30 per second, the detector
// on its own thread and the noise from the random device, where how many frames a search spans
// depends on the load and the frames before a late first detection count as wrong; the bounds
// are then not checked, and tools/cad_stability.sh -p runs the suite so several times at once
// and tabulates the spread against its own threshold. Known limits: the can's outline alone
// fits a slightly nearer pose as well as the true one, so its reported distance can jump for a
// frame or stay at the held distance until the track is lost.
// An object put back where it stood is tried at its last pose: a printed one in every frame, a
// plain one once a search's end sees it there. With CAD_ACCURACY_FRAMES set, each frame's
// outcome is printed.
//
// Not labelled "threaded": under ThreadSanitizer the ray-cast frames alone take minutes per
// object, and the slowed detector finds the object late or not at all, so few tracked frames
// would be checked for races.
// The detector's own thread and the hand-over from it run there in CADTargetEndToEndTest, the
// plug-in host's CAD test and the authoring end-to-end test.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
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
#include "support/SeededRandom.h"
#include "support/TestPaths.h"
#include "support/TrainedCADTarget.h"

namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
using Pose = OKAVision::SE3<double>;

constexpr double kPi = 3.14159265358979;
// Runs of each sequence: repeatable runs give the same figures every time, so one is checked;
// paced runs differ from run to run, and the worst of three is checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const int kRuns = 1;
constexpr int kVisibleFrames = 30;
constexpr int kGoneFrames = 15;
constexpr int kBackFrames = 15;
#else
const int kRuns = okaapi_test::CADRunsPaced() ? 3 : 1;
constexpr int kVisibleFrames = 90;
constexpr int kGoneFrames = 45;
constexpr int kBackFrames = 45;
#endif
// Paced runs (CAD_PACED) feed frames as a camera delivers them: a frame follows the start of the
// one before by at least this much, never sooner, also after a frame whose processing took
// longer (a schedule caught up with a burst of frames would hand the detector's thread dozens of
// frames at once).
constexpr auto kFrameInterval = std::chrono::microseconds(33333);
// Particle noise seed of the first repeatable run; run r takes kNoiseSeed + r.
constexpr std::int32_t kNoiseSeed = 1;

// Waits until `next` when runs are paced and moves it on by a frame's interval from now.
void PaceFrame(std::chrono::steady_clock::time_point& next) {
  if (!okaapi_test::CADRunsPaced()) return;
  std::this_thread::sleep_until(next);
  next = std::chrono::steady_clock::now() + kFrameInterval;
}

// Points spread over the mesh's surface: each triangle's corners and a fixed pattern inside; for
// a mesh of many triangles (where that would make ADD-S slow) `kMostSurfacePoints` points placed
// in proportion to the triangles' areas, each at the next spot of the pattern.
constexpr std::size_t kMostSurfacePoints = 2000;
std::vector<Eigen::Vector3d> SurfacePoints(const OKAVision::MeshModel& mesh) {
  std::vector<Eigen::Vector3d> points;
  const auto vertex = [&](std::size_t k) {
    const auto& p = mesh.mVertices[mesh.mIndices[k]].mPosition;
    return Eigen::Vector3d(p[0], p[1], p[2]);
  };
  const double pattern[][2] = {{0.33, 0.33}, {0.6, 0.2}, {0.2, 0.6}, {0.2, 0.2},
                               {0.45, 0.1},  {0.1, 0.45}, {0.45, 0.45}};
  const std::size_t triangles = mesh.mIndices.size() / 3;
  if (8 * triangles <= kMostSurfacePoints) {
    for (std::size_t k = 0; k + 2 < mesh.mIndices.size(); k += 3) {
      const Eigen::Vector3d a = vertex(k), b = vertex(k + 1), c = vertex(k + 2);
      points.push_back(a);
      for (const auto& w : pattern) points.push_back(a + w[0] * (b - a) + w[1] * (c - a));
    }
    return points;
  }
  std::vector<double> areaUpTo(triangles + 1, 0.0);
  for (std::size_t t = 0; t < triangles; ++t) {
    const Eigen::Vector3d a = vertex(3 * t), b = vertex(3 * t + 1), c = vertex(3 * t + 2);
    areaUpTo[t + 1] = areaUpTo[t] + 0.5 * (b - a).cross(c - a).norm();
  }
  for (std::size_t i = 0; i < kMostSurfacePoints; ++i) {
    const double at = (double(i) + 0.5) / double(kMostSurfacePoints) * areaUpTo.back();
    const std::size_t t = std::min<std::size_t>(
        triangles - 1,
        std::size_t(std::upper_bound(areaUpTo.begin(), areaUpTo.end(), at) - areaUpTo.begin()) - 1);
    const Eigen::Vector3d a = vertex(3 * t), b = vertex(3 * t + 1), c = vertex(3 * t + 2);
    const auto& w = pattern[i % 7];
    points.push_back(a + w[0] * (b - a) + w[1] * (c - a));
  }
  return points;
}

double Diameter(const std::vector<Eigen::Vector3d>& points) {
  double largest = 0.0;
  for (const auto& p : points) {
    for (const auto& q : points) largest = std::max(largest, (p - q).norm());
  }
  return largest;
}

// Mean over `points` placed by `estimate` of the distance to the nearest of them placed by
// `truth`.
double AddS(const std::vector<Eigen::Vector3d>& points, const Pose& estimate, const Pose& truth) {
  std::vector<Eigen::Vector3d> placed;
  for (const auto& p : points) placed.push_back(truth.transform(p));
  double sum = 0.0;
  for (const auto& p : points) {
    const Eigen::Vector3d q = estimate.transform(p);
    double nearest = 1e30;
    for (const auto& r : placed) nearest = std::min(nearest, (q - r).squaredNorm());
    sum += std::sqrt(nearest);
  }
  return sum / double(points.size());
}

// The bounds are those of the repeatable runs, whose figures do not change from run to run; each
// lies a small margin beyond its object's figure. The margin lets a change of the arithmetic
// that draws the tracker's noise differently move a frame or two across the 10 % line, and
// fails on a real regression: a first detection several frames late, a track lost or held wrong
// for a stretch, a pose reported where nothing is, a view no longer found.
struct ObjectCase {
  const char* name;
  int kind;  // 0 printed box, 1 flat box, 2 printed cube, 3 printed can
  // Least share of the visible frames right, on the orbit and the still view (0.95: at most 4 of
  // the 90 frames lost beyond the figure).
  double minimumOrbit;
  double minimumStill;
  // Most share of the away frames with a pose (0.05: 2 of the 45 frames, the tracker's frames
  // of noticing the object gone); 1: not checked.
  double maximumAwayReported;
  // Most frames from the object's return to its first right frame; -1: not checked.
  int orbitBackWithin;
  int stillBackWithin;
  // Least share of the fast turn's turning frames right (0.95: at most 2 of the 57 frames lost
  // beyond the figure).
  double minimumTurn;
  // Least share of the separate views (object inside the detection ellipse) whose first
  // reported pose is right: one view fewer than the figure.
  double minimumViews;
};

void PrintTo(const ObjectCase& c, std::ostream* out) { *out << c.name; }

// Sanitized builds (slow frames) and paced runs only print the figures.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const double kBoundScale = 0.0;
#else
const double kBoundScale = okaapi_test::CADRunsPaced() ? 0.0 : 1.0;
#endif

okaapi_test::CADSolid Solid(int kind) {
  if (kind == 3) return okaapi_test::MakeCanSolid();
  return kind == 2 ? okaapi_test::MakeBoxSolid(60.0f, 60.0f, 60.0f) : okaapi_test::MakeBoxSolid();
}

okaapi_test::RayCastCamera SceneCamera(double focal) {
  okaapi_test::RayCastCamera camera;
  camera.width = 640, camera.height = 480, camera.fx = camera.fy = focal, camera.cx = 320,
  camera.cy = 240;
  return camera;
}

// The camera's poses: on the orbit it circles the object from -30 to +30 degrees of azimuth at
// 25 .. 35 degrees of elevation while coming from 0.42 to 0.34 m; the still view holds one pose.
std::vector<Pose> CameraPath(bool orbit) {
  std::vector<Pose> poses;
  for (int f = 0; f < kVisibleFrames; ++f) {
    const double s = orbit ? double(f) / (kVisibleFrames - 1) : 0.3;
    poses.push_back(okaapi_test::LookAtOriginFrom(-30.0 + 60.0 * s,
                                                  25.0 + 10.0 * std::sin(kPi * s),
                                                  orbit ? 0.42 - 0.08 * s : 0.37));
  }
  return poses;
}

// A fast turn: the camera holds still kTurnStart frames at -30 degrees of azimuth (30 degrees of
// elevation, 0.38 m away), then swings between -30 and +30 degrees at 3, 4, 5 and 6 degrees per
// frame, one leg each, reversing at the ends.
constexpr int kTurnStart = 15;
std::vector<Pose> TurnPath() {
  std::vector<double> azimuths(kTurnStart, -30.0);
  double sign = 1.0;
  for (const double speed : {3.0, 4.0, 5.0, 6.0}) {
    const int steps = static_cast<int>(std::lround(60.0 / speed));
    const double from = azimuths.back();
    for (int k = 1; k <= steps; ++k) azimuths.push_back(from + sign * speed * k);
    sign = -sign;
  }
  std::vector<Pose> poses;
  for (const double azimuth : azimuths) {
    poses.push_back(okaapi_test::LookAtOriginFrom(azimuth, 30.0, 0.38));
  }
  return poses;
}

// With CAD_ACCURACY_FRAMES set, each visible and away frame's outcome is printed (where a run
// lost its frames: before the first detection, a wrong pose held, a lost track, a pose reported
// while the object is away).
bool PrintsFrames() {
  static const bool prints = std::getenv("CAD_ACCURACY_FRAMES") != nullptr;
  return prints;
}

struct RunCounts {
  int right = 0;        // visible frames with ADD-S under 10 % of the diameter
  int reported = 0;     // visible frames with a pose
  int firstRight = -1;  // first right frame
  int reportedGone = 0; // frames with a pose while the object is away
  int rightBack = -1;   // frames from the object's return to its first right frame
  int turnRight = 0;    // right frames from kTurnStart on
  double processMs = 0.0;     // mean time of process() per frame
  double slowestMs = 0.0;     // longest process()
};

class CADTargetAccuracyEndToEndTest : public testing::TestWithParam<ObjectCase> {
 protected:
  void SetUp() override {
    OKA_REQUIRE_GL_CONTEXT();
    mRoot = okaapi_test::MakeTempDir("cad_accuracy_e2e");
  }
  void TearDown() override {
    if (!mRoot.empty()) fs::remove_all(mRoot);
  }

  // Sets `tracking` up for target `name` through a 640 x 480 camera of focal length `focal`
  // with the scenes' lens distortion; unless paced, repeatable with particle noise `seed`.
  void start(TALVIQ::TrackingFramework& tracking, const std::string& name, double focal,
             std::int32_t seed) {
    TALVIQ::CameraCalibration calibration;
    calibration.fx = calibration.fy = focal;
    calibration.distortion = {-0.08, 0.02, 0.0, 0.0, 0.0};
    EXPECT_TRUE(tracking.setCameraCalibration(calibration));
    EXPECT_TRUE(tracking.setTargetDataPath((mRoot / "targets").string()));
    EXPECT_TRUE(tracking.setTargetNames({name}));
    EXPECT_TRUE(tracking.initialize());
    if (!okaapi_test::CADRunsPaced()) {
      EXPECT_TRUE(okaapi_test::MakeCADRunRepeatable(seed));
    }
  }

  // Run `r` on a fresh thread from a fresh framework (frames fed at 30 per second when paced).
  RunCounts run(const std::string& name, const std::vector<OKAVision::GrayImage>& frames,
                const std::vector<Pose>& truth, int r) {
    RunCounts counts;
    okaapi_test::RunOnFreshThread([&] { counts = runHere(name, frames, truth, r); });
    return counts;
  }

  RunCounts runHere(const std::string& name, const std::vector<OKAVision::GrayImage>& frames,
                    const std::vector<Pose>& truth, int r) {
    const std::vector<Eigen::Vector3d>& points = mPoints;
    const double diameter = mDiameter;
    RunCounts counts;
    TALVIQ::TrackingFramework tracking;
    start(tracking, name, 600.0, kNoiseSeed + r);
    auto next = std::chrono::steady_clock::now();
    const std::size_t back = truth.size() + kGoneFrames;
    for (std::size_t f = 0; f < frames.size(); ++f) {
      PaceFrame(next);
      const auto started = std::chrono::steady_clock::now();
      EXPECT_TRUE(tracking.process(okaapi_test::InterfaceImage(frames[f])));
      const double ms = std::chrono::duration<double, std::milli>(
                            std::chrono::steady_clock::now() - started).count();
      counts.processMs += ms / double(frames.size());
      counts.slowestMs = std::max(counts.slowestMs, ms);
      const auto results = tracking.getTrackingResult();
      const bool reported = results.count(name) != 0 && results.at(name).trackingState == 1;
      if (f >= back) {
        // Back where it stood when it was taken away.
        if (!reported || counts.rightBack >= 0) continue;
        const Pose pose = okaapi_test::CADPoseFromInterface(results.at(name));
        if (AddS(points, pose, truth.back()) < 0.1 * diameter) {
          counts.rightBack = static_cast<int>(f - back);
        }
        continue;
      }
      if (f >= truth.size()) {
        counts.reportedGone += reported ? 1 : 0;
        if (PrintsFrames()) {
          const Pose shown =
              reported ? okaapi_test::CADPoseFromInterface(results.at(name)) : Pose();
          std::printf("%s frame %zu: away, %s, reported at %.4f m, process %.1f ms\n",
                      name.c_str(), f, reported ? "reported" : "not reported",
                      shown.mTranslation.norm(), ms);
        }
        continue;
      }
      if (PrintsFrames()) {
        // The frame's distance (metres) and the reported one's, and its ADD-S in diameters.
        const Pose shown = reported ? okaapi_test::CADPoseFromInterface(results.at(name)) : Pose();
        std::printf("%s frame %zu: %s, truth at %.4f m, reported at %.4f m, ADD-S %.3f, "
                    "process %.1f ms\n",
                    name.c_str(), f, reported ? "reported" : "not reported",
                    truth[f].mTranslation.norm(), shown.mTranslation.norm(),
                    reported ? AddS(points, shown, truth[f]) / diameter : -1.0, ms);
      }
      if (!reported) continue;
      ++counts.reported;
      const Pose pose = okaapi_test::CADPoseFromInterface(results.at(name));
      if (AddS(points, pose, truth[f]) < 0.1 * diameter) {
        ++counts.right;
        counts.turnRight += f >= std::size_t(kTurnStart) ? 1 : 0;
        if (counts.firstRight < 0) counts.firstRight = static_cast<int>(f);
      }
    }
    return counts;
  }

  // Authors the target of `c` with the library's trainer and loads its mesh, the distractor
  // cylinder and the surface points the poses are compared by.
  void prepare(const ObjectCase& c) {
    RIRERI::CADAuthoringSettings settings;
    settings.mMeshFile = mRoot / "meshes" / (std::string(c.name) + ".obj");
    const OKAVision::RGBImage texture =
        c.kind == 1 ? OKAVision::RGBImage() : okaapi_test::MakePhotoLikeTexture(256, 4);
    ASSERT_TRUE(okaapi_test::WriteCADModelFiles(Solid(c.kind), settings.mMeshFile, texture));
    settings.mMetresPerUnit = 0.001f;
    settings.mEdges.sampleSpacing = 0.002f;
    settings.mTraining = okaapi_test::QuickTrainingOptions(480, 127, 17u);
    settings.mCamera = OKAVision::Linemod::TemplateCamera::make(640, 480, 600, 600, 320, 240);
    const RIRERI::CADAuthoringReport report =
        RIRERI::authorCADTarget(mRoot / "targets", c.name, settings);
    ASSERT_TRUE(report.mOk) << report.mError;
    std::printf("%s: %d triangles, %d sharp edges, %d silhouette candidates, %d templates\n",
                c.name, report.mTriangles, report.mSharpEdges, report.mSilhouetteCandidates,
                report.mTemplates);
    const OKAVision::ObjectModel<float> model(
        OKAVision::WideFromPath(report.mFolder / RIRERI::TargetFiles::kCADModelFile), c.name, "",
        Eigen::Vector3f(0, 1, 0), 0.001f);
    mMesh = model.getMeshModel(false);
    ASSERT_TRUE(mMesh && mMesh->mLoaded);
    mCylinder = okaapi_test::WriteDistractorCylinder(mRoot / "distractor");
    ASSERT_NE(mCylinder, nullptr);
    mPoints = SurfacePoints(*mMesh);
    mDiameter = Diameter(mPoints);
  }

  // The frames of the camera poses `truth` on the desk, then `gone` frames without the object
  // and `back` with it put back, all seen from the last pose. With `blurred` each frame is
  // smeared by the motion since the one before.
  std::vector<OKAVision::GrayImage> render(const ObjectCase& c, const std::vector<Pose>& truth,
                                           int gone, int back, bool blurred) const {
    const okaapi_test::RayCastCamera camera = SceneCamera(600.0);
    const int visible = static_cast<int>(truth.size());
    // The cylinder stands 12 cm to the object's side on the desk.
    const Pose side(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.12, 0.0, -0.04));
    std::vector<OKAVision::GrayImage> frames;
    for (int f = 0; f < visible + gone + back; ++f) {
      okaapi_test::CADSceneOptions scene;
      scene.seed = 21;
      scene.coasters = 2;
      scene.lens = okaapi_test::DeskSceneLens();
      scene.effects = okaapi_test::TypicalCameraEffects(static_cast<std::uint32_t>(f + 1));
      const Pose& view = truth[static_cast<std::size_t>(std::min(f, visible - 1))];
      okaapi_test::SceneObject cylinder{mCylinder.get(), view * side};
      okaapi_test::SceneObject object{mMesh.get(), view};
      object.textured = c.kind != 1;
      if (blurred && f > 0 && f < visible) {
        const Pose& before = truth[static_cast<std::size_t>(f - 1)];
        object.T_camera_object_before = before;
        cylinder.T_camera_object_before = before * side;
      }
      std::vector<okaapi_test::SceneObject> objects = {cylinder};
      if (f < visible || f >= visible + gone) objects.push_back(object);
      frames.push_back(okaapi_test::RenderCADSceneFrame(objects, camera, scene,
                                                        static_cast<std::uint32_t>(f)));
      EXPECT_FALSE(frames.back().empty());
    }
    return frames;
  }

  fs::path mRoot;
  std::shared_ptr<OKAVision::MeshModel> mMesh;
  std::shared_ptr<OKAVision::MeshModel> mCylinder;
  std::vector<Eigen::Vector3d> mPoints;
  double mDiameter = 0.0;
};

TEST_P(CADTargetAccuracyEndToEndTest, VisibleFramesTrackedRight) {
  const ObjectCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(prepare(c));
  for (const bool orbit : {true, false}) {
    // Sanitizer builds (ReducedWorkload) follow the orbit only: the still view runs the same
    // detection, tracking, loss and return.
    if (!orbit && okaapi_test::ReducedWorkload()) continue;
    const std::vector<Pose> truth = CameraPath(orbit);
    std::vector<OKAVision::GrayImage> frames;
    ASSERT_NO_FATAL_FAILURE(frames = render(c, truth, kGoneFrames, kBackFrames, false));
    double worst = 1.0, best = 0.0;
    int reportedGone = 0, latestBack = -1;  // kBackFrames: not right again in some run
    for (int r = 0; r < kRuns; ++r) {
      const RunCounts counts = run(c.name, frames, truth, r);
      const double share = double(counts.right) / kVisibleFrames;
      worst = std::min(worst, share);
      best = std::max(best, share);
      reportedGone += counts.reportedGone;
      latestBack = counts.rightBack < 0 || latestBack == kBackFrames
                       ? kBackFrames
                       : std::max(latestBack, counts.rightBack);
      std::printf("%s %s run %d: %d of %d visible frames right (%d reported, first right %d), "
                  "%d of %d away frames reported, right %d frames after its return; "
                  "process %.1f ms per frame, slowest %.1f ms\n",
                  c.name, orbit ? "orbit" : "still", r, counts.right, kVisibleFrames,
                  counts.reported, counts.firstRight, counts.reportedGone, kGoneFrames,
                  counts.rightBack, counts.processMs, counts.slowestMs);
    }
    std::printf("%s %s: right in %.0f .. %.0f %% of the visible frames over %d runs, %d away "
                "frames reported, right again at most %d frames after the return\n",
                c.name, orbit ? "orbit" : "still", 100.0 * worst, 100.0 * best, kRuns,
                reportedGone, latestBack);
    EXPECT_GE(worst, kBoundScale * (orbit ? c.minimumOrbit : c.minimumStill))
        << (orbit ? "orbit" : "still");
    if (kBoundScale > 0.0) {
      EXPECT_LE(reportedGone, c.maximumAwayReported * kGoneFrames * kRuns)
          << (orbit ? "orbit" : "still");
      const int backWithin = orbit ? c.orbitBackWithin : c.stillBackWithin;
      if (backWithin >= 0) {
        EXPECT_LE(latestBack, backWithin) << (orbit ? "orbit" : "still");
      }
    }
  }
}

// The fast turn with the blur of the motion: the share of the turning frames right (after the
// still start, where the first detection comes), worst over the runs.
TEST_P(CADTargetAccuracyEndToEndTest, FastTurnTrackedRight) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Sanitized builds only print accuracy figures; the same code runs in VisibleFramesTrackedRight.
  GTEST_SKIP() << "accuracy figures only; the same code runs in VisibleFramesTrackedRight";
#endif
  const ObjectCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(prepare(c));
  const std::vector<Pose> truth = TurnPath();
  std::vector<OKAVision::GrayImage> frames;
  ASSERT_NO_FATAL_FAILURE(frames = render(c, truth, 0, 0, true));
  const int turning = static_cast<int>(truth.size()) - kTurnStart;
  double worst = 1.0, best = 0.0;
  for (int r = 0; r < kRuns; ++r) {
    const RunCounts counts = run(c.name, frames, truth, r);
    const double share = double(counts.turnRight) / turning;
    worst = std::min(worst, share);
    best = std::max(best, share);
    std::printf("%s fast turn run %d: %d of %d turning frames right (first right %d), "
                "process %.1f ms per frame, slowest %.1f ms\n",
                c.name, r, counts.turnRight, turning, counts.firstRight, counts.processMs,
                counts.slowestMs);
  }
  std::printf("%s fast turn: right in %.0f .. %.0f %% of the turning frames over %d runs\n",
              c.name, 100.0 * worst, 100.0 * best, kRuns);
  EXPECT_GE(worst, kBoundScale * c.minimumTurn);
}

// One separate view: its camera's focal length (640 x 480, centred, the desk lens's distortion)
// and the poses of the object and of the cylinder beside it.
struct SeparateView {
  double focal = 600.0;
  Pose T_camera_object;
  Pose T_camera_cylinder;
};

// View `index` of the set: horizontal fields of view of 50 .. 70 degrees, the object seen as
// from 0.32 .. 0.44 m through the trained camera (so 0.25 .. 0.5 m away; the targets are trained
// from 0.3 .. 0.45 m, and seen from farther their views were not found), azimuths spread over
// the whole turn (golden angle), elevations 15 .. 55 degrees, its centre shifted off the image
// centre by up to 40 % of the ellipse's semi-axes (less when it would reach out of it), the
// cylinder 13 cm to its left or right on the desk. False when even centred it reaches out of
// the ellipse.
bool MakeSeparateView(int index, const OKAVision::MeshModel& mesh, SeparateView& view) {
  const auto spread = [&](double step) {
    const double x = double(index) * step;
    return x - std::floor(x);
  };
  const double fieldOfView = (50.0 + 20.0 * spread(0.6180339887)) * kPi / 180.0;
  view.focal = 320.0 / std::tan(fieldOfView / 2.0);
  const double distance = (0.32 + 0.12 * spread(0.7548776662)) * view.focal / 600.0;
  const double azimuth = 2.0 * kPi * spread(0.3819660113);
  const double elevation = (15.0 + 40.0 * spread(0.5698402910)) * kPi / 180.0;
  const Eigen::Vector3d eye(distance * std::cos(elevation) * std::sin(azimuth),
                            distance * std::sin(elevation),
                            distance * std::cos(elevation) * std::cos(azimuth));
  const Pose looking =
      okaapi_test::LookAtPose(eye, Eigen::Vector3d::Zero(), Eigen::Vector3d::UnitY());
  const OKAVision::CameraD lens = okaapi_test::DeskSceneLens(view.focal);
  const double shiftX = 0.4 * (2.0 * spread(0.2451223338) - 1.0) * 640.0 / 3.0;
  const double shiftY = 0.4 * (2.0 * spread(0.8660254038) - 1.0) * 480.0 / 3.0;
  for (double share : {1.0, 0.5, 0.25, 0.0}) {
    // Turning the camera by these angles moves the object's centre by the shift in the image.
    const Eigen::Matrix3d turn =
        (Eigen::AngleAxisd(-std::atan(share * shiftX / view.focal), Eigen::Vector3d::UnitY()) *
         Eigen::AngleAxisd(std::atan(share * shiftY / view.focal), Eigen::Vector3d::UnitX()))
            .toRotationMatrix();
    view.T_camera_object = Pose(turn, Eigen::Vector3d::Zero()) * looking;
    if (okaapi_test::MeshInsideDetectionEllipse(mesh, view.T_camera_object, lens)) break;
    if (share == 0.0) return false;
  }
  // The cylinder beside the object along the image's x axis, on the desk plane.
  Eigen::Vector3d right = view.T_camera_object.inverse().mRotation * Eigen::Vector3d::UnitX();
  right.y() = 0.0;
  const double side = index % 2 == 0 ? 0.13 : -0.13;
  view.T_camera_cylinder =
      view.T_camera_object * Pose(Eigen::Matrix3d::Identity(), side * right.normalized());
  return true;
}

// Sanitizer builds (ReducedWorkload) give the first 3 views; the rest run the same code.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const int kViews = okaapi_test::WorkloadSize(6, 3);
#else
constexpr int kViews = 24;
#endif
constexpr int kViewFrames = 20;     // frames fed per view while waiting for the first pose
constexpr int kDistinctFrames = 5;  // rendered per view (noise differs), fed in turn

// Separate views of the object inside the detection ellipse, each given to a fresh framework on
// a fresh thread (at 30 frames per second when paced) until it reports a pose (at most kViewFrames frames): a view counts
// as detected when that first reported pose is right (ADD-S under 10 % of the diameter).
TEST_P(CADTargetAccuracyEndToEndTest, SeparateViewsDetectedRight) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "accuracy figures only; the same threads run in VisibleFramesTrackedRight";
#endif
  const ObjectCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(prepare(c));
  int views = 0, reported = 0, right = 0, outside = 0;
  std::vector<int> firstFrames;
  for (int v = 0; v < kViews; ++v) {
    SeparateView view;
    if (!MakeSeparateView(v, *mMesh, view)) {
      ++outside;
      continue;
    }
    ++views;
    std::vector<OKAVision::GrayImage> frames;
    for (int f = 0; f < kDistinctFrames; ++f) {
      okaapi_test::CADSceneOptions scene;
      scene.seed = static_cast<std::uint32_t>(31 + v);
      scene.coasters = 2;
      scene.lens = okaapi_test::DeskSceneLens(view.focal);
      scene.effects = okaapi_test::TypicalCameraEffects(static_cast<std::uint32_t>(100 * v + f + 1));
      okaapi_test::SceneObject shown{mMesh.get(), view.T_camera_object};
      shown.textured = c.kind != 1;
      frames.push_back(okaapi_test::RenderCADSceneFrame(
          {{mCylinder.get(), view.T_camera_cylinder}, shown}, SceneCamera(view.focal), scene,
          static_cast<std::uint32_t>(f)));
      ASSERT_FALSE(frames.back().empty());
    }
    const char* outcome = "none";
    double error = -1.0, depthRatio = 0.0;
    int first = -1;
    okaapi_test::RunOnFreshThread([&] {
      TALVIQ::TrackingFramework tracking;
      start(tracking, c.name, view.focal, kNoiseSeed + v);
      auto next = std::chrono::steady_clock::now();
      for (int f = 0; f < kViewFrames; ++f) {
        PaceFrame(next);
        EXPECT_TRUE(tracking.process(okaapi_test::InterfaceImage(frames[f % kDistinctFrames])));
        const auto results = tracking.getTrackingResult();
        if (results.count(c.name) == 0 || results.at(c.name).trackingState != 1) continue;
        const Pose pose = okaapi_test::CADPoseFromInterface(results.at(c.name));
        error = AddS(mPoints, pose, view.T_camera_object);
        depthRatio = pose.mTranslation.norm() / view.T_camera_object.mTranslation.norm();
        first = f;
        ++reported;
        firstFrames.push_back(f);
        if (error < 0.1 * mDiameter) {
          ++right;
          outcome = "right";
        } else {
          outcome = "wrong";
        }
        break;
      }
    });
    const Eigen::Vector3d eye = view.T_camera_object.inverse().mTranslation;
    std::printf("%s view %d: field of view %.0f deg, %.2f m away, azimuth %.0f, elevation %.0f "
                "deg: %s (frame %d, ADD-S %.1f %% of the diameter, distance %.2f of the true)\n",
                c.name, v, 2.0 * std::atan(320.0 / view.focal) * 180.0 / kPi,
                view.T_camera_object.mTranslation.norm(),
                std::atan2(eye.x(), eye.z()) * 180.0 / kPi,
                std::asin(eye.y() / eye.norm()) * 180.0 / kPi, outcome, first,
                error < 0 ? -1.0 : 100.0 * error / mDiameter, depthRatio);
  }
  std::sort(firstFrames.begin(), firstFrames.end());
  std::printf("%s: %d of %d views inside the detection ellipse detected right, %d reported "
              "(median first frame %d), %d views reached out of the ellipse\n",
              c.name, right, views, reported,
              firstFrames.empty() ? -1 : firstFrames[firstFrames.size() / 2], outside);
  ASSERT_GT(views, 0);
  EXPECT_GE(double(right) / views, kBoundScale * c.minimumViews);
}

// A hand-held printed cube with a mug passing in front: the camera drifts slowly around the cube
// (0.36 .. 0.39 m away) with a hand's small jitter, a mug (an untextured cylinder 5 cm across,
// halfway between the camera and the cube) passes from left to right in front of the cube's
// lower half and leaves, the camera drifts on, then holds still. A frame is right when its pose
// lies within kOccludedRightDegrees (or as far from one of the cube's symmetric turns of it) and
// kOccludedRightShare of the distance of the true one; a
// pose farther off than kOccludedWrongDegrees or kOccludedWrongShare is reported wrong.
constexpr double kOccludedRightDegrees = 5.0;
constexpr double kOccludedRightShare = 0.05;
constexpr double kOccludedWrongDegrees = 10.0;
constexpr double kOccludedWrongShare = 0.10;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kHeldFrames = 10, kPassingFrames = 20, kStillFrames = 10;
#else
constexpr int kHeldFrames = 30, kPassingFrames = 60, kStillFrames = 30;
#endif

// The camera of a hand holding it: azimuth drifting from -12 to +12 degrees over the frames
// before the still ones (elevation 28 .. 33 degrees, distance 0.36 .. 0.39 m) with a jitter of
// about 0.3 degrees of turn and 1 mm, seeded by `seed`; the last kStillFrames frames hold the
// pose of the one before.
std::vector<Pose> HandHeldPath(std::uint32_t seed) {
  okaapi_test::SeededRandom random(seed);
  const int moving = 2 * kHeldFrames + kPassingFrames;
  std::vector<Pose> poses;
  for (int f = 0; f < moving; ++f) {
    const double s = double(f) / (moving - 1);
    const Pose looking = okaapi_test::LookAtOriginFrom(
        -12.0 + 24.0 * s + 0.3 * random.normal(), 30.0 + 2.5 * std::sin(2.0 * kPi * s),
        0.375 + 0.015 * std::cos(3.0 * kPi * s) + 0.001 * random.normal());
    const double degree = kPi / 180.0;
    const Eigen::Matrix3d shake =
        (Eigen::AngleAxisd(0.3 * degree * random.normal(), Eigen::Vector3d::UnitX()) *
         Eigen::AngleAxisd(0.3 * degree * random.normal(), Eigen::Vector3d::UnitY()) *
         Eigen::AngleAxisd(0.3 * degree * random.normal(), Eigen::Vector3d::UnitZ()))
            .toRotationMatrix();
    poses.push_back(Pose(shake, Eigen::Vector3d::Zero()) * looking);
  }
  for (int f = 0; f < kStillFrames; ++f) poses.push_back(poses.back());
  return poses;
}

// Where the mug stands (object frame) in frame `f` of the path: halfway along the line of
// sight from the path's middle camera to the object's origin, its top at that line's height,
// moving across the line of sight from 7 cm left to 7 cm right during the passing frames; null
// outside them.
std::optional<Pose> MugPlace(const std::vector<Pose>& path, int f) {
  if (f < kHeldFrames || f >= kHeldFrames + kPassingFrames) return std::nullopt;
  const Pose& middle = path[std::size_t(kHeldFrames + kPassingFrames / 2)];
  const Eigen::Vector3d eye = middle.inverse().mTranslation;
  Eigen::Vector3d right = middle.inverse().mRotation * Eigen::Vector3d::UnitX();
  right.y() = 0.0;
  const double s = double(f - kHeldFrames) / (kPassingFrames - 1);
  Eigen::Vector3d centre = 0.5 * eye + (-0.07 + 0.14 * s) * right.normalized();
  centre.y() = 0.5 * eye.y() - 0.03;  // the cylinder is 6 cm high, centred on its origin
  return Pose(Eigen::Matrix3d::Identity(), centre);
}

// The 24 turns that map a cube centred on its origin onto itself (each face shows the same
// print, so they look alike as well).
std::vector<Eigen::Matrix3d> CubeTurns() {
  std::vector<Eigen::Matrix3d> turns;
  const int order[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& o : order) {
    for (int signs = 0; signs < 8; ++signs) {
      Eigen::Matrix3d turn = Eigen::Matrix3d::Zero();
      for (int row = 0; row < 3; ++row) turn(row, o[row]) = (signs >> row) & 1 ? -1.0 : 1.0;
      if (turn.determinant() > 0.0) turns.push_back(turn);
    }
  }
  return turns;
}

// How far `estimate` is turned from `truth` (degrees), the nearest of the cube's turns of it.
double CubeTurnError(const Pose& estimate, const Pose& truth) {
  static const std::vector<Eigen::Matrix3d> turns = CubeTurns();
  const Eigen::Matrix3d seen = estimate.mRotation.toRotationMatrix();
  double nearest = 180.0;
  for (const Eigen::Matrix3d& turn : turns) {
    const Eigen::Matrix3d placed = truth.mRotation.toRotationMatrix() * turn;
    nearest = std::min(nearest, Eigen::AngleAxisd(seen * placed.transpose()).angle() * 180.0 / kPi);
  }
  return nearest;
}

// Whether `estimate` of the cube lies within `degrees` (CubeTurnError) and `share` of the
// distance of `truth`.
bool PoseWithin(const Pose& estimate, const Pose& truth, double degrees, double share) {
  return CubeTurnError(estimate, truth) <= degrees &&
         (estimate.mTranslation - truth.mTranslation).norm() <= share * truth.mTranslation.norm();
}

// The hand-held printed cube with a passing mug: at least kOccludedMinRight of the frames right,
// at most kOccludedMostWrong reported wrong, and right in each of the last kStillRight still
// frames. Known limits: while the mug hides about half of the cube the edge tracker gives the
// track up and nothing finds the cube again until the mug has left, so the bound lies a few
// frames under the share right (the frames of the mug's middle pass lost), not at the four
// fifths a held track would reach; and the edge tracker can settle about ten degrees turned for
// a frame, which the re-check of that frame replaces on the next.
constexpr double kOccludedMinRight = 0.69;
constexpr int kOccludedMostWrong = 1;
constexpr int kStillRight = kStillFrames / 2;
TEST_P(CADTargetAccuracyEndToEndTest, HandHeldCubeWithPassingMug) {
  const ObjectCase& c = GetParam();
  if (c.kind != 2) GTEST_SKIP() << "the hand-held scene shows the printed cube";
  ASSERT_NO_FATAL_FAILURE(prepare(c));
  const std::vector<Pose> truth = HandHeldPath(73);
  std::vector<OKAVision::GrayImage> frames;
  for (int f = 0; f < int(truth.size()); ++f) {
    okaapi_test::CADSceneOptions scene;
    scene.seed = 47;
    scene.coasters = 2;
    scene.lens = okaapi_test::DeskSceneLens();
    scene.effects = okaapi_test::TypicalCameraEffects(static_cast<std::uint32_t>(500 + f));
    okaapi_test::SceneObject object{mMesh.get(), truth[std::size_t(f)]};
    object.textured = true;
    std::vector<okaapi_test::SceneObject> objects = {object};
    if (f > 0) objects.back().T_camera_object_before = truth[std::size_t(f - 1)];
    if (const std::optional<Pose> mug = MugPlace(truth, f)) {
      okaapi_test::SceneObject shown{mCylinder.get(), truth[std::size_t(f)] * *mug};
      shown.light = 0.6;
      if (const std::optional<Pose> before = MugPlace(truth, f - 1)) {
        shown.T_camera_object_before = truth[std::size_t(f - 1)] * *before;
      }
      objects.push_back(shown);
    }
    frames.push_back(okaapi_test::RenderCADSceneFrame(objects, SceneCamera(600.0), scene,
                                                      static_cast<std::uint32_t>(f)));
    ASSERT_FALSE(frames.back().empty());
  }
  int right = 0, reported = 0, wrong = 0, passingRight = 0, stillRight = 0;
  okaapi_test::RunOnFreshThread([&] {
    TALVIQ::TrackingFramework tracking;
    start(tracking, c.name, 600.0, kNoiseSeed);
    auto next = std::chrono::steady_clock::now();
    for (int f = 0; f < int(frames.size()); ++f) {
      PaceFrame(next);
      EXPECT_TRUE(tracking.process(okaapi_test::InterfaceImage(frames[std::size_t(f)])));
      const auto results = tracking.getTrackingResult();
      const bool shown = results.count(c.name) != 0 && results.at(c.name).trackingState == 1;
      const Pose& seen = truth[std::size_t(f)];
      const Pose pose = shown ? okaapi_test::CADPoseFromInterface(results.at(c.name)) : Pose();
      const bool isRight =
          shown && PoseWithin(pose, seen, kOccludedRightDegrees, kOccludedRightShare);
      const bool isWrong =
          shown && !PoseWithin(pose, seen, kOccludedWrongDegrees, kOccludedWrongShare);
      reported += shown ? 1 : 0;
      right += isRight ? 1 : 0;
      wrong += isWrong ? 1 : 0;
      if (MugPlace(truth, f)) passingRight += isRight ? 1 : 0;
      if (f >= int(frames.size()) - kStillRight) stillRight += isRight ? 1 : 0;
      if (PrintsFrames()) {
        std::printf("%s hand-held frame %d%s: %s, %.1f deg, %.1f %% of the distance off\n",
                    c.name, f, MugPlace(truth, f) ? " (mug)" : "",
                    shown ? (isRight ? "right" : isWrong ? "wrong" : "off") : "not reported",
                    shown ? CubeTurnError(pose, seen)
                          : -1.0,
                    shown ? 100.0 * (pose.mTranslation - seen.mTranslation).norm() /
                                seen.mTranslation.norm()
                          : -1.0);
      }
    }
  });
  const int total = static_cast<int>(frames.size());
  std::printf("%s hand-held with a passing mug: %d of %d frames right (%d of %d while the mug "
              "passes), %d reported, %d reported wrong, %d of the last %d still frames right\n",
              c.name, right, total, passingRight, kPassingFrames, reported, wrong, stillRight,
              kStillRight);
  EXPECT_GE(double(right) / total, kBoundScale * kOccludedMinRight);
  if (kBoundScale > 0.0) {
    EXPECT_LE(wrong, kOccludedMostWrong);
    EXPECT_EQ(stillRight, kStillRight);
  }
}

INSTANTIATE_TEST_SUITE_P(Objects, CADTargetAccuracyEndToEndTest,
                         testing::Values(
                             ObjectCase{"printedbox", 0, 0.95, 0.95, 0.05, 5, 5, 0.95, 0.87},
                             ObjectCase{"flatbox", 1, 0.95, 0.95, 0.05, 5, 5, 0.95, 0.83},
                             ObjectCase{"printedcube", 2, 0.95, 0.95, 0.05, 5, 5, 0.95, 0.87},
                             ObjectCase{"printedcan", 3, 0.95, 0.95, 0.05, 5, 5, 0.95, 0.95}),
                         [](const testing::TestParamInfo<ObjectCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
