#pragma once

#include <memory>
#include <mutex>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAAPI/Private/InterfaceSettings.h"
#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Image/Image.h"

namespace RIRERI {
class ObjectTrackerFramework;
}

namespace TALVIQ {

class ImageSource;

// The one state behind every TrackingFramework handle.
//
// Threads: the host calls the interface from one thread at a time; everything here belongs to
// that thread except `lastImage` and `published`, which lastImageMutex guards so that another
// thread (the engine's render thread) may call getLastProcessedImage() at any time, also while
// the host initialises, processes frames or tears the context down. Lock order: lastImageMutex
// is a leaf lock.
struct InterfaceContext {
  // What a reader of the last image may know of the framework without touching it.
  enum class Published { kNoFramework, kNotInitialized, kInitialized };

  // The process-wide context, created on first use (thread-safe) and never destroyed. It is
  // created after the logger and the framework's instance slot; at exit, where a static would
  // end (ahead of them), a framework that no teardown destroyed is destroyed while the
  // configuration it reads still exists. A TrackingFramework handle creates the context in its
  // constructor, so a static or global handle is torn down before that.
  static InterfaceContext& instance();

  ~InterfaceContext() = delete;
  InterfaceContext(const InterfaceContext&) = delete;
  InterfaceContext& operator=(const InterfaceContext&) = delete;

  // The framework when it exists and is initialised; otherwise logs 10001 (none) or 10002 (not
  // initialised) and returns null.
  RIRERI::ObjectTrackerFramework* requireFramework() const;
  // The framework when it exists and is initialised, else null; logs nothing.
  RIRERI::ObjectTrackerFramework* initializedFramework() const;

  // The frame-size check of every pixel format's entry, given the frame's size as the host
  // handed it: the first frame since the last initialisation whose size differs from the camera
  // model's logs kFrameSizeDiffersFromCalibration with `consequence` (kFrameKeptAtItsSize or
  // kFrameResizedToCalibration). Precondition: initializedFramework() is not null.
  void checkFrameSize(int width, int height, const char* consequence);

  // Shares `rgb` as the last image, marks the framework running (logging 20000 when it was not),
  // pushes the frame with its grey image and runs one framework step. False (21200) for an empty
  // image. Checks the frame's size first (checkFrameSize; the frame is processed at its own
  // size all the same). While loaded map targets go unfound, every kMapSearchReportFrames-th
  // frame in a row without one logs kMapTargetNotFound with what the relocaliser's last search
  // saw. Precondition: initializedFramework() is not null.
  bool processImage(const OKAVision::RGBImage& rgb);

  // Frames in a row without a map target found between two kMapTargetNotFound messages: four
  // seconds of a 25 fps camera, rare enough to read beside the host's own output.
  static constexpr std::int64_t kMapSearchReportFrames = 100;

  // Teardown: logs 30000, destroys an initialised framework, drops the last image, resets the
  // settings, configuration and camera model, logs 30001 and releases the image source.
  void reset();

  // Sets what readers of the last image see of the framework (under lastImageMutex).
  void publish(Published state);
  // Drops the last image (under lastImageMutex).
  void dropLastImage();

  RIRERI::ObjectTrackerFramework* framework = nullptr;  // owned by the framework's own slot
  InterfaceSettings settings;
  FrameworkConfig config;
  std::shared_ptr<OKAVision::CameraD> cameraModel;
  std::shared_ptr<ImageSource> imageSource;
  std::int64_t lastFrameId = -1;
  bool frameSizeWarned = false;  // kFrameSizeDiffersFromCalibration logged since initialisation
  // The image source ran dry and stopped tracking (kImageSourceFinished); the recorded map can
  // still be saved until the next frame, stop or a new initialisation.
  bool sourceEnded = false;

  mutable std::mutex lastImageMutex;
  std::unique_ptr<OKAVision::RGBImage> lastImage;  // guarded by lastImageMutex
  Published published = Published::kNoFramework;   // guarded by lastImageMutex

 private:
  InterfaceContext();
  // Logs kMapTargetNotFound when the map search has gone on for a multiple of
  // kMapSearchReportFrames frames.
  void reportMapSearch() const;
};

}  // namespace TALVIQ
