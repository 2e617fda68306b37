/*
 * Keeps a bounded history of frames where targets were found and uses it to recover their poses
 * later. buffer() reduces each such frame to a small grey image (resized and optionally blurred)
 * and stores it with its found results, skipping frames whose poses and appearance barely changed.
 * restorePosition() picks the stored frame most similar to the current image that holds a
 * requested target. It then re-tracks each requested target from that frame's pose on the current
 * pyramid with the tracker set up by initialize(). Every public entry point holds mMutex, and
 * restoring yields nothing until initialize() has created the tracker.
 */
#include "RIRERI/ObjectTracker/Detector/Relocator/Relocator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Image/GaussianBlur.h"
#include "OKAVision/Image/PixelSum.h"
#include "OKAVision/Image/Resize.h"
#include "RIRERI/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"

namespace RIRERI {

using namespace OKAVision;

namespace {

// Angle between two orientations, radians.
double AngularDistance(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  // The angle of the relative rotation is 2·atan2(|v|, |w|); taking |w| treats q and -q as the
  // same orientation, so the result lies in 0 .. π.
  const Eigen::Quaterniond q = a * b.conjugate();
  return 2.0 * std::atan2(q.vec().norm(), std::fabs(q.w()));
}

// Nearest-pixel resampling of `src` into `dst` (both allocated).
void SampleNearest(const GrayImage& src, GrayImage& dst) {
  if (src.empty() || dst.empty()) return;
  // Source pixels per destination pixel: a 640-wide source and 160-wide destination give 4, so
  // destination column j reads source column 4j; the min clamps below keep accumulated rounding
  // inside the source.
  const double stepX = static_cast<double>(src.width()) / dst.width();
  const double stepY = static_cast<double>(src.height()) / dst.height();
  double y = 0.0;
  for (int32 i = 0; i < dst.height(); ++i, y += stepY) {
    const int32 sy = std::min(static_cast<int32>(std::floor(y)), src.height() - 1);
    double x = 0.0;
    for (int32 j = 0; j < dst.width(); ++j, x += stepX) {
      const int32 sx = std::min(static_cast<int32>(std::floor(x)), src.width() - 1);
      dst.at(j, i) = src.at(sx, sy);
    }
  }
}

}  // namespace

Relocator::Relocator() = default;
Relocator::~Relocator() = default;

void Relocator::initialize(const TargetMap& targets, std::shared_ptr<const CameraD> camera,
                           double scale) {
  std::lock_guard<std::mutex> lock(mMutex);
  mTracker = std::make_unique<ImageTargetTrackerImpl>(std::move(camera));
  mTracker->initialize(scale);
  ImageTargetTrackerParameters& parameters = mTracker->parameters();
  parameters.mStartLevel = static_cast<int8>(mTrackerStartLevel);
  parameters.mNCCSearchRange = mTrackerNCCSearchRange;
  parameters.mMaxPointsToTrack = mTrackerMaxPoints;
  parameters.mMinInliersForGoodTrack = mTrackerMinInliers;
  parameters.mMaxRMSEInPixel = mTrackerMaxRMSE;
  for (const auto& entry : targets) mTracker->addTarget(entry.second);
}

// Mode 0 returns 1 minus the mean absolute difference over 255 (identical images give 1). Mode 1
// returns the correlation coefficient mapped to 0 .. 1. Only channel 0 is read, and -2 marks a
// result that cannot be compared.
double Relocator::computeSimilarity(const GrayImage& a, const GrayImage& b, int32 mode) {
  // Images of different sizes are never compared.
  if (a.empty() || b.empty() || a.width() != b.width() || a.height() != b.height()) return -2.0;
  const int64 n = static_cast<int64>(a.width()) * a.height();
  if (n <= 0) return -2.0;
  if (mode == 0) {
    uint64 sum = 0;
    for (int32 y = 0; y < a.height(); ++y) {
      for (int32 x = 0; x < a.width(); ++x) {
        sum += static_cast<uint64>(std::abs(int32(a.at(x, y)[0]) - int32(b.at(x, y)[0])));
      }
    }
    return 1.0 - static_cast<double>(sum) / (static_cast<double>(n) * 255.0);
  }
  if (mode == 1) {
    // Means are truncated integers; they only shift the deviations below.
    const int64 meanA = static_cast<int64>(SumPixels(a)) / n;
    const int64 meanB = static_cast<int64>(SumPixels(b)) / n;
    double ab = 0.0;
    double aa = 0.0;
    double bb = 0.0;
    for (int32 y = 0; y < a.height(); ++y) {
      for (int32 x = 0; x < a.width(); ++x) {
        const double da = static_cast<double>(int64(a.at(x, y)[0]) - meanA);
        const double db = static_cast<double>(int64(b.at(x, y)[0]) - meanB);
        ab += da * db;
        aa += da * da;
        bb += db * db;
      }
    }
    // A uniform image has no variance, so the correlation is undefined.
    if (aa == 0.0 || bb == 0.0) return -2.0;
    // Correlation -1 maps to 0, 0 to 0.5 and 1 to 1.
    return (ab / std::sqrt(aa * bb) + 1.0) * 0.5;
  }
  return -2.0;
}

GrayImage Relocator::makeWorkingImage(const Pyramid& pyramid) const {
  const std::size_t levels = pyramid.getNumBuiltLevels();
  if (levels == 0 || mImageWidth <= 0) return GrayImage();
  const GrayImage* source = nullptr;
  // Walks from the last built level down to level 0. A level of exactly the working width is
  // cloned; otherwise the narrowest level wider than that width is kept as the source.
  for (std::size_t i = levels; i-- > 0;) {
    const GrayImage& level = pyramid.getImage(i);
    if (level.empty()) continue;
    if (level.width() == mImageWidth) return level.clone();
    if (level.width() > mImageWidth && (source == nullptr || level.width() < source->width())) {
      source = &level;
    }
  }
  // No wider level: level 0 is used as it is, even when it is narrower.
  if (source == nullptr) source = &pyramid.getImage(0);
  if (source->empty()) return GrayImage();
  // The aspect ratio is kept: a 640×480 source and a width of 160 give factor 0.25 and height 120
  // (truncated).
  const float factor = static_cast<float>(mImageWidth) / static_cast<float>(source->width());
  const int32 height = static_cast<int32>(static_cast<float>(source->height()) * factor);
  if (height <= 0) return GrayImage();
  GrayImage result;
  result.allocate(mImageWidth, height);
  if (mResizeMode == 1) {
    Resize(*source, result);
  } else {
    SampleNearest(*source, result);
  }
  return result;
}

GrayImage Relocator::makeFrameImage(const Pyramid& pyramid) {
  GrayImage image = makeWorkingImage(pyramid);
  if (mBlur && !image.empty()) GaussianBlur(image, image, 3, 0.75, false, &mWorkspace, true);
  return image;
}

// Counts as moved when any tracked target is missing from the newest frame, shifted farther than
// mTranslationThreshold (compared squared) or turned more than mRotationThreshold. Targets only in
// the newest frame are ignored.
bool Relocator::movedSince(const BufferedFrame& newest,
                           const std::map<std::string, TrackingResult>& tracked) const {
  for (const auto& entry : tracked) {
    const auto old = newest.mResults.find(entry.first);
    if (old == newest.mResults.end()) return true;
    const double moved = (old->second.mPosition - entry.second.mPosition).squaredNorm();
    if (moved > mTranslationThreshold * mTranslationThreshold) return true;
    if (AngularDistance(old->second.mOrientation, entry.second.mOrientation) > mRotationThreshold) {
      return true;
    }
  }
  return false;
}

bool Relocator::buffer(const ElementID& key, const std::shared_ptr<const Pyramid>& pyramid,
                       const std::map<std::string, TrackingResult>& results, bool force) {
  OKA_PROFILE_BLOCK("RIRERI::Relocator::buffer");
  std::lock_guard<std::mutex> lock(mMutex);
  // The frame just used for a restore is not buffered again unless forced.
  if (mLastRestoredFrameID == key.mID && !force) return false;
  std::map<std::string, TrackingResult> tracked;
  for (const auto& entry : results) {
    if (entry.second.mStatus == kTargetFound) tracked.insert(entry);
  }
  if (tracked.empty() || !pyramid) return false;
  GrayImage image = makeFrameImage(*pyramid);
  if (image.empty()) return false;

  // With poses unchanged, appearance decides: a frame at least as similar as the threshold, or a
  // NaN similarity, is dropped. A -2 result (sizes differ) stores the frame whenever the threshold
  // is above -2.
  if (!force && !mFrames.empty() && !movedSince(mFrames.back(), tracked)) {
    const double similarity = computeSimilarity(mFrames.back().mImage, image, mSimilarityMode);
    if (similarity >= mBufferSimilarityThreshold || std::isnan(similarity)) return false;
  }
  mFrames.push_back(BufferedFrame{key, std::move(image), std::move(tracked)});
  // At most kMaxFrames are kept; the oldest goes first.
  if (mFrames.size() > kMaxFrames) mFrames.pop_front();
  return true;
}

std::optional<std::size_t> Relocator::restoreSimilarityFrame(
    const GrayImage& image, const std::vector<std::string>& names) const {
  std::optional<std::size_t> best;
  // The first candidate is taken whatever its similarity; the threshold is checked only after all
  // candidates, and strictly.
  double bestSimilarity = 0.0;
  // Candidates in request order, oldest frame first; the first of equal similarity wins.
  for (const std::string& name : names) {
    // A frame holding several requested names is compared once per name; the strict comparison
    // keeps the earlier pick.
    for (std::size_t i = 0; i < mFrames.size(); ++i) {
      if (mFrames[i].mResults.count(name) == 0) continue;
      const double similarity = computeSimilarity(image, mFrames[i].mImage, mSimilarityMode);
      if (!best || similarity > bestSimilarity) {
        best = i;
        bestSimilarity = similarity;
      }
    }
  }
  if (best && bestSimilarity > mRestoreSimilarityThreshold) return best;
  return std::nullopt;
}

std::map<std::string, TrackingResult> Relocator::validateResultWithTracker(
    BufferedFrame& frame, const Pyramid& pyramid, const std::vector<std::string>& names) {
  std::map<std::string, TrackingResult> validated;
  if (!mTracker) return validated;
  const std::unordered_set<std::string> requested(names.begin(), names.end());
  // Entries are references into the buffered frame, so each validated pose is also written back
  // into the history.
  for (auto& entry : frame.mResults) {
    if (requested.count(entry.first) == 0) continue;
    TrackingResult& result = entry.second;
    mTracker->setTargetPose(entry.first, frame.mKey, result.pose());
    mTracker->forgetTrack(entry.first);  // start from this frame's pose, not an older restore
    mTracker->setPendingRecords(result.mExtraData);
    mTracker->track(pyramid, frame.mKey, {entry.first});
    const ImageTargetTrackerImpl::Runtime* data = mTracker->runtimeData(entry.first);
    // Only targets whose tracking succeeded at level 0 count as validated.
    if (data == nullptr || !data->mStatistics.mLevelSucceeded[0]) continue;
    result.setPose(data->mPose);
    validated[entry.first] = result;
  }
  return validated;
}

RelocationResult Relocator::restorePosition(const CameraNodeData& camera,
                                            const std::vector<std::string>& names) {
  OKA_PROFILE_BLOCK("RIRERI::Relocator::restorePosition");
  std::lock_guard<std::mutex> lock(mMutex);
  if (mFrames.empty() || !camera.mImagePyramid) return RelocationResult();
  const GrayImage image = makeFrameImage(*camera.mImagePyramid);
  if (image.empty()) return RelocationResult();
  const std::optional<std::size_t> index = restoreSimilarityFrame(image, names);
  if (!index) return RelocationResult();
  BufferedFrame& frame = mFrames[*index];
  std::map<std::string, TrackingResult> validated =
      validateResultWithTracker(frame, *camera.mImagePyramid, names);
  if (validated.empty()) return RelocationResult();
  // Lets buffer() skip this frame unless forced.
  mLastRestoredFrameID = camera.mFrameID.mID;
  return RelocationResult{frame.mKey, std::move(validated)};
}

std::size_t Relocator::bufferedFrames() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mFrames.size();
}

std::deque<BufferedFrame> Relocator::frames() const {
  std::lock_guard<std::mutex> lock(mMutex);
  // Returned by value so the caller reads the history after the lock is released.
  return mFrames;
}

}  // namespace RIRERI
