#include "RIRERI/ObjectTracker/Node/ImageTargetDetectorStep.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAVision/Common/Profiler.h"
#include "RIRERI/ObjectTracker/Detector/Relocator/Relocator.h"
#include "RIRERI/ObjectTracker/Node/TrackerStep.h"

namespace RIRERI {

namespace {

// The record of image target `name` in `out` (a fresh one when absent), marked as an image
// target of `frameID`.
DetectionResult& ImageRecord(DetectorNodeData& out, const std::string& name,
                             const ElementID& frameID) {
  DetectionResult& result = out.mResults[name];
  result.mTargetType = kTargetImage;
  result.mTargetName = name;
  result.mFrameID = frameID;
  return result;
}

// Copies the "Detect.ImageTarget." keys into `detector`; true when it accepts them.
bool ConfigureDetector(const TALVIQ::FrameworkConfig& c, DetectorImpl& detector) {
  DetectorParameters p = detector.parameters();
  p.mWriteImageEnabled = c.mDetectImageTargetWriteImageEnabled.value;
  p.mGuidedMatchingEnabled = c.mDetectImageTargetGuidedMatchingEnabled.value;
  p.mDescriptorMinDist = c.mDetectImageTargetDescriptorMinDist.value;
  p.mHomographyErrThreshold = c.mDetectImageTargetHomographyErrThreshold.value;
  p.mHomographyMinIter = c.mDetectImageTargetHomographyMinIter.value;
  p.mMinInlierForGoodDetect = c.mDetectImageTargetMinInlierForGoodDetect.value;
  p.mHomographyMethod = c.mDetectImageTargetHomographyMethod.value;
  p.mHomographyNormalizationEnabled = c.mDetectImageTargetHomographyNormalizationEnabled.value;
  p.mFastExpectedRawCorners = c.mDetectImageTargetFASTExpectedRawCorners.value;
  // A list shorter than two values leaves the missing grid sizes as they were.
  const std::vector<OKAVision::int32>& grid = c.mDetectImageTargetFASTGridBinSize.value;
  for (std::size_t i = 0; i < std::min<std::size_t>(grid.size(), 2); ++i)
    p.mFastGridBinSize[i] = grid[i];
  p.mMinDistanceBetweenCorners =
      static_cast<OKAVision::uint8>(c.mDetectImageTargetMinDistanceBetweenCorners.value & 0xFF);
  p.mDebugOutputPath = std::filesystem::path(c.mConfigDebugOutputPath.value);
  detector.parameters() = p;
  return detector.setParameters();
}

}  // namespace

// Defined here only: the node reaches it through the factory and lookup below.
class ImageTargetDetectorStep final : public DetectorStepOf<DetectorImpl> {
 public:
  ImageTargetDetectorStep() : DetectorStepOf(&TALVIQ::FrameworkConfig::mDetectImageTargetEnabled) {}

  bool initialize(const TargetFrameState& state, const TALVIQ::FrameworkConfig& config) override {
    if (mDetector == nullptr) mDetector = std::make_unique<DetectorImpl>();
    mDetector->setCamera(state.mCamera);
    mUsable = ConfigureDetector(config, *mDetector);
    const TargetManager* manager = state.mTargetManager.get();
    if (manager == nullptr || !enabled(config)) return false;
    for (const std::string& name : SortedNames(manager->mImageDetectableData)) {
      mDetector->addTarget(manager->mImageDetectableData.at(name).get(), false);
    }
    return mDetector->trainTree() && mUsable;
  }

  // The image tracker step tracks a detection through the buffered frames since its own.
  OKAVision::int64 reach() const override { return kMaxCatchUpFrames; }

 private:
  void search(const DetectorFrame& frame, const TargetManager& manager,
              DetectorNodeData& out) override {
    OKA_PROFILE_BLOCK("RIRERI::ImageTargetDetectorStep::search");
    const TrackerNodeData tracker = frame.state.getLatestTrackerData();
    std::unordered_set<std::string> names;
    SortTargets(
        manager.mImageDetectableData, manager, tracker,
        [&](const std::string& name) { names.insert(name); },
        [](const std::string&, const TrackingResult&) {});
    if (names.empty()) return;
    if (frame.relocator != nullptr) {
      restore(frame, names, out);
      if (names.empty()) return;
    }
    if (frame.camera.mImagePyramid == nullptr) return;
    mDetector->detect(*frame.camera.mImagePyramid, names, tracker);
    out.mFrameID = frame.frameID;
    // A negative threshold, taken as unsigned, is never exceeded.
    const OKAVision::uint64 goodInliers = static_cast<OKAVision::uint64>(
        static_cast<OKAVision::int64>(frame.config.mDetectImageTargetMinInlierForGoodDetect.value));
    for (const auto& [name, detection] : mDetector->results()) {
      DetectionResult& result = ImageRecord(out, name, frame.frameID);
      result.mHomography = detection.mHomography;
      result.mNumInliers = detection.mNumInliers;
      result.mRMSE = detection.mRMSE;
      result.setPose(detection.mPose);
      result.mStatus = detection.mNumInliers > goodInliers ? kTargetFound : kTargetNotFound;
    }
  }

  // Asks the relocator for the targets in `names` on the newest frame; each restored target is
  // recorded found with the relocator's pose and leaves `names`.
  static void restore(const DetectorFrame& frame, std::unordered_set<std::string>& names,
                      DetectorNodeData& out) {
    // Sorted, so that ties between buffered frames do not depend on hashing.
    std::vector<std::string> requested(names.begin(), names.end());
    std::sort(requested.begin(), requested.end());
    const RelocationResult restored =
        frame.relocator->restorePosition(frame.state.getLatestCameraData(), requested);
    for (const auto& [name, relocated] : restored.mResults) {
      names.erase(name);
      DetectionResult& result = ImageRecord(out, name, frame.frameID);
      result.mNumInliers = relocated.mNumInliers;
      result.mRMSE = relocated.mRMSE;
      result.setPose(relocated.pose());
      result.mStatus = kTargetFound;
    }
  }

  bool mUsable = false;  // settings accepted by the detector
};

std::unique_ptr<DetectorStep> MakeImageTargetDetectorStep() {
  return std::make_unique<ImageTargetDetectorStep>();
}

DetectorImpl* ImageTargetDetectorOf(const DetectorStep& step) {
  return DetectorOf<ImageTargetDetectorStep>(step);
}

}  // namespace RIRERI
