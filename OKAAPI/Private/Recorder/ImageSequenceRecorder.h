#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "OKAAPI/Private/Recorder/RecorderSettings.h"
#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"

namespace TALVIQ {

// Writes the frames handed to it into a folder of numbered images, with "calibration.json" and,
// when asked, "data.csv" (see the recording layout in the .cpp).
//
// States: idle (0) -> recording (1) on a successful initialize(); finishing (2) while the end of a
// recording is written; back to idle after stop(). addFrame() is accepted only while recording.
// In threaded mode one writer thread per recording encodes images as they arrive, and at most
// settings().maxPendingBytes of pixels wait for it: frames arriving faster than they can be
// written are dropped and counted (droppedFrames()), so memory stays bounded and stop() has
// little left to write. Otherwise all images are written at stop(). Write failures are counted
// per recording and reported by stop().
//
// Threads: initialize(), addFrame(), stop(), setSettings() and destruction belong to one thread
// (the host's). The writer thread shares the queues, the state and the failure count with it.
class ImageSequenceRecorder {
 public:
  ImageSequenceRecorder() = default;
  // Finishes a threaded recording that was not stopped (its files are still written); queued
  // images of an unthreaded recording that was not stopped are discarded.
  ~ImageSequenceRecorder();

  ImageSequenceRecorder(const ImageSequenceRecorder&) = delete;
  ImageSequenceRecorder& operator=(const ImageSequenceRecorder&) = delete;

  const RecorderSettings& settings() const { return mSettings; }
  // Replaces the settings; ignored (false) unless idle.
  bool setSettings(const RecorderSettings& settings);

  // Starts a recording with a copy of `camera`: makes <outputFolderPath>/Record_<local time>_<n>
  // (n: the process-wide recording counter, advanced past folders that already exist, so that no
  // earlier recording is overwritten) and its resolution subfolder. False when not idle or when a
  // folder cannot be created (the recorder stays idle).
  bool initialize(const OKAVision::CameraD& camera);

  // Queues `image` (sharing its pixels) as the next frame. `time` in milliseconds; exactly 0.0
  // takes the frame clock, which then advances by 1000 / fixedFrameRate (also for a dropped
  // frame). False unless recording, and false for a frame dropped because the writer is
  // maxPendingBytes behind (the frame takes no file number).
  bool addFrame(const OKAVision::RGBImage& image, double time);

  // Ends the recording: writes the remaining images, "data.csv" (when saveCsv) and
  // "calibration.json", then returns to idle. Returns false when any image or file of this
  // recording could not be written (also when nothing was recording).
  bool stop();

  OKAVision::int32 state() const;
  // Folders of the current or last recording (empty before the first).
  std::filesystem::path recordingFolder() const { return mRecordingFolder; }
  std::filesystem::path imageFolder() const { return mImageFolder; }
  // Images and files of the current or last recording that could not be written.
  OKAVision::uint64 failedWrites() const { return mFailedWrites.load(); }
  // Frames of the current or last recording dropped because the writer fell behind.
  OKAVision::uint64 droppedFrames() const;

 private:
  struct RecordedImage {
    OKAVision::RGBImage image;
    std::string fileName;
  };
  struct RecordedFrame {
    std::string fileName;
    double time = 0.0;
    OKAVision::SE3d pose;  // always the identity
  };

  void runWriter();
  void joinWriter();
  // Writes what ends a recording. Caller holds mMutex.
  void finishLocked();
  void writeImages(const std::filesystem::path& folder, std::deque<RecordedImage>& queue);
  bool writeCalibration(const std::filesystem::path& folder, const std::string& fileName) const;
  bool writeFrameList();
  bool makeFolders();

  // Lock order: mMutex is a leaf lock (nothing else is locked while it is held).
  mutable std::mutex mMutex;
  std::condition_variable mWork;  // signalled when images are queued or the writer must end
  std::thread mWriter;
  bool mRunning = false;  // guarded by mMutex: the writer thread must keep going
  OKAVision::int32 mState = 0;  // guarded by mMutex
  std::deque<RecordedImage> mImages;  // guarded by mMutex
  std::deque<RecordedFrame> mFrames;  // guarded by mMutex
  std::size_t mPendingBytes = 0;  // guarded by mMutex: pixels queued or being written
  OKAVision::uint64 mDroppedFrames = 0;  // guarded by mMutex
  std::atomic<OKAVision::uint64> mFailedWrites{0};

  // Host thread only.
  double mFrameClock = 0.0;
  OKAVision::uint64 mFrameCounter = 0;
  std::filesystem::path mImageFolder;  // read by the writer under mMutex
  std::filesystem::path mRecordingFolder;
  OKAVision::CameraD mCamera;
  RecorderSettings mSettings;
};

// `folder` joined with the tag of the camera size: 640 x 480 "640_480", 640 x 360 "P360",
// 1280 x 720 "1280_720", 1920 x 1080 "1920_1080"; any other size: `folder` itself.
std::filesystem::path resolutionPath(const std::filesystem::path& folder,
                                     const OKAVision::CameraD& camera);

}  // namespace TALVIQ
