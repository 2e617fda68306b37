/*
 * Wraps the QR-code detector as a step of the detector node. initialize() builds a new detector,
 * gives it the camera and the configured parameters, and registers the loaded QR-code targets in
 * sorted name order. search() then runs once per frame, only over the codes not currently tracked,
 * with the poses of the tracked codes passed to the detector. It copies each result the detector
 * holds into the frame's detector record under the code's name.
 */
#include "RIRERI/ObjectTracker/Node/QRCodeTargetDetectorStep.h"

#include <map>
#include <set>
#include <string>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAVision/Common/Profiler.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeDetectionRecord.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Node/TrackerStep.h"

namespace RIRERI {

// Defined here only: the node reaches it through the factory and lookup below.
class QRCodeTargetDetectorStep final : public DetectorStepOf<QRCodeDetectorImpl> {
 public:
  QRCodeTargetDetectorStep() : DetectorStepOf(&TALVIQ::FrameworkConfig::mDetectQRCodeEnabled) {}

  // The QR-code tracker takes a detection of the frame it tracks or of the one before.
  OKAVision::int64 reach() const override { return kFreshDetectionFrames; }

  bool initialize(const TargetFrameState& state, const TALVIQ::FrameworkConfig& config) override {
    // When disabled it returns before touching mDetector, so any detector from an earlier call
    // stays in place.
    if (!enabled(config)) return false;
    mDetector = std::make_unique<QRCodeDetectorImpl>();
    mDetector->setCamera(state.mCamera);
    QRCodeDetectorParameters parameters = mDetector->parameters();
    ApplyQRCodeDetectorConfig(config, parameters);
    mDetector->parameters() = parameters;
    const TargetManager* manager = state.mTargetManager.get();
    // Without a target manager the new detector stays configured but holds no targets, and false
    // is returned.
    if (manager == nullptr) return false;
    bool outcome = false;
    for (const std::string& name : SortedNames(manager->mQRCodeDetectableData)) {
      // The outcome is overwritten on each pass, so only the last registration decides the return
      // value, and an empty target list gives false.
      outcome = mDetector->addTarget(name, manager->mQRCodeDetectableData.at(name).get());
    }
    return outcome;
  }

 private:
  void search(const DetectorFrame& frame, const TargetManager& manager,
              DetectorNodeData& out) override {
    OKA_PROFILE_BLOCK("RIRERI::QRCodeTargetDetectorStep::search");
    // Codes to look for, and the poses of the tracked ones (status 3) to paint out.
    std::set<std::string> names;
    std::map<std::string, OKAVision::SE3<double>> tracked;
    SortTargets(
        manager.mQRCodeDetectableData, manager, frame.state.getLatestTrackerData(),
        [&](const std::string& name) { names.insert(name); },
        [&](const std::string& name, const TrackingResult& result) {
          if (result.mStatus == kTargetFound) tracked[name] = result.pose();
        });
    // With no code left to look for, the detector is not run and `out` keeps its earlier frame id
    // and results.
    if (names.empty()) return;
    mDetector->detect(frame.camera.mGrayImage, tracked, names, frame.frameID);
    // The frame id is set only when detection actually ran.
    out.mFrameID = frame.frameID;
    // Each result the detector reports becomes an entry keyed by code name. FillDetectionResult
    // fills the fields first and the name is set afterwards.
    for (const auto& [name, detection] : mDetector->results()) {
      DetectionResult& result = out.mResults[name];
      FillDetectionResult(detection, result);
      result.mTargetName = name;
    }
  }
};

std::unique_ptr<DetectorStep> MakeQRCodeTargetDetectorStep() {
  return std::make_unique<QRCodeTargetDetectorStep>();
}

const QRCodeDetectorImpl* QRCodeTargetDetectorOf(const DetectorStep& step) {
  return DetectorOf<QRCodeTargetDetectorStep>(step);
}

}  // namespace RIRERI
