#include "RIRERI/ObjectTracker/Node/CADTargetDetectorStep.h"

#include <algorithm>
#include <set>
#include <string>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetDetectableData.h"

namespace RIRERI {

OKAVision::Linemod::TemplateCamera CADFrameCamera(const TargetFrameState& state) {
  if (!state.mCamera) return {};
  const OKAVision::CameraD& camera = *state.mCamera;
  return OKAVision::Linemod::TemplateCamera::make(
      camera.width(), camera.height(), static_cast<float>(camera.mFocalLength.x()),
      static_cast<float>(camera.mFocalLength.y()), static_cast<float>(camera.mPrincipalPoint.x()),
      static_cast<float>(camera.mPrincipalPoint.y()));
}

// Defined here only: the node reaches it through the factory and lookup below.
class CADTargetDetectorStep final : public DetectorStepOf<CADDetectorImpl> {
 public:
  explicit CADTargetDetectorStep(CADDetectorFactory factory)
      : DetectorStepOf(&TALVIQ::FrameworkConfig::mDetectCADTargetEnabled),
        mFactory(std::move(factory)) {}

  bool initialize(const TargetFrameState& state, const TALVIQ::FrameworkConfig& config) override {
    if (!enabled(config)) return false;
    // Detection renders nothing, so the shared OpenGL context is left alone here.
    const OKAVision::Linemod::TemplateCamera camera = CADFrameCamera(state);
    mDetector = mFactory ? mFactory(camera) : std::make_unique<CADDetectorImpl>(camera);
    if (!mDetector) return false;
    mDetector->initialize(config);
    // The verifiers refine through the lens the frames come from.
    if (state.mCamera) mDetector->setFrameCamera(OKAVision::SinglePrecisionCamera(*state.mCamera));
    const TargetManager* manager = state.mTargetManager.get();
    if (manager == nullptr) return false;
    bool outcome = false;
    for (const std::string& name : SortedNames(manager->mCADDetectableData)) {
      outcome = mDetector->addTarget(manager->mCADDetectableData.at(name));
    }
    return outcome;
  }

 private:
  void search(const DetectorFrame& frame, const TargetManager& manager,
              DetectorNodeData& out) override {
    std::set<std::string> names;
    SortTargets(
        manager.mCADTrackableData, manager, frame.state.getLatestTrackerData(),
        [&](const std::string& name) { names.insert(name); },
        [](const std::string&, const TrackingResult&) {});
    if (names.empty()) return;
    CADDetectionResult detections;
    try {
      mDetector->detect(detections, frame.camera.mGrayImage.clone(), frame.frameID, names);
    } catch (const std::exception&) {
      return;  // the frame counts as no detection
    }
    out.mFrameID = frame.frameID;
    for (const std::string& name : SortedNames(manager.mCADDetectableData)) {
      const auto& target = manager.mCADDetectableData.at(name);
      if (!target || !target->mObjectModel) continue;
      const auto found = detections.find(cadResultKey(*target->mObjectModel));
      if (found == detections.end()) continue;
      record(name, found->second, frame.frameID, out.mResults[name]);
    }
  }

  static void record(const std::string& name, std::vector<OKAVision::DetectionHypothesis> found,
                     const ElementID& frameID, DetectionResult& result) {
    result.mTargetType = kTargetCAD;
    result.mTargetName = name;
    result.mFrameID = frameID;
    result.mCandidates.clear();
    if (found.empty()) {
      result.mStatus = kTargetNotFound;
      return;
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
      return a.mScore > b.mScore;
    });
    for (const OKAVision::DetectionHypothesis& hypothesis : found) {
      const OKAVision::HypothesisPose pose = hypothesis.composedPose();
      DetectionCandidate candidate;
      candidate.mOrientation = pose.rotation.cast<double>();
      candidate.mPosition = pose.translation.cast<double>();
      candidate.mScore = hypothesis.mScore;
      candidate.mBox = Eigen::Vector4i(hypothesis.mBox[0], hypothesis.mBox[1], hypothesis.mBox[2],
                                       hypothesis.mBox[3]);
      result.mCandidates.push_back(candidate);
    }
    result.mStatus = kTargetFound;
    result.setPose(result.mCandidates.front().pose());
  }

  CADDetectorFactory mFactory;
};

std::unique_ptr<DetectorStep> MakeCADTargetDetectorStep(CADDetectorFactory factory) {
  return std::make_unique<CADTargetDetectorStep>(std::move(factory));
}

const CADDetectorImpl* CADTargetDetectorOf(const DetectorStep& step) {
  return DetectorOf<CADTargetDetectorStep>(step);
}

}  // namespace RIRERI
