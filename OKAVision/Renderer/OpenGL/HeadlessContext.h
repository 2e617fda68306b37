#pragma once

#include <string>

#include "OKAVision/Renderer/OpenGL/GLFunctions.h"

namespace OKAVision {
namespace OpenGL {

// An OpenGL 3.3 core-profile context without any window or display: EGL on Mesa's surfaceless
// platform, with libEGL loaded at run time (a machine without it simply has no such context).
// The window manager makes one when GLFW cannot (no X display); renderers draw into their own
// framebuffer objects, so no default framebuffer is needed.
//
// States: empty after construction; made by create(); destroy() (or the destructor) ends it.
// create and destroy are called by one thread (the window manager's constructor and
// destructor); makeCurrent, current and restore act on the calling thread.
class HeadlessContext {
 public:
  // What is current on a thread (EGL display, draw and read surfaces, context), to restore it.
  struct Binding {
    void* mDisplay = nullptr;
    void* mDraw = nullptr;
    void* mRead = nullptr;
    void* mContext = nullptr;
  };

  HeadlessContext() = default;
  ~HeadlessContext();
  HeadlessContext(const HeadlessContext&) = delete;
  HeadlessContext& operator=(const HeadlessContext&) = delete;

  // Loads libEGL, opens the surfaceless display and creates the context (not left current).
  // False with the reason in `reason` (libEGL missing, no surfaceless platform, no OpenGL
  // config, context refused); the object then stays empty.
  bool create(std::string& reason);
  void destroy();
  bool valid() const { return mContext != nullptr; }

  // Makes the context current on this thread; false when empty or refused.
  bool makeCurrent() const;
  // The EGL binding current on this thread (all null without libEGL).
  Binding current() const;
  // Makes `binding` current again (releases the thread's context when it holds none).
  void restore(const Binding& binding) const;
  // eglGetProcAddress, for loading the GL entry points; null when empty.
  GLProcAddressFunction procAddress() const;

 private:
  void* mLibrary = nullptr;  // dlopen handle of libEGL, kept for the life of the process
  void* mDisplay = nullptr;
  void* mContext = nullptr;
};

}  // namespace OpenGL
}  // namespace OKAVision
