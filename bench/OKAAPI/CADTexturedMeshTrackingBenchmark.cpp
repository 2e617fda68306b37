// A CAD target of many triangles: a 60 mm cube whose faces are each split into 32 x 32 quads
// (12,288 triangles) with a photo-like picture printed on every face, made by the library's own
// authoring, at 640 x 480 on a cluttered desk through a lens with barrel distortion and a
// webcam's blur, noise and JPEG, the camera on a slow orbit around the cube.
// - BM_ProcessWhileTrackingTexturedMeshOnOneCore: the process is held to one core (the detector
//   node's worker shares it with the thread that calls process()); the framework is made with the
//   target and fed frames until the cube is tracked, then each iteration is one process() of the
//   next orbit frame. Argument 1 feeds the frames at 30 per second (the wait is not timed), 0
//   back to back. Counters: process_ms_median and process_ms_max, the median and the longest
//   wall time of one process(); process_cpu_ms_median, the median processor time of the calling
//   thread per process() (which other programs sharing the core do not inflate as they do the
//   wall time), and process_cpu_ms_max its longest; tracked, the share of frames reported
//   tracked.
// Training and the tracker's occlusion passes render through the shared OpenGL context: run
// under `xvfb-run -a`. Mesa's software renderer draws on its own threads by default; with
// LP_NUM_THREADS=0 it draws on the calling thread, which gives the one-core cost.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OKAAPI/TrackingFramework.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetAuthoring.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetReader.h"
#include "support/CADModelWriter.h"
#include "support/CADSceneFrame.h"
#include "support/CADSolids.h"
#include "support/CameraEffects.h"
#include "support/CoreLimit.h"
#include "support/GLTestContext.h"
#include "support/InterfaceImage.h"
#include "support/PhotoLikePicture.h"
#include "support/TestPaths.h"
#include "support/TrainedCADTarget.h"

namespace {

using Pose = OKAVision::SE3<double>;

constexpr char kName[] = "printedmeshcube";
constexpr float kCubeMm = 60.0f;
constexpr int kQuadsPerSide = 32;  // 6 x 32 x 32 quads of two triangles: 12,288 triangles
constexpr int kTemplates = 600;
constexpr int kOrbitFrames = 60;
constexpr double kDegrees = 3.14159265358979 / 180.0;

// Processor time of the calling thread so far, in milliseconds.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return 1e3 * double(t.tv_sec) + 1e-6 * double(t.tv_nsec);
}

// A cube of `size` millimetres centred on the origin whose every face is a grid of `n` x `n`
// quads carrying the whole texture between them.
okaapi_test::CADSolid MakeSubdividedCube(float size, int n) {
  const okaapi_test::CADSolid box = okaapi_test::MakeBoxSolid(size, size, size);
  okaapi_test::CADSolid cube;
  cube.mName = "subdividedcube";
  for (const okaapi_test::CADSolid::Face& face : box.mFaces) {
    const Eigen::Vector3f p0 = box.mPositions[static_cast<std::size_t>(face.mCorners[0])];
    const Eigen::Vector3f p1 = box.mPositions[static_cast<std::size_t>(face.mCorners[1])];
    const Eigen::Vector3f p3 = box.mPositions[static_cast<std::size_t>(face.mCorners[3])];
    const int first = static_cast<int>(cube.mPositions.size());
    for (int j = 0; j <= n; ++j) {
      for (int i = 0; i <= n; ++i) {
        const float s = float(i) / float(n), t = float(j) / float(n);
        cube.mPositions.push_back(p0 + s * (p1 - p0) + t * (p3 - p0));
      }
    }
    const auto corner = [first, n](int i, int j) { return first + j * (n + 1) + i; };
    const auto tex = [n](int i, int j) {
      return Eigen::Vector2f(float(i) / float(n), float(j) / float(n));
    };
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        okaapi_test::CADSolid::Face quad;
        quad.mCorners = {corner(i, j), corner(i + 1, j), corner(i + 1, j + 1), corner(i, j + 1)};
        quad.mTexCoords = {tex(i, j), tex(i + 1, j), tex(i + 1, j + 1), tex(i, j + 1)};
        cube.mFaces.push_back(quad);
      }
    }
  }
  return cube;
}

OKAVision::CameraD Lens() {
  OKAVision::CameraD lens;
  lens.setIntrinsics(640, 480, 600.0, 600.0, 320.0, 240.0);
  lens.setDistortion(-0.08, 0.02, 0.0, 0.0, 0.0);
  return lens;
}

// The camera circles the cube by 30 degrees of azimuth at 30 degrees of elevation, 0.36 m away.
Pose OrbitPose(int frame) {
  const double azimuth = (20.0 + 30.0 * frame / (kOrbitFrames - 1)) * kDegrees;
  const double elevation = 30.0 * kDegrees;
  const double distance = 0.36;
  const Eigen::Vector3d eye(distance * std::cos(elevation) * std::sin(azimuth),
                            distance * std::sin(elevation),
                            distance * std::cos(elevation) * std::cos(azimuth));
  return okaapi_test::LookAtPose(eye, Eigen::Vector3d::Zero(), Eigen::Vector3d::UnitY());
}

// The authored target and the orbit's frames (forth then back), made once per process.
struct Setup {
  std::filesystem::path root;  // target data path
  int templates = 0;
  int triangles = 0;
  std::vector<TALVIQ::Image<3>> rgb;
  bool ok = false;
};

const Setup& GetSetup() {
  static Setup s;
  static bool made = false;
  if (made) return s;
  made = true;
  s.root = okaapi_test::MakeTempDir("cad_textured_mesh_benchmark");
  const okaapi_test::CADSolid cube = MakeSubdividedCube(kCubeMm, kQuadsPerSide);
  s.triangles = cube.triangleCount();
  RIRERI::CADAuthoringSettings settings;
  settings.mMeshFile = s.root / "meshes" / (std::string(kName) + ".obj");
  if (!okaapi_test::WriteCADModelFiles(cube, settings.mMeshFile,
                                       okaapi_test::MakePhotoLikeTexture(256, 9))) {
    return s;
  }
  settings.mMetresPerUnit = 0.001f;
  settings.mEdges.sampleSpacing = 0.002f;
  settings.mTraining = okaapi_test::QuickTrainingOptions(kTemplates, 127, 23u);
  settings.mCamera = OKAVision::Linemod::TemplateCamera::make(640, 480, 600, 600, 320, 240);
  const RIRERI::CADAuthoringReport report =
      RIRERI::authorCADTarget(s.root / "targets", kName, settings);
  if (!report.mOk) return s;
  s.templates = report.mTemplates;

  std::shared_ptr<RIRERI::CADTargetDetectableData> data;
  if (!RIRERI::readCADTarget(s.root / "targets", kName, data).ok()) return s;
  const auto mesh = data->mObjectModel->getMeshModel(false);
  if (!mesh || !mesh->mLoaded) return s;
  okaapi_test::RayCastCamera camera;
  camera.width = 640, camera.height = 480, camera.fx = camera.fy = 600, camera.cx = 320,
  camera.cy = 240;
  std::vector<TALVIQ::Image<3>> rendered(kOrbitFrames);
  for (int f = 0; f < kOrbitFrames; ++f) {
    okaapi_test::CADSceneOptions scene;
    scene.seed = 31;
    scene.coasters = 2;
    scene.lens = Lens();
    scene.effects = okaapi_test::TypicalCameraEffects(static_cast<std::uint32_t>(f + 101));
    okaapi_test::SceneObject object{mesh.get(), OrbitPose(f)};
    object.textured = true;
    const OKAVision::GrayImage grey =
        okaapi_test::RenderCADSceneFrame({object}, camera, scene, static_cast<std::uint32_t>(f));
    if (grey.empty()) return s;
    rendered[f] = okaapi_test::InterfaceImage(grey);
  }
  for (int f = 0; f < kOrbitFrames; ++f) s.rgb.push_back(rendered[f]);
  for (int f = kOrbitFrames - 2; f > 0; --f) s.rgb.push_back(rendered[f]);
  s.ok = true;
  return s;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  const std::size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle),
                   values.end());
  return values[middle];
}

void BM_ProcessWhileTrackingTexturedMeshOnOneCore(benchmark::State& state) {
  if (!okaapi_test::SharedGLContextAvailable()) {
    state.SkipWithError("no OpenGL context (run under xvfb-run)");
    return;
  }
  const Setup& setup = GetSetup();
  if (!setup.ok) {
    state.SkipWithError("authoring the target or rendering the orbit failed");
    return;
  }
  const bool paced = state.range(0) != 0;
  const okaapi_test::CoreLimit oneCore(1);
  TALVIQ::TrackingFramework framework;
  TALVIQ::CameraCalibration calibration;  // 640 x 480, focal length 600, centred
  calibration.distortion = {-0.08, 0.02, 0.0, 0.0, 0.0};
  framework.setCameraCalibration(calibration);
  framework.setTargetDataPath((setup.root / "targets").string());
  framework.setTargetNames({kName});
  if (!framework.initialize()) {
    state.SkipWithError("initialize failed");
    return;
  }
  const auto isTracked = [&framework] {
    const auto results = framework.getTrackingResult();
    const auto found = results.find(kName);
    return found != results.end() && found->second.trackingState == 1;
  };
  // Until the first detection is handed over (frames at 30 per second).
  std::size_t next = 0;
  for (int i = 0; i < 300 && !isTracked(); ++i) {
    framework.process(setup.rgb[next]);
    next = (next + 1) % setup.rgb.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  if (!isTracked()) {
    state.SkipWithError("the cube was not found");
    return;
  }
  std::vector<double> wallMs;
  std::vector<double> cpuMs;
  std::int64_t tracked = 0;
  auto slot = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const double cpuBefore = ThreadCpuMs();
    const auto wallBefore = std::chrono::steady_clock::now();
    framework.process(setup.rgb[next]);
    const auto wallAfter = std::chrono::steady_clock::now();
    const double cpuAfter = ThreadCpuMs();
    state.PauseTiming();
    next = (next + 1) % setup.rgb.size();
    wallMs.push_back(std::chrono::duration<double, std::milli>(wallAfter - wallBefore).count());
    cpuMs.push_back(cpuAfter - cpuBefore);
    tracked += isTracked() ? 1 : 0;
    if (paced) {
      slot += std::chrono::microseconds(33333);
      std::this_thread::sleep_until(slot);
    }
    state.ResumeTiming();
  }
  state.counters["process_ms_median"] = Median(wallMs);
  state.counters["process_ms_max"] =
      wallMs.empty() ? 0.0 : *std::max_element(wallMs.begin(), wallMs.end());
  state.counters["process_cpu_ms_median"] = Median(cpuMs);
  state.counters["process_cpu_ms_max"] =
      cpuMs.empty() ? 0.0 : *std::max_element(cpuMs.begin(), cpuMs.end());
  state.counters["templates"] = setup.templates;
  state.counters["triangles"] = setup.triangles;
  state.counters["tracked"] =
      static_cast<double>(tracked) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ProcessWhileTrackingTexturedMeshOnOneCore)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(236);

}  // namespace
