#pragma once

#include <cstdint>

// The few OpenGL functions the render event calls, resolved at run time so that the plug-in links
// no OpenGL library: first from the libraries the process has already loaded, else from
// "libOpenGL.so.0", then "libGL.so.1".
namespace okaapi_shared {

class GLEntryPoints {
 public:
  using BindTextureFn = void (*)(std::uint32_t target, std::uint32_t texture);
  using TexSubImage2DFn = void (*)(std::uint32_t target, std::int32_t level, std::int32_t xOffset,
                                   std::int32_t yOffset, std::int32_t width, std::int32_t height,
                                   std::uint32_t format, std::uint32_t type, const void* pixels);
  using PixelStoreiFn = void (*)(std::uint32_t name, std::int32_t value);
  using GetIntegervFn = void (*)(std::uint32_t name, std::int32_t* values);

  // Cheap: nothing resolved yet.
  GLEntryPoints() = default;
  // Closes a library that load() opened.
  ~GLEntryPoints();
  GLEntryPoints(const GLEntryPoints&) = delete;
  GLEntryPoints& operator=(const GLEntryPoints&) = delete;

  // Resolves the functions; a library opened for them stays open until destruction. True when
  // uploads are possible. Call once, before any other thread reads the pointers (the plug-in
  // state does so while it is created); afterwards the object is read-only.
  bool load();

  // Whether glBindTexture and glTexSubImage2D were found (uploads are possible).
  bool canUpload() const { return mBindTexture != nullptr && mTexSubImage2D != nullptr; }
  // Whether the unpack state can be saved, set and restored around an upload.
  bool canSetUnpackState() const { return mPixelStorei != nullptr && mGetIntegerv != nullptr; }

  BindTextureFn bindTexture() const { return mBindTexture; }
  TexSubImage2DFn texSubImage2D() const { return mTexSubImage2D; }
  PixelStoreiFn pixelStorei() const { return mPixelStorei; }
  GetIntegervFn getIntegerv() const { return mGetIntegerv; }

 private:
  // Looks every function up through `handle` (a dlopen handle or RTLD_DEFAULT).
  void resolveFrom(void* handle);
  void forget();

  void* mLibrary = nullptr;  // owned dlopen handle, or null when none was opened
  BindTextureFn mBindTexture = nullptr;
  TexSubImage2DFn mTexSubImage2D = nullptr;
  PixelStoreiFn mPixelStorei = nullptr;
  GetIntegervFn mGetIntegerv = nullptr;
};

}  // namespace okaapi_shared
