/*
 * Wraps the QR-code tracker as a step of the tracker node. initialize() builds a tracker on the
 * state's camera, points its debug output at the configured path, initialises it with the fixed
 * pyramid factor and registers the loaded QR-code targets in sorted name order. publish() then
 * writes one result per target the tracker holds into the frame's tracker record, with the current
 * frame id.
 */
#include "RIRERI/ObjectTracker/Node/QRCodeTargetTrackerStep.h"

#include <filesystem>
#include <string>
#include <vector>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTargetTrackableData.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "RIRERI/ObjectTracker/Tracker/QRCode/QRCodeTrackingRecord.h"

namespace RIRERI {

// Defined here only: the node reaches it through the factory and lookup below.
class QRCodeTargetTrackerStep final : public TrackerStepOf<QRCodeTrackerImpl> {
 public:
  QRCodeTargetTrackerStep()
      : TrackerStepOf(kTargetQRCode, &TALVIQ::FrameworkConfig::mTrackerQRCodeTargetEnabled) {}

  void initialize(const TargetFrameState& state, const TALVIQ::FrameworkConfig& config) override {
    // When disabled it returns before replacing mTracker, so an earlier tracker stays.
    if (!enabled(config)) return;
    mTracker = std::make_unique<QRCodeTrackerImpl>(state.mCamera.get());
    mTracker->parameters().mDebugOutputPath =
        std::filesystem::path(config.mConfigDebugOutputPath.value);
    mTracker->initialize(kDownScale);
    // Without a target manager the tracker is initialised but holds no targets.
    if (!state.mTargetManager) return;
    for (const std::string& name : targetNames(*state.mTargetManager)) {
      // at() is used because every name comes from the same table's own keys.
      mTracker->addTarget(state.mTargetManager->mQRCodeTrackableData.at(name).get());
    }
  }

 private:
  // Pyramid factor of the frames the tracker works on (that of the camera node).
  static constexpr double kDownScale = 0.5;

  std::vector<std::string> targetNames(const TargetManager& manager) const override {
    return SortedNames(manager.mQRCodeTrackableData);
  }

  void publish(const TrackerFrame& frame, const CameraNodeData&, TrackerNodeData& out) override {
    // This walks the tracker's own target table rather than targetNames(), so every code it holds
    // gets an entry, whether or not it was found on this frame.
    for (const auto& [name, runtime] : mTracker->targets()) {
      FillTrackingResult(runtime, frame.frameID, out.mResults[name]);
    }
  }
};

std::unique_ptr<TrackerStep> MakeQRCodeTargetTrackerStep() {
  return std::make_unique<QRCodeTargetTrackerStep>();
}

const QRCodeTrackerImpl* QRCodeTargetTrackerOf(const TrackerStep& step) {
  return TrackerOf<QRCodeTargetTrackerStep>(step);
}

}  // namespace RIRERI
