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

// Without a display GLFW cannot make the shared context, and with no EGL driver (libglvnd pointed
// at a vendor file that does not exist) neither can the headless fallback: renderers report
// invalid, queries and renders return background or nothing, and no null entry point is ever
// called. Each test runs in its own process, so both are gone before the window manager is first
// built.
void RemoveDisplayAndEGL() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/egl_vendor.json", 1);
}

TEST(RendererWithoutContextTest, RenderersAreInvalidAndHarmless) {
  RemoveDisplayAndEGL();
  auto& manager = OKAVision::OpenGL::WindowManager::getInstance();
  ASSERT_FALSE(manager.hasContext()) << "a display was found after all";
  EXPECT_NE(manager.contextError().find("DISPLAY is not set"), std::string::npos)
      << manager.contextError();
  EXPECT_NE(manager.contextError().find("headless"), std::string::npos) << manager.contextError();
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

// Without a display but with Mesa's EGL the shared context is the headless one: leases are
// valid, a renderer draws the mesh, and debug windows stay silent.
TEST(RendererWithoutContextTest, HeadlessContextRendersWithoutADisplay) {
#if defined(__SANITIZE_ADDRESS__)
  // Mesa's EGL driver keeps two small allocations for the life of the process and is unloaded
  // at exit, where LeakSanitizer can neither name nor suppress them.
  GTEST_SKIP() << "Mesa's EGL driver under LeakSanitizer";
#endif
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  auto& manager = OKAVision::OpenGL::WindowManager::getInstance();
  if (!manager.hasContext()) {
    GTEST_SKIP() << "no EGL surfaceless platform here: " << manager.contextError();
  }
  EXPECT_TRUE(manager.isHeadless());
  EXPECT_TRUE(manager.contextError().empty());
  {
    OKAVision::OpenGL::WindowManager::ContextLease lease;
    EXPECT_TRUE(lease.valid());
  }
  // A square 10 cm wide, 0.5 m in front of the camera, covers the image centre.
  auto mesh = std::make_shared<OKAVision::MeshModel>();
  for (int k = 0; k < 4; ++k) {
    OKAVision::MeshModel::Vertex v{};
    v.mPosition[0] = (k & 1) ? 0.05f : -0.05f;
    v.mPosition[1] = (k & 2) ? 0.05f : -0.05f;
    v.mNormal[2] = -1.0f;
    v.mColor[0] = v.mColor[1] = v.mColor[2] = v.mColor[3] = 1.0f;
    mesh->mVertices.push_back(v);
  }
  mesh->mIndices = {0, 1, 3, 0, 3, 2, 0, 3, 1, 0, 2, 3};  // both windings
  mesh->mSubMeshes.push_back({0, 12, OKAVision::RGBImage()});
  mesh->mLoaded = true;
  const auto camera = TemplateCamera::make(64, 48, 60, 60, 32, 24);
  OKAVision::OpenGL::MeshToImageRenderer renderer(camera, mesh);
  ASSERT_TRUE(renderer.mValid);
  renderer.setProjection(0.1f, 10.0f);
  renderer.render(SE3<float>(Eigen::Quaternionf::Identity(), Eigen::Vector3f(0, 0, 0.5f)));
  EXPECT_NEAR(renderer.mWorldDepthImage(32, 24)[0], 0.5f, 0.01f);
  EXPECT_EQ(renderer.mWorldDepthImage(2, 2)[0], 0.0f);
  manager.showImage(OKAVision::RGBImage(16, 8, {{1, 2, 3}}), "headless");
  manager.presentImages();
  EXPECT_FALSE(manager.hasWindow("headless"));
  EXPECT_EQ(manager.waitKey(-1, ""), -2);
}

// Debug windows without a display: showing and presenting return at once, make no window and
// leave nothing queued; the gradient pyramid's debug view changes none of its orientations.
TEST(RendererWithoutContextTest, DebugWindowsAreSilentWithoutADisplay) {
  RemoveDisplayAndEGL();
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
