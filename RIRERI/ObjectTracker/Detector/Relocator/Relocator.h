#pragma once

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Image/ConvolutionWorkspace.h"
#include "OKAVision/Image/Image.h"
#include "OKAVision/Image/ImagePyramid.h"
#include "RIRERI/ObjectTracker/Framework/FrameRecords.h"
#include "RIRERI/ObjectTracker/Framework/ImageTargetTrackableData.h"
#include "RIRERI/SLAM/Common/ElementID.h"

namespace RIRERI {

class ImageTargetTrackerImpl;

// A frame kept for relocation: its thumbnail and the tracking results of its tracked targets.
struct BufferedFrame {
  ElementID mKey;
  OKAVision::GrayImage mImage;
  std::map<std::string, TrackingResult> mResults;
};

// What a relocation found: the buffered frame used and the validated results by name. Nothing
// restored: invalid key and no results.
struct RelocationResult {
  ElementID mKey;
  std::map<std::string, TrackingResult> mResults;
};

// A short cut for lost image targets: while targets are tracked it buffers thumbnails of past
// frames with their tracking results; asked to restore targets, it finds the buffered frame
// most similar to the current one and, with a private tracker started from that frame's poses,
// returns the poses it could track on the current frame.
//
// Threads: buffer() runs on the host's thread (tracker node), restorePosition() on the detector
// thread; one mutex serialises them, so the buffer is never read while written.
class Relocator {
 public:
  // The target manager's image trackable data.
  using TargetMap = std::unordered_map<std::string, std::shared_ptr<ImageTargetTrackableData>>;
  using Pyramid = OKAVision::GrayImagePyramid;
  static constexpr std::size_t kMaxFrames = 150;

  Relocator();
  ~Relocator();
  Relocator(const Relocator&) = delete;
  Relocator& operator=(const Relocator&) = delete;

  // Creates the private tracker for `camera` (replacing an earlier one), sets it up for a frame
  // pyramid of factor `scale`, copies the relocator's tracker settings in and adds the targets.
  void initialize(const TargetMap& targets, std::shared_ptr<const OKAVision::CameraD> camera,
                  double scale);

  // Adds the frame (thumbnail and the results with status 3) unless no target is tracked, the
  // frame was just restored (unless `force`), or nothing moved and the image hardly changed
  // since the newest buffered frame. True when added. A null or empty pyramid adds nothing.
  bool buffer(const ElementID& key, const std::shared_ptr<const Pyramid>& pyramid,
              const std::map<std::string, TrackingResult>& results, bool force);

  // Restores the named targets on the frame of `camera`; the empty result when nothing was
  // restored.
  RelocationResult restorePosition(const CameraNodeData& camera,
                                   const std::vector<std::string>& names);

  // Similarity of two equal-size grey images: mode 0 1 - mean absolute difference / 255, mode 1
  // normalised cross-correlation mapped to 0 .. 1; -2 for another mode, empty or different-size
  // images, or (mode 1) a uniform image.
  static double computeSimilarity(const OKAVision::GrayImage& a, const OKAVision::GrayImage& b,
                                  OKAVision::int32 mode);

  // The thumbnail of a frame: `mImageWidth` wide, taken from the coarsest level at least as wide
  // and blurred when `mBlur`. Empty for an empty pyramid.
  OKAVision::GrayImage makeFrameImage(const Pyramid& pyramid);

  std::size_t bufferedFrames() const;
  // A copy of the buffered frames, oldest first.
  std::deque<BufferedFrame> frames() const;
  // Null before initialize().
  const ImageTargetTrackerImpl* tracker() const { return mTracker.get(); }

  bool mBlur = true;
  OKAVision::int32 mImageWidth = 40;
  double mRestoreSimilarityThreshold = 0.85;
  double mBufferSimilarityThreshold = 0.97;
  double mTranslationThreshold = 0.02;
  double mRotationThreshold = 0.03;
  OKAVision::uint8 mTrackerStartLevel = 2;
  double mTrackerMaxRMSE = 3.0;
  std::array<OKAVision::uint8, 5> mTrackerNCCSearchRange{{2, 4, 5, 0, 0}};
  std::array<OKAVision::int32, 5> mTrackerMaxPoints{{80, 50, 40, 0, 0}};
  std::array<OKAVision::int32, 5> mTrackerMinInliers{{40, 20, 15, 0, 0}};
  OKAVision::int32 mSimilarityMode = 0;
  OKAVision::int32 mResizeMode = 1;

 private:
  // Index of the most similar buffered frame holding a result for one of `names`.
  std::optional<std::size_t> restoreSimilarityFrame(const OKAVision::GrayImage& image,
                                                    const std::vector<std::string>& names) const;
  std::map<std::string, TrackingResult> validateResultWithTracker(
      BufferedFrame& frame, const Pyramid& pyramid, const std::vector<std::string>& names);
  bool movedSince(const BufferedFrame& newest,
                  const std::map<std::string, TrackingResult>& tracked) const;
  OKAVision::GrayImage makeWorkingImage(const Pyramid& pyramid) const;

  OKAVision::ConvolutionWorkspace mWorkspace;
  std::deque<BufferedFrame> mFrames;
  std::unique_ptr<ImageTargetTrackerImpl> mTracker;
  OKAVision::int64 mLastRestoredFrameID = -1;
  mutable std::mutex mMutex;  // guards everything below the options
};

}  // namespace RIRERI
