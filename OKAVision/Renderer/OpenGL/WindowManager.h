#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Image/Image.h"
#include "OKAVision/Renderer/OpenGL/HeadlessContext.h"

struct GLFWwindow;

namespace OKAVision {
namespace OpenGL {

// Owner of the library's one OpenGL context, created on first use: an invisible 1 x 1 GLFW window
// (3.3 core profile) whose entry points are loaded through glfwGetProcAddress or, when GLFW cannot
// make one (no X display), a headless EGL context on Mesa's surfaceless platform. Also keeps
// named visible debug windows (GLFW only) in which queued images are shown and a key awaited.
//
// The context can be current on one thread at a time. Renderers hold a ContextLease for every
// stretch of GL work: it serialises GL use across threads and makes the shared context current.
//
// Lifetime: made on first use and never destroyed. GL objects are released from destructors that
// may run among the exit handlers (a handle the host keeps in a static, a framework it never
// took down, the plug-in's state) while worker threads may still draw, in whatever order the
// host leaves in. The OpenGL driver registers exit handlers of its own when the context is made
// and as its GL work goes on (Mesa stops its queues, LLVM and EGL end their state); they run
// before any handle made earlier is destroyed. So once the context exists, and again after
// leases 1, 2, 4, 8, ... (the driver sets up most of itself in the first GL work), the manager
// registers an exit handler of its own, run before the driver's registered earlier: it waits
// for the GL work under way, then closes the manager. Leases made after
// that are invalid and touch neither GL nor GLFW; renderers skip their work and their releases,
// and the process's end frees the GL objects. The manager itself stays (a manager destroyed at
// exit would be gone before a handle made earlier than it), and the libraries are linked never
// to be unloaded, so the callbacks GLFW keeps stay valid.
class WindowManager {
 public:
  // Scoped, exclusive use of the shared context on the calling thread. Leases nest on one thread;
  // while any is held, other threads' leases wait. When the outermost lease of a thread ends the
  // context is released from that thread, so another thread can take it.
  class ContextLease {
   public:
    ContextLease();
    ~ContextLease();
    ContextLease(const ContextLease&) = delete;
    ContextLease& operator=(const ContextLease&) = delete;
    // True when the shared context exists and is current on this thread: GL may be called.
    bool valid() const { return mValid; }

   private:
    bool mValid = false;
  };

  // The one instance, built on the first call (thread-safe); never destroyed.
  static WindowManager& getInstance();

  // Empty name: makes the shared context current on this thread; false without a context window.
  // It stays current there until released; GL work across threads should use ContextLease, which
  // serialises it (construction leaves the context current on no thread).
  // Other names: makes that window's context current; false when no window has the name.
  bool makeContextCurrent(const std::string& name);

  // True when the shared context exists and its entry points were loaded.
  bool hasContext() const { return mContextWindow != nullptr || mHeadless != nullptr; }
  // True once the process is exiting and the manager closed (see Lifetime above): every lease
  // is invalid from then on.
  bool isClosed() const { return mClosed.load(); }
  // True when the shared context is the headless EGL one (no windows can be shown).
  bool isHeadless() const { return mHeadless != nullptr; }
  // Without a context: why neither GLFW nor EGL could make one; empty otherwise.
  const std::string& contextError() const { return mContextError; }

  // A window of the given size and name sharing `share`'s objects (or none), visible or hidden,
  // with the requested context version (major, minor, GLFW profile). An existing window of the
  // name with the same version is resized and reused; with another version it is replaced.
  // Empty name: "unknown_window_" + counter. Null when creation failed.
  GLFWwindow* createWindow(uint32 width, uint32 height, const std::string& name, GLFWwindow* share,
                           bool visible, int32 major, int32 minor, int32 profile);

  // Destroys the named window; unknown names do nothing.
  void destroyWindow(const std::string& name);

  // Queues a deep copy of `image` for the named window (empty: "unknown_window_" + counter).
  // Nothing is drawn until waitKey.
  void showImage(const GrayImage& image, const std::string& name);
  void showImage(const RGBImage& image, const std::string& name);
  void showImage(const RGBAImage& image, const std::string& name);

  // Draws the queued images, then blocks until `key` (-1: any) is pressed in a visible window.
  // Returns the key, or -2 at once when nothing is queued for `name` (empty: nothing at all) or
  // no window is visible.
  int32 waitKey(int32 key, const std::string& name);

  // Draws the queued images into their windows and handles pending window events, without
  // waiting for a key; the queues are empty afterwards. Takes the context lease, so it never
  // runs beside other GL work of the library. Without a display nothing is drawn (the queues are
  // still emptied).
  void presentImages();

  // True when a window of that name exists (for inspection).
  bool hasWindow(const std::string& name) const { return mWindows.count(name) != 0; }

  // Number of windows in mWindows (for inspection).
  std::size_t windowCount() const { return mWindows.size(); }

  ~WindowManager() = delete;  // see Lifetime above
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

 private:
  template <typename ImageT>
  struct Pending {
    std::string mName;
    ImageT mImage;
  };

  WindowManager();
  // Makes mContextWindow through GLFW; the reason when it could not, else empty.
  std::string createWindowedContext();
  std::string nextUnnamed();
  void drawPendingImages();
  template <typename ImageT>
  bool drawImage(const std::string& name, const ImageT& image, int32 format, bool grey);
  bool hasPendingFor(const std::string& name) const;

  static void onWindowSize(GLFWwindow* window, int width, int height);
  static void onWindowClose(GLFWwindow* window);
  static void onKey(GLFWwindow* window, int key, int scanCode, int action, int modifiers);
  static void onGlfwError(int code, const char* description);
  // The exit handler: waits for the leases under way, then closes the manager.
  static void closeAtExit();

  GLFWwindow* mContextWindow = nullptr;
  std::unique_ptr<HeadlessContext> mHeadless;  // set instead of mContextWindow without a display
  std::string mContextError;
  std::unordered_map<std::string, GLFWwindow*> mWindows;
  std::unordered_map<std::string, std::array<int32, 3>> mRequestedVersions;  // per window
  std::deque<Pending<GrayImage>> mPendingGrey;
  std::deque<Pending<RGBImage>> mPendingRGB;
  std::deque<Pending<RGBAImage>> mPendingRGBA;
  uint64 mUnnamedCounter = 0;
  bool mWaitingForKey = true;
  int32 mAwaitedKey = -2;
  int32 mLastKey = -2;
  mutable std::mutex mMutex;
  std::recursive_mutex mLeaseMutex;  // held by ContextLease
  std::atomic<bool> mClosed{false};  // set under mLeaseMutex by closeAtExit
  std::atomic<std::uint64_t> mLeaseCount{0};  // outermost leases ended (exit handler renewals)
};

}  // namespace OpenGL
}  // namespace OKAVision
