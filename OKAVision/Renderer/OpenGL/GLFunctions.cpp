/*
 * Defines the header's pointer table and fills it in one pass. Each entry is looked up by its
 * "gl"-prefixed name, and the table counts as loaded only when every lookup succeeded.
 */
#include "OKAVision/Renderer/OpenGL/GLFunctions.h"

#include <atomic>

namespace OKAVision {
namespace OpenGL {

namespace gl {
#define OKA_GL_DEFINE(type, name) type name = nullptr;
OKA_GL_FUNCTION_LIST(OKA_GL_DEFINE)
#undef OKA_GL_DEFINE
}  // namespace gl

namespace {
std::atomic<bool> gLoaded{false};

void ClearAll() {
#define OKA_GL_CLEAR(type, name) gl::name = nullptr;
  OKA_GL_FUNCTION_LIST(OKA_GL_CLEAR)
#undef OKA_GL_CLEAR
}
}  // namespace

bool LoadGLFunctions(GLProcAddressFunction getProcAddress) {
  // Cleared first, so a failed or repeated load never reports an older table as loaded.
  gLoaded = false;
  if (getProcAddress == nullptr) return false;
  bool all = true;
#define OKA_GL_LOAD(type, name)                                                  \
  gl::name = reinterpret_cast<type>(getProcAddress("gl" #name));                 \
  all = all && gl::name != nullptr;
  OKA_GL_FUNCTION_LIST(OKA_GL_LOAD)
#undef OKA_GL_LOAD
  if (!all) {
    ClearAll();
    return false;
  }
  gLoaded = true;
  return true;
}

bool GLFunctionsLoaded() { return gLoaded; }

}  // namespace OpenGL
}  // namespace OKAVision
