// One CAD detection frame at 640 x 480: template matching of a trained target (480 templates)
// and the verifier's edge fits of its best matches, on a box printed with photographs standing
// on a cluttered desk (lens distortion, blur, noise, JPEG). Argument 1: the verifier also weighs
// the fits by the print's agreement with the frame (the default), 0: by edges alone. Needs an X
// display for Mesa's software renderer (run under `xvfb-run -a`).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "RIRERI/ObjectTracker/Detector/CAD/CADDetectorImpl.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetReader.h"
#include "support/CADRayCaster.h"
#include "support/CADSceneFrame.h"
#include "support/CADSolids.h"
#include "support/CameraEffects.h"
#include "support/GLTestContext.h"
#include "support/PhotoLikePicture.h"
#include "support/TestPaths.h"
#include "support/TrainedCADTarget.h"

namespace {

struct PrintedBoxDetection {
  std::filesystem::path mRoot = okaapi_test::MakeTempDir("cad-detect-bench");
  std::unique_ptr<RIRERI::CADDetectorImpl> mDetector;
  OKAVision::GrayImage mFrame;

  explicit PrintedBoxDetection(float leastSimilarity) {
    const auto camera = OKAVision::Linemod::TemplateCamera::make(640, 480, 600, 600, 320, 240);
    if (okaapi_test::WritePrintedBoxTarget(mRoot, camera) != 0) return;
    std::shared_ptr<RIRERI::CADTargetDetectableData> data;
    if (!RIRERI::readCADTarget(mRoot, "printed", data).ok()) return;
    const OKAVision::CameraD lens = okaapi_test::DeskSceneLens();
    mDetector = std::make_unique<RIRERI::CADDetectorImpl>(camera);
    RIRERI::CADHypothesisVerifier::Settings settings;
    settings.leastSimilarity = leastSimilarity;
    mDetector->setVerifierSettings(settings);
    mDetector->initialize(TALVIQ::FrameworkConfig());
    mDetector->addTarget(data);
    mDetector->setFrameCamera(OKAVision::SinglePrecisionCamera(lens));
    okaapi_test::RayCastCamera rc;
    rc.width = 640, rc.height = 480, rc.fx = rc.fy = 600, rc.cx = 320, rc.cy = 240;
    okaapi_test::CADSceneOptions scene;
    scene.seed = 21;
    scene.coasters = 2;
    scene.lens = lens;
    scene.effects = okaapi_test::TypicalCameraEffects(1);
    const auto mesh = data->mObjectModel->getMeshModel(false);
    okaapi_test::SceneObject object{
        mesh.get(),
        okaapi_test::LookAtPose({-0.0645, 0.202, 0.3032}, {0, 0, 0}, Eigen::Vector3d::UnitY())};
    object.textured = true;
    mFrame = okaapi_test::RenderCADSceneFrame({object}, rc, scene);
  }
  ~PrintedBoxDetection() { std::filesystem::remove_all(mRoot); }
};

void BM_CADDetectPrintedBox640x480(benchmark::State& state) {
  if (!okaapi_test::SharedGLContextAvailable()) {
    state.SkipWithError("no OpenGL context (run under xvfb-run)");
    return;
  }
  static PrintedBoxDetection weakMatches(50.0f), strongMatches(60.0f);
  PrintedBoxDetection& scene = state.range(1) == 60 ? strongMatches : weakMatches;
  if (!scene.mDetector || scene.mFrame.empty()) {
    state.SkipWithError("the printed box target could not be made");
    return;
  }
  RIRERI::CADHypothesisVerifier::Settings settings;
  settings.checkPrint = state.range(0) != 0;
  settings.leastSimilarity = static_cast<float>(state.range(1));
  scene.mDetector->setVerifierSettings(settings);
  RIRERI::CADDetectionResult result;
  for (auto _ : state) {
    scene.mDetector->detect(result, scene.mFrame, RIRERI::ElementID(), {"printed"});
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_CADDetectPrintedBox640x480)
    ->Args({0, 50})
    ->Args({1, 50})
    ->Args({1, 60})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
