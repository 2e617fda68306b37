/*
 * Records frames as numbered image files. initialize() makes the folders and, in threaded mode,
 * starts runWriter(). addFrame() queues each image with its file name under mMutex and wakes the
 * writer, which swaps the queue out, encodes it unlocked and gives its bytes back to the pending
 * budget. stop() or the destructor ends the writer through joinWriter(), and finishLocked() then
 * writes the leftover images, data.csv and calibration.json. mMutex guards what the writer shares
 * with the host, and mFailedWrites is atomic because images are written outside the lock.
 */
#include "OKAAPI/Private/Recorder/ImageSequenceRecorder.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <locale>
#include <system_error>
#include <utility>

#include "OKAAPI/Private/CalibrationFile.h"
#include "OKAAPI/Private/CameraModel.h"
#include "OKAAPI/Private/InterfaceImage.h"
#include "OKAVision/Common/TimeStamp.h"
#include "OKAVision/Image/ImageFile.h"

// Recording layout:
//   <outputFolderPath>/Record_<YYYYmmdd_HHMMSS>_<n>/[<resolution tag>/]
//     000000<ext>, 000001<ext>, ...   one image per frame (grey or colour ending)
//     calibration.json                the camera the recording was started with
//     data.csv                        optional: name, time ms, tx, ty, tz, qx, qy, qz, qw
namespace TALVIQ {

namespace {

// Numbers the recordings of the process; only grows.
std::atomic<OKAVision::uint32> gRecordingCounter{0};

constexpr int kJpegQuality = 80;

// The pending budget counts in these units: width times height times the pixel size, taken in
// size_t so large frames do not overflow int.
std::size_t PixelBytes(const OKAVision::RGBImage& image) {
  return static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()) *
         sizeof(OKAVision::PixelRGB8);
}
// Folders tried after the first when a recording folder of that name already exists.
constexpr int kMaxFolderAttempts = 1000;

}  // namespace

std::filesystem::path resolutionPath(const std::filesystem::path& folder,
                                     const OKAVision::CameraD& camera) {
  const OKAVision::int32 w = camera.width();
  const OKAVision::int32 h = camera.height();
  if (w == 640 && h == 480) return folder / "640_480";
  if (w == 640 && h == 360) return folder / "P360";
  if (w == 1280 && h == 720) return folder / "1280_720";
  if (w == 1920 && h == 1080) return folder / "1920_1080";
  // Any other size keeps the images directly in the recording folder.
  return folder;
}

// Joining is required: destroying a std::thread that is still joinable ends the process.
ImageSequenceRecorder::~ImageSequenceRecorder() { joinWriter(); }

void ImageSequenceRecorder::joinWriter() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Cleared under the lock so the writer's wait predicate cannot miss it between its check and
    // its sleep.
    mRunning = false;
  }
  mWork.notify_all();
  // Not joinable in unthreaded mode or once joined, so a second call only sets the flag and
  // notifies.
  if (mWriter.joinable()) mWriter.join();
}

bool ImageSequenceRecorder::setSettings(const RecorderSettings& settings) {
  if (state() != 0) return false;
  mSettings = settings;
  return true;
}

OKAVision::int32 ImageSequenceRecorder::state() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mState;
}

OKAVision::uint64 ImageSequenceRecorder::droppedFrames() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mDroppedFrames;
}

bool ImageSequenceRecorder::makeFolders() {
  const std::filesystem::path root(mSettings.outputFolderPath);
  const std::string stamp = OKAVision::MakeTimestampString();
  std::error_code error;
  // Its result is not checked; a failure shows up in the per-folder create below.
  std::filesystem::create_directories(root, error);
  for (int attempt = 0; attempt < kMaxFolderAttempts; ++attempt) {
    // Each attempt takes a fresh number, so if "_4" already exists the next try is "_5".
    const OKAVision::uint32 number = gRecordingCounter.fetch_add(1);
    const std::filesystem::path folder = root / ("Record_" + stamp + "_" + std::to_string(number));
    error.clear();
    // create_directory is true only for a folder this call made: an existing one (from another
    // process started in the same second) is never reused.
    if (std::filesystem::create_directory(folder, error)) {
      mRecordingFolder = folder;
      const std::filesystem::path images = resolutionPath(folder, mCamera);
      std::filesystem::create_directories(images, error);
      // mRecordingFolder is already set when this fails, but mState stays 0.
      if (!std::filesystem::is_directory(images, error)) return false;
      std::lock_guard<std::mutex> lock(mMutex);
      mImageFolder = images;
      return true;
    }
    // A false result with error set is a real failure, not a name clash, and ends the search.
    if (error) return false;
  }
  return false;
}

bool ImageSequenceRecorder::initialize(const OKAVision::CameraD& camera) {
  // An empty root would put the recording into the process's current folder.
  if (state() != 0 || mSettings.outputFolderPath.empty()) return false;
  // A joinable std::thread must not be assigned over, so any earlier writer is joined first.
  joinWriter();  // a writer of an earlier recording that ended on its own
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mImages.clear();
    mFrames.clear();
    mPendingBytes = 0;
    mDroppedFrames = 0;
  }
  mFrameCounter = 0;
  mFailedWrites.store(0);
  mCamera = camera;
  if (!makeFolders()) return false;
  std::lock_guard<std::mutex> lock(mMutex);
  mState = 1;
  if (mSettings.threadedMode) {
    mRunning = true;
    // mRunning is true before the thread starts, so its first wait cannot see false and exit at
    // once.
    mWriter = std::thread(&ImageSequenceRecorder::runWriter, this);
  }
  return true;
}

bool ImageSequenceRecorder::addFrame(const OKAVision::RGBImage& image, double time) {
  if (state() != 1) return false;
  double frameTime = time;
  // The stamp is the clock's value before the advance; at 25 fps the clock then moves on by 40 ms.
  if (time == 0.0) {
    frameTime = mFrameClock;
    // A rate that is not positive and finite would stall or poison the clock: 30 fps instead.
    const double rate = mSettings.fixedFrameRate;
    mFrameClock += 1000.0 / (rate > 0.0 && rate < 1e300 ? rate : 30.0);
  }
  const std::size_t bytes = PixelBytes(image);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // With 16 MiB allowed and 15 MiB pending, a 2 MiB frame is dropped; with nothing pending any
    // frame is taken, however large.
    if (mSettings.threadedMode && mPendingBytes > 0 &&
        mPendingBytes + bytes > mSettings.maxPendingBytes) {
      ++mDroppedFrames;
      return false;
    }
    // Frame 7 saved grey with ".pgm" becomes "000007.pgm"; a dropped frame returned before this
    // and leaves no gap in the numbers.
    const std::string fileName =
        fmt::format("{:06d}{}", mFrameCounter,
                    mSettings.saveGrayImage ? mSettings.grayImageExtension
                                            : mSettings.colorImageExtension);
    ++mFrameCounter;
    mImages.push_back({image, fileName});
    mPendingBytes += bytes;
    if (mSettings.saveCsv) mFrames.push_back({fileName, frameTime, OKAVision::SE3d()});
  }
  // Notified after the lock is released; in unthreaded mode nobody waits and the images stay
  // queued until stop().
  mWork.notify_one();
  return true;
}

void ImageSequenceRecorder::runWriter() {
  std::unique_lock<std::mutex> lock(mMutex);
  std::deque<RecordedImage> batch;
  while (true) {
    // When shutdown and queued images coincide, shutdown wins and the queued images are left to
    // finishLocked().
    mWork.wait(lock, [this] { return !mRunning || !mImages.empty(); });
    if (!mRunning) break;
    // The swap leaves mImages empty for addFrame() while this batch is encoded without the lock.
    batch.swap(mImages);
    // Copied under the lock because mImageFolder is written by the host thread.
    const std::filesystem::path folder = mImageFolder;
    lock.unlock();
    writeImages(folder, batch);
    std::size_t written = 0;
    for (const RecordedImage& entry : batch) written += PixelBytes(entry.image);
    batch.clear();  // the pixels are released before the bytes are given back
    lock.lock();
    // Clamped so the unsigned count cannot wrap below zero.
    mPendingBytes -= std::min(written, mPendingBytes);
  }
  // Runs with the lock held, as finishLocked() requires.
  finishLocked();
}

void ImageSequenceRecorder::finishLocked() {
  // The recording is marked as finishing while its last files are written.
  mState = 2;
  writeImages(mImageFolder, mImages);
  // A failed data.csv or calibration.json counts as one failed write, like an image.
  if (mSettings.saveCsv && !writeFrameList()) mFailedWrites.fetch_add(1);
  if (!writeCalibration(mImageFolder, "calibration.json")) mFailedWrites.fetch_add(1);
  mState = 0;
}

void ImageSequenceRecorder::writeImages(const std::filesystem::path& folder,
                                        std::deque<RecordedImage>& queue) {
  for (const RecordedImage& entry : queue) {
    const std::string path = (folder / entry.fileName).string();
    bool written = false;
    // The file ending was already chosen in addFrame(); here grey mode converts each image before
    // saving.
    if (mSettings.saveGrayImage) {
      written = OKAVision::SaveImage(makeGrayImage(entry.image, false), path, false, kJpegQuality);
    } else {
      written = OKAVision::SaveImage(entry.image, path, false, kJpegQuality);
    }
    if (!written) mFailedWrites.fetch_add(1);
  }
}

bool ImageSequenceRecorder::writeFrameList() {
  // With no recorded times, no file is made and the call counts as a success.
  if (mFrames.empty()) return true;
  std::ofstream file(mImageFolder / "data.csv", std::ios::out | std::ios::trunc);
  if (!file) return false;
  // The classic locale keeps '.' as the decimal mark with no digit grouping, whatever the process
  // locale.
  file.imbue(std::locale::classic());
  while (!mFrames.empty()) {
    const RecordedFrame& frame = mFrames.front();
    const auto& t = frame.pose.mTranslation;
    const auto& q = frame.pose.mRotation;
    file << frame.fileName << ',' << frame.time << ',' << t.x() << ',' << t.y() << ',' << t.z()
         << ',' << q.x() << ',' << q.y() << ',' << q.z() << ',' << q.w() << '\n';
    // Each row is removed once written, so mFrames is empty afterwards.
    mFrames.pop_front();
  }
  file.flush();
  // True only if every write and the flush succeeded.
  return static_cast<bool>(file);
}

bool ImageSequenceRecorder::writeCalibration(const std::filesystem::path& folder,
                                             const std::string& fileName) const {
  // The calibration comes from the camera copy taken at initialize().
  return writeCalibrationJson(folder / fileName, calibrationFromCamera(mCamera));
}

bool ImageSequenceRecorder::stop() {
  bool threaded = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mState != 1) return false;
    // Joinability, not the setting, decides who finishes: only a running writer thread can do it.
    threaded = mWriter.joinable();
  }
  if (threaded) {
    joinWriter();  // the writer finishes the recording on its way out
  } else {
    std::lock_guard<std::mutex> lock(mMutex);
    // Unthreaded: every queued image is written here, with the lock held.
    finishLocked();
  }
  mFrameCounter = 0;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Clears what a finished writer leaves and returns to idle; mDroppedFrames is kept for
    // droppedFrames().
    mImages.clear();
    mFrames.clear();
    mPendingBytes = 0;
    mState = 0;
  }
  // Only this recording's failures count, since initialize() reset the counter.
  return mFailedWrites.load() == 0;
}

}  // namespace TALVIQ
