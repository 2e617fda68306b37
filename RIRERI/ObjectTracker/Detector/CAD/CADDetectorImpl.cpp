#include "RIRERI/ObjectTracker/Detector/CAD/CADDetectorImpl.h"

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAAPI/Private/LogCatalogue.h"
#include "OKAVision/Common/WidePath.h"
#include "OKAVision/Detection/Verification/DetectionVerifier.h"
#include "RIRERI/ObjectTracker/Detector/CAD/CenterEllipseMask.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/TargetLoadError.h"

namespace RIRERI {

namespace {

const char* const kTemplateFileName = "TRACK_CAD_TARGET_TEMPLATE.dat";

}  // namespace

std::string cadResultKey(const OKAVision::ObjectModel<float>& model) {
  return model.mInfo + ":" + model.mName;
}

CADDetectorImpl::CADDetectorImpl(const OKAVision::Linemod::TemplateCamera& camera)
    : mCamera(camera) {}

void CADDetectorImpl::initialize(const TALVIQ::FrameworkConfig& config) {
  initialize(config.mDetectorCADTargetDetectOnlyCenter.value,
             OKAVision::Linemod::LinemodOptions());
}

void CADDetectorImpl::initialize(bool detectOnlyCenter,
                                 const OKAVision::Linemod::LinemodOptions& options) {
  mDetector = std::make_unique<OKAVision::Linemod::LinemodDetector>(options);
  mMask.reset();
  if (detectOnlyCenter) {
    mMask = makeCenterEllipseMask(mCamera.mResolution.x(), mCamera.mResolution.y());
  }
}

bool CADDetectorImpl::addTarget(std::shared_ptr<const CADTargetDetectableData> target) {
  if (!target || !target->mObjectModel || !mDetector) return false;
  const OKAVision::ObjectModel<float>& model = *target->mObjectModel;
  if (!mTargets.emplace(model.mName, target).second) return false;
  const std::filesystem::path folder = OKAVision::PathFromWide(model.mModelPath).parent_path();
  const OKAVision::Linemod::TemplateFileResult read =
      mDetector->templateStore().loadTrainedTemplates(model, folder, kTemplateFileName);
  if (!read.ok()) {
    logTargetLoadError({TALVIQ::Messages::kTargetNotLoaded, model.mName, folder / kTemplateFileName,
                        read.mError});
  }
  return read.ok();
}

CADDetectionResult& CADDetectorImpl::detect(CADDetectionResult& out,
                                            const OKAVision::GrayImage& frame,
                                            const ElementID& /*frameId*/,
                                            const std::set<std::string>& names) const {
  out.clear();
  if (!mDetector) return out;
  std::vector<std::shared_ptr<const OKAVision::ObjectModel<float>>> models;
  for (const auto& [name, target] : mTargets) {
    if (names.count(name) != 0) models.push_back(target->mObjectModel);
  }
  if (models.empty()) return out;
  std::vector<OKAVision::DetectionHypothesis> hypotheses;
  mDetector->detect(hypotheses, frame, mCamera, models, mMask);
  const std::vector<bool> kept = OKAVision::DetectionVerifier<float>().verify(hypotheses);
  for (std::size_t k = 0; k < hypotheses.size() && k < kept.size(); ++k) {
    if (!kept[k] || !hypotheses[k].mObjectModel) continue;
    out[cadResultKey(*hypotheses[k].mObjectModel)].push_back(hypotheses[k]);
  }
  return out;
}

}  // namespace RIRERI
