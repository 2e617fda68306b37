// Cost of the print-driven pose search for one pose of a can printed with a photograph (some
// 7,500 print samples at 4 mm, its rims' small triangles one each), 37 cm away in a 640 x 480 frame through a lens with barrel
// distortion, started 4 mm aside and 2 degrees tilted: the edge tracker runs it for each
// passing particle of a frame. Arg: the stride of the points looked at while searching.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "OKAVision/Renderer/MeshModel.h"
#include "OKAVision/Tracking/PrintPoseSearch.h"
#include "OKAVision/Tracking/SurfaceTextureSamples.h"
#include "support/CADMeshLoading.h"
#include "support/CADRayCaster.h"
#include "support/CADSceneFrame.h"
#include "support/CADSolids.h"
#include "support/CADTrackingScene.h"
#include "support/CameraEffects.h"
#include "support/PhotoLikePicture.h"

namespace {

void BM_PrintPoseSearchCan(benchmark::State& state) {
  const auto mesh = okaapi_test::LoadCADSolidMesh(okaapi_test::MakeCanSolid(),
                                                  okaapi_test::MakePhotoLikeTexture(256, 4));
  if (!mesh || !mesh->mLoaded) {
    state.SkipWithError("mesh not loaded");
    return;
  }
  okaapi_test::RayCastCamera rc;
  rc.width = 640, rc.height = 480, rc.fx = rc.fy = 600, rc.cx = 320, rc.cy = 240;
  OKAVision::CameraD lens;
  lens.setIntrinsics(640, 480, 600.0, 600.0, 320.0, 240.0);
  lens.setDistortion(-0.08, 0.02, 0.0, 0.0, 0.0);
  const OKAVision::SE3<double> truth =
      okaapi_test::LookAtPose({-0.095, 0.185, 0.305}, {0, 0, 0}, Eigen::Vector3d::UnitY());
  okaapi_test::CADSceneOptions scene;
  scene.lens = lens;
  scene.effects = okaapi_test::TypicalCameraEffects(1);
  okaapi_test::SceneObject object{mesh.get(), truth};
  object.textured = true;
  const OKAVision::GrayImage frame = okaapi_test::RenderCADSceneFrame({object}, rc, scene);
  const OKAVision::SurfaceTextureSamples print(*mesh, 0.004f);
  const OKAVision::CameraF camera = OKAVision::SinglePrecisionCamera(lens);
  const OKAVision::SE3<float> start =
      okaapi_test::PerturbedPose(truth, 2.0, 0.004).cast<float>();
  OKAVision::PrintPoseSearchSteps steps;
  steps.mStride = static_cast<int>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        OKAVision::SearchPoseOnPrint(print, frame, camera, start, mesh->mCentroid, steps));
  }
  state.counters["samples"] = static_cast<double>(print.size());
}
BENCHMARK(BM_PrintPoseSearchCan)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
