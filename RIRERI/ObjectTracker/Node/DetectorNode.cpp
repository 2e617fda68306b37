#include "RIRERI/ObjectTracker/Node/DetectorNode.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAVision/Common/CoreCount.h"
#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Common/ThreadPriority.h"
#include "RIRERI/ObjectTracker/Detector/Relocator/Relocator.h"
#include "RIRERI/ObjectTracker/Node/CADTargetDetectorStep.h"
#include "RIRERI/ObjectTracker/Node/ImageTargetDetectorStep.h"
#include "RIRERI/ObjectTracker/Node/StepLookup.h"
#include "RIRERI/ObjectTracker/Node/QRCodeTargetDetectorStep.h"

namespace RIRERI {

namespace {

// How much lower than the framework's thread the worker runs on a single core (nice steps):
// each step weighs a thread about a fifth less, so that tracking gets three quarters of the
// core while a detection runs.
constexpr OKAVision::int32 kSingleCoreWorkerNiceSteps = 5;

// A reach that bounds nothing: no step limits the search.
constexpr OKAVision::int64 kUnboundedReach = std::numeric_limits<OKAVision::int64>::max();

// Ends the search in flight (when there is a state) and clears the busy mark when process()
// leaves, also by an exception.
class SearchEnd {
 public:
  SearchEnd(std::atomic<bool>& busy, TargetFrameState* state) : mBusy(busy), mState(state) {}
  ~SearchEnd() {
    if (mState != nullptr) mState->mDetectionInFlight.end();
    mBusy.exchange(false);
  }
  SearchEnd(const SearchEnd&) = delete;
  SearchEnd& operator=(const SearchEnd&) = delete;

 private:
  std::atomic<bool>& mBusy;
  TargetFrameState* mState;  // not owned; may be null
};

// Whether `data` holds a detection that the tracker node hands over.
bool HasHandOver(const DetectorNodeData& data) {
  for (const auto& entry : data.mResults) {
    const DetectionResult& result = entry.second;
    if (result.mStatus == kTargetFound || result.mOverridesTrack || result.mMayResume) return true;
  }
  return false;
}

}  // namespace

OKAVision::int32 DetectorWorkerNice(OKAVision::int32 callerNice, OKAVision::int32 cores) {
  return cores > 1 ? callerNice : callerNice + kSingleCoreWorkerNiceSteps;
}

DetectorNode::DetectorNode(std::string name, bool threaded, const TALVIQ::FrameworkConfig* config)
    : ProcessNode<TargetFrameState>(std::move(name), threaded), mConfig(config) {
  // One step per target kind, in the order they run.
  addStep(MakeImageTargetDetectorStep());
  addStep(MakeQRCodeTargetDetectorStep());
  addStep(MakeCADTargetDetectorStep());
}

DetectorNode::~DetectorNode() { stopThread(); }

const DetectorImpl* DetectorNode::imageDetector() const {
  return FirstFound(mSteps, ImageTargetDetectorOf);
}

DetectorImpl* DetectorNode::imageDetector() { return FirstFound(mSteps, ImageTargetDetectorOf); }

const QRCodeDetectorImpl* DetectorNode::qrCodeDetector() const {
  return FirstFound(mSteps, QRCodeTargetDetectorOf);
}

const CADDetectorImpl* DetectorNode::cadDetector() const {
  return FirstFound(mSteps, CADTargetDetectorOf);
}

bool DetectorNode::initalize() {
  OKA_PROFILE_BLOCK("RIRERI::DetectorNode::initalize");
  if (mConfig == nullptr || mState == nullptr) return false;
  bool ready = false;
  for (const auto& step : mSteps) {
    // Every step is set up, also after one reported ready.
    if (step->initialize(*mState, *mConfig)) ready = true;
  }
  // The first detection's one-time work, on the thread that detects, before the first frame,
  // at the worker's priority.
  const OKAVision::int32 nice =
      DetectorWorkerNice(OKAVision::CallingThreadNice(), OKAVision::AvailableCores());
  runOnWorker([this, nice] {
    OKAVision::LowerCallingThreadPriorityTo(nice);
    for (const auto& step : mSteps) {
      if (step->enabled(*mConfig)) step->prepare();
    }
  });
  return ready || mConfig->mConfigMapTargetTrackerEnabled.value;
}

bool DetectorNode::precondition() {
  if (mBusy.load()) return false;
  if (mState == nullptr) return false;
  if (mState->getCurrentFrameID() == mLastFrameID) return false;
  mBusy.exchange(true);
  mLastFrameID = mState->getCurrentFrameID();
  mNodeData.mResults.clear();
  mState->mDetectionInFlight.begin(mLastFrameID, reachFrom(0, kUnboundedReach));
  return true;
}

OKAVision::int64 DetectorNode::reachFrom(std::size_t next, OKAVision::int64 handedOverReach) const {
  OKAVision::int64 reach = handedOverReach;
  if (mConfig == nullptr) return reach;
  for (std::size_t i = next; i < mSteps.size(); ++i) {
    if (mSteps[i]->enabled(*mConfig)) reach = std::min(reach, mSteps[i]->reach());
  }
  return reach;
}

void DetectorNode::process() {
  OKA_PROFILE_BLOCK("RIRERI::DetectorNode::process");
  SearchEnd end(mBusy, mState);
  if (mState == nullptr || mConfig == nullptr) return;
  std::optional<CameraNodeData> camera = mState->mCameraNodeData.find(mLastFrameID);
  if (!camera) return;
  mCameraData = std::move(*camera);
  const DetectorFrame frame{*mState, *mConfig, mCameraData, mLastFrameID, mRelocator.get()};
  // The reach of the detections already left to hand over (none yet).
  OKAVision::int64 handedOverReach = kUnboundedReach;
  for (std::size_t i = 0; i < mSteps.size(); ++i) {
    DetectorStep& step = *mSteps[i];
    if (!step.enabled(*mConfig)) continue;
    mState->mDetectionInFlight.setReach(reachFrom(i, handedOverReach));
    step.detect(frame, mNodeData);
    if (HasHandOver(mNodeData)) handedOverReach = std::min(handedOverReach, step.reach());
  }
  mState->mDetectorNodeData.store(mLastFrameID, mNodeData);
}

}  // namespace RIRERI
