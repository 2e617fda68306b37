// ctest-labels: opengl
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "OKAVision/Renderer/OpenGL/GLFunctions.h"
#include "OKAVision/Renderer/OpenGL/MeshToImageRenderer.h"
#include "OKAVision/Renderer/OpenGL/MultiPoseMeshOcclusionTester.h"
#include "OKAVision/Renderer/OpenGL/WindowManager.h"
#include "support/CADMeshLoading.h"
#include "support/CADSolids.h"
#include "support/GLTestContext.h"

namespace {
namespace OKAAPI_TEST_UNIT {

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

// Live GL textures, buffers and programs: names below the next free name that still exist.
int LiveGLObjects() {
  namespace gl = OKAVision::OpenGL::gl;
  OKAVision::OpenGL::WindowManager::ContextLease lease;
  if (!lease.valid()) return -1;
  GLuint next = 0;
  gl::GenTextures(1, &next);
  gl::DeleteTextures(1, &next);
  GLuint nextBuffer = 0;
  gl::GenBuffers(1, &nextBuffer);
  gl::DeleteBuffers(1, &nextBuffer);
  int live = 0;
  for (GLuint name = 1; name < next + 64; ++name) live += gl::IsTexture(name) == GL_TRUE;
  for (GLuint name = 1; name < nextBuffer + 64; ++name) live += gl::IsBuffer(name) == GL_TRUE;
  for (GLuint name = 1; name < 4096; ++name) live += gl::IsProgram(name) == GL_TRUE;
  return live;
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
  const int liveBefore = LiveGLObjects();
  for (int i = 0; i < 180; ++i) ASSERT_NO_FATAL_FAILURE(cycle());
  const double after = ResidentMegabytes();
  // Every texture, buffer and program of the destroyed renderers and testers is gone.
  EXPECT_EQ(LiveGLObjects(), liveBefore);
  RecordProperty("resident_growth_kb", static_cast<int>((after - before) * 1024));
  std::printf("resident memory over 180 cycles: %.1f MB -> %.1f MB\n", before, after);
#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer's quarantine holds freed memory on purpose
  EXPECT_LT(after - before, 24.0) << before << " MB -> " << after << " MB";
#endif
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

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
