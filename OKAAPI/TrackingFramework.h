#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "OKAAPI/Export.h"
#include "OKAAPI/Types.h"

namespace TALVIQ {

// The library's entry point: set the calibration, target data path and target names, call
// initialize(), then feed frames with process() and read results.
//
// An empty handle: all state lives in one process-wide context that every handle shares.
// Destroying ANY handle tears that state down (framework, last image, settings, configuration,
// camera model, image source, stored log lines); the log callback stays registered.
//
// Failures are reported by the return value and a coded log line (TALVIQ::LOG); no exception
// leaves these functions. Operations that need an initialised framework log 10001 (no framework)
// or 10002 (not initialised) and return their empty result otherwise.
//
// Threads: call from one host thread at a time. getLastProcessedImage() may in addition be called
// from one other thread (a render thread) at any time.
class OKAAPI_EXPORT TrackingFramework {
 public:
  // Creates the process-wide state, so that a handle kept in a static or global is destroyed
  // before that state at exit.
  TrackingFramework();
  ~TrackingFramework();
  TrackingFramework(const TrackingFramework&) = delete;
  TrackingFramework& operator=(const TrackingFramework&) = delete;

  // "1.3.0" and "0.0"; need no framework.
  std::string getVersion() const;
  std::string getSupportedTargetVersion() const;

  // Settings for the next initialize(), allowed at any time.
  // False (12101 with the path) when `path` is not an existing directory.
  bool setTargetDataPath(const std::string& path);
  // Always true; the names are checked by initialize().
  bool setTargetNames(const std::vector<std::string>& names);
  // False after the check's message (12201 resolution, 12202 principal point, 12203 focal
  // length) and 12204; the stored calibration is then unchanged.
  bool setCameraCalibration(const CameraCalibration& calibration);
  // The calibration of the camera model built by the last initialize(); the default calibration
  // (with 10001/10002) without an initialised framework.
  CameraCalibration getCameraCalibration() const;
  // False (12100) once an initialised framework has processed a frame; otherwise stores the
  // values, checked by the next initialize().
  bool enableMapTargetGeneration(bool enable, const std::string& name,
                                 const std::string& outputPath);

  // Builds the tracking framework from the settings. Logs 12003 first and 12004 on success.
  // False with 12001 (already initialised), with the settings check's message and 12002, or with
  // 12005 when the framework's own set-up fails (the framework then accepts a later retry).
  bool initialize();

  // 0 not started, 1 running, 3 stopped; 0 without an initialised framework. Never logs.
  std::int32_t getFrameworkState() const;

  // Processes one frame. RGB frames are used at their own size, RGBA frames are resized to the
  // calibration size and their alpha dropped. The first frame since initialize() whose size
  // differs from the calibration's, of any pixel format (and of the image source), logs warning
  // 21201. False with 21200 when the image is empty or its `data` holds fewer bytes than width,
  // height and step describe.
  bool process(const Image<3>& image);
  bool process(const Image<4>& image);
  // Processes the next image of the active image source. False with 21100 without a source; when
  // the source is exhausted: 29001, state 3, last image dropped, false.
  bool process();

  // Results of the latest frame by target name, in the interface's axes (y and z flipped); every
  // loaded target without a result gets an untracked entry with the last frame id.
  std::unordered_map<std::string, ObjectTrackResult> getTrackingResult() const;
  // The tracked results of getTrackingResult(), at most `maxCount`.
  std::vector<ObjectTrackResult> getConcurrentTrackingResult(unsigned char maxCount) const;

  // A copy of the last processed RGB image; the empty image with 26100 when there is none.
  Image<3> getLastProcessedImage() const;

  std::unordered_map<std::string, TargetInformation> getTargetInformation() const;
  // False with 24000 (key differs from targetName) or 24100 (min above max) at the first bad
  // entry, nothing applied; otherwise the target manager's result.
  bool setTargetInformation(const std::unordered_map<std::string, TargetInformation>& info);

  // Map-target points (interface axes) and version of the named map target; an empty name means
  // the first target name, and while generation is enabled the map target being generated.
  std::vector<Vec3<double>> getMapPoints(const std::string& name) const;
  std::uint64_t getMapVersion(const std::string& name) const;
  // Writes the map being generated into the output folder and logs 25005 with that folder.
  // Allowed while running and after the image source has run dry, until the next frame, stop or
  // initialisation. False with 25000 otherwise, 25001 unless generation is enabled, 25006 when
  // the map has not changed since its last save, 25007 when no map has been recorded yet and
  // 25008 when the files cannot be written (files saved before are kept).
  bool saveMapTarget();

  // The CAD target's mesh; empty with 24500 (CAD detection off) or 24501 (no usable mesh).
  CADModel getCADModel() const;

  // Stops the framework (state 3, worker threads ended) and logs 29000.
  void stop();
};

}  // namespace TALVIQ
