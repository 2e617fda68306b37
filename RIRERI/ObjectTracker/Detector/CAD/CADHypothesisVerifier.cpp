#include "RIRERI/ObjectTracker/Detector/CAD/CADHypothesisVerifier.h"

#include <algorithm>
#include <cmath>

#include "OKAVision/Geometry/Rotation.h"

namespace RIRERI {

namespace {

// Blur of the frame the hypotheses are refined on (as the tracker's).
constexpr OKAVision::int32 kVerifierBlurKernel = 3;
constexpr double kVerifierBlurSigma = 1.0;

// Refined poses closer than this count as one.
constexpr float kSameAngleRadians = 0.035f;
constexpr float kSameRelativeDistance = 0.01f;

bool SamePose(const OKAVision::SE3<float>& a, const OKAVision::SE3<float>& b) {
  const float angle = a.mRotation.angularDistance(b.mRotation);
  const float distance = (a.mTranslation - b.mTranslation).norm();
  return angle < kSameAngleRadians && distance < kSameRelativeDistance * b.mTranslation.norm();
}

std::vector<OKAVision::SE3<float>> StartPoses(const std::vector<VerifierStart>& starts) {
  std::vector<OKAVision::SE3<float>> poses;
  for (const VerifierStart& start : starts) poses.push_back(start.pose);
  return poses;
}

// Each fit's rank: its fit sum over one common count (the most visible points of any fit), so
// that a pose hiding the object's faint edges gains nothing by it, times its match's
// similarity; the best match started at its own depth raised by `margin`.
std::vector<float> FitRanks(const std::vector<OKAVision::EdgeTracker<float>::HypothesisFit>& fits,
                            const std::vector<VerifierStart>& starts,
                            const std::vector<OKAVision::DetectionHypothesis>& hypotheses,
                            float margin) {
  int mostVisible = 1;
  for (const auto& fit : fits) mostVisible = std::max(mostVisible, fit.mVisible);
  std::vector<float> rank(fits.size());
  for (std::size_t k = 0; k < fits.size(); ++k) {
    rank[k] = fits[k].mFitSum / float(mostVisible) * hypotheses[starts[k].source].mScore;
    if (starts[k].source == 0 && starts[k].unscaled) rank[k] *= 1.0f + margin;
  }
  return rank;
}

// The ranks by which verify() keeps the fits of a mesh without a print: each fit's rank before
// the print (`rank`) with its match's similarity raised to `power` in place of the similarity
// (0: the similarity does not count; 1: the rank itself), on the scale of a rank.
std::vector<float> KeepingRanks(const std::vector<float>& rank,
                                const std::vector<VerifierStart>& starts,
                                const std::vector<OKAVision::DetectionHypothesis>& hypotheses,
                                float power) {
  std::vector<float> keeping(rank.size(), 0.0f);
  for (std::size_t k = 0; k < rank.size(); ++k) {
    const float similarity = hypotheses[starts[k].source].mScore;
    if (!(similarity > 0.0f)) continue;
    keeping[k] = rank[k] / similarity * 100.0f * std::pow(similarity / 100.0f, power);
  }
  return keeping;
}

}  // namespace

CADHypothesisVerifier::CADHypothesisVerifier(const OKAVision::CameraF& camera,
                                             const OKAVision::MeshModel& mesh,
                                             std::shared_ptr<const OKAVision::EdgeModel> edgeModel,
                                             const Settings& settings)
    : mCamera(camera), mCentroid(mesh.mCentroid), mSettings(settings) {
  mHasEdges = edgeModel && !edgeModel->mEdges.empty();
  if (!mHasEdges || !mesh.mLoaded || mesh.mVertices.empty() || mesh.mIndices.empty()) return;
  mSharpEdges = edgeModel->sharpEdgeCount() > 0;
  if (camera.height() > 0) {
    const float distance =
        4.0f * mesh.mMaxDistance * float(camera.mFocalLength.y()) / float(camera.height());
    mPreparePose = OKAVision::SE3<float>(Eigen::Quaternionf::Identity(),
                                         Eigen::Vector3f(0.0f, 0.0f, distance) - mCentroid);
  }
  if (mSettings.printSampleSpacing > 0.0f) {
    mPrint = std::make_unique<OKAVision::SurfaceTextureSamples>(mesh, mSettings.printSampleSpacing);
    if (mPrint->empty()) mPrint.reset();
  }
  OKAVision::EdgeTracker<float>::Options options;
  options.mNumParticles = 1;
  options.mOcclusionScale = mSettings.occlusionScale;
  options.mPrintSampleSpacing = std::max(mSettings.printSampleSpacing, 0.0f);
  if (!mPrint) options.mMinIntensityStep = mSettings.unprintedMinIntensityStep;
  mEdges = std::make_unique<OKAVision::EdgeTracker<float>>(camera, mesh, std::move(edgeModel),
                                                           options);
}

void CADHypothesisVerifier::weighByPrint(
    std::vector<OKAVision::EdgeTracker<float>::HypothesisFit>& fits,
    const std::vector<std::size_t>& searchable, std::vector<float>& rank,
    std::vector<bool>& agrees) const {
  agrees.assign(fits.size(), false);
  if (!mSettings.checkPrint || !mEdges->hasPrint()) return;
  std::vector<std::optional<float>> agreements(fits.size());
  std::vector<OKAVision::SE3<float>> turned(fits.size());
  for (std::size_t k = 0; k < fits.size(); ++k) {
    turned[k] = fits[k].mPose;
    agreements[k] = mEdges->printAgreement(fits[k].mPose, &turned[k]);
  }
  // The best fits by edge rank, one of each group of like poses, search their print nearby.
  std::vector<std::size_t> byEdges = searchable;
  std::stable_sort(byEdges.begin(), byEdges.end(),
                   [&](std::size_t a, std::size_t b) { return rank[a] > rank[b]; });
  std::vector<std::size_t> searched;
  for (const std::size_t k : byEdges) {
    if (searched.size() >= static_cast<std::size_t>(std::max(mSettings.printSearches, 0))) break;
    const bool repeated = std::any_of(searched.begin(), searched.end(), [&](std::size_t j) {
      return SamePose(fits[j].mPose, fits[k].mPose);
    });
    if (repeated) continue;
    searched.push_back(k);
    agreements[k] = searchPrint(turned[k], agreements[k]);
  }
  bool seen = false;
  for (std::size_t k = 0; k < fits.size(); ++k) {
    seen = seen || (agreements[k] && *agreements[k] >= mEdges->options().mMinPrintAgreement);
  }
  // A texture that shows nowhere (not on the real object, or the object is not there) says
  // nothing about which fit is right.
  if (!seen) return;
  const float least = mEdges->options().mMinPrintAgreement;
  for (std::size_t k = 0; k < fits.size(); ++k) {
    agrees[k] = agreements[k] && *agreements[k] >= least;
    fits[k].mPose = turned[k];
    rank[k] *= agreements[k] ? std::max(*agreements[k], mSettings.printFloor)
                             : mSettings.printFloor;
  }
}

std::optional<float> CADHypothesisVerifier::searchPrint(OKAVision::SE3<float>& pose,
                                                       std::optional<float> agreement) const {
  const auto& image = mEdges->image();
  if (!mPrint || !agreement || !image || image->empty()) return agreement;
  const std::optional<OKAVision::PrintPoseSearchResult> found = OKAVision::SearchPoseOnPrint(
      *mPrint, *image, mCamera, pose, mCentroid, mSettings.printSearch);
  if (!found || !(found->mAgreement > *agreement)) return agreement;
  if (!mSharpEdges) pose = found->mPose;
  return found->mAgreement;
}

void CADHypothesisVerifier::prepare() {
  if (!mSettings.enabled || !usable() || mCamera.width() <= 0 || mCamera.height() <= 0) return;
  // As many hypotheses as a frame's verification refines, each turned a little further about
  // the vertical: the occlusion passes then fill their grid as on a frame.
  std::vector<OKAVision::DetectionHypothesis> hypotheses(
      static_cast<std::size_t>(std::max(mSettings.hypotheses, 1)));
  for (std::size_t k = 0; k < hypotheses.size(); ++k) {
    const Eigen::AngleAxisf turn(0.035f * float(k), Eigen::Vector3f::UnitY());
    hypotheses[k].mPose.rotation = mPreparePose.mRotation * Eigen::Quaternionf(turn);
    hypotheses[k].mPose.translation = mPreparePose.mTranslation;
    hypotheses[k].mScore = 100.0f;
  }
  verify(OKAVision::GrayImage(mCamera.width(), mCamera.height(), {{128}}), hypotheses);
}

bool CADHypothesisVerifier::usable() {
  return mHasEdges && mEdges && mEdges->ensureOcclusionTester();
}

bool CADHypothesisVerifier::fitAll(const OKAVision::GrayImage& frame,
                                   const std::vector<OKAVision::DetectionHypothesis>& hypotheses,
                                   bool searchPrints, Fitted& out, Fitted* firstAlone) {
  std::vector<VerifierStart> starts;
  for (std::size_t k = 0; k < hypotheses.size(); ++k) {
    const OKAVision::HypothesisPose pose = hypotheses[k].composedPose();
    for (const float factor : mSettings.depthFactors) {
      const OKAVision::SE3<float> start(pose.rotation, Eigen::Vector3f(factor * pose.translation));
      starts.push_back({start, k, factor == 1.0f});
    }
  }
  mEdges->setImage(std::make_shared<const OKAVision::GrayImage>(frame), kVerifierBlurKernel,
                   kVerifierBlurSigma);
  const std::vector<OKAVision::SE3<float>> startPoses = StartPoses(starts);
  // The ranks use the fit sums alone. The later calls meet the first's poses again: their
  // visible points are the ones kept by the first.
  OKAVision::EdgeTracker<float>::FitMeasures measures;
  measures.mAlongEdges = false;
  // A cheap first score: one iteration for every start; only the best go on.
  const int firstIterations = std::min(mSettings.iterations, 1);
  const auto first = mEdges->fitHypotheses(startPoses, firstIterations, 0, measures);
  if (first.size() != starts.size()) {
    mEdges->setImage(nullptr, 0, 0.0);
    return false;
  }
  std::vector<std::size_t> order = rankedFits(first, starts, hypotheses);
  const std::size_t refinedStarts = static_cast<std::size_t>(std::max(mSettings.refinedStarts, 0));
  if (starts.size() > refinedStarts) firstAlone = nullptr;  // the first cut depends on the rest
  if (order.size() > refinedStarts) order.resize(refinedStarts);
  std::vector<VerifierStart>& survivors = out.starts;
  survivors.clear();
  std::vector<OKAVision::SE3<float>> partlyFitted;
  for (const std::size_t k : order) {
    survivors.push_back(starts[k]);
    partlyFitted.push_back(first[k].mPose);
  }
  auto& fits = out.fits;
  fits = mEdges->fitHypotheses(partlyFitted, mSettings.iterations - firstIterations,
                               firstIterations, measures);
  // A start that already fits at least as well as its refinement stays as it was.
  const auto unrefined = mEdges->fitHypotheses(StartPoses(survivors), 0, 0, measures);
  if (fits.size() != survivors.size() || unrefined.size() != survivors.size()) {
    mEdges->setImage(nullptr, 0, 0.0);
    return false;
  }
  for (std::size_t k = 0; k < fits.size(); ++k) {
    if (unrefined[k].mFitSum >= fits[k].mFitSum) fits[k] = unrefined[k];
  }
  if (firstAlone != nullptr) {
    // Every start went through the first cut, and each fit is made on its own: the first
    // hypothesis' fits are those a verification of it alone makes.
    firstAlone->starts.clear();
    firstAlone->fits.clear();
    for (std::size_t k = 0; k < fits.size(); ++k) {
      if (survivors[k].source != 0) continue;
      firstAlone->starts.push_back(survivors[k]);
      firstAlone->fits.push_back(fits[k]);
    }
    rankAll(hypotheses, searchPrints, *firstAlone);
  }
  rankAll(hypotheses, searchPrints, out);
  mEdges->setImage(nullptr, 0, 0.0);
  return true;
}

void CADHypothesisVerifier::rankAll(const std::vector<OKAVision::DetectionHypothesis>& hypotheses,
                                    bool searchPrints, Fitted& out) const {
  out.order = rankedFits(out.fits, out.starts, hypotheses);
  out.rank = FitRanks(out.fits, out.starts, hypotheses, mSettings.firstMatchMargin);
  out.edgeRank = out.rank;
  weighByPrint(out.fits, searchPrints ? out.order : std::vector<std::size_t>(), out.rank,
               out.printAgrees);
  std::stable_sort(out.order.begin(), out.order.end(),
                   [&](std::size_t a, std::size_t b) { return out.rank[a] > out.rank[b]; });
  out.ranked = true;
}

void CADHypothesisVerifier::verify(const OKAVision::GrayImage& frame,
                                   std::vector<OKAVision::DetectionHypothesis>& hypotheses) {
  if (!mSettings.enabled || frame.empty() || hypotheses.empty() || !usable()) return;
  std::stable_sort(hypotheses.begin(), hypotheses.end(),
                   [](const auto& a, const auto& b) { return a.mScore > b.mScore; });
  if (hypotheses.size() > static_cast<std::size_t>(std::max(mSettings.hypotheses, 0))) {
    hypotheses.resize(static_cast<std::size_t>(std::max(mSettings.hypotheses, 0)));
  }
  Fitted fitted;
  if (!fitAll(frame, hypotheses, true, fitted)) return;
  const auto& fits = fitted.fits;
  const bool plain = !weighsPrint();
  // The order in which the fits are kept: by rank, or for a mesh without a print by
  // KeepingRanks.
  std::vector<std::size_t> order = fitted.order;
  const std::vector<float> keeping =
      plain ? KeepingRanks(fitted.edgeRank, fitted.starts, hypotheses,
                           mSettings.unprintedSimilarityPower)
            : fitted.rank;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keeping[a] > keeping[b]; });
  const float keptShare = plain ? mSettings.unprintedKeptShareOfBest : mSettings.keptShareOfBest;
  std::vector<OKAVision::DetectionHypothesis> verified;
  std::vector<std::size_t> keptFits;
  // Without a print to weigh, a fit supported on too few of its edge points is dropped: such
  // fits lie on clutter.
  const float leastSupport = plain ? mSettings.unprintedMinSupport : 0.0f;
  float bestRank = -1.0f;
  for (const std::size_t k : order) {
    if (fits[k].support() < leastSupport) continue;
    if (bestRank < 0.0f) bestRank = keeping[k];
    const bool repeated = std::any_of(keptFits.begin(), keptFits.end(), [&](std::size_t j) {
      return SamePose(fits[j].mPose, fits[k].mPose);
    });
    if (repeated) continue;
    if (keptFits.size() >= static_cast<std::size_t>(std::max(mSettings.hypotheses, 0))) break;
    if (keeping[k] < keptShare * bestRank) break;
    keptFits.push_back(k);
    OKAVision::DetectionHypothesis hypothesis = hypotheses[fitted.starts[k].source];
    hypothesis.mPose.rotation = fits[k].mPose.mRotation;
    hypothesis.mPose.translation = fits[k].mPose.mTranslation;
    hypothesis.mOffsetPose = OKAVision::HypothesisPose();
    hypothesis.mScore = fitted.rank[k];
    hypothesis.mEdgeScore = fitted.edgeRank[k];
    hypothesis.mPrintAgrees = fitted.printAgrees[k];
    verified.push_back(std::move(hypothesis));
  }
  hypotheses = std::move(verified);
}

std::vector<CADHypothesisVerifier::SideBySideScore> CADHypothesisVerifier::scoreSideBySide(
    const OKAVision::GrayImage& frame, const std::vector<OKAVision::SE3<float>>& poses,
    SideBySideScore* firstAlone) {
  if (!mSettings.enabled || frame.empty() || poses.empty() || !usable()) return {};
  std::vector<OKAVision::DetectionHypothesis> hypotheses;
  for (const OKAVision::SE3<float>& pose : poses) {
    OKAVision::DetectionHypothesis hypothesis;
    hypothesis.mPose.rotation = pose.mRotation;
    hypothesis.mPose.translation = pose.mTranslation;
    hypothesis.mScore = 100.0f;
    hypotheses.push_back(hypothesis);
  }
  std::vector<SideBySideScore> scores(poses.size());
  Fitted fitted;
  Fitted alone;
  if (!fitAll(frame, hypotheses, false, fitted, firstAlone != nullptr ? &alone : nullptr)) {
    return scores;
  }
  scores = BestFitPerSource(fitted, poses.size());
  if (firstAlone != nullptr) {
    *firstAlone = alone.ranked ? BestFitPerSource(alone, 1).front()
                         : scoreSideBySide(frame, {poses.front()}).front();
  }
  const bool printed = weighsPrint();
  for (SideBySideScore& score : scores) score.printed = printed;
  if (firstAlone != nullptr) firstAlone->printed = printed;
  return scores;
}

std::vector<CADHypothesisVerifier::SideBySideScore> CADHypothesisVerifier::BestFitPerSource(
    const Fitted& fitted, std::size_t sources) {
  std::vector<SideBySideScore> scores(sources);
  // The order is best first: each pose's first fit is its best.
  for (const std::size_t k : fitted.order) {
    SideBySideScore& score = scores[fitted.starts[k].source];
    if (score.scored) continue;
    score.scored = true;
    score.pose = fitted.fits[k].mPose;
    score.score = fitted.rank[k];
    score.edgeScore = fitted.edgeRank[k];
    score.printAgrees = fitted.printAgrees[k];
  }
  return scores;
}

bool CADHypothesisVerifier::weighsPrint() const {
  return mSettings.checkPrint && mEdges && mEdges->hasPrint();
}

std::vector<std::size_t> CADHypothesisVerifier::rankedFits(
    const std::vector<OKAVision::EdgeTracker<float>::HypothesisFit>& fits,
    const std::vector<VerifierStart>& starts,
    const std::vector<OKAVision::DetectionHypothesis>& hypotheses) const {
  const std::vector<float> rank = FitRanks(fits, starts, hypotheses, mSettings.firstMatchMargin);
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < fits.size(); ++k) {
    const float turn = starts[k].pose.mRotation.angularDistance(fits[k].mPose.mRotation);
    if (turn * OKAVision::kDegreesPerRadian<float> > mSettings.maxTurnDegrees) continue;
    if (fits[k].support() >= mSettings.minSupport && fits[k].mVisible > 0) order.push_back(k);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rank[a] > rank[b]; });
  return order;
}

}  // namespace RIRERI
