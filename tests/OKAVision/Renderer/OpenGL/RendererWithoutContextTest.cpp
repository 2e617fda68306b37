#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "OKAVision/Detection/Linemod/ColorGradientPyramid.h"
#include "OKAVision/Renderer/OpenGL/MeshToImageRenderer.h"
#include "OKAVision/Renderer/OpenGL/MultiPoseMeshOcclusionTester.h"
#include "OKAVision/Renderer/OpenGL/ShaderBuilding.h"
#include "OKAVision/Renderer/OpenGL/WindowManager.h"
#include "support/TestPaths.h"

namespace {
namespace OKAAPI_TEST_UNIT {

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

// Debug windows without a display: showing and presenting return at once, make no window and
// leave nothing queued; the gradient pyramid's debug view changes none of its orientations.
TEST(RendererWithoutContextTest, DebugWindowsAreSilentWithoutADisplay) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  auto& manager = OKAVision::OpenGL::WindowManager::getInstance();
  ASSERT_FALSE(manager.hasContext()) << "a display was found after all";
  manager.showImage(OKAVision::RGBImage(16, 8, {{1, 2, 3}}), "headless");
  manager.presentImages();
  EXPECT_FALSE(manager.hasWindow("headless"));
  EXPECT_EQ(manager.waitKey(-1, ""), -2);

  OKAVision::GrayImage frame(64, 48, {{20}});
  for (int y = 10; y < 38; ++y) {
    for (int x = 16; x < 48; ++x) frame(x, y)[0] = 200;
  }
  const std::filesystem::path temp = okaapi_test::MakeTempDir("headless-debug");
  setenv("TMPDIR", temp.c_str(), 1);  // the derivative pictures land there
  OKAVision::Linemod::ColorGradientOptions options;
  OKAVision::Linemod::ColorGradientPyramid plain(frame, std::nullopt, options);
  options.mDebugOutput = true;
  OKAVision::Linemod::ColorGradientPyramid shown(frame, std::nullopt, options);
  int orientations = 0;
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      ASSERT_EQ(plain.quantizedOrientations()(x, y)[0], shown.quantizedOrientations()(x, y)[0]);
      orientations += plain.quantizedOrientations()(x, y)[0] != 0 ? 1 : 0;
    }
  }
  EXPECT_GT(orientations, 50);
  EXPECT_FALSE(manager.hasWindow("ColorGradientPyramid - hysteresisGradient"));
  EXPECT_EQ(manager.waitKey(-1, ""), -2);
  EXPECT_TRUE(std::filesystem::is_regular_file(temp / "CAD_okavision_sobel_dx.png"));
  std::filesystem::remove_all(temp);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
