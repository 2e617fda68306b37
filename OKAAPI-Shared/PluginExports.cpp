// Flat exports that forward to the library: lifecycle, settings, image sources, recording, map
// points, version and the render event.
#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "OKAAPI/Tools.h"
#include "PluginGuard.h"
#include "PluginInterface.h"
#include "PluginLog.h"
#include "PluginState.h"

using okaapi_shared::Guarded;
using okaapi_shared::GuardedCall;
using okaapi_shared::GuardedCallVoid;
using okaapi_shared::GuardedVoid;
using okaapi_shared::MessageLevel;
using okaapi_shared::PluginState;
using okaapi_shared::SendPluginMessage;

// These checks let getCameraCalibration copy the library's record byte for byte into the flat
// record with memcpy; a change in either layout stops the build instead of shifting fields.
static_assert(sizeof(PluginCameraCalibration) == sizeof(TALVIQ::CameraCalibration) &&
                  std::is_trivially_copyable_v<TALVIQ::CameraCalibration>,
              "the flat calibration is the library's 80-byte record");
static_assert(offsetof(PluginCameraCalibration, distortion) == 40, "distortion at byte 40");
// getMapPoints copies each point field by field, so only the size is tied here.
static_assert(sizeof(PluginMapPoint) == sizeof(TALVIQ::Vec3<double>), "map points are 24 bytes");

namespace {

void OnRenderEvent(std::int32_t /*eventId*/) {
  // The scope counts this event before it checks for closing, and the teardown closes before it
  // waits on that count, so at least one of them sees the other. The event never takes the call
  // lock.
  const okaapi_shared::RenderEventScope scope;
  if (!scope.open()) return;
  GuardedVoid([] { PluginState::instance().renderEvent(); });
}

// The count getMapPointCount last returned to the calling thread: the most points getMapPoints
// may write for that thread. One per thread, since each host thread sizes its own buffer.
thread_local std::size_t tReportedMapPointCount = 0;

// Null strings count as empty.
std::string TextOrEmpty(const char* text) { return text != nullptr ? std::string(text) : ""; }

}  // namespace

extern "C" {

PluginRenderEvent GetRenderEventFunc(void) { return &OnRenderEvent; }

void registerUnityLogCallback(PluginLogCallback callback) {
  // Runs without the call lock, so a host thread can set its callback while another thread's
  // export is under way.
  GuardedVoid([&] {
    okaapi_shared::SetHostLogCallback(callback);
    okaapi_shared::RegisterLogBridge();
  });
}

bool setTargetDataPath(const char* path) {
  return GuardedCall(false, [&] {
    if (path == nullptr) {
      SendPluginMessage(MessageLevel::Error, "Target data path is null");
      return false;
    }
    return PluginState::instance().framework().setTargetDataPath(path);
  });
}

bool loadCameraCalibration(const char* path) {
  return GuardedCall(false, [&] {
    if (path == nullptr) {
      SendPluginMessage(MessageLevel::Error, "Camera calibration path is null");
      return false;
    }
    PluginState& state = PluginState::instance();
    SendPluginMessage(MessageLevel::Info, std::string("Loading camera calibration from: ") + path);
    TALVIQ::CameraCalibration calibration;  // 640 x 480, 600, 600, 320, 240, no distortion
    if (!TALVIQ::TOOLS::readCalibrationFile(path, calibration)) return false;
    return state.framework().setCameraCalibration(calibration);
  });
}

bool enableMapTargetGeneration(bool enable, const char* name, const char* outputPath) {
  return GuardedCall(false, [&] {
    PluginState& state = PluginState::instance();
    // The flag is stored before forwarding, so it is set even when the library refuses the
    // request; FindByName reads it to silence missing-name warnings.
    state.setMapTargetGeneration(enable);
    return state.framework().enableMapTargetGeneration(enable, TextOrEmpty(name),
                                                       TextOrEmpty(outputPath));
  });
}

bool initializeFramework(void) {
  return GuardedCall(false, [] { return PluginState::instance().framework().initialize(); });
}

int32_t getFrameworkState(void) {
  return GuardedCall<std::int32_t>(0, [] {
    return static_cast<std::int32_t>(PluginState::instance().framework().getFrameworkState());
  });
}

const char* getFrameworkVersion(void) {
  return GuardedCall<const char*>(nullptr, [] {
    PluginState& state = PluginState::instance();
    // The library's string is copied into memory the state owns, so the returned pointer outlives
    // this call; the next call frees it.
    return state.storeVersionText(state.framework().getVersion());
  });
}

void getCameraCalibration(PluginCameraCalibration* out) {
  GuardedCallVoid([&] {
    if (out == nullptr) {
      SendPluginMessage(MessageLevel::Error, "Error: Calibration is nullpointer");
      return;
    }
    const TALVIQ::CameraCalibration calibration =
        PluginState::instance().framework().getCameraCalibration();
    // Copies 80 bytes into the host's record in the library's own layout, as the assertions above
    // require.
    std::memcpy(out, &calibration, sizeof(calibration));
  });
}

bool activateFileSequence(const char* folder) {
  return GuardedCall(false, [&] {
    if (folder == nullptr) {
      SendPluginMessage(MessageLevel::Error, "File sequence path is null");
      return false;
    }
    return TALVIQ::TOOLS::activateImageSourceFileSequence(folder, false);
  });
}

bool activateUSBCamera(int32_t index) {
  return GuardedCall(false, [&] { return TALVIQ::TOOLS::activateImageSourceUSBCamera(index); });
}

bool useAutomaticUSBCameraSetting(bool automatic) {
  return GuardedCall(false,
                     [&] { return TALVIQ::TOOLS::useAutomaticUSBCameraSetting(automatic); });
}

bool process(void) {
  return GuardedCall(false, [] { return PluginState::instance().framework().process(); });
}

bool getLastProcessedImage(void) { return false; }

void setTextureID(int32_t id) {
  GuardedVoid([&] { PluginState::instance().setTextureId(static_cast<std::uint32_t>(id)); });
}

int64_t getMapPointCount(const char* name) {
  return GuardedCall<std::int64_t>(0, [&] {
    PluginState& state = PluginState::instance();
    // A null name counts as zero points without asking the library.
    const std::size_t count =
        name != nullptr ? state.framework().getMapPoints(name).size() : std::size_t{0};
    // Stored per thread, so getMapPoints on this thread writes no more than the buffer the host
    // sized from this answer; an answer of zero makes later getMapPoints calls on this thread
    // write nothing.
    tReportedMapPointCount = count;
    return static_cast<std::int64_t>(count);
  });
}

void getMapPoints(void* out, const char* name) {
  GuardedCallVoid([&] {
    if (out == nullptr || name == nullptr) return;
    const std::vector<TALVIQ::Vec3<double>> points =
        PluginState::instance().framework().getMapPoints(name);
    // This thread sized `out` by the count it was given; a map that grew since then is cut there.
    const std::size_t count = std::min(points.size(), tReportedMapPointCount);
    auto* target = static_cast<PluginMapPoint*>(out);
    // For example, if 10 points were reported and the map now has 12, then 10 are written; if it
    // now has 7, then 7 are written and the rest of the host's buffer keeps its old contents.
    for (std::size_t i = 0; i < count; ++i) target[i] = {points[i].x, points[i].y, points[i].z};
  });
}

uint64_t getMapPointsVersion(const char* name) {
  return GuardedCall<std::uint64_t>(0, [&] {
    // A null name gives version 0 without asking the library.
    if (name == nullptr) return std::uint64_t{0};
    return PluginState::instance().framework().getMapVersion(name);
  });
}

bool saveMapTarget(void) {
  return GuardedCall(false, [] { return PluginState::instance().framework().saveMapTarget(); });
}

bool startRecording(const char* outputFolder, bool saveGrayImage) {
  return GuardedCall(false, [&] {
    if (outputFolder == nullptr) return false;
    return TALVIQ::TOOLS::RECORDER::startRecording(outputFolder, saveGrayImage);
  });
}

bool stopRecording(void) {
  return GuardedCall(false, [] { return TALVIQ::TOOLS::RECORDER::stopRecording(); });
}

bool isRecording(void) {
  return GuardedCall(false, [] { return TALVIQ::TOOLS::RECORDER::isRecording(); });
}

bool stop(void) {
  // An exception or a closed plug-in is swallowed, so the answer is true either way.
  GuardedCallVoid([] { PluginState::instance().framework().stop(); });
  return true;
}

bool cleanup(void) {
  // Uses the plain guard, not GuardedCall, because the nesting check must run before the lock is
  // taken: once it is taken, heldByThisThread would always be true.
  return Guarded(false, [] {
    // From inside an export (a log callback of it) the object in use would be destroyed under
    // the running call: refused.
    if (okaapi_shared::PluginCall::heldByThisThread()) {
      SendPluginMessage(MessageLevel::Error, "cleanup refused: called from inside a plug-in call");
      return false;
    }
    // Taking the lock here waits for any export another thread is running, so a frame being
    // processed finishes before the interface object is replaced.
    const okaapi_shared::PluginCall call;
    // Once the teardown at exit has closed the plug-in, the state is left alone and false is
    // returned.
    if (okaapi_shared::PluginCall::closed()) return false;
    // The host callback lives outside the state and the texture id in its own field, so both
    // survive; only the interface object is renewed.
    PluginState::instance().replaceFramework();
    return true;
  });
}

}  // extern "C"
