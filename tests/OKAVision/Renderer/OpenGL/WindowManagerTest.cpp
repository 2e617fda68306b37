// ctest-labels: opengl
#include "OKAVision/Renderer/OpenGL/WindowManager.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "OKAVision/Renderer/OpenGL/GLFunctions.h"
#include "OKAVision/Renderer/OpenGL/ShaderBuilding.h"
#include "support/GLTestContext.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::OpenGL::WindowManager;
namespace gl = OKAVision::OpenGL::gl;

// The vertex shader needs no vertex buffer because each corner comes from gl_VertexID. Vertices 0,
// 1 and 2 give (0,0), (2,0) and (0,2); after times two minus one these are (-1,-1), (3,-1) and
// (-1,3), one triangle that covers the whole clip square.
const char* const kFullScreenVertex = R"(#version 320 es
precision highp float;
void main() {
  vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char* const kSolidFragment = R"(#version 320 es
precision highp float;
uniform vec4 solid;
out vec4 fragColor;
void main() { fragColor = solid; }
)";

// Draws a full-screen triangle of `colour` into a width x height RGBA8 framebuffer and reads it
// back as tightly packed RGB rows (odd widths test the pack alignment).
std::vector<unsigned char> DrawAndReadRGB(int width, int height, const std::array<float, 4>& colour) {
  GLuint program = 0;
  // This is EXPECT rather than ASSERT because gtest's fatal assertions need a function returning
  // void; on failure the draw still runs and the callers' pixel checks fail.
  EXPECT_TRUE(OKAVision::OpenGL::linkShaderProgram(program, kFullScreenVertex, kSolidFragment));
  GLuint texture = 0, framebuffer = 0, vertexArray = 0;
  gl::GenTextures(1, &texture);
  gl::BindTexture(GL_TEXTURE_2D, texture);
  gl::TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gl::GenFramebuffers(1, &framebuffer);
  gl::BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  gl::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  EXPECT_EQ(gl::CheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  gl::Viewport(0, 0, width, height);
  // Depth testing and culling are switched off so that state left on the shared context by an
  // earlier user cannot discard the triangle.
  gl::Disable(GL_DEPTH_TEST);
  gl::Disable(GL_CULL_FACE);
  // The target is cleared to opaque black first, so a pixel the triangle missed reads back as 0,
  // 0, 0 and fails the colour checks.
  gl::ClearColor(0, 0, 0, 1);
  gl::Clear(GL_COLOR_BUFFER_BIT);
  gl::UseProgram(program);
  gl::Uniform4fv(gl::GetUniformLocation(program, "solid"), 1, colour.data());
  gl::GenVertexArrays(1, &vertexArray);
  gl::BindVertexArray(vertexArray);
  gl::DrawArrays(GL_TRIANGLES, 0, 3);
  // The buffer is width * height * 3 bytes, which is 105 for 7 x 5.
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width * height * 3), 7);
  // With the default alignment of 4, each RGB row of a 7-pixel image would be padded from 21 to 24
  // bytes. Five rows would then need 117 bytes, more than the 105 the vector holds, and the rows
  // would no longer be packed.
  gl::PixelStorei(GL_PACK_ALIGNMENT, 1);
  gl::ReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
  // Unbinding and deleting every object made here leaves the shared context as it was for its next
  // user.
  gl::BindVertexArray(0);
  gl::UseProgram(0);
  gl::BindFramebuffer(GL_FRAMEBUFFER, 0);
  gl::DeleteVertexArrays(1, &vertexArray);
  gl::DeleteFramebuffers(1, &framebuffer);
  gl::DeleteTextures(1, &texture);
  gl::DeleteProgram(program);
  EXPECT_EQ(gl::GetError(), static_cast<GLenum>(GL_NO_ERROR));
  return pixels;
}

TEST(WindowManagerTest, SharedContextCompilesGlslEs320AndDrawsWhatIsReadBack) {
  OKA_REQUIRE_GL_CONTEXT();
  WindowManager::ContextLease lease;
  ASSERT_TRUE(lease.valid());
  // Each expected byte is the colour times 255: 0.25 gives 63.75 and 0.5 gives 127.5, hence the
  // tolerance of one, while 1.0 gives exactly 255.
  const std::vector<unsigned char> pixels = DrawAndReadRGB(7, 5, {0.25f, 0.5f, 1.0f, 1.0f});
  for (std::size_t i = 0; i < pixels.size(); i += 3) {
    ASSERT_NEAR(pixels[i], 64, 1) << i;
    ASSERT_NEAR(pixels[i + 1], 128, 1) << i;
    ASSERT_EQ(pixels[i + 2], 255) << i;
  }
}

TEST(WindowManagerTest, ShaderThatDoesNotCompileIsRefusedWithoutLinking) {
  OKA_REQUIRE_GL_CONTEXT();
  WindowManager::ContextLease lease;
  ASSERT_TRUE(lease.valid());
  struct Case {
    const char* vertex;
    const char* fragment;
  };
  // In the first case the vertex shader uses an undeclared name; in the second the fragment shader
  // assigns an int to a vec4, which GLSL ES does not convert implicitly.
  const Case cases[] = {
      {"#version 320 es\nvoid main() { gl_Position = vec4(undefinedName); }\n", kSolidFragment},
      {kFullScreenVertex, "#version 320 es\nprecision highp float;\nout vec4 c;\nvoid main() { c = 1; }\n"},
  };
  for (const Case& c : cases) {
    GLuint program = 0;
    EXPECT_FALSE(OKAVision::OpenGL::linkShaderProgram(program, c.vertex, c.fragment));
    EXPECT_NE(program, 0u);  // the failed program is the caller's to delete
    // This starts at GL_TRUE so the check below fails if the query writes nothing.
    GLint linked = GL_TRUE;
    gl::GetProgramiv(program, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_FALSE);
    gl::DeleteProgram(program);
  }
}

// The lease moves the one context between threads: each thread in turn draws and reads back
// its own colour; without the lease the second thread could not make the context current.
TEST(WindowManagerTest, LeaseSerialisesTheContextAcrossThreads) {
  OKA_REQUIRE_GL_CONTEXT();
  EXPECT_EQ(glfwGetCurrentContext(), nullptr);  // construction leaves it current nowhere
  std::vector<std::thread> threads;
  std::array<bool, 4> good{};
  // Four threads each take the lease five times. Thread t draws grey level t * 60 + 15, that is
  // 15, 75, 135 or 195, and compares every byte read back without tolerance.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &good] {
      for (int round = 0; round < 5; ++round) {
        WindowManager::ContextLease lease;
        // An invalid lease or a wrong pixel returns early and leaves good[t] false. Each thread
        // writes only its own slot, and all threads are joined before the slots are read.
        if (!lease.valid()) return;
        const float level = static_cast<float>(t * 60 + 15) / 255.0f;
        const auto pixels = DrawAndReadRGB(3, 3, {level, level, level, 1.0f});
        for (unsigned char p : pixels) {
          if (p != t * 60 + 15) return;
        }
      }
      good[static_cast<std::size_t>(t)] = true;
    });
  }
  for (auto& thread : threads) thread.join();
  for (bool g : good) EXPECT_TRUE(g);
  // Leases nest on one thread, and the outermost gives the context back.
  {
    WindowManager::ContextLease outer;
    ASSERT_TRUE(outer.valid());
    {
      WindowManager::ContextLease inner;
      EXPECT_TRUE(inner.valid());
    }
    EXPECT_NE(glfwGetCurrentContext(), nullptr);
  }
  EXPECT_EQ(glfwGetCurrentContext(), nullptr);
}

TEST(WindowManagerTest, MakeContextCurrentKnowsOnlyTheSharedContextAndNamedWindows) {
  OKA_REQUIRE_GL_CONTEXT();
  WindowManager& manager = WindowManager::getInstance();
  EXPECT_TRUE(manager.makeContextCurrent(""));
  EXPECT_FALSE(manager.makeContextCurrent("no such window"));
  // This leaves no context current on this thread once the test ends.
  glfwMakeContextCurrent(nullptr);
}

TEST(WindowManagerTest, CreateWindowReusesSameVersionAndReplacesAnother) {
  OKA_REQUIRE_GL_CONTEXT();
  WindowManager& manager = WindowManager::getInstance();
  const std::size_t before = manager.windowCount();
  GLFWwindow* first =
      manager.createWindow(32, 24, "debug", nullptr, false, 3, 3, GLFW_OPENGL_CORE_PROFILE);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(manager.windowCount(), before + 1);
  // With the same name and the same version (3.3 core), the existing window is returned and
  // resized to 40 x 30 instead of a new one being made.
  GLFWwindow* again =
      manager.createWindow(40, 30, "debug", nullptr, false, 3, 3, GLFW_OPENGL_CORE_PROFILE);
  EXPECT_EQ(again, first);
  int width = 0, height = 0;
  glfwGetWindowSize(again, &width, &height);
  EXPECT_EQ(width, 40);
  EXPECT_EQ(height, 30);
  EXPECT_EQ(manager.windowCount(), before + 1);
  // The same name with version 3.2 replaces the window, so the count does not change.
  GLFWwindow* replaced =
      manager.createWindow(40, 30, "debug", nullptr, false, 3, 2, GLFW_OPENGL_CORE_PROFILE);
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(manager.windowCount(), before + 1);
  // An unnamed window is registered under a made-up name; the test expects unknown_window_0, the
  // first such window in the process.
  GLFWwindow* unnamed =
      manager.createWindow(8, 8, "", nullptr, false, 3, 3, GLFW_OPENGL_CORE_PROFILE);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_TRUE(manager.makeContextCurrent("unknown_window_0"));
  EXPECT_EQ(manager.windowCount(), before + 2);
  manager.destroyWindow("debug");
  manager.destroyWindow("unknown_window_0");
  // Destroying a name that was never created changes nothing, so the count returns to where it
  // began.
  manager.destroyWindow("never created");
  EXPECT_EQ(manager.windowCount(), before);
  EXPECT_FALSE(manager.makeContextCurrent("debug"));
  glfwMakeContextCurrent(nullptr);
}

TEST(WindowManagerTest, WaitKeyWithoutQueuedImagesReturnsAtOnce) {
  OKA_REQUIRE_GL_CONTEXT();
  WindowManager& manager = WindowManager::getInstance();
  EXPECT_EQ(manager.waitKey(-1, ""), -2);
  EXPECT_EQ(manager.waitKey(-1, "nothing queued here"), -2);
}

// Presenting draws the queued image into a visible window of the image's size and returns
// without waiting for a key; the queue is empty afterwards, so a key wait for the name returns
// at once. The shared context is free again for another thread.
TEST(WindowManagerTest, PresentImagesDrawsQueuedImagesWithoutWaiting) {
  OKA_REQUIRE_GL_CONTEXT();
  WindowManager& manager = WindowManager::getInstance();
  OKAVision::RGBImage image(37, 21, {{200, 30, 10}});
  // An odd 37 x 21 size is used; showImage queues the image and presentImages draws it.
  manager.showImage(image, "presented");
  manager.presentImages();
  ASSERT_TRUE(manager.hasWindow("presented"));
  EXPECT_EQ(manager.waitKey(-1, "presented"), -2);
  bool leased = false;
  std::thread other([&] {
    WindowManager::ContextLease lease;
    leased = lease.valid();
  });
  other.join();
  // leased is read only after join, so no further synchronisation is needed.
  EXPECT_TRUE(leased);
  ASSERT_TRUE(manager.makeContextCurrent("presented"));
  GLFWwindow* window = glfwGetCurrentContext();
  int width = 0, height = 0;
  glfwGetWindowSize(window, &width, &height);
  EXPECT_EQ(width, 37);
  EXPECT_EQ(height, 21);
  glfwMakeContextCurrent(nullptr);
  manager.destroyWindow("presented");
  // Nothing queued: presenting does nothing.
  manager.presentImages();
  EXPECT_FALSE(manager.hasWindow("presented"));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
