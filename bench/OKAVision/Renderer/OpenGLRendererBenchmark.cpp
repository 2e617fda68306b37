// One 16-pose occlusion query (a fixed point set; per-pose lists as the edge tracker's passes
// send them) and one 640 x 480 mesh render on the shared context (Mesa's software renderer under
// Xvfb: run with a display, e.g. `xvfb-run -a`; LP_NUM_THREADS=0 for the one-core cost).
#include <benchmark/benchmark.h>

#include <random>

#include "OKAVision/Renderer/OpenGL/MeshToImageRenderer.h"
#include "OKAVision/Renderer/OpenGL/MultiPoseMeshOcclusionTester.h"
#include "support/CADMeshLoading.h"
#include "support/CADRayCaster.h"
#include "support/CADSolids.h"
#include "support/GLTestContext.h"

namespace {

using OKAVision::SE3;
using OKAVision::Linemod::TemplateCamera;

// A 640 x 480 camera with focal length 600 and its principal point at the image centre.
const TemplateCamera kCamera = TemplateCamera::make(640, 480, 600, 600, 320, 240);

// Puts 16 eyes on a sphere of radius 0.3 around the origin, each looking at the origin. The engine
// is seeded with 5, so every call returns the same poses.
std::vector<SE3<float>> SixteenPoses() {
  std::vector<SE3<float>> poses;
  std::mt19937 random(5);
  std::normal_distribution<double> gauss;
  for (int i = 0; i < 16; ++i) {
    const Eigen::Vector3d eye = Eigen::Vector3d(gauss(random), gauss(random), gauss(random)).normalized() * 0.3;
    // When |eye.y| exceeds 0.27 (90 % of the radius), the view direction is almost along y, so the
    // x axis is used as the up vector instead.
    poses.push_back(okaapi_test::LookAtPose(eye, Eigen::Vector3d::Zero(),
                                            std::abs(eye.y()) > 0.27 ? Eigen::Vector3d(1, 0, 0)
                                                                     : Eigen::Vector3d(0, 1, 0))
                        .cast<float>());
  }
  return poses;
}

void BM_OcclusionQuery16Poses(benchmark::State& state) {
  // Returns before any GL object is made, so the benchmark only reports the error.
  if (!okaapi_test::SharedGLContextAvailable()) {
    state.SkipWithError("no OpenGL context (run under xvfb-run)");
    return;
  }
  const auto soup = okaapi_test::TriangulateCADSolid(okaapi_test::MakeLBlockSolid());
  std::vector<Eigen::Vector3f> points;
  std::mt19937 random(9);
  // The points fill the cube [-0.03, 0.06] on each axis.
  std::uniform_real_distribution<float> uniform(-0.03f, 0.06f);
  for (int i = 0; i < 2000; ++i) points.emplace_back(uniform(random), uniform(random), uniform(random));
  // The point set is fixed when the tester is made; each query passes only the poses.
  OKAVision::OpenGL::MultiPoseMeshOcclusionTester tester(kCamera, soup.mPositions, soup.mIndices, points);
  const auto poses = SixteenPoses();
  for (auto _ : state) benchmark::DoNotOptimize(tester.calculateVisibleSamplePoints(poses));
  state.counters["points"] = static_cast<double>(points.size());
}
BENCHMARK(BM_OcclusionQuery16Poses)->Unit(benchmark::kMillisecond);

// Per-pose lists of 50 points on the L-block's triangle edges (where edge samples lie) and
// around it, 16 poses at the edge tracker's half resolution (320 x 240); argument 1: points
// decided from the read-back depth where they can be, 0: every point drawn.
void BM_OcclusionPerPoseLists16Poses(benchmark::State& state) {
  if (!okaapi_test::SharedGLContextAvailable()) {
    state.SkipWithError("no OpenGL context (run under xvfb-run)");
    return;
  }
  const auto soup = okaapi_test::TriangulateCADSolid(okaapi_test::MakeLBlockSolid());
  std::mt19937 random(9);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_int_distribution<std::size_t> triangle(0, soup.mIndices.size() / 3 - 1);
  std::vector<std::vector<Eigen::Vector3f>> lists(16);
  for (auto& list : lists) {
    for (int i = 0; i < 50; ++i) {
      // Three index entries per triangle: t is the triangle's first entry, and a and b are the
      // ends of its first edge.
      const std::size_t t = 3 * triangle(random);
      const Eigen::Vector3f& a = soup.mPositions[soup.mIndices[t]];
      const Eigen::Vector3f& b = soup.mPositions[soup.mIndices[t + 1]];
      const Eigen::Vector3f box(unit(random), unit(random), unit(random));
      // Maps the unit cube to [-0.03, 0.06] per axis, the same range as the points in
      // BM_OcclusionQuery16Poses.
      const Eigen::Vector3f around = 0.09f * box - Eigen::Vector3f::Constant(0.03f);
      const Eigen::Vector3f onEdge = a + unit(random) * (b - a);
      // Every tenth point (i = 0, 10, ..., 40) lies around the block, which makes 5 of the 50; the
      // rest lie on a triangle edge.
      list.push_back(i % 10 == 0 ? around : onEdge);
    }
  }
  // The focal length of 300 is half of kCamera's 600.
  const TemplateCamera camera = TemplateCamera::make(320, 240, 300, 300, 159.75, 119.75);
  // The point set is left empty; the per-pose lists are passed with each query.
  OKAVision::OpenGL::MultiPoseMeshOcclusionTester tester(camera, soup.mPositions, soup.mIndices,
                                                         {});
  // Argument 1 sets mDecideFromDepth and argument 0 clears it.
  tester.mDecideFromDepth = state.range(0) != 0;
  const auto poses = SixteenPoses();
  for (auto _ : state) benchmark::DoNotOptimize(tester.calculateVisibleSamplePoints(poses, lists));
}
BENCHMARK(BM_OcclusionPerPoseLists16Poses)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MeshRender640x480(benchmark::State& state) {
  if (!okaapi_test::SharedGLContextAvailable()) {
    state.SkipWithError("no OpenGL context (run under xvfb-run)");
    return;
  }
  const auto mesh = okaapi_test::LoadCADSolidMesh(okaapi_test::MakeCylinderSolid(),
                                                  okaapi_test::MakeCADTexture(64));
  OKAVision::OpenGL::MeshToImageRenderer renderer(kCamera, mesh);
  // Renders the first of the same 16 poses that the occlusion benchmarks use.
  const auto pose = SixteenPoses()[0];
  for (auto _ : state) {
    renderer.render(pose);
    benchmark::DoNotOptimize(renderer.mColorImage.data());
  }
}
BENCHMARK(BM_MeshRender640x480)->Unit(benchmark::kMillisecond);

}  // namespace
