// The QR-code part of DetectorNode: detector set-up, registration and the per-frame step.
#include <map>
#include <set>
#include <string>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAVision/Common/Profiler.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeDetectionRecord.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeDetectorImpl.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "RIRERI/ObjectTracker/Node/DetectorNode.h"

namespace RIRERI {

// Replaces any detector made before, dropping its targets and settings; needs mState set, since
// the state's camera is read without a check.
void DetectorNode::createQRCodeDetector() {
  mQRCodeDetector = std::make_unique<QRCodeDetectorImpl>();
  mQRCodeDetector->setCamera(mState->mCamera);
}

// Applies the configuration to a copy of the detector's parameters and writes the copy back whole;
// does nothing before createQRCodeDetector().
void DetectorNode::configureQRCodeDetector() {
  if (mQRCodeDetector == nullptr) return;
  QRCodeDetectorParameters parameters = mQRCodeDetector->parameters();
  ApplyQRCodeDetectorConfig(*mConfig, parameters);
  mQRCodeDetector->parameters() = parameters;
}

// Adds the targets in name order and returns only the outcome of the last addTarget(), so it is
// false with no QR-code targets or no detector.
bool DetectorNode::registerQRCodeTargets(const TargetManager& manager) {
  if (mQRCodeDetector == nullptr) return false;
  bool outcome = false;
  for (const std::string& name : SortedNames(manager.mQRCodeDetectableData)) {
    outcome = mQRCodeDetector->addTarget(name, manager.mQRCodeDetectableData.at(name).get());
  }
  return outcome;
}

void DetectorNode::processQRCode() {
  OKA_PROFILE_BLOCK("RIRERI::DetectorNode::processQRCode");
  if (mQRCodeDetector == nullptr) return;
  std::map<std::string, OKAVision::SE3<double>> tracked;
  const std::set<std::string> names = findQRCodeTargetsToDetect(tracked);
  // With nothing to look for, the record gets no frame id and no QR-code entries.
  if (names.empty()) return;
  mQRCodeDetector->detect(mCameraData.mGrayImage, tracked, names, mLastFrameID);
  mNodeData.mFrameID = mLastFrameID;
  for (const auto& [name, detection] : mQRCodeDetector->results()) {
    // operator[] reuses an entry already under this name or adds one; mTargetName is set after
    // FillDetectionResult so it always matches the map key.
    DetectionResult& result = mNodeData.mResults[name];
    FillDetectionResult(detection, result);
    result.mTargetName = name;
  }
}

}  // namespace RIRERI
