#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "GLEntryPoints.h"
#include "OKAAPI/TrackingFramework.h"

namespace okaapi_shared {

// A render event under way on the calling thread, counted so that the state's teardown waits
// for it; open() is false once the plug-in is closed (the event then does nothing).
class RenderEventScope {
 public:
  RenderEventScope();
  ~RenderEventScope();
  RenderEventScope(const RenderEventScope&) = delete;
  RenderEventScope& operator=(const RenderEventScope&) = delete;
  bool open() const { return mOpen; }

 private:
  bool mOpen;
};

// The plug-in's process-wide state: the library's interface object, the version text handed to
// the host, the texture the render event uploads into, and the map-target generation flag.
// Created on first use by any thread; destroyed at unload, which resets the library like any
// handle does. Everything but renderEvent() and textureId() is called under the plug-in's call
// lock (PluginCall); the render thread calls renderEvent() and textureId() without it.
class PluginState {
 public:
  // The one state, created on first call (thread-safe).
  static PluginState& instance();

  // Runs at exit only (the plug-in is never unloaded), while host threads may still call in or
  // render: under the call lock (waiting for an export running on another thread) it closes the
  // plug-in, waits for render events under way on other threads, withdraws the library's log
  // bridge, then destroys the interface objects (which resets the library). Exports and render
  // events after it do nothing (PluginCall::closed).
  ~PluginState();
  PluginState(const PluginState&) = delete;
  PluginState& operator=(const PluginState&) = delete;

  // The interface object. Under the call lock; the reference is invalidated by
  // replaceFramework().
  TALVIQ::TrackingFramework& framework() { return *mFramework; }

  // Stops the library, stores a new interface object and destroys the old one (which resets the
  // library's interface state). Under the call lock.
  void replaceFramework();

  // Copies `version` into a new zero-terminated buffer that replaces the earlier one and returns
  // it; it stays valid until the next call. Host thread only.
  const char* storeVersionText(const std::string& version);

  void setTextureId(std::uint32_t id) { mTextureId.store(id, std::memory_order_relaxed); }
  std::uint32_t textureId() const { return mTextureId.load(std::memory_order_relaxed); }

  void setMapTargetGeneration(bool enabled) { mMapTargetGeneration = enabled; }
  bool mapTargetGeneration() const { return mMapTargetGeneration; }

  // The render event's work: with a texture id set, uploads the last processed image into it.
  // Render thread; reads through its own handle, which replaceFramework() never touches (the
  // library allows reading the last image while the host processes or tears down).
  void renderEvent();

 private:
  PluginState();

  std::unique_ptr<TALVIQ::TrackingFramework> mFramework;
  const std::unique_ptr<const TALVIQ::TrackingFramework> mRenderHandle;
  std::unique_ptr<char[]> mVersionText;
  std::atomic<std::uint32_t> mTextureId{0};
  bool mMapTargetGeneration = false;
  GLEntryPoints mGL;  // loaded once at creation, read-only afterwards
};

}  // namespace okaapi_shared
