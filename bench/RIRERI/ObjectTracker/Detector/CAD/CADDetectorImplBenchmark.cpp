// One CAD detection frame at 640 x 480: template matching of a trained target (480 templates)
// and the verifier's edge fits of its best matches, on a box standing on a cluttered desk (lens
// distortion, blur, noise, JPEG). BM_CADDetectPrintedBox640x480: the box printed with
// photographs; argument 1: the verifier also weighs the fits by the print's agreement with the
// frame (the default), 0: by edges alone. BM_CADDetectPlainBox640x480: the box in flat grey;
// argument 1: the verifier's defaults for meshes without a print, 0: those of a printed mesh
// weighed by edges alone (the tracker's edge threshold, fits kept by rank within 80 % of the
// best). Needs an X display for Mesa's software renderer (run under `xvfb-run -a`).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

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

// Verifier settings of a mesh without a print as a printed one weighed by edges alone has them.
RIRERI::CADHypothesisVerifier::Settings AsPrintedSettings(float leastSimilarity) {
  RIRERI::CADHypothesisVerifier::Settings settings;
  settings.leastSimilarity = leastSimilarity;
  settings.unprintedMinSupport = 0.0f;
  settings.unprintedSimilarityPower = 1.0f;
  settings.unprintedKeptShareOfBest = settings.keptShareOfBest;
  settings.unprintedMinIntensityStep = 50;
  return settings;
}

// The box target (printed or plain) with its detector and one frame of it on the desk.
struct BoxDetection {
  std::filesystem::path mRoot = okaapi_test::MakeTempDir("cad-detect-bench");
  std::unique_ptr<RIRERI::CADDetectorImpl> mDetector;
  OKAVision::GrayImage mFrame;
  std::string mName;

  BoxDetection(bool printed, const RIRERI::CADHypothesisVerifier::Settings& settings) {
    const auto camera = OKAVision::Linemod::TemplateCamera::make(640, 480, 600, 600, 320, 240);
    mName = printed ? "printed" : "plain";
    if (printed) {
      if (okaapi_test::WritePrintedBoxTarget(mRoot, camera) != 0) return;
    } else {
      okaapi_test::CADTargetOptions target;
      target.name = mName;
      target.textureSize = 0;
      target.edgeOptions.sampleSpacing = 0.002f;
      if (okaapi_test::WriteTrainedCADTarget(mRoot, okaapi_test::MakeBoxSolid(), target,
                                             okaapi_test::QuickTrainingOptions(480, 127, 17u),
                                             camera) != 0) {
        return;
      }
    }
    std::shared_ptr<RIRERI::CADTargetDetectableData> data;
    if (!RIRERI::readCADTarget(mRoot, mName, data).ok()) return;
    const OKAVision::CameraD lens = okaapi_test::DeskSceneLens();
    mDetector = std::make_unique<RIRERI::CADDetectorImpl>(camera);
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
    object.textured = printed;
    mFrame = okaapi_test::RenderCADSceneFrame({object}, rc, scene);
  }
  ~BoxDetection() { std::filesystem::remove_all(mRoot); }
};

RIRERI::CADHypothesisVerifier::Settings LeastSimilarity(float leastSimilarity) {
  RIRERI::CADHypothesisVerifier::Settings settings;
  settings.leastSimilarity = leastSimilarity;
  return settings;
}

void BM_CADDetectPrintedBox640x480(benchmark::State& state) {
  if (!okaapi_test::SharedGLContextAvailable()) {
    state.SkipWithError("no OpenGL context (run under xvfb-run)");
    return;
  }
  static BoxDetection weakMatches(true, LeastSimilarity(50.0f)),
      strongMatches(true, LeastSimilarity(60.0f));
  BoxDetection& scene = state.range(1) == 60 ? strongMatches : weakMatches;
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
    scene.mDetector->detect(result, scene.mFrame, RIRERI::ElementID(), {scene.mName});
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_CADDetectPrintedBox640x480)
    ->Args({0, 50})
    ->Args({1, 50})
    ->Args({1, 60})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_CADDetectPlainBox640x480(benchmark::State& state) {
  if (!okaapi_test::SharedGLContextAvailable()) {
    state.SkipWithError("no OpenGL context (run under xvfb-run)");
    return;
  }
  // The edge threshold is fixed when a verifier is made: one target per settings.
  static BoxDetection asPrinted(false, AsPrintedSettings(50.0f)),
      plain(false, LeastSimilarity(50.0f));
  BoxDetection& scene = state.range(0) != 0 ? plain : asPrinted;
  if (!scene.mDetector || scene.mFrame.empty()) {
    state.SkipWithError("the plain box target could not be made");
    return;
  }
  RIRERI::CADDetectionResult result;
  for (auto _ : state) {
    scene.mDetector->detect(result, scene.mFrame, RIRERI::ElementID(), {scene.mName});
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_CADDetectPlainBox640x480)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
