#include "RIRERI/ObjectTracker/Node/DetectorNode.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAVision/Common/Profiler.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeDetectorImpl.h"
#include "RIRERI/ObjectTracker/Detector/Relocator/Relocator.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"

namespace RIRERI {

namespace {

// Clears the busy mark when process() leaves, also by an exception.
class BusyReset {
 public:
  explicit BusyReset(std::atomic<bool>& busy) : mBusy(busy) {}
  ~BusyReset() { mBusy.exchange(false); }
  BusyReset(const BusyReset&) = delete;
  BusyReset& operator=(const BusyReset&) = delete;

 private:
  std::atomic<bool>& mBusy;
};

// Walks the names of one target table, passing over excluded names: a name without a result in
// `tracker` or with status 0 goes to `lookFor`, the others (being tracked) to `tracked`.
template <typename Table, typename LookFor, typename Tracked>
void SortTargets(const Table& table, const TargetManager& manager, const TrackerNodeData& tracker,
                 LookFor lookFor, Tracked tracked) {
  for (const auto& entry : table) {
    const std::string& name = entry.first;
    if (manager.isExcluded(name)) continue;
    const auto result = tracker.mResults.find(name);
    if (result == tracker.mResults.end() || result->second.mStatus == kTargetNotFound) {
      lookFor(name);
    } else {
      tracked(name, result->second);
    }
  }
}

}  // namespace

DetectorNode::DetectorNode(std::string name, bool threaded, const TALVIQ::FrameworkConfig* config)
    : ProcessNode<TargetFrameState>(std::move(name), threaded), mConfig(config) {}

DetectorNode::~DetectorNode() { stopThread(); }

bool DetectorNode::initalize() {
  OKA_PROFILE_BLOCK("RIRERI::DetectorNode::initalize");
  if (mConfig == nullptr || mState == nullptr) return false;
  if (mImageDetector == nullptr) mImageDetector = std::make_unique<DetectorImpl>();
  if (mConfig->mDetectQRCodeEnabled.value) createQRCodeDetector();
  mImageDetector->setCamera(mState->mCamera);
  configureDetectors();

  const TargetManager* manager = mState->mTargetManager.get();
  if (manager == nullptr) return mConfig->mConfigMapTargetTrackerEnabled.value;
  bool imageOutcome = false;
  if (mConfig->mDetectImageTargetEnabled.value) {
    for (const std::string& name : SortedNames(manager->mImageDetectableData)) {
      mImageDetector->addTarget(manager->mImageDetectableData.at(name).get(), false);
    }
    imageOutcome = mImageDetector->trainTree() && mImageDetectorUsable;
  }
  const bool qrCodeOutcome =
      mConfig->mDetectQRCodeEnabled.value && registerQRCodeTargets(*manager);
  // CAD detection is not built.
  return imageOutcome || qrCodeOutcome || mConfig->mConfigMapTargetTrackerEnabled.value;
}

void DetectorNode::configureDetectors() {
  DetectorParameters p = mImageDetector->parameters();
  const TALVIQ::FrameworkConfig& c = *mConfig;
  p.mWriteImageEnabled = c.mDetectImageTargetWriteImageEnabled.value;
  p.mGuidedMatchingEnabled = c.mDetectImageTargetGuidedMatchingEnabled.value;
  p.mDescriptorMinDist = c.mDetectImageTargetDescriptorMinDist.value;
  p.mHomographyErrThreshold = c.mDetectImageTargetHomographyErrThreshold.value;
  p.mHomographyMinIter = c.mDetectImageTargetHomographyMinIter.value;
  p.mFastThreshold = c.mDetectImageTargetFASTThreshold.value;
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
  mImageDetector->parameters() = p;
  mImageDetectorUsable = mImageDetector->setParameters();
  if (mConfig->mDetectQRCodeEnabled.value) configureQRCodeDetector();
}

bool DetectorNode::precondition() {
  if (mBusy.load()) return false;
  if (mState == nullptr) return false;
  if (mState->getCurrentFrameID() == mLastFrameID) return false;
  mBusy.exchange(true);
  mLastFrameID = mState->getCurrentFrameID();
  mNodeData.mResults.clear();
  return true;
}

void DetectorNode::process() {
  OKA_PROFILE_BLOCK("RIRERI::DetectorNode::process");
  BusyReset reset(mBusy);
  if (mState == nullptr || mConfig == nullptr) return;
  std::optional<CameraNodeData> camera = mState->mCameraNodeData.find(mLastFrameID);
  if (!camera) return;
  mCameraData = std::move(*camera);
  if (mConfig->mDetectImageTargetEnabled.value) processImageTarget();
  if (mConfig->mDetectQRCodeEnabled.value) processQRCode();
  mState->mDetectorNodeData.store(mLastFrameID, mNodeData);
}

std::unordered_set<std::string> DetectorNode::findImageTargetsToDetect() const {
  std::unordered_set<std::string> names;
  const TargetManager* manager = mState->mTargetManager.get();
  if (manager == nullptr) return names;
  SortTargets(
      manager->mImageDetectableData, *manager, mState->getLatestTrackerData(),
      [&](const std::string& name) { names.insert(name); },
      [](const std::string&, const TrackingResult&) {});
  return names;
}

std::set<std::string> DetectorNode::findQRCodeTargetsToDetect(
    std::map<std::string, OKAVision::SE3<double>>& tracked) const {
  std::set<std::string> names;
  const TargetManager* manager = mState->mTargetManager.get();
  if (manager == nullptr) return names;
  SortTargets(
      manager->mQRCodeDetectableData, *manager, mState->getLatestTrackerData(),
      [&](const std::string& name) { names.insert(name); },
      [&](const std::string& name, const TrackingResult& result) {
        if (result.mStatus == kTargetFound) {
          tracked[name] = OKAVision::SE3<double>(result.mOrientation, result.mPosition);
        }
      });
  return names;
}

void DetectorNode::processImageTarget() {
  OKA_PROFILE_BLOCK("RIRERI::DetectorNode::processImageTarget");
  if (mImageDetector == nullptr) return;
  std::unordered_set<std::string> names = findImageTargetsToDetect();
  if (names.empty()) return;
  if (mRelocator) {
    restoreImageTargets(names);
    if (names.empty()) return;
  }
  if (mCameraData.mImagePyramid == nullptr) return;
  mImageDetector->detect(*mCameraData.mImagePyramid, names, mState->getLatestTrackerData());
  mNodeData.mFrameID = mLastFrameID;
  // A negative threshold, taken as unsigned, is never exceeded.
  const OKAVision::uint64 goodInliers = static_cast<OKAVision::uint64>(
      static_cast<OKAVision::int64>(mConfig->mDetectImageTargetMinInlierForGoodDetect.value));
  for (const auto& entry : mImageDetector->results()) {
    const ImageDetectionResult& detection = entry.second;
    DetectionResult& result = imageRecord(entry.first);
    result.mHomography = detection.mHomography;
    result.mNumInliers = detection.mNumInliers;
    result.mRMSE = detection.mScore;
    result.mOrientation = detection.mPose.mRotation;
    result.mPosition = detection.mPose.mTranslation;
    result.mStatus = detection.mNumInliers > goodInliers ? kTargetFound : kTargetNotFound;
  }
}

DetectionResult& DetectorNode::imageRecord(const std::string& name) {
  DetectionResult& result = mNodeData.mResults[name];
  result.mTargetType = kTargetImage;
  result.mTargetName = name;
  result.mFrameID = mLastFrameID;
  return result;
}

void DetectorNode::restoreImageTargets(std::unordered_set<std::string>& names) {
  // Sorted, so that ties between buffered frames do not depend on hashing.
  std::vector<std::string> requested(names.begin(), names.end());
  std::sort(requested.begin(), requested.end());
  const RelocationResult restored =
      mRelocator->restorePosition(mState->getLatestCameraData(), requested);
  for (const auto& entry : restored.mResults) {
    const TrackingResult& relocated = entry.second;
    names.erase(entry.first);
    DetectionResult& result = imageRecord(entry.first);
    result.mNumInliers = relocated.mNumInliers;
    result.mRMSE = relocated.mRMSE;
    result.mOrientation = relocated.mOrientation;
    result.mPosition = relocated.mPosition;
    result.mStatus = kTargetFound;
  }
}

}  // namespace RIRERI
