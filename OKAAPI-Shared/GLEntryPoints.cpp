/*
 * Resolves the OpenGL functions at run time through dlsym. load() first searches what the process
 * has already loaded, then each candidate library in turn, and keeps the first handle that makes
 * uploads possible; the destructor closes that handle.
 */
#include "GLEntryPoints.h"

#include <dlfcn.h>

#include <initializer_list>

namespace okaapi_shared {

namespace {

template <typename Fn>
Fn Lookup(void* handle, const char* name) {
  return reinterpret_cast<Fn>(dlsym(handle, name));
}

}  // namespace

bool GLEntryPoints::load() {
  // RTLD_DEFAULT is a null handle on glibc: it is a real handle here, not "none".
  resolveFrom(RTLD_DEFAULT);
  if (canUpload()) return true;
  for (const char* library : {"libOpenGL.so.0", "libGL.so.1"}) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) continue;
    resolveFrom(handle);
    if (canUpload()) {
      mLibrary = handle;
      return true;
    }
    // A library without both upload functions is released. The pointers it gave are overwritten by
    // the next lookup, or cleared by forget() below.
    dlclose(handle);
  }
  forget();
  return false;
}

GLEntryPoints::~GLEntryPoints() {
  if (mLibrary != nullptr) dlclose(mLibrary);
}

void GLEntryPoints::forget() {
  mBindTexture = nullptr;
  mTexSubImage2D = nullptr;
  mPixelStorei = nullptr;
  mGetIntegerv = nullptr;
}

void GLEntryPoints::resolveFrom(void* handle) {
  mBindTexture = Lookup<BindTextureFn>(handle, "glBindTexture");
  mTexSubImage2D = Lookup<TexSubImage2DFn>(handle, "glTexSubImage2D");
  mPixelStorei = Lookup<PixelStoreiFn>(handle, "glPixelStorei");
  mGetIntegerv = Lookup<GetIntegervFn>(handle, "glGetIntegerv");
}

}  // namespace okaapi_shared
