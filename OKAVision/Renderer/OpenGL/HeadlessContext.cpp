/*
 * Creates and manages a desktop OpenGL 3.3 core context on Mesa's surfaceless EGL platform without
 * linking against libEGL. create() opens the library once, resolves the entry points it needs into
 * a process-wide table, then opens and initialises the display, binds desktop OpenGL, picks a
 * config if one exists and creates the context. The table from Egl() is shared by every
 * HeadlessContext and by the error formatter, so the other methods rely on create() having filled
 * it. makeCurrent, current and restore switch the calling thread's binding, letting a caller
 * borrow the context and put back what was current before.
 */
#include "OKAVision/Renderer/OpenGL/HeadlessContext.h"

#include <dlfcn.h>

#include <cstdio>

// Keeps eglplatform.h from including the X11 headers (and their macros).
#define EGL_NO_X11
#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace OKAVision {
namespace OpenGL {

namespace {

// The EGL entry points used here, resolved from libEGL at run time.
struct EglEntryPoints {
  // Each pointer stays null until create() resolves all of them; a failed lookup resets the whole
  // table to nulls, which current() and restore() test before calling through it.
  PFNEGLGETPROCADDRESSPROC getProcAddress = nullptr;
  PFNEGLGETPLATFORMDISPLAYPROC getPlatformDisplay = nullptr;
  PFNEGLINITIALIZEPROC initialize = nullptr;
  PFNEGLTERMINATEPROC terminate = nullptr;
  PFNEGLBINDAPIPROC bindAPI = nullptr;
  PFNEGLCHOOSECONFIGPROC chooseConfig = nullptr;
  PFNEGLCREATECONTEXTPROC createContext = nullptr;
  PFNEGLDESTROYCONTEXTPROC destroyContext = nullptr;
  PFNEGLMAKECURRENTPROC makeCurrent = nullptr;
  PFNEGLGETCURRENTCONTEXTPROC getCurrentContext = nullptr;
  PFNEGLGETCURRENTDISPLAYPROC getCurrentDisplay = nullptr;
  PFNEGLGETCURRENTSURFACEPROC getCurrentSurface = nullptr;
  PFNEGLGETERRORPROC getError = nullptr;
};

// A function-local static, so the table is built on first use and lives for the rest of the
// process; it holds no per-instance state.
EglEntryPoints& Egl() {
  static EglEntryPoints entries;
  return entries;
}

// Casts the dlsym result to the exact pointer type of `out`; returns false and leaves `out` null
// when the symbol is missing.
template <typename Function>
bool ResolveEgl(void* library, const char* name, Function& out) {
  out = reinterpret_cast<Function>(dlsym(library, name));
  return out != nullptr;
}

// Appends the thread's last EGL error code in hex, so it must run right after the failing EGL
// call; the code reads as 0 when eglGetError itself is unresolved.
std::string EglErrorText(const char* what) {
  const EglEntryPoints& egl = Egl();
  char code[16];
  std::snprintf(code, sizeof(code), "0x%04X", egl.getError ? egl.getError() : 0);
  return std::string(what) + " (EGL error " + code + ")";
}

}  // namespace

HeadlessContext::~HeadlessContext() { destroy(); }

bool HeadlessContext::create(std::string& reason) {
  // Any earlier context is released first, so calling create() again on a live object replaces its
  // context instead of leaking it.
  destroy();
  if (mLibrary == nullptr) {
    // RTLD_LOCAL keeps libEGL's symbols out of the global namespace; the handle is never closed
    // here, so the resolved pointers stay valid.
    mLibrary = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (mLibrary == nullptr) {
      reason = "libEGL.so.1 could not be loaded";
      return false;
    }
    EglEntryPoints& egl = Egl();
    if (!ResolveEgl(mLibrary, "eglGetProcAddress", egl.getProcAddress) ||
        !ResolveEgl(mLibrary, "eglGetPlatformDisplay", egl.getPlatformDisplay) ||
        !ResolveEgl(mLibrary, "eglInitialize", egl.initialize) ||
        !ResolveEgl(mLibrary, "eglTerminate", egl.terminate) ||
        !ResolveEgl(mLibrary, "eglBindAPI", egl.bindAPI) ||
        !ResolveEgl(mLibrary, "eglChooseConfig", egl.chooseConfig) ||
        !ResolveEgl(mLibrary, "eglCreateContext", egl.createContext) ||
        !ResolveEgl(mLibrary, "eglDestroyContext", egl.destroyContext) ||
        !ResolveEgl(mLibrary, "eglMakeCurrent", egl.makeCurrent) ||
        !ResolveEgl(mLibrary, "eglGetCurrentContext", egl.getCurrentContext) ||
        !ResolveEgl(mLibrary, "eglGetCurrentDisplay", egl.getCurrentDisplay) ||
        !ResolveEgl(mLibrary, "eglGetCurrentSurface", egl.getCurrentSurface) ||
        !ResolveEgl(mLibrary, "eglGetError", egl.getError)) {
      // Undoes partial resolution so no caller sees a mix of valid and null pointers.
      egl = EglEntryPoints();
      reason = "libEGL.so.1 lacks the EGL 1.5 functions";
      return false;
    }
  }
  const EglEntryPoints& egl = Egl();
  // The surfaceless platform needs no window system; an EGL lacking it returns EGL_NO_DISPLAY
  // here.
  EGLDisplay display =
      egl.getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) {
    reason = EglErrorText("EGL has no surfaceless platform (Mesa's EGL driver is missing)");
    return false;
  }
  if (egl.initialize(display, nullptr, nullptr) != EGL_TRUE) {
    reason = EglErrorText("the EGL surfaceless display could not be initialised");
    return false;
  }
  if (egl.bindAPI(EGL_OPENGL_API) != EGL_TRUE) {
    // The display is already initialised, so this and the later failure paths terminate it before
    // returning.
    egl.terminate(display);
    reason = EglErrorText("EGL offers no desktop OpenGL");
    return false;
  }
  const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint found = 0;
  // Asks for at most one config that can render desktop OpenGL; failure or zero matches carries on
  // with a null config instead of giving up.
  if (egl.chooseConfig(display, configAttributes, &config, 1, &found) != EGL_TRUE || found == 0) {
    config = nullptr;  // surfaceless contexts may do without a config
  }
  const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                      3,
                                      EGL_CONTEXT_MINOR_VERSION,
                                      3,
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                      EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                      EGL_NONE};
  // No share context; the attributes request exactly version 3.3 with the core profile.
  EGLContext context = egl.createContext(display, config, EGL_NO_CONTEXT, contextAttributes);
  if (context == EGL_NO_CONTEXT) {
    egl.terminate(display);
    reason = EglErrorText("EGL refused an OpenGL 3.3 core-profile context");
    return false;
  }
  // Both handles are stored only on success, so valid() is true only for a fully created context.
  mDisplay = display;
  mContext = context;
  return true;
}

void HeadlessContext::destroy() {
  if (mContext == nullptr) return;
  const EglEntryPoints& egl = Egl();
  // A context still current on this thread is released first, so destroying it leaves no binding
  // behind; a binding on another thread is not touched.
  if (egl.getCurrentContext() == mContext) {
    egl.makeCurrent(mDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  egl.destroyContext(mDisplay, mContext);
  egl.terminate(mDisplay);
  mContext = nullptr;
  mDisplay = nullptr;
}

bool HeadlessContext::makeCurrent() const {
  if (mContext == nullptr) return false;
  const EglEntryPoints& egl = Egl();
  // Skips the switch when the context is already current on this thread.
  if (egl.getCurrentContext() == mContext) return true;
  // No draw or read surface: rendering goes to framebuffer objects only.
  return egl.makeCurrent(mDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, mContext) == EGL_TRUE;
}

HeadlessContext::Binding HeadlessContext::current() const {
  Binding binding;
  const EglEntryPoints& egl = Egl();
  // Before libEGL is resolved every field of the binding stays null.
  if (egl.getCurrentContext == nullptr) return binding;
  binding.mContext = egl.getCurrentContext();
  binding.mDisplay = egl.getCurrentDisplay();
  binding.mDraw = egl.getCurrentSurface(EGL_DRAW);
  binding.mRead = egl.getCurrentSurface(EGL_READ);
  return binding;
}

void HeadlessContext::restore(const Binding& binding) const {
  const EglEntryPoints& egl = Egl();
  // Nothing to do when libEGL is unresolved or the wanted context is already current.
  if (egl.makeCurrent == nullptr || egl.getCurrentContext() == binding.mContext) return;
  // A null saved context means the thread held none; it is released only when this object has a
  // display to pass to eglMakeCurrent.
  if (binding.mContext == nullptr) {
    if (mDisplay != nullptr) {
      egl.makeCurrent(mDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    return;
  }
  egl.makeCurrent(binding.mDisplay, binding.mDraw, binding.mRead, binding.mContext);
}

GLProcAddressFunction HeadlessContext::procAddress() const {
  if (mContext == nullptr) return nullptr;
  // Returns the eglGetProcAddress pointer itself, cast to the GL loader's type; null while no
  // context exists even if the table is filled.
  return reinterpret_cast<GLProcAddressFunction>(Egl().getProcAddress);
}

}  // namespace OpenGL
}  // namespace OKAVision
