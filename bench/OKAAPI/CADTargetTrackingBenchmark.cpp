// A CAD target of about 1000 templates (the box printed with photographs, made by the library's
// own authoring) at 640 x 480 on a cluttered desk, through a lens with barrel distortion and a
// webcam's blur, noise and JPEG, the camera on a slow orbit around the box:
// - BM_ProcessWhileTrackingCADTarget: per-frame process() of the interface (detection on the
//   detector node's worker thread); argument 1 feeds the frames at 30 per second (the wait is
//   not timed), 0 back to back. Counter process_cpu_ms: the whole process's processor time per
//   frame (tracking, the detector's re-checks and the helpers), which other programs sharing
//   the core do not inflate as they do the wall time.
// - BM_DetectCADTarget: one detection on a frame of the orbit (template matching and the
//   verifier's edge fits) with 1 or 4 matching workers; the CPU column is the whole process's.
// - BM_TrackCADTargetStep: one step of the CAD tracker (blur and edge refinement) per frame;
//   argument: the occlusion passes' resolution in percent (50 is the CAD tracker's default).
// Training, occlusion passes and verification render through the shared OpenGL context: run
// under `xvfb-run -a`. Mesa's software renderer draws on its own threads by default; with
// LP_NUM_THREADS=0 it draws on the calling thread, which gives the one-core cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "OKAAPI/TrackingFramework.h"
#include "RIRERI/ObjectTracker/Detector/CAD/CADDetectorImpl.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetAuthoring.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetReader.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Tracker/CAD/CADTrackerImpl.h"
#include "support/CADModelWriter.h"
#include "support/CADSceneFrame.h"
#include "support/CADSolids.h"
#include "support/CADTrackingScene.h"
#include "support/CameraEffects.h"
#include "support/GLTestContext.h"
#include "support/InterfaceImage.h"
#include "support/PhotoLikePicture.h"
#include "support/TestPaths.h"
#include "support/TrainedCADTarget.h"

namespace {

using Pose = OKAVision::SE3<double>;

// Processor time of the whole process so far, in milliseconds.
double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return 1e3 * double(t.tv_sec) + 1e-6 * double(t.tv_nsec);
}

constexpr char kName[] = "printedbox";
constexpr int kTemplates = 1000;
constexpr int kOrbitFrames = 60;
constexpr double kDegrees = 3.14159265358979 / 180.0;

OKAVision::CameraD Lens() {
  OKAVision::CameraD lens;
  lens.setIntrinsics(640, 480, 600.0, 600.0, 320.0, 240.0);
  lens.setDistortion(-0.08, 0.02, 0.0, 0.0, 0.0);
  return lens;
}

// The camera circles the box by 30 degrees of azimuth at 30 degrees of elevation, 0.38 m away.
Pose OrbitPose(int frame) {
  const double azimuth = (-15.0 + 30.0 * frame / (kOrbitFrames - 1)) * kDegrees;
  const double elevation = 30.0 * kDegrees;
  const double distance = 0.38;
  const Eigen::Vector3d eye(distance * std::cos(elevation) * std::sin(azimuth),
                            distance * std::sin(elevation),
                            distance * std::cos(elevation) * std::cos(azimuth));
  return okaapi_test::LookAtPose(eye, Eigen::Vector3d::Zero(), Eigen::Vector3d::UnitY());
}

// The authored target and the orbit's frames, made once per process (training is GL-bound).
struct Setup {
  std::filesystem::path root;  // target data path
  int templates = 0;
  std::vector<Pose> poses;                 // truth per frame, forth then back
  std::vector<OKAVision::GrayImage> grey;  // frames, forth then back
  std::vector<TALVIQ::Image<3>> rgb;
  bool ok = false;
};

const Setup& GetSetup() {
  static Setup s;
  static bool made = false;
  if (made) return s;
  made = true;
  s.root = okaapi_test::MakeTempDir("cad_target_benchmark");
  RIRERI::CADAuthoringSettings settings;
  settings.mMeshFile = s.root / "meshes" / (std::string(kName) + ".obj");
  if (!okaapi_test::WriteCADModelFiles(okaapi_test::MakeBoxSolid(), settings.mMeshFile,
                                       okaapi_test::MakePhotoLikeTexture(256, 4))) {
    return s;
  }
  settings.mMetresPerUnit = 0.001f;
  settings.mEdges.sampleSpacing = 0.002f;
  settings.mTraining = okaapi_test::QuickTrainingOptions(kTemplates, 127, 17u);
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
  std::vector<int> order;
  for (int f = 0; f < kOrbitFrames; ++f) order.push_back(f);
  for (int f = kOrbitFrames - 2; f > 0; --f) order.push_back(f);
  std::vector<OKAVision::GrayImage> rendered(kOrbitFrames);
  for (int f = 0; f < kOrbitFrames; ++f) {
    okaapi_test::CADSceneOptions scene;
    scene.seed = 21;
    scene.coasters = 2;
    scene.lens = Lens();
    scene.effects = okaapi_test::TypicalCameraEffects(static_cast<std::uint32_t>(f + 1));
    okaapi_test::SceneObject object{mesh.get(), OrbitPose(f)};
    object.textured = true;
    rendered[f] =
        okaapi_test::RenderCADSceneFrame({object}, camera, scene, static_cast<std::uint32_t>(f));
    if (rendered[f].empty()) return s;
  }
  for (const int f : order) {
    s.poses.push_back(OrbitPose(f));
    s.grey.push_back(rendered[f]);
    s.rgb.push_back(okaapi_test::InterfaceImage(rendered[f]));
  }
  s.ok = true;
  return s;
}

// Null (and the state skipped) without a GL context or a made target.
const Setup* Ready(benchmark::State& state) {
  if (!okaapi_test::SharedGLContextAvailable()) {
    state.SkipWithError("no OpenGL context (run under xvfb-run)");
    return nullptr;
  }
  const Setup& setup = GetSetup();
  if (!setup.ok) {
    state.SkipWithError("authoring the target or rendering the orbit failed");
    return nullptr;
  }
  return &setup;
}

void BM_ProcessWhileTrackingCADTarget(benchmark::State& state) {
  const Setup* setup = Ready(state);
  if (setup == nullptr) return;
  const bool paced = state.range(0) != 0;
  TALVIQ::TrackingFramework framework;
  TALVIQ::CameraCalibration calibration;  // 640 x 480, focal length 600, centred
  calibration.distortion = {-0.08, 0.02, 0.0, 0.0, 0.0};
  framework.setCameraCalibration(calibration);
  framework.setTargetDataPath((setup->root / "targets").string());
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
  for (int i = 0; i < 150 && !isTracked(); ++i) {
    framework.process(setup->rgb[next]);
    next = (next + 1) % setup->rgb.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  std::int64_t tracked = 0;
  auto slot = std::chrono::steady_clock::now();
  const double cpuBefore = ProcessCpuMs();
  for (auto _ : state) {
    framework.process(setup->rgb[next]);
    next = (next + 1) % setup->rgb.size();
    state.PauseTiming();
    tracked += isTracked() ? 1 : 0;
    if (paced) {
      slot += std::chrono::microseconds(33333);
      std::this_thread::sleep_until(slot);
    }
    state.ResumeTiming();
  }
  state.counters["process_cpu_ms"] =
      (ProcessCpuMs() - cpuBefore) / static_cast<double>(state.iterations());
  state.counters["templates"] = setup->templates;
  state.counters["tracked"] =
      static_cast<double>(tracked) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ProcessWhileTrackingCADTarget)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(4.0);

// Argument: matching workers.
void BM_DetectCADTarget(benchmark::State& state) {
  const Setup* setup = Ready(state);
  if (setup == nullptr) return;
  OKAVision::Linemod::LinemodOptions options;
  options.mNumThreads = static_cast<int>(state.range(0));
  RIRERI::CADDetectorImpl detector(
      OKAVision::Linemod::TemplateCamera::make(640, 480, 600, 600, 320, 240));
  detector.initialize(true, options);
  detector.setFrameCamera(OKAVision::SinglePrecisionCamera(Lens()));
  std::shared_ptr<RIRERI::CADTargetDetectableData> data;
  if (!RIRERI::readCADTarget(setup->root / "targets", kName, data).ok() ||
      !detector.addTarget(data)) {
    state.SkipWithError("target not readable");
    return;
  }
  const std::set<std::string> names = {kName};
  RIRERI::CADDetectionResult result;
  const std::size_t frame = kOrbitFrames / 2;
  for (auto _ : state) {
    detector.detect(result, setup->grey[frame], RIRERI::ElementID(), names);
    benchmark::DoNotOptimize(result.size());
  }
  const auto found = result.find(RIRERI::cadResultKey(*data->mObjectModel));
  state.counters["templates"] = setup->templates;
  state.counters["hypotheses"] = found == result.end() ? 0.0 : double(found->second.size());
}
BENCHMARK(BM_DetectCADTarget)->Arg(1)->Arg(4)->MeasureProcessCPUTime()->UseRealTime()->Unit(
    benchmark::kMillisecond);

void BM_TrackCADTargetStep(benchmark::State& state) {
  const Setup* setup = Ready(state);
  if (setup == nullptr) return;
  std::shared_ptr<RIRERI::CADTargetDetectableData> data;
  if (!RIRERI::readCADTarget(setup->root / "targets", kName, data).ok()) {
    state.SkipWithError("target not readable");
    return;
  }
  RIRERI::CADTrackerImpl tracker(Lens());
  tracker.options().mOcclusionScale = static_cast<float>(state.range(0)) / 100.0f;
  tracker.options().mNoiseSeed = 5;
  tracker.options().mResampleSeed = 6;
  tracker.createConstraints();
  tracker.addTarget(RIRERI::CADTargetTrackableData{kName, data->mObjectModel, data->mEdgeModel});
  const std::unordered_set<std::string> names = {kName};
  // Lost frames restart from the first frame's true pose.
  tracker.setTargetCandidates(kName, RIRERI::ElementID::Frame(0),
                              {okaapi_test::CandidateAt(setup->poses[0], 1.0)});
  std::size_t step = 0;
  std::int64_t tracked = 0;
  for (auto _ : state) {
    const std::size_t f = step % setup->grey.size();
    tracker.track(setup->grey[f], RIRERI::ElementID::Frame(step + 1), names);
    ++step;
    const RIRERI::CADTargetTrackingState* s = tracker.state(kName);
    tracked += (s != nullptr && s->mIsTracking) ? 1 : 0;
  }
  state.counters["tracked"] =
      static_cast<double>(tracked) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TrackCADTargetStep)
    ->Arg(100)
    ->Arg(50)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
