// CAD detection and template training on 640 x 480 frames. Training renders through the shared
// OpenGL context (run with a display, e.g. `xvfb-run -a`). Detection times are for the box's
// trained templates on a rendered desk frame with the box in view, with 1 or 4 matching workers;
// the CPU column is the whole process's CPU time per frame (every thread), i.e. what one core
// spends on a frame.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>

#include "OKAVision/Detection/LinemodDetector.h"
#include "OKAVision/Detection/LinemodTrainer.h"
#include "support/CADSceneFrame.h"
#include "support/GLTestContext.h"
#include "support/TestPaths.h"
#include "support/TrainedCADTarget.h"

namespace {

using OKAVision::Linemod::LinemodDetector;
using OKAVision::Linemod::LinemodOptions;
using OKAVision::Linemod::TemplateCamera;

const TemplateCamera kCamera = TemplateCamera::make(640, 480, 600, 600, 320, 240);

// The box's target folder with a fine edge model, as the end-to-end tests train it.
okaapi_test::CADTrainingInput WriteBox(const std::filesystem::path& root) {
  okaapi_test::CADTargetOptions target;
  target.name = "box";
  target.textureSize = 0;
  target.edgeOptions.sampleSpacing = 0.002f;
  return okaapi_test::WriteCADTrainingInput(root, okaapi_test::MakeBoxSolid(), target);
}

// Box templates trained once per count for this process (the training is GL-bound).
struct TrainedBox {
  std::filesystem::path folder;
  std::shared_ptr<const OKAVision::ObjectModel<float>> model;
  bool ok = false;
};

const TrainedBox& BoxWithTemplates(int templates) {
  static std::map<int, TrainedBox> trained;
  auto found = trained.find(templates);
  if (found != trained.end()) return found->second;
  TrainedBox box;
  const auto input = WriteBox(okaapi_test::MakeTempDir("linemod-bench"));
  if (input.model && input.edges) {
    auto options = okaapi_test::QuickTrainingOptions(templates, 127, 3u);
    options.mMaxRadius = 0.6f;
    OKAVision::Linemod::LinemodTrainer trainer(options);
    box.ok = trainer.train(input.folder / "TRACK_CAD_TARGET_TEMPLATE.dat", *input.model, kCamera,
                           input.edges.get()) == 0;
    box.folder = input.folder;
    box.model = input.model;
  }
  return trained.emplace(templates, box).first->second;
}

OKAVision::GrayImage DeskFrame(const OKAVision::ObjectModel<float>& model) {
  okaapi_test::RayCastCamera rc;
  rc.width = 640, rc.height = 480, rc.fx = 600, rc.fy = 600, rc.cx = 320, rc.cy = 240;
  okaapi_test::CADSceneOptions scene;
  scene.seed = 11;
  scene.effects = okaapi_test::TypicalCameraEffects(3);
  const auto mesh = model.getMeshModel(true);
  const auto pose = okaapi_test::LookAtPose({0.15, 0.25, 0.3}, {0, 0, 0}, Eigen::Vector3d::UnitY());
  return okaapi_test::RenderCADSceneFrame({{mesh.get(), pose}}, rc, scene);
}

// Arguments: template count, matching workers.
void BM_DetectFrame(benchmark::State& state) {
  if (!okaapi_test::SharedGLContextAvailable()) {
    state.SkipWithError("no OpenGL context (run under xvfb-run)");
    return;
  }
  const TrainedBox& box = BoxWithTemplates(static_cast<int>(state.range(0)));
  if (!box.ok) {
    state.SkipWithError("training failed");
    return;
  }
  LinemodOptions options;
  options.mNumThreads = static_cast<int>(state.range(1));
  LinemodDetector detector(options);
  if (detector.addModel(*box.model, kCamera, nullptr, box.folder, "TRACK_CAD_TARGET_TEMPLATE.dat",
                        0) != 0) {
    state.SkipWithError("templates not readable");
    return;
  }
  const OKAVision::GrayImage frame = DeskFrame(*box.model);
  std::vector<OKAVision::DetectionHypothesis> hypotheses;
  for (auto _ : state) {
    detector.detect(hypotheses, frame, kCamera, {box.model});
    benchmark::DoNotOptimize(hypotheses.data());
  }
  state.counters["hypotheses"] = static_cast<double>(hypotheses.size());
}
BENCHMARK(BM_DetectFrame)
    ->Args({500, 1})
    ->Args({2000, 1})
    ->Args({500, 4})
    ->Args({2000, 4})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// Matching alone: the box's trained templates scored over the desk frame's prepared linear
// memories at the default threshold, on one worker (the frame preparation is not timed).
void BM_MatchTemplates(benchmark::State& state) {
  if (!okaapi_test::SharedGLContextAvailable()) {
    state.SkipWithError("no OpenGL context (run under xvfb-run)");
    return;
  }
  const TrainedBox& box = BoxWithTemplates(static_cast<int>(state.range(0)));
  if (!box.ok) {
    state.SkipWithError("training failed");
    return;
  }
  LinemodOptions options;
  options.mNumThreads = 1;
  LinemodDetector detector(options);
  if (detector.addModel(*box.model, kCamera, nullptr, box.folder, "TRACK_CAD_TARGET_TEMPLATE.dat",
                        0) != 0) {
    state.SkipWithError("templates not readable");
    return;
  }
  const OKAVision::GrayImage frame = DeskFrame(*box.model);
  OKAVision::Linemod::ColorGradientPyramid pyramid(frame, std::nullopt,
                                                   options.mDetectionGradient);
  OKAVision::Linemod::LinearMemoryMap memories;
  std::vector<OKAVision::Size2i> sizes;
  for (int32_t level = 0; level < static_cast<int32_t>(options.mTValues.size()); ++level) {
    if (level > 0) pyramid.pyrDown();
    const OKAVision::GrayImage orientations = pyramid.quantizedOrientations();
    sizes.push_back({orientations.width(), orientations.height()});
    for (int32_t T : options.mTValues[level]) {
      auto& memory = memories[{level, T}];
      memory = OKAVision::Linemod::computeLinearMemory(orientations, T,
                                                        detector.responseLookupTable());
      // As the detector prepares the coarsest level.
      if (level + 1 == static_cast<int32_t>(options.mTValues.size())) {
        OKAVision::Linemod::poolLinearMemory(memory);
      }
    }
  }
  const auto& pyramids = detector.templateStore().mTemplates.at("box");
  std::vector<OKAVision::Linemod::Match> matches;
  for (auto _ : state) {
    matches = detector.matchClass(memories, sizes, options.mMatchingThreshold, "box", pyramids);
    benchmark::DoNotOptimize(matches.data());
  }
  state.counters["matches"] = static_cast<double>(matches.size());
  state.counters["features"] = static_cast<double>(options.mNumFeatures);
}
BENCHMARK(BM_MatchTemplates)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// The gradient pyramid and the linear memories of a frame alone (no templates).
void BM_PrepareFrame(benchmark::State& state) {
  LinemodOptions options;
  LinemodDetector detector(options);
  okaapi_test::RayCastCamera rc;
  rc.width = 640, rc.height = 480;
  okaapi_test::CADSceneOptions scene;
  scene.effects = okaapi_test::TypicalCameraEffects(3);
  const OKAVision::GrayImage frame = okaapi_test::RenderCADSceneFrame({}, rc, scene);
  for (auto _ : state) benchmark::DoNotOptimize(detector.match(frame, 60.0f, {"none"}, false));
}
BENCHMARK(BM_PrepareFrame)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// One training run of the box (default options but the template count; 640 x 480 camera).
void BM_TrainBox(benchmark::State& state) {
  if (!okaapi_test::SharedGLContextAvailable()) {
    state.SkipWithError("no OpenGL context (run under xvfb-run)");
    return;
  }
  const auto root = okaapi_test::MakeTempDir("linemod-train-bench");
  const auto input = WriteBox(root);
  if (!input.model || !input.edges) {
    state.SkipWithError("target folder not written");
    return;
  }
  LinemodOptions options;
  options.mNumTemplates = static_cast<int>(state.range(0));
  options.mSeed = 5u;
  int result = -1;
  for (auto _ : state) {
    OKAVision::Linemod::LinemodTrainer trainer(options);
    result = trainer.train(root / "out.dat", *input.model, kCamera, input.edges.get());
  }
  if (result != 0) state.SkipWithError("training failed");
  state.counters["templates"] = static_cast<double>(options.mNumTemplates);
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_TrainBox)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
