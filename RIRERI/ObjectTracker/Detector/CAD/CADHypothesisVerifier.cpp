#include "RIRERI/ObjectTracker/Detector/CAD/CADHypothesisVerifier.h"

#include <algorithm>

namespace RIRERI {

namespace {

// Blur of the frame the hypotheses are refined on (as the tracker's).
constexpr OKAVision::int32 kVerifierBlurKernel = 3;
constexpr double kVerifierBlurSigma = 1.0;
constexpr float kVerifierDegreesPerRadian = 57.2957795f;

// Refined poses closer than this count as one.
constexpr float kSameAngleRadians = 0.035f;
constexpr float kSameRelativeDistance = 0.01f;

bool SamePose(const OKAVision::SE3<float>& a, const OKAVision::SE3<float>& b) {
  const float angle = a.mRotation.angularDistance(b.mRotation);
  const float distance = (a.mTranslation - b.mTranslation).norm();
  return angle < kSameAngleRadians && distance < kSameRelativeDistance * b.mTranslation.norm();
}

}  // namespace

CADHypothesisVerifier::CADHypothesisVerifier(const OKAVision::CameraF& camera,
                                             const OKAVision::MeshModel& mesh,
                                             std::shared_ptr<const OKAVision::EdgeModel> edgeModel,
                                             const Settings& settings)
    : mSettings(settings) {
  mHasEdges = edgeModel && !edgeModel->mEdges.empty();
  if (!mHasEdges || !mesh.mLoaded || mesh.mVertices.empty() || mesh.mIndices.empty()) return;
  OKAVision::EdgeTracker<float>::Options options;
  options.mNumParticles = 1;
  mEdges = std::make_unique<OKAVision::EdgeTracker<float>>(camera, mesh, std::move(edgeModel),
                                                           options);
}

bool CADHypothesisVerifier::usable() {
  return mHasEdges && mEdges && mEdges->ensureOcclusionTester();
}

void CADHypothesisVerifier::verify(const OKAVision::GrayImage& frame,
                                   std::vector<OKAVision::DetectionHypothesis>& hypotheses) {
  if (!mSettings.enabled || frame.empty() || hypotheses.empty() || !usable()) return;
  std::stable_sort(hypotheses.begin(), hypotheses.end(),
                   [](const auto& a, const auto& b) { return a.mScore > b.mScore; });
  if (hypotheses.size() > static_cast<std::size_t>(std::max(mSettings.hypotheses, 0))) {
    hypotheses.resize(static_cast<std::size_t>(std::max(mSettings.hypotheses, 0)));
  }
  std::vector<OKAVision::SE3<float>> poses;
  std::vector<std::size_t> source;  // hypothesis of each start pose
  std::vector<bool> unscaled;        // started at the match's own depth
  for (std::size_t k = 0; k < hypotheses.size(); ++k) {
    const OKAVision::HypothesisPose pose = hypotheses[k].composedPose();
    for (const float factor : mSettings.depthFactors) {
      poses.emplace_back(pose.rotation, Eigen::Vector3f(factor * pose.translation));
      source.push_back(k);
      unscaled.push_back(factor == 1.0f);
    }
  }
  mEdges->setImage(std::make_shared<const OKAVision::GrayImage>(frame), kVerifierBlurKernel,
                   kVerifierBlurSigma);
  auto fits = mEdges->fitHypotheses(poses, mSettings.iterations);
  // A start that already fits at least as well as its refinement stays as it was.
  const auto unrefined = mEdges->fitHypotheses(poses, 0);
  mEdges->setImage(nullptr, 0, 0.0);
  if (fits.size() != poses.size() || unrefined.size() != poses.size()) return;
  for (std::size_t k = 0; k < fits.size(); ++k) {
    if (unrefined[k].mFitSum >= fits[k].mFitSum) fits[k] = unrefined[k];
  }
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < fits.size(); ++k) {
    const float turn = poses[k].mRotation.angularDistance(fits[k].mPose.mRotation);
    if (turn * kVerifierDegreesPerRadian > mSettings.maxTurnDegrees) continue;
    if (fits[k].support() >= mSettings.minSupport && fits[k].mVisible > 0) order.push_back(k);
  }
  // Fit sums over one common count (the most visible points of any fit): a pose that hides the
  // object's faint edges gains nothing by it, as it would from the share of its own points.
  int mostVisible = 1;
  for (const auto& fit : fits) mostVisible = std::max(mostVisible, fit.mVisible);
  std::vector<float> rank(fits.size());
  for (std::size_t k = 0; k < fits.size(); ++k) {
    rank[k] = fits[k].mFitSum / float(mostVisible) * hypotheses[source[k]].mScore;
    // The best match at its own depth keeps its place unless another fits clearly better.
    if (source[k] == 0 && unscaled[k]) rank[k] *= 1.0f + mSettings.firstMatchMargin;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rank[a] > rank[b]; });
  std::vector<OKAVision::DetectionHypothesis> verified;
  std::vector<std::size_t> keptFits;
  for (const std::size_t k : order) {
    const bool repeated = std::any_of(keptFits.begin(), keptFits.end(), [&](std::size_t j) {
      return SamePose(fits[j].mPose, fits[k].mPose);
    });
    if (repeated) continue;
    if (keptFits.size() >= static_cast<std::size_t>(std::max(mSettings.hypotheses, 0))) break;
    if (rank[k] < mSettings.keptShareOfBest * rank[order.front()]) break;
    keptFits.push_back(k);
    OKAVision::DetectionHypothesis hypothesis = hypotheses[source[k]];
    hypothesis.mPose.rotation = fits[k].mPose.mRotation;
    hypothesis.mPose.translation = fits[k].mPose.mTranslation;
    hypothesis.mOffsetPose = OKAVision::HypothesisPose();
    hypothesis.mScore = rank[k];
    verified.push_back(std::move(hypothesis));
  }
  hypotheses = std::move(verified);
}

}  // namespace RIRERI
