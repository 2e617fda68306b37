#include "support/GLTestContext.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "OKAVision/Renderer/OpenGL/WindowManager.h"

namespace okaapi_test {

bool RunningUnderCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

bool SharedGLContextAvailable() {
  static const bool available = [] {
#ifdef OKAAPI_XVFB_STATE_DIR
    std::ifstream file(std::string(OKAAPI_XVFB_STATE_DIR) + "/display");
    std::string display;
    if (file >> display && !display.empty()) setenv("DISPLAY", (":" + display).c_str(), 1);
#endif
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    return OKAVision::OpenGL::WindowManager::getInstance().hasContext();
  }();
  return available;
}

}  // namespace okaapi_test
