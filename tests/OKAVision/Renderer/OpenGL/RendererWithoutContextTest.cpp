#include <gtest/gtest.h>

#include <cstdlib>

#include "OKAVision/Renderer/OpenGL/MeshToImageRenderer.h"
#include "OKAVision/Renderer/OpenGL/MultiPoseMeshOcclusionTester.h"
#include "OKAVision/Renderer/OpenGL/ShaderBuilding.h"
#include "OKAVision/Renderer/OpenGL/WindowManager.h"

namespace {

using OKAVision::SE3;
using OKAVision::Linemod::TemplateCamera;

// Without a display GLFW cannot make the shared context: renderers report invalid, queries and
// renders return background or nothing, and no null entry point is ever called. Each test runs
// in its own process, so the display is gone before the window manager is first built.
TEST(RendererWithoutContextTest, RenderersAreInvalidAndHarmless) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  auto& manager = OKAVision::OpenGL::WindowManager::getInstance();
  ASSERT_FALSE(manager.hasContext()) << "a display was found after all";
  EXPECT_FALSE(manager.makeContextCurrent(""));
  {
    OKAVision::OpenGL::WindowManager::ContextLease lease;
    EXPECT_FALSE(lease.valid());
  }
  OKAVision::uint32 program = 1;
  EXPECT_FALSE(OKAVision::OpenGL::linkShaderProgram(program, "", ""));
  EXPECT_EQ(program, 0u);

  auto mesh = std::make_shared<OKAVision::MeshModel>();
  const auto camera = TemplateCamera::make(32, 24, 30, 30, 16, 12);
  OKAVision::OpenGL::MeshToImageRenderer renderer(camera, mesh);
  EXPECT_FALSE(renderer.mValid);
  renderer.render(SE3<float>());
  renderer.setProjection(0.2f, 10.0f);
  EXPECT_EQ(renderer.getImage()(3, 3), (OKAVision::PixelRGBA8{{0, 0, 0, 255}}));
  EXPECT_EQ(renderer.mWorldDepthImage(3, 3)[0], 0.0f);

  OKAVision::OpenGL::MultiPoseMeshOcclusionTester tester(
      camera, {Eigen::Vector3f(0, 0, 1)}, {0, 0, 0}, {Eigen::Vector3f(0, 0, 1)});
  EXPECT_FALSE(tester.mValid);
  EXPECT_TRUE(tester.calculateVisibleSamplePoints({SE3<float>()}).empty());
  EXPECT_TRUE(tester.calculateVisibleSamplePoints({SE3<float>()}, {{}}).empty());
  EXPECT_EQ(tester.getImage().width(), 4 * 32);
  EXPECT_EQ(manager.waitKey(-1, ""), -2);
}

}  // namespace
