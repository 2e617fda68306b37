#include "support/GLTestContext.h"

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "OKAVision/Renderer/OpenGL/WindowManager.h"

// Mesa's driver, its LLVM and the X and GLX libraries keep small allocations for the life of
// the process (driver option strings and the like) and are unloaded at exit, which leaves
// LeakSanitizer reporting them from unknown modules. The test kit keeps them loaded (see
// KeepGLDriversLoaded) so that these reports name their library and are suppressed here.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:_dri.so\n"
         "leak:libgallium\n"
         "leak:libGLX_mesa.so\n"
         "leak:libGLX.so\n"
         "leak:libGLdispatch.so\n"
         "leak:libglapi.so\n"
         "leak:libLLVM\n"
         "leak:libX11.so\n"
         "leak:libxcb\n"
         "leak:libdrm\n"
         "leak:libglfw.so\n";
}

// Mesa's software rasteriser synchronises its worker threads in code ThreadSanitizer does not
// instrument, so the sanitizer reports races between those threads and the thread issuing GL
// calls (mutexes Mesa creates and destroys per draw, shared buffers), and the shaders it compiles
// register their unwind tables under the C runtime's lock while the context lease is held, which
// the sanitizer takes for a lock-order inversion (or, across threads, a double lock). Reports whose stacks pass through the driver or
// that frame registration are suppressed; races among the library's own threads are still
// reported.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "race:swrast_dri.so\n"
         "race:libgallium\n"
         "deadlock:__register_frame_info\n"
         "deadlock:__deregister_frame_info\n"
         "mutex:__register_frame_info\n"
         "mutex:__deregister_frame_info\n"
         "called_from_lib:swrast_dri.so\n"
         "called_from_lib:libLLVM\n";
}

namespace okaapi_test {

namespace {

// Marks the already loaded GL driver libraries as never to be unloaded (RTLD_NOLOAD loads
// nothing new).
void KeepGLDriversLoaded() {
  const char* const libraries[] = {
      "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "swrast_dri.so", "libGLX_mesa.so.0",
      "libGLX.so.0", "libGLdispatch.so.0", "libglapi.so.0", "libLLVM-15.so.1", "libLLVM-15.so",
      "libX11.so.6", "libxcb.so.1", "libdrm.so.2", "libglfw.so.3"};
  for (const char* library : libraries) {
    dlopen(library, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

}  // namespace

bool RunningUnderCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

void PointAtTestDisplay() {
#ifdef OKAAPI_XVFB_STATE_DIR
  std::ifstream file(std::string(OKAAPI_XVFB_STATE_DIR) + "/display");
  std::string display;
  if (file >> display && !display.empty()) setenv("DISPLAY", (":" + display).c_str(), 1);
#endif
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
}

bool SharedGLContextAvailable() {
  static const bool available = [] {
    PointAtTestDisplay();
    const bool made = OKAVision::OpenGL::WindowManager::getInstance().hasContext();
    KeepGLDriversLoaded();
    return made;
  }();
  return available;
}

}  // namespace okaapi_test
