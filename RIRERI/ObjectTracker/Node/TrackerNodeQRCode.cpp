// The QR-code part of TrackerNode: tracker set-up and the per-frame step.
#include <set>
#include <string>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTargetTrackableData.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "RIRERI/ObjectTracker/Node/TrackerNode.h"
#include "RIRERI/ObjectTracker/Tracker/QRCode/QRCodeTrackerImpl.h"
#include "RIRERI/ObjectTracker/Tracker/QRCode/QRCodeTrackingRecord.h"

namespace RIRERI {

namespace {

// Pyramid factor of the frames the QR-code tracker works on (that of the camera node).
constexpr double kQRCodeTrackerDownScale = 0.5;

}  // namespace

void TrackerNode::createQRCodeTracker() {
  mQRCodeTracker = std::make_unique<QRCodeTrackerImpl>(mState->mCamera.get());
  mQRCodeTracker->parameters().mDebugOutputPath =
      std::filesystem::path(mConfig->mConfigDebugOutputPath.value);
  mQRCodeTracker->initialize(kQRCodeTrackerDownScale);
  // Without a target manager the tracker is still created, but it holds no targets.
  if (!mState->mTargetManager) return;
  const TargetTable<QRCodeTargetTrackableData>& table =
      mState->mTargetManager->mQRCodeTrackableData;
  // Sorting the names adds the targets in a fixed order, whatever order the table iterates in.
  for (const std::string& name : SortedNames(table)) {
    mQRCodeTracker->addTarget(table.at(name).get());
  }
}

void TrackerNode::processQRCode() {
  if (!mQRCodeTracker || !mState->mTargetManager) return;
  const TargetManager& manager = *mState->mTargetManager;
  const TargetChoice choice = findTargetsToTrack(kTargetQRCode);
  // With nothing chosen, every QR-code target is still recorded, as not tracked.
  if (choice.names.empty()) {
    markNotTracked(manager.mQRCodeTrackableData, kTargetQRCode);
    return;
  }
  const CameraNodeData camera = mState->getLatestCameraData();
  if (!camera.mImagePyramid) {
    // No frame to track on: nothing is tracked in this frame.
    markNotTracked(manager.mQRCodeTrackableData, kTargetQRCode);
    return;
  }
  // Each hand-over pose is set for the detection's own frame, not for the frame being tracked.
  for (const auto& [name, detection] : choice.handOver) {
    mQRCodeTracker->setTargetPose(
        name, detection.mFrameID,
        OKAVision::SE3<double>(detection.mOrientation, detection.mPosition));
  }
  // The tracker takes the names as an ordered std::set, so the chosen names are copied into one.
  const std::set<std::string> names(choice.names.begin(), choice.names.end());
  mQRCodeTracker->track(*camera.mImagePyramid, mLastFrameID, names);
  // Every target the tracker holds gets a record, not only the chosen ones; mResults[name] creates
  // the entry when it is missing.
  for (const auto& [name, runtime] : mQRCodeTracker->targets()) {
    FillTrackingResult(runtime, mLastFrameID, mNodeData.mResults[name]);
  }
}

}  // namespace RIRERI
