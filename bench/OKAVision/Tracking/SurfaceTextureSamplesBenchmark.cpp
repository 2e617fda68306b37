// Cost of checking poses by their print: the edge tracker's print agreement (every symmetric
// turn of the mesh tried) for 16 poses of a box printed with a photograph (four turns) and of a
// printed cube (24 turns), 40 cm away in a 640 x 480 frame, as the detection verifier does for
// its refined hypotheses. Needs an X display for Mesa's software renderer (run under
// `xvfb-run -a`): the tracker that holds the print is made on the shared context.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "OKAVision/Renderer/MeshModel.h"
#include "OKAVision/Renderer/ObjectModel.h"
#include "OKAVision/Tracking/EdgeTracker.h"
#include "OKAVision/Common/WidePath.h"
#include "support/CADModelWriter.h"
#include "support/CADRayCaster.h"
#include "support/CADSceneFrame.h"
#include "support/CADSolids.h"
#include "support/CADTrackingScene.h"
#include "support/GLTestContext.h"
#include "support/PhotoLikePicture.h"
#include "support/TestPaths.h"

namespace {

void BM_PrintAgreement16Poses(benchmark::State& state) {
  if (!okaapi_test::SharedGLContextAvailable()) {
    state.SkipWithError("no OpenGL context (run under xvfb-run)");
    return;
  }
  const bool cube = state.range(0) != 0;
  const std::filesystem::path root = okaapi_test::MakeTempDir("print-bench");
  const std::filesystem::path objPath = root / "solid.obj";
  const okaapi_test::CADSolid solid =
      cube ? okaapi_test::MakeBoxSolid(60.0f, 60.0f, 60.0f) : okaapi_test::MakeBoxSolid();
  if (!okaapi_test::WriteCADModelFiles(solid, objPath, okaapi_test::MakePhotoLikeTexture(256, 4))) {
    state.SkipWithError("model files not written");
    return;
  }
  const OKAVision::ObjectModel<float> model(OKAVision::WideFromPath(objPath), "solid", "",
                                            Eigen::Vector3f(0, 1, 0), 0.001f);
  const std::shared_ptr<OKAVision::MeshModel> mesh = model.getMeshModel(false);
  okaapi_test::RayCastCamera rc;
  rc.width = 640, rc.height = 480, rc.fx = rc.fy = 600, rc.cx = 320, rc.cy = 240;
  const OKAVision::SE3<double> view =
      okaapi_test::LookAtPose({0.12, 0.2, 0.3}, {0, 0, 0}, Eigen::Vector3d::UnitY());
  okaapi_test::SceneObject object{mesh.get(), view};
  object.textured = true;
  const auto frame = std::make_shared<const OKAVision::GrayImage>(
      okaapi_test::RenderCADSceneFrame({object}, rc, okaapi_test::CADSceneOptions()));
  OKAVision::CameraF camera;
  camera.setIntrinsics(640, 480, 600.0f, 600.0f, 320.0f, 240.0f);
  OKAVision::EdgeTracker<float>::Options options;
  options.mNumParticles = 1;
  OKAVision::EdgeTracker<float> tracker(camera, *mesh, std::make_shared<OKAVision::EdgeModel>(),
                                        options);
  tracker.setImage(frame, 3, 1.0);
  std::vector<OKAVision::SE3<float>> poses;
  for (int k = 0; k < 16; ++k) {
    poses.push_back(okaapi_test::PerturbedPose(view, 2.0 * k, 0.001 * k).cast<float>());
  }
  for (auto _ : state) {
    for (const auto& pose : poses) benchmark::DoNotOptimize(tracker.printAgreement(pose));
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_PrintAgreement16Poses)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
