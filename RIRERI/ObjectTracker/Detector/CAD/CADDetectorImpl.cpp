/*
 * Runs template matching for CAD targets and can verify the matches per target. initialize must
 * come first: it builds the matcher and the optional centre mask. addTarget then registers a
 * target by model name, loads its trained templates and records the distance range and box those
 * templates cover. detect matches the frame against the requested targets and sends each target's
 * matches either through box-overlap suppression and the unverified threshold or through that
 * target's verifier. Verifiers are rebuilt when the frame camera changes and added when the
 * verification settings turn on.
 */
#include "RIRERI/ObjectTracker/Detector/CAD/CADDetectorImpl.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAAPI/Private/LogCatalogue.h"
#include "OKAVision/Common/WidePath.h"
#include "OKAVision/Detection/Verification/DetectionVerifier.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "RIRERI/ObjectTracker/Detector/CAD/CenterEllipseMask.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/TargetLoadError.h"

namespace RIRERI {

namespace {

const char* const kTemplateFileName = "TRACK_CAD_TARGET_TEMPLATE.dat";

// Whether the centre of box `inner` lies inside box `outer` (x, y, width, height).
bool CentreInside(const std::array<OKAVision::int32, 4>& inner,
                  const std::array<OKAVision::int32, 4>& outer) {
  // The centre uses truncating division: box (10, 20, 5, 7) has centre (12, 23). The outer box is
  // half-open, so a centre on its right or bottom edge is outside.
  const OKAVision::int32 x = inner[0] + inner[2] / 2, y = inner[1] + inner[3] / 2;
  return x >= outer[0] && x < outer[0] + outer[2] && y >= outer[1] && y < outer[1] + outer[3];
}

// The boxes of the matches in `hypotheses` reaching `strong` similarity.
std::vector<std::array<OKAVision::int32, 4>> StrongBoxes(
    const std::vector<OKAVision::DetectionHypothesis>& hypotheses, float strong) {
  std::vector<std::array<OKAVision::int32, 4>> boxes;
  for (const auto& h : hypotheses) {
    if (h.mScore >= strong) boxes.push_back(h.mBox);
  }
  return boxes;
}

// Drops the hypotheses whose box centre lies in none of `boxes` and whose print does not agree.
void DropAwayFrom(const std::vector<std::array<OKAVision::int32, 4>>& boxes,
                  std::vector<OKAVision::DetectionHypothesis>& hypotheses) {
  const auto away = [&](const OKAVision::DetectionHypothesis& h) {
    // A hypothesis whose print agrees is always kept. With no strong boxes, every hypothesis whose
    // print does not agree is dropped.
    return !h.mPrintAgrees && std::none_of(boxes.begin(), boxes.end(), [&](const auto& box) {
             return CentreInside(h.mBox, box);
           });
  };
  hypotheses.erase(std::remove_if(hypotheses.begin(), hypotheses.end(), away), hypotheses.end());
}

}  // namespace

// Results and the local verifier map in detect() use this key, while mTargets, mVerifiers and
// mReaches are keyed by model name alone.
std::string cadResultKey(const OKAVision::ObjectModel<float>& model) {
  return model.mInfo + ":" + model.mName;
}

CADDetectorImpl::CADDetectorImpl(const OKAVision::Linemod::TemplateCamera& camera)
    : mCamera(camera) {
  // Until setFrameCamera is called, the reach test projects through the template camera's
  // intrinsics only.
  mReachCamera.setIntrinsics(mCamera.mResolution.x(), mCamera.mResolution.y(),
                             mCamera.mFocalLength.x(), mCamera.mFocalLength.y(),
                             mCamera.mPrincipalPoint.x(), mCamera.mPrincipalPoint.y());
}

void CADDetectorImpl::initialize(const TALVIQ::FrameworkConfig& config) {
  initialize(config.mDetectorCADTargetDetectOnlyCenter.value,
             OKAVision::Linemod::LinemodOptions());
}

void CADDetectorImpl::initialize(bool detectOnlyCenter,
                                 const OKAVision::Linemod::LinemodOptions& options) {
  // The detector matches from the lower of the requested threshold and the verifier's least
  // similarity (80 and 70 give 70), so verifiers see weaker matches. mUnverifiedThreshold keeps
  // the requested 80 for targets without an active verifier.
  mUnverifiedThreshold = options.mMatchingThreshold;
  OKAVision::Linemod::LinemodOptions matching = options;
  if (mVerifierSettings.enabled) {
    matching.mMatchingThreshold =
        std::min(options.mMatchingThreshold, mVerifierSettings.leastSimilarity);
  }
  mDetector = std::make_unique<OKAVision::Linemod::LinemodDetector>(matching);
  // Cleared first, so a later initialize without the centre option drops an earlier mask.
  mMask.reset();
  if (detectOnlyCenter) {
    mMask = makeCenterEllipseMask(mCamera.mResolution.x(), mCamera.mResolution.y());
  }
}

void CADDetectorImpl::setVerifierSettings(const CADHypothesisVerifier::Settings& settings) {
  mVerifierSettings = settings;
  // Existing verifiers get the new settings. Targets without one get one now, which addVerifier
  // skips while verification is disabled.
  for (auto& entry : mVerifiers) entry.second->setSettings(settings);
  // Verifiers (each with its own edge tracker and OpenGL occlusion tester) are made once they
  // are switched on.
  for (const auto& [name, target] : mTargets) {
    if (mVerifiers.count(name) == 0) addVerifier(*target);
  }
}

void CADDetectorImpl::setFrameCamera(const OKAVision::CameraF& camera) {
  // A camera whose size differs from the template resolution is ignored, which keeps the previous
  // camera and verifiers. An accepted one rebuilds every verifier with it.
  if (camera.width() != mCamera.mResolution.x() || camera.height() != mCamera.mResolution.y()) {
    return;
  }
  mFrameCamera = camera;
  mReachCamera = camera;
  mReachCamera.clearUndistortionTable();
  mVerifiers.clear();
  for (const auto& entry : mTargets) addVerifier(*entry.second);
}

void CADDetectorImpl::addVerifier(const CADTargetDetectableData& target) {
  if (!mVerifierSettings.enabled) return;
  // A target without edges or without a loaded mesh gets no verifier, so detect() treats its
  // matches as unverified.
  if (!target.mEdgeModel || target.mEdgeModel->mEdges.empty()) return;
  const std::shared_ptr<OKAVision::MeshModel> mesh = target.mObjectModel->getMeshModel(false);
  if (!mesh || !mesh->mLoaded) return;
  OKAVision::CameraF camera;
  if (mFrameCamera) {
    camera = *mFrameCamera;
  } else {
    camera.setIntrinsics(mCamera.mResolution.x(), mCamera.mResolution.y(),
                         mCamera.mFocalLength.x(), mCamera.mFocalLength.y(),
                         mCamera.mPrincipalPoint.x(), mCamera.mPrincipalPoint.y());
  }
  // Replaces any verifier already held under this name.
  mVerifiers[target.mObjectModel->mName] = std::make_unique<CADHypothesisVerifier>(
      camera, *mesh, target.mEdgeModel, mVerifierSettings);
}

bool CADDetectorImpl::addTarget(std::shared_ptr<const CADTargetDetectableData> target) {
  // Fails with no detector (before initialize), with a missing model, or with a name already
  // registered, which leaves the first target unchanged. A target whose templates fail to load
  // stays registered with its verifier, but gets no reach, and the call returns false.
  if (!target || !target->mObjectModel || !mDetector) return false;
  const OKAVision::ObjectModel<float>& model = *target->mObjectModel;
  if (!mTargets.emplace(model.mName, target).second) return false;
  const std::filesystem::path folder = OKAVision::PathFromWide(model.mModelPath).parent_path();
  addVerifier(*target);
  const OKAVision::Linemod::TemplateFileResult read =
      mDetector->templateStore().loadTrainedTemplates(model, folder, kTemplateFileName);
  if (!read.ok()) {
    logTargetLoadError({TALVIQ::Messages::kTargetNotLoaded, model.mName, folder / kTemplateFileName,
                        read.mError});
  } else {
    addReach(*target);
  }
  return read.ok();
}

void CADDetectorImpl::addReach(const CADTargetDetectableData& target) {
  const std::string& name = target.mObjectModel->mName;
  const std::shared_ptr<OKAVision::MeshModel> mesh = target.mObjectModel->getMeshModel(false);
  if (!mesh || !mesh->mLoaded || mesh->mVertices.empty()) return;
  Eigen::Vector3f low = Eigen::Vector3f::Constant(std::numeric_limits<float>::max());
  Eigen::Vector3f high = -low;
  for (const auto& vertex : mesh->mVertices) {
    const Eigen::Vector3f p(vertex.mPosition[0], vertex.mPosition[1], vertex.mPosition[2]);
    low = low.cwiseMin(p);
    high = high.cwiseMax(p);
  }
  Reach reach;
  reach.centre = 0.5f * (low + high);
  for (int corner = 0; corner < 8; ++corner) {
    // Bit 0 of corner picks x, bit 1 picks y and bit 2 picks z: corner 5 is (high x, low y, high
    // z).
    reach.corners.emplace_back((corner & 1) ? high.x() : low.x(), (corner & 2) ? high.y() : low.y(),
                               (corner & 4) ? high.z() : low.z());
  }
  reach.nearest = std::numeric_limits<float>::max();
  reach.farthest = 0.0f;
  mDetector->templateStore().readTemplates([&](const auto& templates, OKAVision::uint64) {
    const auto found = templates.find(name);
    if (found == templates.end()) return 0;
    for (const OKAVision::Linemod::TemplatePyramid& pyramid : found->second) {
      if (pyramid.empty()) continue;
      // The box centre's distance from the camera under the first level of each template pyramid.
      // nearest and farthest span the distances the trained views cover.
      const float distance =
          (pyramid.front().rotation * reach.centre + pyramid.front().translation).norm();
      reach.nearest = std::min(reach.nearest, distance);
      reach.farthest = std::max(reach.farthest, distance);
    }
    return 0;
  });
  // With no pyramid for this name, farthest stays 0, so no reach is stored and reaches() accepts
  // every pose for it.
  if (reach.farthest <= 0.0f) return;
  mReaches[name] = std::move(reach);
}

bool CADDetectorImpl::reaches(const std::string& name, const OKAVision::SE3<float>& pose) const {
  const auto found = mReaches.find(name);
  if (found == mReaches.end()) return true;
  const Reach& reach = found->second;
  const float distance = pose.transform(reach.centre).norm();
  // With nearest 0.4 and farthest 0.8, a pose passes when its centre's distance lies in [(1 -
  // kReachMargin) 0.4, (1 + kReachMargin) 0.8].
  if (distance < (1.0f - kReachMargin) * reach.nearest ||
      distance > (1.0f + kReachMargin) * reach.farthest) {
    return false;
  }
  const OKAVision::CameraF& camera = mReachCamera;
  // Each box corner must lie in front of the camera, project, fall inside the template resolution
  // and, with a centre mask, land on a non-zero mask pixel. One failing corner rejects the pose.
  for (const Eigen::Vector3f& corner : reach.corners) {
    const Eigen::Vector3f point = pose.transform(corner);
    Eigen::Vector2f pixel;
    if (point.z() <= 0.0f || !camera.project(point, pixel)) return false;
    const auto x = static_cast<OKAVision::int32>(std::floor(pixel.x()));
    const auto y = static_cast<OKAVision::int32>(std::floor(pixel.y()));
    if (x < 0 || y < 0 || x >= mCamera.mResolution.x() || y >= mCamera.mResolution.y()) {
      return false;
    }
    if (mMask && (x >= mMask->width() || y >= mMask->height() || (*mMask)(x, y)[0] == 0)) {
      return false;
    }
  }
  return true;
}

CADDetectionResult& CADDetectorImpl::detect(CADDetectionResult& out,
                                            const OKAVision::GrayImage& frame,
                                            const ElementID& /*frameId*/,
                                            const std::set<std::string>& names) const {
  out.clear();
  if (!mDetector) return out;
  // Only registered targets named in `names` are matched. If none are, the result is empty and the
  // detector does not run.
  std::vector<std::shared_ptr<const OKAVision::ObjectModel<float>>> models;
  for (const auto& [name, target] : mTargets) {
    if (names.count(name) != 0) models.push_back(target->mObjectModel);
  }
  if (models.empty()) return out;
  std::vector<OKAVision::DetectionHypothesis> hypotheses;
  mDetector->detect(hypotheses, frame, mCamera, models, mMask);
  // Targets with an active verifier take all their matches (the verifier picks and refines the
  // best); the others keep those that survive box-overlap suppression.
  std::unordered_map<std::string, CADHypothesisVerifier*> verifiers;
  for (const auto& model : models) {
    const auto verifier = mVerifiers.find(model->mName);
    if (verifier != mVerifiers.end() && verifier->second->active()) {
      verifiers[cadResultKey(*model)] = verifier->second.get();
    }
  }
  // kept is indexed like hypotheses; a hypothesis past its end counts as suppressed.
  const std::vector<bool> kept = OKAVision::DetectionVerifier<float>().verify(hypotheses);
  for (std::size_t k = 0; k < hypotheses.size(); ++k) {
    if (!hypotheses[k].mObjectModel) continue;
    const std::string key = cadResultKey(*hypotheses[k].mObjectModel);
    // Without an active verifier, a match must survive suppression and reach mUnverifiedThreshold.
    // With one, every match of the target goes on to the verifier.
    if (verifiers.count(key) == 0 && (k >= kept.size() || !kept[k] ||
                                      hypotheses[k].mScore < mUnverifiedThreshold)) {
      continue;
    }
    out[key].push_back(hypotheses[k]);
  }
  for (const auto& [key, verifier] : verifiers) {
    const auto found = out.find(key);
    if (found == out.end()) continue;
    // Matches below the unverified threshold, which views between the trained ones reach, give
    // poses on a desk without the object when verified alone. An unprinted object's are verified
    // only in a frame where some match reaches it; a printed object's away from every such match
    // (its box centre in none of their boxes) stay only when their print agrees with the frame.
    const auto strongBoxes = StrongBoxes(found->second, mUnverifiedThreshold);
    const bool printed = verifier->weighsPrint();
    // For an unprinted object without a strong match, the list is emptied before verify() sees it.
    if (!printed && strongBoxes.empty()) found->second.clear();
    verifier->verify(frame, found->second);
    if (printed) {
      DropAwayFrom(strongBoxes, found->second);
    }
    // A target left with no hypothesis after verification has no entry in the result.
    if (found->second.empty()) out.erase(found);
  }
  return out;
}

void CADDetectorImpl::prepare() {
  const OKAVision::int32 width = mCamera.mResolution.x(), height = mCamera.mResolution.y();
  if (!mDetector || mTargets.empty() || width <= 0 || height <= 0) return;
  std::vector<std::string> names;
  for (const auto& entry : mTargets) names.push_back(entry.first);
  // Warms the matcher on a blank mid-grey frame of the template size. A thrown standard exception
  // skips only this warm-up; active verifiers are still prepared.
  const OKAVision::GrayImage blank(width, height, {{128}});
  try {
    mDetector->match(blank, 100.0f, names, false, mMask);
  } catch (const std::exception&) {
    // Left to the first frame (resource exhaustion in a matching task).
  }
  for (auto& entry : mVerifiers) {
    if (entry.second->active()) entry.second->prepare();
  }
}

bool CADDetectorImpl::verifies(const std::string& name) const {
  const auto verifier = mVerifiers.find(name);
  return verifier != mVerifiers.end() && verifier->second->active();
}

float CADDetectorImpl::verifiedPoseScore(const OKAVision::GrayImage& frame,
                                         const std::string& name,
                                         const OKAVision::SE3<float>& pose) const {
  const std::vector<CADHypothesisVerifier::SideBySideScore> scores =
      scoreSideBySide(frame, name, {pose});
  // Returns -1 when no active verifier can score (unknown name, empty frame, no active verifier),
  // 0 when the verifier did not score the pose, and its edge score otherwise.
  if (scores.empty()) return -1.0f;
  return scores.front().scored ? scores.front().edgeScore : 0.0f;
}

bool CADDetectorImpl::weighsPrint(const std::string& name) const {
  const auto verifier = mVerifiers.find(name);
  return verifier != mVerifiers.end() && verifier->second->active() &&
         verifier->second->weighsPrint();
}

std::vector<CADHypothesisVerifier::SideBySideScore> CADDetectorImpl::scoreSideBySide(
    const OKAVision::GrayImage& frame, const std::string& name,
    const std::vector<OKAVision::SE3<float>>& poses,
    CADHypothesisVerifier::SideBySideScore* firstAlone) const {
  const auto target = mTargets.find(name);
  const auto verifier = mVerifiers.find(name);
  // An empty frame, no poses, an unregistered name or a target without an active verifier gives an
  // empty list.
  if (frame.empty() || poses.empty() || target == mTargets.end() ||
      verifier == mVerifiers.end() || !verifier->second->active()) {
    return {};
  }
  return verifier->second->scoreSideBySide(frame, poses, firstAlone);
}

}  // namespace RIRERI
