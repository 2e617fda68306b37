#include "PluginState.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "OKAAPI/Log.h"
#include "PluginCall.h"
#include "TextureUpload.h"

namespace okaapi_shared {

PluginState& PluginState::instance() {
  static PluginState state;
  return state;
}

PluginState::PluginState()
    : mFramework(std::make_unique<TALVIQ::TrackingFramework>()),
      mRenderHandle(std::make_unique<TALVIQ::TrackingFramework>()) {
  // The interface object made the library's process-wide state before this state is complete, so
  // that state outlives this one at exit (statics end in reverse order).
  // Without an OpenGL library the render event uploads nothing; the rest works.
  mGL.load();
}

namespace {

// Render events under way, and whether the calling thread is inside one.
std::atomic<int> gRenderEventsRunning{0};
thread_local bool tInsideRenderEvent = false;

}  // namespace

RenderEventScope::RenderEventScope() {
  gRenderEventsRunning.fetch_add(1);
  tInsideRenderEvent = true;
  mOpen = !PluginCall::closed();
}

RenderEventScope::~RenderEventScope() {
  tInsideRenderEvent = false;
  gRenderEventsRunning.fetch_sub(1);
}

PluginState::~PluginState() {
  const PluginCall call;
  PluginCall::close();
  // A render event on another thread that began before the close finishes its upload first; one
  // that begins after it does nothing. (An exit from inside a render event counts itself.)
  const int own = tInsideRenderEvent ? 1 : 0;
  while (gRenderEventsRunning.load() > own) std::this_thread::yield();
  // The teardown's log lines no longer reach the host: its callback could call back into this
  // state while it is destroyed.
  TALVIQ::LOG::registerLogCallbackFunction(nullptr);
}

void PluginState::replaceFramework() {
  auto replacement = std::make_unique<TALVIQ::TrackingFramework>();
  mFramework->stop();
  std::unique_ptr<TALVIQ::TrackingFramework> old = std::move(mFramework);
  mFramework = std::move(replacement);
  old.reset();
}

const char* PluginState::storeVersionText(const std::string& version) {
  auto text = std::make_unique<char[]>(version.size() + 1);
  std::memcpy(text.get(), version.c_str(), version.size() + 1);
  mVersionText = std::move(text);
  return mVersionText.get();
}

void PluginState::renderEvent() {
  const std::uint32_t texture = textureId();
  if (texture == 0) return;
  const TALVIQ::Image<3> image = mRenderHandle->getLastProcessedImage();
  UploadImage(mGL, texture, image);
}

}  // namespace okaapi_shared
