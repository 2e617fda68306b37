// ctest-labels: opengl
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <unistd.h>

#include "OKAVision/Renderer/OpenGL/MeshToImageRenderer.h"
#include "OKAVision/Renderer/OpenGL/MultiPoseMeshOcclusionTester.h"
#include "support/CADMeshLoading.h"
#include "support/CADSolids.h"
#include "support/GLTestContext.h"

namespace {

using OKAVision::SE3;
using OKAVision::Linemod::TemplateCamera;
using OKAVision::OpenGL::MeshToImageRenderer;
using OKAVision::OpenGL::MultiPoseMeshOcclusionTester;

double ResidentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// 200 create / use / destroy cycles of a renderer and a tester release their GL objects: the
// resident memory after them is what it was after the first cycles (each leaked cycle would
// hold over 1 MB of targets).
TEST(RendererLifetimeTest, TwoHundredCreateDestroyCyclesLeaveMemoryFlat) {
  OKA_REQUIRE_GL_CONTEXT();
  const auto solid = okaapi_test::MakeBoxSolid();
  const auto mesh = okaapi_test::LoadCADSolidMesh(solid);
  ASSERT_TRUE(mesh->mLoaded);
  const auto soup = okaapi_test::TriangulateCADSolid(solid);
  const auto camera = TemplateCamera::make(160, 120, 150, 150, 80, 60);
  const SE3<float> pose(Eigen::Quaternionf::Identity(), Eigen::Vector3f(0, 0, 0.3f));
  const auto cycle = [&] {
    MeshToImageRenderer renderer(camera, mesh);
    ASSERT_TRUE(renderer.mValid);
    renderer.render(pose);
    MultiPoseMeshOcclusionTester tester(camera, soup.mPositions, soup.mIndices, soup.mPositions);
    ASSERT_TRUE(tester.mValid);
    ASSERT_EQ(tester.calculateVisibleSamplePoints({pose}).size(), 1u);
  };
  for (int i = 0; i < 20; ++i) ASSERT_NO_FATAL_FAILURE(cycle());
  const double before = ResidentMegabytes();
  for (int i = 0; i < 180; ++i) ASSERT_NO_FATAL_FAILURE(cycle());
  const double after = ResidentMegabytes();
  EXPECT_LT(after - before, 24.0) << before << " MB -> " << after << " MB";
}

// A renderer destroyed on another thread than its creator releases its objects there: the
// lease makes the context current for the destructor.
TEST(RendererLifetimeTest, RendererCanBeDestroyedOnAnotherThread) {
  OKA_REQUIRE_GL_CONTEXT();
  const auto mesh = okaapi_test::LoadCADSolidMesh(okaapi_test::MakeBoxSolid());
  auto renderer = std::make_unique<MeshToImageRenderer>(TemplateCamera::make(64, 48, 60, 60, 32, 24), mesh);
  ASSERT_TRUE(renderer->mValid);
  std::thread([&renderer] { renderer.reset(); }).join();
  EXPECT_EQ(renderer, nullptr);
  MeshToImageRenderer again(TemplateCamera::make(64, 48, 60, 60, 32, 24), mesh);
  EXPECT_TRUE(again.mValid);
}

}  // namespace
