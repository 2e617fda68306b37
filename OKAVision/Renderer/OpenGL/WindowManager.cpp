/*
 * Keeps one process-wide GL context and any display windows. The constructor makes a hidden 1 x 1
 * GLFW window with an OpenGL 3.3 core context, or else a headless context, and loads the GL entry
 * points from it. ContextLease makes that context current on the calling thread under a recursive
 * mutex and afterwards restores whatever was current before. closeAtExit, registered with atexit,
 * marks the manager closed so that leases and image drawing stop touching GL during exit.
 * showImage only queues copies; drawPendingImages draws them into named windows, and waitKey polls
 * those windows for a key press.
 */
#include "OKAVision/Renderer/OpenGL/WindowManager.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "OKAVision/Renderer/OpenGL/GLFunctions.h"
#include "OKAVision/Renderer/OpenGL/ShaderBuilding.h"

namespace OKAVision {
namespace OpenGL {

namespace {

// Two triangles covering the viewport, made from gl_VertexID with no vertex buffer: vertices 0 to
// 5 give (-1,1), (1,1), (1,-1), (1,-1), (-1,-1), (-1,1). The texture y is 0 at the top edge, so
// the first uploaded row is shown at the top.
const char* const kDisplayVertexShader = R"(#version 320 es
precision highp float;
out vec2 textureCoord;
void main() {
  uint i = uint(gl_VertexID);
  float x = float(((i + 2u) / 3u) % 2u);
  float y = float(((i + 1u) / 3u) % 2u);
  gl_Position = vec4(-1.0 + 2.0 * x, 1.0 - 2.0 * y, 0.0, 1.0);
  textureCoord = vec2(x, y);
}
)";

const char* const kDisplayFragmentShader = R"(#version 320 es
precision highp float;
uniform sampler2D imageTexture;
in vec2 textureCoord;
out vec4 fragColor;
void main() { fragColor = texture(imageTexture, textureCoord); }
)";

// Registrations of the exit handler after the first GL work: leases 1, 2, 4, ... up to
// 2^kExitHandlerRenewals (bounds the handlers a long run adds).
constexpr int kExitHandlerRenewals = 40;

// Lease nesting depth on this thread and the context current before its outermost lease.
thread_local int tLeaseDepth = 0;
thread_local GLFWwindow* tContextBeforeLease = nullptr;
thread_local HeadlessContext::Binding tHeadlessBeforeLease;
// The last GLFW error on this thread, for the reason when no context can be made. A plain
// array: GLFW reports errors also while the process exits, after the thread's destructible
// thread-locals are gone.
constexpr std::size_t kGlfwErrorCapacity = 512;  // bytes kept of one error text
// Written by onGlfwError and read into the reasons that createWindowedContext returns.
thread_local char tLastGlfwError[kGlfwErrorCapacity] = {};

}  // namespace

// Only the outermost lease on a thread locks mLeaseMutex and records the current context; the lock
// stays held until that lease's destructor, so other threads wait for the whole nested span.
WindowManager::ContextLease::ContextLease() {
  WindowManager& manager = WindowManager::getInstance();
  if (tLeaseDepth == 0) {
    manager.mLeaseMutex.lock();
    if (manager.mClosed.load()) {
      // Exiting: neither GL nor GLFW is touched any more.
    } else if (manager.mHeadless) {
      tHeadlessBeforeLease = manager.mHeadless->current();
    } else {
      tContextBeforeLease = glfwGetCurrentContext();
    }
  }
  // Incremented after locking, so nested leases on this thread see a depth above 0 and neither
  // lock again nor overwrite the saved context.
  ++tLeaseDepth;
  if (manager.mClosed.load()) {
    mValid = false;
  } else if (manager.mHeadless && GLFunctionsLoaded()) {
    mValid = manager.mHeadless->makeCurrent();
  } else if (manager.mContextWindow != nullptr && GLFunctionsLoaded()) {
    // Switches only when needed; the read-back below decides mValid, so a switch that did not take
    // effect gives an invalid lease.
    if (glfwGetCurrentContext() != manager.mContextWindow) {
      glfwMakeContextCurrent(manager.mContextWindow);
    }
    mValid = glfwGetCurrentContext() == manager.mContextWindow;
  }
}

WindowManager::ContextLease::~ContextLease() {
  WindowManager& manager = WindowManager::getInstance();
  // Only the outermost lease restores the saved context and releases the mutex; nested ones just
  // lower the depth.
  if (--tLeaseDepth == 0) {
    // Give the context back unless this thread had it before the lease.
    if (manager.mClosed.load()) {
      tHeadlessBeforeLease = HeadlessContext::Binding();
    } else if (manager.mHeadless) {
      manager.mHeadless->restore(tHeadlessBeforeLease);
      tHeadlessBeforeLease = HeadlessContext::Binding();
    } else if (glfwGetCurrentContext() != tContextBeforeLease) {
      glfwMakeContextCurrent(tContextBeforeLease);
    }
    tContextBeforeLease = nullptr;
    manager.mLeaseMutex.unlock();
    // GL work sets up more of the driver as it goes (shader variants compiled at their first
    // draw), and with it more of its exit handlers: the manager's own is registered again after
    // leases 1, 2, 4, 8, ... to run before them, at most kExitHandlerRenewals times.
    const std::uint64_t count = manager.mLeaseCount.fetch_add(1) + 1;
    // count & (count - 1) is 0 only for powers of two: count 8 gives 8 & 7 = 0 and registers,
    // count 12 gives 12 & 8 = 8 and does not. atexit runs handlers in reverse order of
    // registration, so the newest registration runs before driver handlers added earlier; repeated
    // runs only store true again.
    if (manager.hasContext() && (count & (count - 1)) == 0 &&
        count <= (std::uint64_t{1} << kExitHandlerRenewals)) {
      std::atexit(&WindowManager::closeAtExit);
    }
  }
}

// The recursive mutex lets this thread take the lock again when it exits from inside its own
// lease; after mClosed is set, leases stay invalid and queued images are dropped.
void WindowManager::closeAtExit() {
  WindowManager& manager = getInstance();
  // Waits for a lease under way on another thread (a lease of this thread, when the process
  // exits from inside one, is already held).
  std::lock_guard<std::recursive_mutex> lock(manager.mLeaseMutex);
  manager.mClosed.store(true);
}

WindowManager& WindowManager::getInstance() {
  // Never destroyed (see the class comment): GL objects are released at exit through it.
  static WindowManager* const instance = new WindowManager();
  return *instance;
}

WindowManager::WindowManager() {
  // The windowed context is tried first; its failure reason is kept and joined with the headless
  // reason when both fail.
  std::string windowed = createWindowedContext();
  if (mContextWindow != nullptr) {
    std::atexit(&WindowManager::closeAtExit);  // after the driver's own (see Lifetime)
    return;
  }
  auto headless = std::make_unique<HeadlessContext>();
  std::string reason;
  if (headless->create(reason)) {
    if (headless->makeCurrent() && LoadGLFunctions(headless->procAddress())) {
      // Gives up the binding made for loading, so that, as in the windowed case, the context
      // becomes current only through leases.
      headless->restore(HeadlessContext::Binding());
      mHeadless = std::move(headless);
      std::atexit(&WindowManager::closeAtExit);
      return;
    }
    // Reached only when creation succeeded; a failed create leaves its own text in reason.
    reason = "the OpenGL entry points of the EGL context could not be loaded";
  }
  mContextError = windowed + "; headless: " + reason;
}

std::string WindowManager::createWindowedContext() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Only picks the wording of the failure message; initialisation is attempted either way.
  const bool anyDisplay =
      (display != nullptr && *display != 0) || (wayland != nullptr && *wayland != 0);
  glfwSetErrorCallback(&WindowManager::onGlfwError);
  // Cleared so that the reason reported below comes from this attempt and not from an earlier GLFW
  // error.
  tLastGlfwError[0] = 0;
  if (glfwInit() != GLFW_TRUE) {
    glfwTerminate();
    return anyDisplay ? "GLFW could not start (" + std::string(tLastGlfwError) + ")"
                      : std::string("no display (DISPLAY is not set)");
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  // The window is never shown; it only carries the shared context.
  mContextWindow = glfwCreateWindow(1, 1, "", nullptr, nullptr);
  if (mContextWindow == nullptr) {
    glfwTerminate();
    return "GLFW could not make an OpenGL 3.3 core-profile window (" +
           std::string(tLastGlfwError) + ")";
  }
  glfwMakeContextCurrent(mContextWindow);
  if (!LoadGLFunctions(reinterpret_cast<GLProcAddressFunction>(&glfwGetProcAddress))) {
    glfwDestroyWindow(mContextWindow);
    mContextWindow = nullptr;
    glfwTerminate();
    return "the OpenGL entry points of the GLFW context could not be loaded";
  }
  // The context is handed out by leases; left current here it would be current on two threads
  // as soon as another thread leased it.
  glfwMakeContextCurrent(nullptr);
  return std::string();
}

// An empty name selects the shared context (headless first, when present); a name selects the
// named window, and an unknown name gives false.
bool WindowManager::makeContextCurrent(const std::string& name) {
  if (name.empty()) {
    if (mHeadless) return mHeadless->makeCurrent();
    if (mContextWindow == nullptr) return false;
    glfwMakeContextCurrent(mContextWindow);
    return true;
  }
  const auto it = mWindows.find(name);
  if (it == mWindows.end()) return false;
  glfwMakeContextCurrent(it->second);
  return true;
}

std::string WindowManager::nextUnnamed() {
  // Post-increment, so successive calls give unknown_window_0, unknown_window_1 and so on.
  return "unknown_window_" + std::to_string(mUnnamedCounter++);
}

GLFWwindow* WindowManager::createWindow(uint32 width, uint32 height, const std::string& name,
                                        GLFWwindow* share, bool visible, int32 major, int32 minor,
                                        int32 profile) {
  // In headless mode no windows can be made, and a null return makes drawImage fail.
  if (mContextWindow == nullptr) return nullptr;  // GLFW is not initialised
  const auto it = mWindows.find(name);
  if (it != mWindows.end()) {
    GLFWwindow* window = it->second;
    // Compared with the version requested at creation: drivers may give a newer context than
    // asked for, which must not make every repeated request replace the window.
    const auto requested = mRequestedVersions.find(name);
    // Same request: the existing window is reused, resized and shown or hidden as asked; a
    // different version or profile destroys it and makes a new one under the same name.
    if (requested != mRequestedVersions.end() &&
        requested->second == std::array<int32, 3>{major, minor, profile}) {
      glfwMakeContextCurrent(window);
      glfwSetWindowSize(window, static_cast<int>(width), static_cast<int>(height));
      const bool shown = glfwGetWindowAttrib(window, GLFW_VISIBLE) == GLFW_TRUE;
      if (shown && !visible) glfwHideWindow(window);
      if (!shown && visible) glfwShowWindow(window);
      return window;
    }
    destroyWindow(name);
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, major);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, minor);
  glfwWindowHint(GLFW_OPENGL_PROFILE, profile);
  glfwWindowHint(GLFW_VISIBLE, visible ? GLFW_TRUE : GLFW_FALSE);
  const std::string windowName = name.empty() ? nextUnnamed() : name;
  GLFWwindow* window = glfwCreateWindow(static_cast<int>(width), static_cast<int>(height),
                                        windowName.c_str(), nullptr, share);
  if (window == nullptr) return nullptr;
  // The static GLFW callbacks below recover the manager through this pointer.
  glfwSetWindowUserPointer(window, this);
  glfwSetWindowSizeCallback(window, &WindowManager::onWindowSize);
  glfwSetWindowCloseCallback(window, &WindowManager::onWindowClose);
  glfwSetKeyCallback(window, &WindowManager::onKey);
  glfwMakeContextCurrent(window);
  // Stored under the generated name when none was given, so each unnamed window is a new entry.
  mWindows[windowName] = window;
  mRequestedVersions[windowName] = {major, minor, profile};
  return window;
}

void WindowManager::destroyWindow(const std::string& name) {
  const auto it = mWindows.find(name);
  if (it == mWindows.end()) return;
  glfwDestroyWindow(it->second);
  mWindows.erase(it);
  mRequestedVersions.erase(name);
}

void WindowManager::showImage(const GrayImage& image, const std::string& name) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Queued as a copy, so the caller may change its image afterwards; push_front with pop_back in
  // drawPendingImages shows images of one kind in the order they were queued.
  mPendingGrey.push_front({name.empty() ? nextUnnamed() : name, image.clone()});
}

void WindowManager::showImage(const RGBImage& image, const std::string& name) {
  std::lock_guard<std::mutex> lock(mMutex);
  mPendingRGB.push_front({name.empty() ? nextUnnamed() : name, image.clone()});
}

void WindowManager::showImage(const RGBAImage& image, const std::string& name) {
  std::lock_guard<std::mutex> lock(mMutex);
  mPendingRGBA.push_front({name.empty() ? nextUnnamed() : name, image.clone()});
}

bool WindowManager::hasPendingFor(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mMutex);
  if (name.empty()) return !mPendingGrey.empty() || !mPendingRGB.empty() || !mPendingRGBA.empty();
  for (const auto& p : mPendingGrey) if (p.mName == name) return true;
  for (const auto& p : mPendingRGB) if (p.mName == name) return true;
  for (const auto& p : mPendingRGBA) if (p.mName == name) return true;
  return false;
}

template <typename ImageT>
bool WindowManager::drawImage(const std::string& name, const ImageT& image, int32 format,
                              bool grey) {
  // The caller's context is restored at the end, since drawing switches to the target window.
  GLFWwindow* previous = glfwGetCurrentContext();
  GLFWwindow* window = createWindow(static_cast<uint32>(image.width()),
                                    static_cast<uint32>(image.height()), name, nullptr, true, 3, 3,
                                    GLFW_OPENGL_CORE_PROFILE);
  if (window == nullptr) return false;
  glfwMakeContextCurrent(window);
  uint32 program = 0;
  if (!linkShaderProgram(program, kDisplayVertexShader, kDisplayFragmentShader)) {
    if (program != 0) gl::DeleteProgram(program);
    return false;
  }
  gl::UseProgram(program);
  gl::ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  gl::Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  GLuint vertexArray = 0;
  GLuint texture = 0;
  gl::GenVertexArrays(1, &vertexArray);
  gl::BindVertexArray(vertexArray);
  gl::GenTextures(1, &texture);
  gl::BindTexture(GL_TEXTURE_2D, texture);
  if (grey) {
    // A one-channel texture reads as red only; the swizzle repeats red in green and blue and sets
    // alpha to 1 so the image shows as grey.
    const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, GL_ONE};
    gl::TexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  }
  // Rows of grey and RGB images of any width are tightly packed.
  gl::PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const ImageT packed = image.isContiguous() ? image : image.clone();
  gl::TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, packed.width(), packed.height(), 0,
                 static_cast<GLenum>(format), GL_UNSIGNED_BYTE, packed.data());
  // The default minifying filter samples mipmaps, so without them the texture would be incomplete
  // and sample as black.
  gl::GenerateMipmap(GL_TEXTURE_2D);
  gl::Uniform1i(gl::GetUniformLocation(program, "imageTexture"), 0);
  gl::ActiveTexture(GL_TEXTURE0);
  gl::BindTexture(GL_TEXTURE_2D, texture);
  gl::BindVertexArray(vertexArray);
  // The core profile needs a bound vertex array even though the vertex shader reads no attributes.
  gl::DrawArrays(GL_TRIANGLES, 0, 6);
  gl::BindVertexArray(0);
  glfwSwapBuffers(window);
  glfwPollEvents();
  gl::UseProgram(0);
  // The program, texture and vertex array are made again for each image and freed here; nothing of
  // the draw stays in the window's context.
  gl::DeleteVertexArrays(1, &vertexArray);
  gl::DeleteTextures(1, &texture);
  gl::DeleteProgram(program);
  glfwFocusWindow(window);
  glfwMakeContextCurrent(previous);
  return true;
}

void WindowManager::drawPendingImages() {
  std::lock_guard<std::mutex> lock(mMutex);
  // With no GL or after exit has begun, queued images are dropped rather than drawn.
  if (!GLFunctionsLoaded() || mClosed.load()) {
    mPendingGrey.clear();
    mPendingRGB.clear();
    mPendingRGBA.clear();
    return;
  }
  // Grey images are drawn first, then RGB, then RGBA; a later image with the same name replaces
  // the earlier one in that window.
  while (!mPendingGrey.empty()) {
    const auto entry = mPendingGrey.back();
    mPendingGrey.pop_back();
    drawImage(entry.mName, entry.mImage, GL_RED, true);
  }
  while (!mPendingRGB.empty()) {
    const auto entry = mPendingRGB.back();
    mPendingRGB.pop_back();
    drawImage(entry.mName, entry.mImage, GL_RGB, false);
  }
  while (!mPendingRGBA.empty()) {
    const auto entry = mPendingRGBA.back();
    mPendingRGBA.pop_back();
    drawImage(entry.mName, entry.mImage, GL_RGBA, false);
  }
}

void WindowManager::presentImages() {
  ContextLease lease;
  drawPendingImages();
}

// Returns -2 when nothing is queued for name (any queue when name is empty), when closed, or when
// every window is hidden or closed before the awaited key; key -1 accepts any key.
int32 WindowManager::waitKey(int32 key, const std::string& name) {
  if (!hasPendingFor(name)) return -2;
  if (mClosed.load()) {
    drawPendingImages();  // empties the queues
    return -2;
  }
  drawPendingImages();
  std::unique_lock<std::mutex> lock(mMutex);
  mLastKey = -2;
  mAwaitedKey = key;
  mWaitingForKey = true;
  while (true) {
    bool anyVisible = false;
    // Closed windows are removed from mWindows by onWindowClose, so closing the last one also ends
    // the wait.
    for (const auto& entry : mWindows) {
      if (glfwGetWindowAttrib(entry.second, GLFW_VISIBLE) == GLFW_TRUE) {
        anyVisible = true;
        break;
      }
    }
    if (!anyVisible) break;
    // Key and close callbacks run inside this call on this thread, which is how mWaitingForKey and
    // mLastKey change while mMutex is held.
    glfwPollEvents();
    if (!mWaitingForKey) break;
    // Polls about ten times a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!mWaitingForKey) break;
  }
  const int32 result = mLastKey;
  mAwaitedKey = -2;
  mLastKey = -2;
  return result;
}

// The window is cleared to the new size and swapped; the image is not drawn again.
void WindowManager::onWindowSize(GLFWwindow* window, int width, int height) {
  GLFWwindow* previous = glfwGetCurrentContext();
  glfwMakeContextCurrent(window);
  if (GLFunctionsLoaded()) {
    gl::Viewport(0, 0, width, height);
    gl::Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  glfwSwapBuffers(window);
  glfwMakeContextCurrent(previous);
}

void WindowManager::onWindowClose(GLFWwindow* window) {
  auto* manager = static_cast<WindowManager*>(glfwGetWindowUserPointer(window));
  if (manager == nullptr) return;
  for (const auto& entry : manager->mWindows) {
    if (entry.second == window) {
      const std::string name = entry.first;
      manager->destroyWindow(name);
      return;
    }
  }
}

void WindowManager::onKey(GLFWwindow* window, int key, int /*scanCode*/, int action,
                          int /*modifiers*/) {
  auto* manager = static_cast<WindowManager*>(glfwGetWindowUserPointer(window));
  if (manager == nullptr) return;
  // Only presses count, not releases or repeats; the first matching press ends waitKey's loop and
  // becomes its result.
  if ((key == manager->mAwaitedKey || manager->mAwaitedKey == -1) && action == GLFW_PRESS) {
    manager->mWaitingForKey = false;
    manager->mLastKey = key;
  }
}

void WindowManager::onGlfwError(int /*code*/, const char* description) {
  // snprintf truncates longer texts to 511 characters and always terminates the buffer.
  std::snprintf(tLastGlfwError, kGlfwErrorCapacity, "%s", description != nullptr ? description : "");
}

}  // namespace OpenGL
}  // namespace OKAVision
