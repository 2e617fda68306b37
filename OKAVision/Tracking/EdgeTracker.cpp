/*
 * Tracks a mesh's pose in grey images with weighted pose particles refined against image edges.
 * setInitialStates seeds the particles and setImage stores the frame. Each refinePose call
 * resamples and perturbs the particles, then iterates: each particle's visible edge samples, found
 * in batches by the GL occlusion tester, are matched along their normals and drive an edge pose
 * refiner. The last iteration scores the particles; print agreement can then move, reweigh or fail
 * them, and a held pose fails those that start too far from it. fitHypotheses refines and measures
 * arbitrary poses, caching visibility until the next image.
 */
#include "OKAVision/Tracking/EdgeTracker.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "OKAVision/Common/ParallelFor.h"
#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Geometry/Rotation.h"
#include "OKAVision/Geometry/TemplateCamera.h"
#include "OKAVision/Renderer/ProjectedEdge.h"
#include "OKAVision/Image/GaussianBlur.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "OKAVision/Renderer/OpenGL/MultiPoseMeshOcclusionTester.h"
#include "OKAVision/Tracking/CoverageGrid.h"
#include "OKAVision/Tracking/EdgeSearch.h"
#include "OKAVision/Tracking/EdgeTrackerVisualizer.h"
#include "OKAVision/Tracking/MeshTurnSymmetries.h"
#include "OKAVision/Tracking/UniqueParticles.h"

namespace OKAVision {

namespace {

// Copies the one-pixel frame of `src` into `dst` (same size), which the blur leaves black.
void CopyFrame(const GrayImage& src, GrayImage& dst) {
  const int32 w = src.width();
  const int32 h = src.height();
  // Top and bottom rows first, then the left and right columns; the four corners are copied twice
  // with the same value.
  for (int32 x = 0; x < w; ++x) {
    dst.at(x, 0) = src.at(x, 0);
    dst.at(x, h - 1) = src.at(x, h - 1);
  }
  for (int32 y = 0; y < h; ++y) {
    dst.at(0, y) = src.at(0, y);
    dst.at(w - 1, y) = src.at(w - 1, y);
  }
}

// x, y, width, height of the points' bounding box (zeros for none).
Eigen::Vector4f ComputeBoundingBox(const std::vector<Eigen::Vector2f>& points) {
  if (points.empty()) return Eigen::Vector4f::Zero();
  // Seeded with the first point rather than with infinities, so finite input always gives finite
  // bounds.
  Eigen::Vector2f low = points.front();
  Eigen::Vector2f high = points.front();
  for (const Eigen::Vector2f& p : points) {
    low = low.cwiseMin(p);
    high = high.cwiseMax(p);
  }
  // Example: points (2, 3) and (5, 1) give low (2, 1) and high (5, 3), so the box is (2, 1, 3, 2).
  return Eigen::Vector4f(low.x(), low.y(), high.x() - low.x(), high.y() - low.y());
}

// A field-by-field copy to single precision for the visualizer's drawParticle: the poses are cast,
// while the index, flag and count are copied.
template <typename Scalar>
PoseParticleState<float> SinglePrecisionState(const PoseParticleState<Scalar>& state) {
  PoseParticleState<float> copy;
  copy.mPreviousPose = state.mPreviousPose.template cast<float>();
  copy.mParticleIndex = state.mParticleIndex;
  copy.mValid = state.mValid;
  copy.mVisibleCount = state.mVisibleCount;
  copy.mPredictedPose = state.mPredictedPose.template cast<float>();
  copy.mSampledPose = state.mSampledPose.template cast<float>();
  copy.mRefinedPose = state.mRefinedPose.template cast<float>();
  return copy;
}

}  // namespace

// Returns the message of the first rule broken, in the order below, or an empty string when all
// hold; the constructor keeps only whether it was empty. Example: mBatchSize 0 yields the
// batch-size message even when later fields are also bad.
template <typename Scalar>
std::string EdgeTracker<Scalar>::Options::validate() const {
  if (mNumParticles < 1) return "mNumParticles must be at least 1";
  if (mBatchSize < 1 || mBatchSize > 16) return "mBatchSize must lie in 1 .. 16";
  // The rules are written as negated comparisons so that NaN values fail them too.
  if (!(mOcclusionScale >= Scalar(0.25) && mOcclusionScale <= Scalar(1))) {
    return "mOcclusionScale must lie in 0.25 .. 1";
  }
  if (mNumIterations < 1) return "mNumIterations must be at least 1";
  if (mNumThreads < 1) return "mNumThreads must be at least 1";
  if (mGridCellSize < 1) return "mGridCellSize must be at least 1";
  if (mMinSearchRange < 0 || mInitialSearchRange < 0 || mSupportRangePx < 0) {
    return "search ranges must not be negative";
  }
  if (!(mVelocityTimeStep > Scalar(0))) return "mVelocityTimeStep must be positive";
  if (!(mInlierThresholdPx > Scalar(0))) return "mInlierThresholdPx must be positive";
  if (!(mSearchRangeDecay >= Scalar(0)) || !(mSearchRangeFactor >= Scalar(0))) {
    return "search range factors must not be negative";
  }
  if (!(mRotationNoise >= Scalar(0)) || !(mTranslationNoise >= Scalar(0)) ||
      !(mRotationNoiseDistance >= Scalar(0))) {
    return "noise deviations must not be negative";
  }
  if (mRefinerMaxIterations < 1) return "mRefinerMaxIterations must be at least 1";
  if (!(mPrintSampleSpacing >= Scalar(0))) return "mPrintSampleSpacing must not be negative";
  if (!(mMinPrintAgreement >= Scalar(-1) && mMinPrintAgreement <= Scalar(1))) {
    return "mMinPrintAgreement must lie in -1 .. 1";
  }
  if (!(mMinEvenSupport >= Scalar(0) && mMinEvenSupport <= Scalar(1))) {
    return "mMinEvenSupport must lie in 0 .. 1";
  }
  if (mPrintSearchParticles < 0) return "mPrintSearchParticles must not be negative";
  if (!(mPrintSearchAnchorShare >= Scalar(0) && mPrintSearchAnchorShare < Scalar(1))) {
    return "mPrintSearchAnchorShare must lie in 0 .. 1 (excluded)";
  }
  if (!(mHoldShareOfDistance >= Scalar(0))) return "mHoldShareOfDistance must not be negative";
  if (!(mPlainHoldDegrees >= Scalar(0))) return "mPlainHoldDegrees must not be negative";
  // Optional settings are checked only when set; an unset mHeldMinRatio leaves leastRatio at the
  // plain ratio.
  if (mHeldMinRatio && !(*mHeldMinRatio >= Scalar(0) && *mHeldMinRatio <= Scalar(1))) {
    return "mHeldMinRatio must lie in 0 .. 1";
  }
  if (mPlainPixelsExplainedWeight && !(*mPlainPixelsExplainedWeight >= Scalar(0) &&
                                       std::isfinite(double(*mPlainPixelsExplainedWeight)))) {
    return "mPlainPixelsExplainedWeight must be finite and not negative";
  }
  // The print search settings are checked only when that search is switched on.
  if (mSearchPoseOnPrint && !mPrintSearch.valid()) {
    return "mPrintSearch needs positive finite steps and counts of at least 1";
  }
  return {};
}

// Visibility data for one pose. mEdges lists edge indices, mPoints holds the concatenated sample
// points of those edges in the same order, and mVisibility holds one flag per point.
// findCorrespondences, measureSupport and findVisibility walk mPoints edge by edge, relying on
// that order.
template <typename Scalar>
struct EdgeTracker<Scalar>::BatchSlot {
  std::vector<int32> mEdges;
  std::vector<Eigen::Vector3f> mPoints;
  std::vector<bool> mVisibility;
};

// A cached slot together with the exact pose it was computed for; keptVisibleEdges looks poses up
// in mKeptSlots by this pose.
template <typename Scalar>
struct EdgeTracker<Scalar>::KeptSlot {
  Pose mPose;
  BatchSlot mSlot;
};

// Poses whose visible points are kept for the image (a verifier's starts and their fits).
constexpr std::size_t kEdgeTrackerMaxKeptSlots = 512;

// Per-frame state of refinePose, shared by the threads of its ParallelFor calls. mStates and
// mRanges are indexed by state position, while mPassed and mPrint are indexed by particle index.
template <typename Scalar>
struct EdgeTracker<Scalar>::FrameRefinement {
  // The coverage grid spans the image in cells of cellSize pixels; countInliers maps inlier pixels
  // to its cells.
  FrameRefinement(int32 width, int32 height, int32 cellSize) : mGrid(width, height, cellSize) {}
  std::vector<ParticleState> mStates;
  std::vector<int32> mRanges;  // search range per state position, permuted with the states
  CoverageGrid mGrid;
  // Atomic because any scoring thread may set it while others run.
  std::atomic<bool> mSuccess{false};
  // By particle index: passed the last iteration's tests, and its print agreement.
  std::vector<char> mPassed;
  std::vector<std::optional<Scalar>> mPrint;
  // Both flags and mIteration are overwritten at the start of each iteration of refinePose.
  bool mFirstIteration = true;
  bool mLastIteration = true;
  int32 mIteration = 0;
  EdgeTrackerVisualizer* mVisualizer = nullptr;  // the frame's debug views, null when off
};

// Builds everything that depends only on the mesh: sharp sample points, print samples with turn
// symmetries, exposed edges and the occlusion tester on a scaled camera. Options that fail
// validation do not stop construction; refinePose and fitHypotheses then refuse to run through
// ensureOcclusionTester.
template <typename Scalar>
EdgeTracker<Scalar>::EdgeTracker(const CameraType& camera, const MeshModel& mesh,
                                 std::shared_ptr<const EdgeModel> edgeModel,
                                 const Options& options)
    : mCamera(camera), mEdgeModel(std::move(edgeModel)), mOptions(options) {
  // Only the outcome is kept; call validate again to get the message.
  mOptionsValid = mOptions.validate().empty();
  // A null model becomes an empty one, so later uses of mEdgeModel need no null check.
  if (!mEdgeModel) mEdgeModel = std::make_shared<const EdgeModel>();
  std::vector<Eigen::Vector3f> vertices;
  vertices.reserve(mesh.mVertices.size());
  for (const MeshModel::Vertex& vertex : mesh.mVertices) {
    vertices.emplace_back(vertex.mPosition[0], vertex.mPosition[1], vertex.mPosition[2]);
  }
  mCentroid = mesh.mCentroid;
  // The first sharpEdgeCount edges are taken as the sharp ones. Their points are concatenated once
  // here, in edge order, and activeEdges starts every pose's point list from this copy.
  const std::size_t sharp = mEdgeModel->sharpEdgeCount();
  for (std::size_t e = 0; e < sharp; ++e) {
    const auto& points = mEdgeModel->mEdges[e].mSamplePoints;
    mSharpSamplePoints.insert(mSharpSamplePoints.end(), points.begin(), points.end());
  }
  // Without vertices, triangles or a valid camera no tester is built, so ensureOcclusionTester
  // stays false and the tracker does no refinement.
  if (vertices.empty() || mesh.mIndices.empty() || !mCamera.isValid()) return;
  // The print is used only with valid options and a positive spacing, and turn symmetries are
  // computed only when it has samples. Otherwise mTurns stays empty and printAgreement uses the
  // identity turn.
  if (mOptionsValid && mOptions.mPrintSampleSpacing > Scalar(0)) {
    auto print = std::make_unique<SurfaceTextureSamples>(mesh, float(mOptions.mPrintSampleSpacing));
    if (!print->empty()) {
      mPrint = std::move(print);
      mTurns = MeshTurnSymmetries(mesh);
    }
  }
  // Scaled about pixel corners: pixel centres sit at whole coordinates.
  const float scale = mOptionsValid ? float(mOptions.mOcclusionScale) : 1.0f;
  // Example: scale 0.5 on a 640-pixel-wide camera gives width 320, and principal point x 319.5
  // becomes 0.5 x 320 - 0.5 = 159.5, again the centre. Sizes are rounded and kept at least 1.
  const Linemod::TemplateCamera testerCamera = Linemod::TemplateCamera::make(
      std::max(1, static_cast<int32>(std::lround(scale * float(mCamera.width())))),
      std::max(1, static_cast<int32>(std::lround(scale * float(mCamera.height())))),
      scale * float(mCamera.mFocalLength.x()), scale * float(mCamera.mFocalLength.y()),
      scale * (float(mCamera.mPrincipalPoint.x()) + 0.5f) - 0.5f,
      scale * (float(mCamera.mPrincipalPoint.y()) + 0.5f) - 0.5f);
  // Must run before `vertices` is moved into the tester below.
  mExposedEdges = ExposedEdges(vertices, *mEdgeModel);
  mOcclusionTester = std::make_shared<OpenGL::MultiPoseMeshOcclusionTester>(
      testerCamera, std::move(vertices), mesh.mIndices, mSharpSamplePoints);
  // Copied so that inFrontOfNearPlane compares against the tester's own near plane.
  mNearPlane = mOcclusionTester->mNearPlane;
}

template <typename Scalar>
EdgeTracker<Scalar>::~EdgeTracker() = default;

template <typename Scalar>
void EdgeTracker<Scalar>::setImage(std::shared_ptr<const GrayImage> image, int32 kernelSize,
                                   double sigma) {
  OKA_PROFILE_BLOCK("OKAVision::EdgeTracker::setImage");
  // Dropping the kept slots here limits keptVisibleEdges' cache to one image.
  mKeptSlots.clear();
  // The image is blurred only for kernel size 3, 5 or 7 with a positive sigma; any other input,
  // including a null image, is stored as given. Example: kernel size 4 leaves the image unblurred.
  const bool blur = (kernelSize == 3 || kernelSize == 5 || kernelSize == 7) && sigma > 0.0;
  if (!image || image->empty() || !blur) {
    mImage = std::move(image);
    return;
  }
  auto blurred = std::make_shared<GrayImage>();
  blurred->allocate(image->width(), image->height());
  GaussianBlur(*image, *blurred, kernelSize, sigma, true, &mBlurBuffers, true);
  // The border pixels get the original grey values, so Sobel stencils one pixel in read real
  // neighbours; mBlurBuffers is reused across frames.
  CopyFrame(*image, *blurred);
  mImage = std::move(blurred);
}

// Restarts tracking. The frame counter and held pose are reset, and the first mNumParticles poses
// become particles with their weights (1 where no weight is given). Particles still missing are
// added with weight 0 at a default pose.
template <typename Scalar>
void EdgeTracker<Scalar>::setInitialStates(const std::vector<Pose>& poses,
                                           const std::vector<Scalar>& weights, bool resumed) {
  mFrameCounter = 0;
  mHeldPose.reset();
  mResumed = resumed;
  mParticles.clear();
  const std::size_t count = static_cast<std::size_t>(std::max(mOptions.mNumParticles, 0));
  Scalar largest = Scalar(0);
  for (std::size_t j = 0; j < count && j < poses.size(); ++j) {
    Particle particle;
    particle.mPose = poses[j];
    particle.mWeight = j < weights.size() ? weights[j] : Scalar(1);
    // Only finite weights compete for the largest, so one infinite weight does not set every other
    // share to 0.
    if (std::isfinite(double(particle.mWeight))) largest = std::max(largest, particle.mWeight);
    mParticles.push_back(particle);
  }
  for (Particle& particle : mParticles) {
    const Scalar weight = particle.mWeight;
    // Example: weights {2, 1, NaN} give shares 1, 0.5 and 0; when no weight is positive, every
    // particle gets share 1.
    if (!(largest > Scalar(0))) {
      particle.mStartShare = Scalar(1);
    } else {
      const bool usable = weight >= Scalar(0) && std::isfinite(double(weight));
      particle.mStartShare = usable ? weight / largest : Scalar(0);
    }
  }
  // Padding keeps mParticles.size() equal to mNumParticles, which refinePose requires before it
  // does any work.
  while (mParticles.size() < count) {
    Particle particle;
    particle.mWeight = Scalar(0);
    mParticles.push_back(particle);
  }
}

// False when the options failed validation, when the constructor built no tester, or when the
// tester reports itself invalid.
template <typename Scalar>
bool EdgeTracker<Scalar>::ensureOcclusionTester() {
  // The tester takes the context lease for its GL work, so it serves any thread.
  return mOptionsValid && mOcclusionTester && mOcclusionTester->mValid;
}

// Every sharp edge is active at every pose; a silhouette edge is active only when
// getSilhouetteEdgesFromCentre flags it for the camera centre. samplePoints receives the edges'
// points appended in the order of `edges`, the layout that BatchSlot relies on.
template <typename Scalar>
void EdgeTracker<Scalar>::activeEdges(const Pose& pose, std::vector<int32>& edges,
                                      std::vector<Eigen::Vector3f>& samplePoints) const {
  edges.clear();
  samplePoints = mSharpSamplePoints;
  const int32 sharp = static_cast<int32>(mEdgeModel->sharpEdgeCount());
  for (int32 e = 0; e < sharp; ++e) edges.push_back(e);
  // Seen from the camera's centre in the object frame: no rotation per edge.
  const Eigen::Vector3f centre = pose.template cast<float>().inverse().mTranslation;
  const std::vector<bool> silhouette = mEdgeModel->getSilhouetteEdgesFromCentre(centre, false);
  for (std::size_t e = static_cast<std::size_t>(sharp); e < silhouette.size(); ++e) {
    if (!silhouette[e]) continue;
    edges.push_back(static_cast<int32>(e));
    const auto& points = mEdgeModel->mEdges[e].mSamplePoints;
    samplePoints.insert(samplePoints.end(), points.begin(), points.end());
  }
}

// Uses the tracking alignment mMinGradientAlignment; fitHypotheses passes its own alignment
// through the other overload.
template <typename Scalar>
std::vector<EdgeCorrespondence> EdgeTracker<Scalar>::findCorrespondences(
    const std::vector<int32>& activeEdges, const std::vector<bool>& visibility, const Pose& pose,
    int32 range) const {
  return findCorrespondences(activeEdges, visibility, pose, range,
                             float(mOptions.mMinGradientAlignment));
}

// Builds one correspondence per visible sample that projects in front of the camera and finds at
// least one edge candidate. k walks the visibility flags in step with the concatenated sample
// points of activeEdges. All samples of an edge share its projected normal. `found` and `work` are
// reused across samples to avoid repeated allocation.
template <typename Scalar>
std::vector<EdgeCorrespondence> EdgeTracker<Scalar>::findCorrespondences(
    const std::vector<int32>& activeEdges, const std::vector<bool>& visibility, const Pose& pose,
    int32 range, float minAlignment) const {
  std::vector<EdgeCorrespondence> correspondences;
  if (!mImage || mImage->empty()) return correspondences;
  const SE3<float> T_camera_object = pose.template cast<float>();
  const Eigen::Matrix3f R = T_camera_object.rotationMatrix();
  const Eigen::Vector3f& t = T_camera_object.mTranslation;
  const Eigen::Matrix3f K = mCamera.mIntrinsicMatrix.template cast<float>();
  EdgeSearchSettings settings;
  settings.mRange = range;
  settings.mMinIntensityStep = mOptions.mMinIntensityStep;
  settings.mMinAlignment = minAlignment;
  settings.mSuppressionRadius = mOptions.mSuppressionRadius;
  // There is at most one correspondence per flag, so this reserve covers the result.
  correspondences.reserve(visibility.size());
  std::vector<EdgeSearchCandidate> found;
  EdgeSearchWork work;
  std::size_t k = 0;
  for (const int32 e : activeEdges) {
    if (e < 0 || static_cast<std::size_t>(e) >= mEdgeModel->mEdges.size()) continue;
    const EdgeModel::Edge& edge = mEdgeModel->mEdges[static_cast<std::size_t>(e)];
    const std::size_t first = k;
    k += edge.mSamplePoints.size();
    bool anyVisible = false;
    for (std::size_t s = first; s < k && s < visibility.size(); ++s) anyVisible |= visibility[s];
    // Edges with no visible sample are skipped before their normal is computed.
    if (!anyVisible) continue;
    const ProjectedEdge projected = projectEdge(edge, T_camera_object, K);
    const Eigen::Vector2f normal(projected.mNormalCos, projected.mNormalSin);
    if (!normal.allFinite()) continue;
    for (std::size_t s = 0; s < edge.mSamplePoints.size(); ++s) {
      if (first + s >= visibility.size() || !visibility[first + s]) continue;
      const Eigen::Vector3f X = R * edge.mSamplePoints[s] + t;
      // Negated so that a NaN depth also fails; the camera's project may still reject points it
      // cannot map.
      if (!(X.z() > 0.0f)) continue;
      typename CameraType::Vector2 pixel;
      if (!mCamera.project(X.template cast<Scalar>(), pixel)) continue;
      searchAlongNormal(*mImage, pixel.template cast<float>(), normal, settings, found, work);
      if (found.empty()) continue;
      EdgeCorrespondence correspondence;
      correspondence.mModelPoint = edge.mSamplePoints[s];
      correspondence.mNormal = normal;
      correspondence.mCandidates.reserve(found.size());
      for (const EdgeSearchCandidate& candidate : found) {
        EdgeCandidate c;
        c.mPixel = candidate.mSubPixel;
        // Candidates also carry unprojected, normalized coordinates, the units to which
        // refineOnEdges scales its pixel threshold by dividing by fx.
        c.mNormalized = mCamera.unproject(c.mPixel.template cast<Scalar>()).template cast<float>();
        c.mWeight = 1.0f;
        correspondence.mCandidates.push_back(c);
      }
      correspondences.push_back(std::move(correspondence));
    }
  }
  return correspondences;
}

// Agreement of the print with the image at `pose`, or at its best turn symmetry when the mesh has
// several. Turns are first ranked by a cheaper agreement call with stride 4, and the best one (the
// earliest on ties) gets a full evaluation. `bestTurn` receives the pose composed with that turn.
// Returns nullopt without a print or image, or when the full agreement gives no value.
template <typename Scalar>
std::optional<Scalar> EdgeTracker<Scalar>::printAgreement(const Pose& pose, Pose* bestTurn) const {
  if (!mPrint || !mImage || mImage->empty()) return std::nullopt;
  const SE3<float> T_camera_object = pose.template cast<float>();
  std::size_t bestIndex = 0;
  if (mTurns.size() > 1) {
    constexpr std::size_t kQuickStride = 4;
    std::optional<float> best;
    for (std::size_t k = 0; k < mTurns.size(); ++k) {
      const std::optional<float> quick = mPrint->agreement(
          *mImage, mCamera, T_camera_object * mTurns[k], 32 / kQuickStride, kQuickStride);
      if (quick && (!best || *quick > *best)) {
        best = quick;
        bestIndex = k;
      }
    }
  }
  // With no symmetries mTurns is empty and the identity is used; if every quick result is empty,
  // index 0 is kept.
  const SE3<float>& turn = bestIndex < mTurns.size() ? mTurns[bestIndex] : SE3<float>();
  const std::optional<float> agreement =
      mPrint->agreement(*mImage, mCamera, T_camera_object * turn);
  if (!agreement) return std::nullopt;
  if (bestTurn != nullptr) *bestTurn = pose * turn.template cast<Scalar>();
  return static_cast<Scalar>(*agreement);
}

template <typename Scalar>
bool EdgeTracker<Scalar>::holdingPose() const {
  // Holding needs both a held pose and a positive share, so a zero share turns holding off even
  // after a pose was held.
  return mHeldPose && mOptions.mHoldShareOfDistance > Scalar(0);
}

template <typename Scalar>
bool EdgeTracker<Scalar>::inFrontOfNearPlane(const Pose& pose) const {
  // Only the mesh centroid is tested, not each point; allFinite rejects poses whose transform
  // produced NaN.
  const Eigen::Vector3f centre = pose.template cast<float>().transform(mCentroid);
  return centre.allFinite() && centre.z() > mNearPlane;
}

template <typename Scalar>
void EdgeTracker<Scalar>::failParticle(const ParticleState& state, const Pose& pose) {
  // The particle named by the state keeps the given pose but gets kFailedWeight and zero velocity.
  Particle& particle = mParticles[static_cast<std::size_t>(state.mParticleIndex)];
  particle.mPose = pose;
  particle.mWeight = kFailedWeight;
  particle.mVelocity.setZero();
}

template <typename Scalar>
typename EdgeTracker<Scalar>::Pose EdgeTracker<Scalar>::refineOnEdges(
    const std::vector<EdgeCorrespondence>& correspondences, const Pose& start,
    PoseRefinerByEdge<Scalar>& refiner) const {
  // The caller's refiner is configured here so that its mResiduals and mCost stay readable after
  // refine, for countInliers and the visualizer.
  refiner.mMinIterations = 2;
  refiner.mMaxIterations = mOptions.mRefinerMaxIterations;
  // The pixel threshold is converted to normalized units: 0.5 px with focal length 500 gives
  // 0.001.
  refiner.mCostThreshold = mOptions.mRefinerCostThresholdPx / mCamera.mFocalLength.x();
  refiner.mStepThreshold = Scalar(1e-9);
  Huber<Scalar> huber(PoseRefinerByEdge<Scalar>::kSmallestHuberThreshold);
  return refiner.refine(correspondences, start, &huber);
}

template <typename Scalar>
std::vector<typename EdgeTracker<Scalar>::BatchSlot> EdgeTracker<Scalar>::visibleEdges(
    const std::vector<Pose>& poses) const {
  // Poses are handled mBatchSize at a time: activeEdges for each pose, then one findVisibility
  // call for the whole batch.
  std::vector<BatchSlot> slots(poses.size());
  const std::size_t batchSize = static_cast<std::size_t>(mOptions.mBatchSize);
  for (std::size_t begin = 0; begin < poses.size(); begin += batchSize) {
    const std::size_t n = std::min(batchSize, poses.size() - begin);
    std::vector<SE3<float>> batchPoses;
    for (std::size_t b = begin; b < begin + n; ++b) {
      activeEdges(poses[b], slots[b].mEdges, slots[b].mPoints);
      batchPoses.push_back(poses[b].template cast<float>());
    }
    findVisibility(batchPoses, slots.data() + begin);
  }
  return slots;
}

// Fills each slot's mVisibility. Points classified kOutside stay hidden, and kInside points on an
// outline edge are visible at once. The remaining points of all poses go into one
// calculateVisibleSamplePoints call, whose answers are written back through passIndices. Expects
// mEdges and mPoints to be set by activeEdges.
template <typename Scalar>
void EdgeTracker<Scalar>::findVisibility(const std::vector<SE3<float>>& poses,
                                         BatchSlot* slots) const {
  using PointView = OpenGL::MultiPoseMeshOcclusionTester::PointView;
  std::vector<SE3<float>> passPoses;
  std::vector<std::vector<Eigen::Vector3f>> passPoints;
  // Per pass pose: its slot, and where each of its pass points sits in the slot's points.
  std::vector<std::size_t> passSlots;
  std::vector<std::vector<uint32>> passIndices;
  std::vector<uint32> indices;
  for (std::size_t b = 0; b < poses.size(); ++b) {
    BatchSlot& slot = slots[b];
    const SE3<float>& pose = poses[b];
    const std::size_t count = slot.mPoints.size();
    const std::vector<PointView> views = mOcclusionTester->classifyPoints(pose, slot.mPoints);
    // Camera centre in the object frame.
    const Eigen::Vector3f centre = pose.inverse().mTranslation;
    // Points of an exposed outline edge show where they are clearly inside the image, and
    // points clearly outside never show: a pass would find the same. The pass takes the rest.
    std::vector<bool> outline(count, false);
    std::size_t first = 0;
    // With a non-finite camera centre no edge is taken as outline, so every point not outside goes
    // to the pass.
    for (std::size_t k = 0; k < slot.mEdges.size() && centre.allFinite(); ++k) {
      const std::size_t e = static_cast<std::size_t>(slot.mEdges[k]);
      // The walk stops at an unknown edge index, leaving the later points to the pass.
      if (e >= mEdgeModel->mEdges.size()) break;
      const std::size_t last = std::min(count, first + mEdgeModel->mEdges[e].mSamplePoints.size());
      if (mExposedEdges.outlineAt(e, centre)) {
        std::fill(outline.begin() + static_cast<std::ptrdiff_t>(first),
                  outline.begin() + static_cast<std::ptrdiff_t>(last), true);
      }
      first = last;
    }
    // Starting with all flags false means kOutside points need no write.
    slot.mVisibility.assign(count, false);
    indices.clear();
    for (std::size_t i = 0; i < count; ++i) {
      if (views[i] == PointView::kOutside) continue;
      if (views[i] == PointView::kInside && outline[i]) {
        slot.mVisibility[i] = true;
      } else {
        indices.push_back(static_cast<uint32>(i));
      }
    }
    // A pose whose points were all settled by classification adds no pass.
    if (indices.empty()) continue;
    std::vector<Eigen::Vector3f> points;
    points.reserve(indices.size());
    for (const uint32 i : indices) points.push_back(slot.mPoints[i]);
    passPoses.push_back(pose);
    passPoints.push_back(std::move(points));
    passSlots.push_back(b);
    // passIndices maps each pass point back to its position in the slot, since the pass sees only
    // a subset of the points.
    passIndices.push_back(indices);
  }
  if (passPoses.empty()) return;
  // One GL query covers the whole batch.
  const std::vector<std::vector<bool>> visibility =
      mOcclusionTester->calculateVisibleSamplePoints(passPoses, passPoints);
  for (std::size_t j = 0; j < passSlots.size(); ++j) {
    BatchSlot& slot = slots[passSlots[j]];
    // A failed query (no result) leaves every point hidden: the states then fail.
    if (j >= visibility.size() || visibility[j].size() != passIndices[j].size()) {
      slot.mVisibility.assign(slot.mPoints.size(), false);
      continue;
    }
    for (std::size_t q = 0; q < passIndices[j].size(); ++q) {
      slot.mVisibility[passIndices[j][q]] = visibility[j][q];
    }
  }
}

// Like visibleEdges, but through mKeptSlots: a pose equal in every quaternion coefficient and
// translation component to a kept one reuses that slot, and all misses are computed together. It
// changes mKeptSlots, and fitHypotheses calls it outside its ParallelFor.
template <typename Scalar>
std::vector<typename EdgeTracker<Scalar>::BatchSlot> EdgeTracker<Scalar>::keptVisibleEdges(
    const std::vector<Pose>& poses) {
  std::vector<BatchSlot> slots(poses.size());
  std::vector<Pose> missing;
  std::vector<std::size_t> missingAt;
  for (std::size_t i = 0; i < poses.size(); ++i) {
    const auto kept = std::find_if(mKeptSlots.begin(), mKeptSlots.end(), [&](const KeptSlot& k) {
      return k.mPose.mRotation.coeffs() == poses[i].mRotation.coeffs() &&
             k.mPose.mTranslation == poses[i].mTranslation;
    });
    if (kept != mKeptSlots.end()) {
      slots[i] = kept->mSlot;
    } else {
      missing.push_back(poses[i]);
      missingAt.push_back(i);
    }
  }
  if (missing.empty()) return slots;
  std::vector<BatchSlot> fresh = visibleEdges(missing);
  for (std::size_t j = 0; j < fresh.size(); ++j) {
    // At most kEdgeTrackerMaxKeptSlots entries are stored; a miss beyond that is still returned,
    // just not kept.
    if (mKeptSlots.size() < kEdgeTrackerMaxKeptSlots) mKeptSlots.push_back({missing[j], fresh[j]});
    slots[missingAt[j]] = std::move(fresh[j]);
  }
  return slots;
}

// Refines each pose for `iterations` rounds, apart from the particles, then measures every fit at
// the pose it ended with, including fits whose refinement stopped. Fits behind the near plane are
// never refined. A fit stops refining when it finds too few correspondences or when its result is
// non-finite or too close. Returns an empty list without an image or a usable tester.
template <typename Scalar>
std::vector<typename EdgeTracker<Scalar>::HypothesisFit> EdgeTracker<Scalar>::fitHypotheses(
    const std::vector<Pose>& poses, int32 iterations, int32 firstIteration,
    const FitMeasures& measures) {
  OKA_PROFILE_BLOCK("OKAVision::EdgeTracker::fitHypotheses");
  std::vector<HypothesisFit> fits;
  if (!mImage || mImage->empty() || !ensureOcclusionTester()) return fits;
  fits.resize(poses.size());
  std::vector<int32> ranges(poses.size(), mOptions.mInitialSearchRange);
  for (std::size_t i = 0; i < poses.size(); ++i) {
    fits[i].mPose = poses[i];
    fits[i].mRefined = inFrontOfNearPlane(poses[i]);
  }
  for (int32 iteration = 0; iteration < iterations; ++iteration) {
    std::vector<Pose> current;
    for (const HypothesisFit& fit : fits) current.push_back(fit.mPose);
    // Visibility for all current poses is fetched before the parallel part; a pose unchanged since
    // the last round hits the cache.
    const std::vector<BatchSlot> slots = keptVisibleEdges(current);
    ParallelFor(static_cast<int32>(fits.size()), mOptions.mNumThreads, [&](int32 i) {
      HypothesisFit& fit = fits[static_cast<std::size_t>(i)];
      if (!fit.mRefined) return;
      const BatchSlot& slot = slots[static_cast<std::size_t>(i)];
      int32& range = ranges[static_cast<std::size_t>(i)];
      // Example: range 40 with decay 0.5 and minimum 5 gives 20, then 10, then 5, and stays at 5.
      const auto decayed = [this](int32 r) {
        return std::max(mOptions.mMinSearchRange,
                        static_cast<int32>(double(r) * double(mOptions.mSearchRangeDecay)));
      };
      // firstIteration continues a decay schedule: with firstIteration 2, the first range is
      // already decayed twice.
      if (iteration == 0) {
        range = projectedRange(slot, fit.mPose);
        for (int32 k = 0; k < firstIteration; ++k) range = decayed(range);
      } else {
        range = decayed(range);
      }
      // Each call writes only its own fit and range, so no element is shared between threads;
      // fitting uses mFitMinGradientAlignment.
      const std::vector<EdgeCorrespondence> correspondences = findCorrespondences(
          slot.mEdges, slot.mVisibility, fit.mPose, range, float(mOptions.mFitMinGradientAlignment));
      if (static_cast<int32>(correspondences.size()) < mOptions.mMinCorrespondences) {
        fit.mRefined = false;
        return;
      }
      PoseRefinerByEdge<Scalar> refiner;
      const Pose refined = refineOnEdges(correspondences, fit.mPose, refiner);
      if (!refined.mRotation.coeffs().allFinite() || !refined.mTranslation.allFinite() ||
          !inFrontOfNearPlane(refined)) {
        fit.mRefined = false;
        return;
      }
      fit.mPose = refined;
    });
  }
  std::vector<Pose> final;
  for (const HypothesisFit& fit : fits) final.push_back(fit.mPose);
  const std::vector<BatchSlot> slots = keptVisibleEdges(final);
  ParallelFor(static_cast<int32>(fits.size()), mOptions.mNumThreads, [&](int32 i) {
    HypothesisFit& fit = fits[static_cast<std::size_t>(i)];
    const BatchSlot& slot = slots[static_cast<std::size_t>(i)];
    int32 visible = 0;
    for (const bool flag : slot.mVisibility) visible += flag ? 1 : 0;
    fit.mVisible = visible;
    const std::vector<EdgeCorrespondence> supported =
        findCorrespondences(slot.mEdges, slot.mVisibility, fit.mPose, mOptions.mSupportRangePx);
    fit.mSupported = static_cast<int32>(supported.size());
    const SE3<float> T_camera_object = fit.mPose.template cast<float>();
    // Example: support range 4 gives scale 1/25; a nearest candidate 3 px away adds 1 - 9/25 =
    // 0.64, and one 5 px or more away adds 0.
    const double scale = 1.0 / ((mOptions.mSupportRangePx + 1.0) * (mOptions.mSupportRangePx + 1.0));
    double sum = 0.0;
    for (const EdgeCorrespondence& correspondence : supported) {
      typename CameraType::Vector2 pixel;
      if (!mCamera.project(T_camera_object.transform(correspondence.mModelPoint).template cast<Scalar>(),
                           pixel)) {
        continue;
      }
      // Every correspondence holds at least one candidate, so `nearest` becomes finite once the
      // projection succeeds.
      double nearest = std::numeric_limits<double>::max();
      for (const EdgeCandidate& candidate : correspondence.mCandidates) {
        nearest = std::min(nearest, double((candidate.mPixel - pixel.template cast<float>()).squaredNorm()));
      }
      sum += std::max(0.0, 1.0 - nearest * scale);
    }
    fit.mFitSum = static_cast<Scalar>(sum);
    // The along-edge measure runs only when the caller asks for it.
    if (measures.mAlongEdges) fit.mAlongEdges = measureSupport(slot, fit.mPose);
  });
  return fits;
}

// Counts for one pose how evenly the image backs its edges. An edge with at least
// kEdgeSupportMinPoints visible samples adds them to mOnEdges. It adds them to mEvenlySupported as
// well when at least half of them find an edge within mSupportRangePx along the normal. Uses the
// tracking alignment, not the fit alignment.
template <typename Scalar>
typename EdgeTracker<Scalar>::EdgeSupport EdgeTracker<Scalar>::measureSupport(
    const BatchSlot& slot, const Pose& pose) const {
  EdgeSupport support;
  if (!mImage || mImage->empty()) return support;
  const SE3<float> T_camera_object = pose.template cast<float>();
  const Eigen::Matrix3f R = T_camera_object.rotationMatrix();
  const Eigen::Matrix3f K = mCamera.mIntrinsicMatrix.template cast<float>();
  EdgeSearchSettings settings;
  settings.mRange = mOptions.mSupportRangePx;
  settings.mMinIntensityStep = mOptions.mMinIntensityStep;
  settings.mMinAlignment = float(mOptions.mMinGradientAlignment);
  settings.mSuppressionRadius = mOptions.mSuppressionRadius;
  std::vector<EdgeSearchCandidate> found;
  EdgeSearchWork work;
  std::size_t k = 0;
  for (const int32 e : slot.mEdges) {
    if (e < 0 || static_cast<std::size_t>(e) >= mEdgeModel->mEdges.size()) continue;
    const EdgeModel::Edge& edge = mEdgeModel->mEdges[static_cast<std::size_t>(e)];
    const std::size_t first = k;
    k += edge.mSamplePoints.size();
    int32 visible = 0;
    for (std::size_t s = first; s < k && s < slot.mVisibility.size(); ++s) {
      visible += slot.mVisibility[s] ? 1 : 0;
    }
    // Edges with fewer visible samples count in neither total.
    if (visible < kEdgeSupportMinPoints) continue;
    support.mOnEdges += visible;
    const ProjectedEdge projected = projectEdge(edge, T_camera_object, K);
    const Eigen::Vector2f normal(projected.mNormalCos, projected.mNormalSin);
    // An edge whose normal is not finite still counts in mOnEdges but never as evenly supported.
    if (!normal.allFinite()) continue;
    int32 supported = 0;
    for (std::size_t s = 0; s < edge.mSamplePoints.size(); ++s) {
      if (first + s >= slot.mVisibility.size() || !slot.mVisibility[first + s]) continue;
      const Eigen::Vector3f X = R * edge.mSamplePoints[s] + T_camera_object.mTranslation;
      if (!(X.z() > 0.0f)) continue;
      typename CameraType::Vector2 pixel;
      if (!mCamera.project(X.template cast<Scalar>(), pixel)) continue;
      searchAlongNormal(*mImage, pixel.template cast<float>(), normal, settings, found, work);
      if (!found.empty()) ++supported;
    }
    // Example: 4 supported of 7 visible gives 8 >= 7 and counts all 7; 3 supported would count
    // none.
    if (2 * supported >= visible) support.mEvenlySupported += visible;
  }
  return support;
}

// After the first iteration, the previous range is decayed and clamped to mMinSearchRange .. width
// + height (or to the minimum when that is larger). On the first iteration the range is the stored
// mInitialSearchRange, or projectedRange when mSearchRangeFromBoundingBox is set.
template <typename Scalar>
int32 EdgeTracker<Scalar>::searchRange(const FrameRefinement& frame, std::size_t position,
                                       const BatchSlot& slot, const Pose& pose) const {
  const int32 largest = mCamera.width() + mCamera.height();
  const int32 previous = frame.mRanges[position];
  if (!frame.mFirstIteration) {
    // Example: previous 30 with decay 0.7 gives 21 before the clamp.
    const double decayed = double(previous) * double(mOptions.mSearchRangeDecay);
    return std::clamp(static_cast<int32>(std::min(decayed, double(largest))),
                      mOptions.mMinSearchRange, std::max(largest, mOptions.mMinSearchRange));
  }
  if (!mOptions.mSearchRangeFromBoundingBox) return previous;
  return projectedRange(slot, pose);
}

// Scales the diagonal of the visible points' pixel bounding box by mSearchRangeFactor, capped at
// width + height and floored at mMinSearchRange; the plain pinhole K is used. Example: a 120 x 90
// box has diagonal 150, and factor 0.2 gives 30.
template <typename Scalar>
int32 EdgeTracker<Scalar>::projectedRange(const BatchSlot& slot, const Pose& pose) const {
  const int32 largest = mCamera.width() + mCamera.height();
  const SE3<float> T_camera_object = pose.template cast<float>();
  const Eigen::Matrix3f K = mCamera.mIntrinsicMatrix.template cast<float>();
  std::vector<Eigen::Vector2f> projections;
  for (std::size_t k = 0; k < slot.mPoints.size() && k < slot.mVisibility.size(); ++k) {
    if (!slot.mVisibility[k]) continue;
    const Eigen::Vector3f p = K * T_camera_object.transform(slot.mPoints[k]);
    if (!(p.z() > 0.0f)) continue;
    const Eigen::Vector2f pixel(p.x() / p.z(), p.y() / p.z());
    if (pixel.allFinite()) projections.push_back(pixel);
  }
  if (projections.empty()) return mOptions.mMinSearchRange;
  const Eigen::Vector4f box = ComputeBoundingBox(projections);
  const double diagonal = std::sqrt(double(box[2]) * box[2] + double(box[3]) * box[3]);
  const double range = std::min(double(mOptions.mSearchRangeFactor) * diagonal, double(largest));
  return std::max(static_cast<int32>(range), mOptions.mMinSearchRange);
}

// While holding, the required ratio drops to mHeldMinRatio when that is lower: ratio 0.6 with held
// 0.4 gives 0.4, while held 0.8 keeps 0.6.
template <typename Scalar>
double EdgeTracker<Scalar>::leastRatio(Scalar ratio, bool held) const {
  return double(held && mOptions.mHeldMinRatio ? std::min(ratio, *mOptions.mHeldMinRatio)
                                               : ratio);
}

// Runs one iteration for the state at `position`, in parallel with the others of its batch; it
// writes frame.mRanges[position], the state and the particle of the state's index. The particle
// fails on an invalid state, too few correspondences, a bad refinement or a broken constraint. On
// the last iteration a survivor is scored.
template <typename Scalar>
void EdgeTracker<Scalar>::refineParticle(FrameRefinement& frame, std::size_t position,
                                         const BatchSlot& slot) {
  ParticleState& state = frame.mStates[position];
  if (!state.mValid) {
    failParticle(state, state.mRefinedPose);
    return;
  }
  int32 visible = 0;
  for (const bool flag : slot.mVisibility) visible += flag ? 1 : 0;
  // The range is stored before the tests, so the next iteration decays from it even after a
  // failure.
  const int32 range = searchRange(frame, position, slot, state.mRefinedPose);
  frame.mRanges[position] = range;
  const std::vector<EdgeCorrespondence> correspondences =
      findCorrespondences(slot.mEdges, slot.mVisibility, state.mRefinedPose, range);
  state.mVisibleCount = visible;
  // Debug images are written before the tests, so states that fail also appear in them.
  if (frame.mVisualizer != nullptr && mOptions.mSaveDebugImages) {
    frame.mVisualizer->writeStateImages(mFrameCounter, state.mParticleIndex, frame.mIteration,
                                        state.mRefinedPose.template cast<float>(), slot.mEdges,
                                        slot.mPoints, slot.mVisibility, correspondences, range);
  }
  const double found = double(correspondences.size());
  const bool held = holdingPose();
  // Example: 200 visible samples with ratio 0.3 need 60 correspondences as well as
  // mMinCorrespondences. Failing on visible == 0 keeps the division by `visible` in scoreParticle
  // defined.
  if (found < double(mOptions.mMinCorrespondences) ||
      found < leastRatio(mOptions.mMinCorrespondenceRatio, held) * double(visible) ||
      visible == 0) {
    failParticle(state, state.mRefinedPose);
    return;
  }

  PoseRefinerByEdge<Scalar> refiner;
  const Pose refined = refineOnEdges(correspondences, state.mRefinedPose, refiner);
  // A non-finite or too-close result also marks the state invalid, so later iterations fail it at
  // once without searching.
  if (!refined.mRotation.coeffs().allFinite() || !refined.mTranslation.allFinite() ||
      !inFrontOfNearPlane(refined)) {
    state.mValid = false;
    failParticle(state, state.mRefinedPose);
    return;
  }
  state.mRefinedPose = refined;
  // A broken constraint fails the particle but leaves the state valid at the refined pose, so the
  // next iteration refines it again and may recover.
  if (mOptions.mConstraints && !mOptions.mConstraints->check(refined)) {
    failParticle(state, refined);
    return;
  }
  // Earlier iterations only move the pose; weights come from the last iteration alone.
  if (!frame.mLastIteration) return;
  scoreParticle(frame, state, slot, correspondences, refiner, visible, held);
}

// A usable residual is an inlier when its squared distance is below tau squared, tau being
// mInlierThresholdPx in normalized units. Residual c belongs to correspondence c and names its
// chosen candidate. Closeness adds 1 - d^2 / tau^2 per inlier: with a 2 px threshold, an inlier 1
// px away adds 0.75.
template <typename Scalar>
typename EdgeTracker<Scalar>::InlierCount EdgeTracker<Scalar>::countInliers(
    const FrameRefinement& frame, const std::vector<EdgeCorrespondence>& correspondences,
    const PoseRefinerByEdge<Scalar>& refiner) const {
  const Scalar fx = mCamera.mFocalLength.x();
  const Scalar tau = mOptions.mInlierThresholdPx / fx;
  InlierCount count;
  // The distinct cells of the particle's own inliers (counted apart from the other particles',
  // so the weight does not depend on the order in which the threads score them).
  std::vector<std::size_t> cells;
  cells.reserve(refiner.mResiduals.size());
  for (std::size_t c = 0; c < refiner.mResiduals.size(); ++c) {
    const EdgeResidual& residual = refiner.mResiduals[c];
    if (!residual.mUsable || !(residual.mSquaredDistance < tau * tau)) continue;
    ++count.mInliers;
    count.mCloseness += 1.0 - double(residual.mSquaredDistance / (tau * tau));
    const EdgeCandidate& candidate = correspondences[c].mCandidates[residual.mCandidate];
    // Uses the grid cell of the matched image pixel, so many inliers on one short stretch of edge
    // cover a single cell.
    cells.push_back(frame.mGrid.cell(candidate.mPixel.x(), candidate.mPixel.y()));
  }
  std::sort(cells.begin(), cells.end());
  // Sorting followed by unique counts the distinct cells.
  count.mCovered = static_cast<int32>(std::unique(cells.begin(), cells.end()) - cells.begin());
  return count;
}

// Judges a refined state in the final iteration. It fails the state on too few inliers, too low an
// inlier ratio, or (for a mesh without print) uneven edge support. Otherwise it records the print
// agreement, marks the frame a success and sets the particle's weight.
template <typename Scalar>
void EdgeTracker<Scalar>::scoreParticle(FrameRefinement& frame, const ParticleState& state,
                                        const BatchSlot& slot,
                                        const std::vector<EdgeCorrespondence>& correspondences,
                                        const PoseRefinerByEdge<Scalar>& refiner, int32 visible,
                                        bool held) {
  const Pose& refined = state.mRefinedPose;
  const int32 particleIndex = state.mParticleIndex;
  const InlierCount count = countInliers(frame, correspondences, refiner);
  const double area = double(mImage->width()) * double(mImage->height());
  // Example: at 640 x 480 the square root of the area is about 554, so 100 covered cells give a
  // coverage of about 0.18.
  const double coverage = double(count.mCovered) / std::sqrt(area);
  const double ratio = double(count.mInliers) / double(visible);
  if (count.mInliers < mOptions.mMinInliers ||
      ratio < leastRatio(mOptions.mMinInlierRatio, held)) {
    failParticle(state, refined);
    return;
  }
  // Clutter that fits: aligned edges near many points, but not along most model edges.
  if (!mPrint && mOptions.mMinEvenSupport > Scalar(0) &&
      measureSupport(slot, refined).share() < mOptions.mMinEvenSupport) {
    failParticle(state, refined);
    return;
  }
  if (mPrint && state.mValid) {
    frame.mPrint[static_cast<std::size_t>(particleIndex)] = particlePrintAgreement(refined);
  }
  if (state.mValid) {
    frame.mSuccess.store(true, std::memory_order_relaxed);
    frame.mPassed[static_cast<std::size_t>(particleIndex)] = 1;
  }
  weighParticle(state, coverage, count.mCloseness, held);
  if (frame.mVisualizer != nullptr) {
    frame.mVisualizer->drawParticle(
        slot.mEdges, particleIndex, SinglePrecisionState(state),
        EdgeTrackerVisualizer::particleStatistics(particleIndex, count.mInliers, visible,
                                                  count.mCovered, double(refiner.mCost)),
        mOptions.mSaveDebugImages, mFrameCounter);
  }
}

// Agreement of the print at the refined pose. When the mesh has turn symmetries and that agreement
// is missing or below mMinPrintAgreement, the best turn's agreement replaces it if higher. The
// particle's pose is not turned here.
template <typename Scalar>
std::optional<Scalar> EdgeTracker<Scalar>::particlePrintAgreement(const Pose& refined) const {
  std::optional<Scalar> print;
  const std::optional<float> own =
      mPrint->agreement(*mImage, mCamera, refined.template cast<float>());
  if (own) print = static_cast<Scalar>(*own);
  if (mTurns.size() > 1 && (!print || *print < mOptions.mMinPrintAgreement)) {
    const std::optional<Scalar> turned = printAgreement(refined);
    if (turned && (!print || *turned > *print)) print = turned;
  }
  return print;
}

template <typename Scalar>
void EdgeTracker<Scalar>::weighParticle(const ParticleState& state, double coverage,
                                        double closeness, bool held) {
  const Pose& refined = state.mRefinedPose;
  Particle& particle = mParticles[static_cast<std::size_t>(state.mParticleIndex)];
  particle.mPose = refined;
  particle.mVelocity.setZero();
  // A velocity needs the previous frame's pose, so it is estimated only from the third refinePose
  // call after setInitialStates onwards; before that it stays zero.
  if (mFrameCounter >= 2) {
    particle.mVelocity =
        computeVelocity(state.mPreviousPose, refined, mOptions.mVelocityTimeStep, Scalar(1));
  }
  // A start's fits of a plain mesh are ranked by the cells they cover, a held pose's by the
  // default weighting (Options::mPlainPixelsExplainedWeight).
  const Scalar explained = !mPrint && !held && !mResumed && mOptions.mPlainPixelsExplainedWeight
                               ? *mOptions.mPlainPixelsExplainedWeight
                               : mOptions.mPixelsExplainedWeight;
  particle.mWeight = static_cast<Scalar>(double(explained) * coverage + closeness);
  // Until a start's first frame passes, the fits also carry their start poses' scores: where an
  // object's inner edges are faint, the fits of its right pose and of poses turned well away
  // from it weigh within a few percent, which the noise would decide, while the detector ranks
  // their starts clearly apart.
  if (!mHeldPose) particle.mWeight *= particle.mStartShare;
}

// Runs only for a mesh with print samples and without sharp edges. The mPrintSearchParticles best
// passed particles each search from their own pose for one where the print agrees more. When a
// held pose exists and a particle's distance differs from it by more than mPrintSearchAnchorShare,
// the search also starts from that pose moved to the held distance. A moved result with higher
// agreement replaces the particle's pose and print value; its weight stays as it was.
template <typename Scalar>
void EdgeTracker<Scalar>::searchPrints(FrameRefinement& frame) {
  // Sharp edges pin a pose; the print's best may lie a few degrees off it.
  if (!mPrint || !mOptions.mSearchPoseOnPrint || mOptions.mPrintSearchParticles < 1 ||
      mEdgeModel->sharpEdgeCount() > 0) {
    return;
  }
  std::vector<std::size_t> passed;
  for (std::size_t i = 0; i < mParticles.size(); ++i) {
    if (frame.mPassed[i]) passed.push_back(i);
  }
  // Highest edge weight first, the lower index first among equals.
  std::stable_sort(passed.begin(), passed.end(), [&](std::size_t a, std::size_t b) {
    return mParticles[a].mWeight > mParticles[b].mWeight;
  });
  passed.resize(std::min(passed.size(), static_cast<std::size_t>(mOptions.mPrintSearchParticles)));
  // States are looked up by particle index for the previous pose that a new velocity needs; a
  // particle without a state keeps its velocity.
  std::vector<const ParticleState*> states(mParticles.size(), nullptr);
  for (const ParticleState& state : frame.mStates) {
    states[static_cast<std::size_t>(state.mParticleIndex)] = &state;
  }
  // The held pose's distance to the object's centre, which a particle the edges moved along
  // its line of sight is searched from as well.
  std::optional<float> anchor;
  if (mHeldPose && mOptions.mPrintSearchAnchorShare > Scalar(0)) {
    const float distance = mHeldPose->template cast<float>().transform(mCentroid).norm();
    if (std::isfinite(distance) && distance > 0.0f) anchor = distance;
  }
  // Each task touches only its own particle and its own frame.mPrint entry.
  ParallelFor(static_cast<int32>(passed.size()), mOptions.mNumThreads, [&](int32 k) {
    const std::size_t i = passed[static_cast<std::size_t>(k)];
    Particle& particle = mParticles[i];
    const SE3<float> start = particle.mPose.template cast<float>();
    std::optional<PrintPoseSearchResult> found =
        SearchPoseOnPrint(*mPrint, *mImage, mCamera, start, mCentroid, mOptions.mPrintSearch);
    if (anchor) {
      const Eigen::Vector3f centre = start.transform(mCentroid);
      const float distance = centre.norm();
      // Example: held distance 1.0, share 0.2 and a particle at 1.3 give a gap of 0.3 > 0.2, so
      // the search also starts from the pose whose centroid sits at 1.0 on the same ray.
      if (distance > 0.0f &&
          std::abs(distance - *anchor) > float(mOptions.mPrintSearchAnchorShare) * *anchor) {
        // The same pose moved along its line of sight to the held distance.
        const SE3<float> anchored(start.mRotation,
                                  start.mTranslation + (*anchor / distance - 1.0f) * centre);
        std::optional<PrintPoseSearchResult> there = SearchPoseOnPrint(
            *mPrint, *mImage, mCamera, anchored, mCentroid, mOptions.mPrintSearch);
        if (there && (!found || there->mAgreement > found->mAgreement)) {
          there->mMoved = true;
          found = there;
        }
      }
    }
    // A result that did not move changes nothing, even if its agreement is higher.
    if (!found || !found->mMoved) return;
    const std::optional<Scalar>& before = frame.mPrint[i];
    if (before && !(Scalar(found->mAgreement) > *before)) return;
    particle.mPose = found->mPose.template cast<Scalar>();
    frame.mPrint[i] = static_cast<Scalar>(found->mAgreement);
    if (mFrameCounter >= 2 && states[i] != nullptr) {
      particle.mVelocity = computeVelocity(states[i]->mPreviousPose, particle.mPose,
                                           mOptions.mVelocityTimeStep, Scalar(1));
    }
  });
}

// Once any passed particle has reached mMinPrintAgreement, mPrintSeen stays set. From then on,
// passed particles below that minimum fail, and the others have their weight multiplied by their
// agreement (at least kFailedWeight). Until then, prints are not enforced and the function returns
// true.
template <typename Scalar>
bool EdgeTracker<Scalar>::checkPrints(FrameRefinement& frame) {
  if (!mPrint) return true;
  const Scalar least = mOptions.mMinPrintAgreement;
  for (std::size_t i = 0; i < mParticles.size(); ++i) {
    if (frame.mPassed[i] && frame.mPrint[i] && *frame.mPrint[i] >= least) mPrintSeen = true;
  }
  if (!mPrintSeen) return true;
  bool passed = false;
  for (std::size_t i = 0; i < mParticles.size(); ++i) {
    if (!frame.mPassed[i]) continue;
    Particle& particle = mParticles[i];
    // A print too little in view to judge counts as just passing.
    const Scalar print = frame.mPrint[i] ? *frame.mPrint[i] : least;
    if (print < least) {
      particle.mWeight = kFailedWeight;
      particle.mVelocity.setZero();
      continue;
    }
    // Example: weight 40 with agreement 0.7 becomes 28.
    particle.mWeight *= std::max(print, kFailedWeight);
    passed = true;
  }
  return passed;
}

// With a held pose and a positive share, a passing frame must keep some surviving particle whose
// previous pose lies within share x held distance of the held translation. For a mesh without
// print and with mPlainHoldDegrees set, that pose must also lie within that angle. Other particles
// fail. A frame that still passes makes the best particle's pose the new held pose, which is also
// how the first held pose is set.
template <typename Scalar>
bool EdgeTracker<Scalar>::holdReportedPose(const FrameRefinement& frame, bool passed) {
  const Scalar share = mOptions.mHoldShareOfDistance;
  if (passed && share > Scalar(0) && mHeldPose) {
    passed = false;
    // Example: a held translation of length 2.0 with share 0.1 allows 0.2 of translation.
    const Scalar reach = share * mHeldPose->mTranslation.norm();
    const Scalar turn = !mPrint && mOptions.mPlainHoldDegrees > Scalar(0)
                            ? mOptions.mPlainHoldDegrees / kDegreesPerRadian<Scalar>
                            : std::numeric_limits<Scalar>::infinity();
    for (const ParticleState& state : frame.mStates) {
      Particle& particle = mParticles[static_cast<std::size_t>(state.mParticleIndex)];
      // Particles that have already failed are skipped and never make the frame pass.
      if (!(particle.mWeight > kFailedWeight)) continue;
      if ((state.mPreviousPose.mTranslation - mHeldPose->mTranslation).norm() <= reach &&
          state.mPreviousPose.mRotation.angularDistance(mHeldPose->mRotation) <= turn) {
        passed = true;
        continue;
      }
      particle.mWeight = kFailedWeight;
      particle.mVelocity.setZero();
    }
  }
  if (passed) mHeldPose = mParticles[BestParticleIndex(mParticles)].mPose;
  return passed;
}

// Advances the particles by one frame: resampling, noisy prediction, mNumIterations rounds of
// batched visibility and parallel refinement, then the print search, the print check and the hold.
// Returns false without refining when the particle count differs from mNumParticles, when there is
// no image, or when there is no usable tester. Also returns false when no particle passed scoring.
template <typename Scalar>
bool EdgeTracker<Scalar>::refinePose() {
  OKA_PROFILE_BLOCK("OKAVision::EdgeTracker::refinePose");
  const std::size_t count = static_cast<std::size_t>(std::max(mOptions.mNumParticles, 0));
  if (mParticles.empty() || mParticles.size() != count || !mImage || mImage->empty() ||
      !ensureOcclusionTester()) {
    return false;
  }
  mDebugReport = DebugWriteReport();
  std::unique_ptr<EdgeTrackerVisualizer> visualizer;
  if (mOptions.mShowDebugWindow || mOptions.mSaveDebugImages) {
    visualizer = std::make_unique<EdgeTrackerVisualizer>(
        *mImage, *mEdgeModel, mSharpSamplePoints, mCamera.mIntrinsicMatrix.template cast<float>(),
        mOptions.mDebugOutputPath, mOptions.mSaveDebugImages);
  }
  resampleParticles(mParticles, mOptions.mResampleSeed);
  const Eigen::Vector3f rotationDeviations = Eigen::Vector3f::Constant(float(mOptions.mRotationNoise));
  // The same deviation is used on each axis, for rotation and for translation.
  const Eigen::Vector3f translationDeviations =
      Eigen::Vector3f::Constant(float(mOptions.mTranslationNoise));

  FrameRefinement frame(mImage->width(), mImage->height(), mOptions.mGridCellSize);
  frame.mVisualizer = visualizer.get();
  frame.mRanges.assign(count, mOptions.mInitialSearchRange);
  frame.mPassed.assign(count, 0);
  frame.mPrint.assign(count, std::nullopt);
  frame.mStates.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The turn's noise grows with the distance only up to mRotationNoiseDistance.
    Eigen::Vector3f turnDeviations = rotationDeviations;
    // Example: with mRotationNoiseDistance 0.5, a particle 2.0 away gets a quarter of the rotation
    // deviation.
    const float distance = float(mParticles[i].mPose.mTranslation.norm());
    if (mOptions.mRotationNoiseDistance > Scalar(0) &&
        distance > float(mOptions.mRotationNoiseDistance)) {
      turnDeviations *= float(mOptions.mRotationNoiseDistance) / distance;
    }
    ParticleState state = predictParticle(mParticles[i], static_cast<int32>(i), turnDeviations,
                                          translationDeviations, mOptions.mNoiseSeed, Scalar(1));
    if (!inFrontOfNearPlane(state.mSampledPose)) state.mValid = false;
    mParticles[i].mPose = state.mSampledPose;
    // Each particle starts the frame failed at its sampled pose; only scoring gives it a weight
    // again.
    mParticles[i].mWeight = kFailedWeight;
    mParticles[i].mVelocity.setZero();
    frame.mStates.push_back(state);
  }

  const int32 threads = mOptions.mNumThreads;
  const std::size_t batchSize = static_cast<std::size_t>(mOptions.mBatchSize);
  for (int32 iteration = 0; iteration < mOptions.mNumIterations; ++iteration) {
    OKA_PROFILE_BLOCK("Refine Iteration");
    frame.mIteration = iteration;
    frame.mFirstIteration = iteration == 0;
    frame.mLastIteration = iteration + 1 == mOptions.mNumIterations;
    if (iteration > 0) {
      // From the second iteration on, duplicates are thinned out, and mRanges is permuted with
      // them so each state keeps its own range.
      filterUniqueParticles(frame.mStates, mOptions.mUniqueTranslationTolerance,
                            mOptions.mUniqueRotationTolerance, &frame.mRanges);
    }
    for (std::size_t begin = 0; begin < frame.mStates.size(); begin += batchSize) {
      OKA_PROFILE_BLOCK("Refine Batch");
      const std::size_t n = std::min(batchSize, frame.mStates.size() - begin);
      std::vector<BatchSlot> slots(n);
      ParallelFor(static_cast<int32>(n), threads, [&](int32 b) {
        const ParticleState& state = frame.mStates[begin + static_cast<std::size_t>(b)];
        // Invalid states keep an empty slot; refineParticle fails them without reading it.
        if (!state.mValid) return;
        activeEdges(state.mRefinedPose, slots[b].mEdges, slots[b].mPoints);
      });
      std::vector<SE3<float>> poses;
      poses.reserve(n);
      for (std::size_t b = 0; b < n; ++b) {
        poses.push_back(frame.mStates[begin + b].mRefinedPose.template cast<float>());
      }
      // Visibility runs on the calling thread between the two parallel steps, once per batch.
      findVisibility(poses, slots.data());
      ParallelFor(static_cast<int32>(n), threads, [&](int32 b) {
        refineParticle(frame, begin + static_cast<std::size_t>(b), slots[b]);
      });
    }
  }
  if (visualizer) {
    visualizer->writeOverview(mFrameCounter, mOptions.mSaveDebugImages, mOptions.mShowDebugWindow);
    mDebugReport = visualizer->report();
  }
  // The counter advances on failure too, so the velocity rule counts every call.
  if (!frame.mSuccess.load()) {
    ++mFrameCounter;
    return false;
  }
  searchPrints(frame);
  ++mFrameCounter;
  return holdReportedPose(frame, checkPrints(frame));
}

// Only float is instantiated, so every member definition above must compile for float.
template class EdgeTracker<float>;

}  // namespace OKAVision
