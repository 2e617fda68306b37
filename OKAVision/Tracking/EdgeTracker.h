#pragma once

#include <Eigen/Core>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Geometry/EdgeCorrespondence.h"
#include "OKAVision/Geometry/PoseRefinerByEdge.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/ConvolutionWorkspace.h"
#include "OKAVision/Image/Image.h"
#include "OKAVision/Renderer/EdgeModel.h"
#include "OKAVision/Tracking/DetectionConstraint.h"
#include "OKAVision/Tracking/EdgeTrackerVisualizer.h"
#include "OKAVision/Tracking/ExposedEdges.h"
#include "OKAVision/Tracking/PoseParticle.h"
#include "OKAVision/Tracking/PrintPoseSearch.h"
#include "OKAVision/Tracking/SurfaceTextureSamples.h"

namespace OKAVision {

class MeshModel;
class CoverageGrid;
namespace OpenGL {
class MultiPoseMeshOcclusionTester;
}

// Follows one rigid CAD object from frame to frame with a particle filter of poses (object to
// camera, in the units of the mesh and edge model). Each frame (refinePose) the particles are
// resampled by weight, moved by their own constant-velocity model, disturbed by noise that grows
// with the object's distance, and refined against the edges of the current image: the sample
// points of the model's sharp edges and of the silhouette edges of each pose that the mesh does
// not hide (occlusion test on the shared OpenGL context, up to 16 poses per pass; a pose whose
// active edges all lie on the outline where no part of the mesh can hide them, ExposedEdges,
// needs no pass: its points are visible where they fall in the image) search along
// their projected edge normals for image edges, and a robust Gauss-Newton refiner
// (PoseRefinerByEdge) fits the pose. A particle's weight is its inlier matches, each counted by
// how closely it fits (1 - d^2 / mInlierThresholdPx^2), plus a term for how many image cells they
// cover; until a start's first frame passes it is also multiplied by the share of its start
// pose's weight (PoseParticle::mStartShare). The particle of largest weight is the result. On a
// textured mesh whose print has been seen (some passing particle agreed with the frame by at
// least mMinPrintAgreement, in this frame or an earlier one) a particle must also show the
// print (printAgreement), and its weight is multiplied by that agreement: the print's own strong
// edges fit wrong poses as well as the outline fits the right one, and edges of other things
// fit where the object has gone. A printed mesh without sharp edges (a smooth object, whose
// outline leaves its depth and tilt open) has its passing particles moved first to where their
// print agrees best nearby (mSearchPoseOnPrint). A mesh whose texture never shows on the real
// object is followed by its edges alone. On a mesh without texture a particle may be required to have its
// visible model edges supported along their length (mMinEvenSupport): clutter where the object
// stood fits many sample points, but seldom most of each edge.
//
// Threads: all calls on one thread at a time (the owner's). refinePose runs its per-particle
// work as parallel loops on mNumThreads threads and the GL work on the calling thread under the
// window manager's context lease, so the tracker may move between threads. Noise and
// resampling draw from per-thread engines (PoseParticle.h): a seeded tracker repeats its
// sequence when it runs on a fresh thread with one refinement thread.
template <typename Scalar>
class EdgeTracker {
 public:
  using Pose = SE3<Scalar>;
  using Particle = PoseParticle<Scalar>;
  using ParticleState = PoseParticleState<Scalar>;
  using CameraType = Camera<RadTanModel<5, Scalar>, Scalar>;

  struct Options {
    // Debug views (EdgeTrackerVisualizer), off by default. They draw and write only: the
    // particles come out the same with them on or off.
    bool mShowDebugWindow = false;  // overview in a debug window each frame (no key wait)
    bool mSaveDebugImages = false;  // PNG files of every state and particle into mDebugOutputPath
    std::filesystem::path mDebugOutputPath = "EdgeTrackerDebugOutput";  // created when missing
    bool mSearchRangeFromBoundingBox = true;  // first iteration: range from the projected size
    Scalar mVelocityTimeStep = Scalar(1);     // divisor of the velocity estimate
    Scalar mInlierThresholdPx = Scalar(5);    // inlier distance
    int32 mMinInliers = 20;                   // fewest inliers of a passing particle
    Scalar mMinInlierRatio = Scalar(0.5);     // least inliers / visible sample points
    Scalar mRefinerCostThresholdPx = Scalar(0.02);  // refiner convergence cost
    int32 mRefinerMaxIterations = 10;
    int32 mMinSearchRange = 3;                // pixels
    int32 mInitialSearchRange = 10;           // pixels
    Scalar mSearchRangeDecay = Scalar(0.5);   // factor on the range after each iteration
    Scalar mSearchRangeFactor = Scalar(0.1);  // range = factor x projected model diagonal
    Scalar mRotationNoise = Scalar(0.0872665);  // radians per unit of distance
    Scalar mTranslationNoise = Scalar(0.003);   // per unit of distance
    // Distance beyond which the turn's noise grows no more (0: it grows with any distance). A
    // far object's edges span few pixels and pin its turn loosely, so the noise that grows with
    // the distance turns its particles farther than its edges bring back.
    Scalar mRotationNoiseDistance = Scalar(0);
    int32 mMinCorrespondences = 20;
    Scalar mMinCorrespondenceRatio = Scalar(0.5);  // least correspondences / visible points
    int32 mMinIntensityStep = 50;             // least squared grey step along a search line
    Scalar mMinGradientAlignment = Scalar(0.96);
    uint8 mSuppressionRadius = 2;             // line positions
    std::shared_ptr<const DetectionConstraint<Scalar>> mConstraints;  // may be empty
    int32 mNumParticles = 16;
    int32 mBatchSize = 16;                    // poses per occlusion pass, 1 .. 16
    // Resolution of the occlusion passes relative to the camera's, 0.25 .. 1: lower is cheaper
    // (the passes draw 16 images of the camera's size) and lets a little more of an edge count
    // as visible next to the mesh that hides it.
    Scalar mOcclusionScale = Scalar(1);
    std::optional<uint32> mNoiseSeed;
    std::optional<uint32> mResampleSeed;
    int32 mGridCellSize = 4;                  // pixels per coverage cell
    Scalar mPixelsExplainedWeight = Scalar(200);
    // Meshes without a print, in the frames of a start (no pose held, mHoldShareOfDistance;
    // every frame with holding off; not after setInitialStates resuming a track): the weight of
    // the covered cells in place of mPixelsExplainedWeight (empty: the same). Where a plain
    // object's faces are lit alike its inner edges do not show, and a pose turned so that it
    // lays them along the outline has more inliers than the right one (two model edges on one
    // image edge) but covers fewer cells of the image. A held pose's frames keep
    // mPixelsExplainedWeight: with the cells weighed so in every frame, a plain box's track
    // holds on to the clutter where the box has been taken away.
    std::optional<Scalar> mPlainPixelsExplainedWeight;
    int32 mNumThreads = 4;
    Scalar mUniqueTranslationTolerance = Scalar(0.001);
    Scalar mUniqueRotationTolerance = Scalar(0.00872665);  // radians
    int32 mNumIterations = 2;
    // Hypothesis fits (fitHypotheses): a visible sample point is supported when an image edge
    // of the right orientation lies within this many pixels along its normal.
    int32 mSupportRangePx = 3;
    // Least gradient alignment of the correspondences in the refinement iterations of a
    // hypothesis fit: looser than mMinGradientAlignment, since a coarse hypothesis turns the
    // projected normals away from the image's. Its support is measured with
    // mMinGradientAlignment.
    Scalar mFitMinGradientAlignment = Scalar(0.8);
    // Textured meshes: points sampled over the print this far apart (metres; 0: no print
    // check), and the least agreement (printAgreement) of a passing particle, whose weight is
    // then multiplied by it. A particle whose print is too little in view to judge passes.
    Scalar mPrintSampleSpacing = Scalar(0.004);
    Scalar mMinPrintAgreement = Scalar(0.5);
    // Textured meshes whose edge model has no sharp edges (smooth objects, followed by their
    // outline alone): after the last iteration the mPrintSearchParticles passing particles of
    // largest weight move to where their print agrees best nearby (SearchPoseOnPrint with these
    // steps) when it agrees better there. A smooth object's outline leaves its depth and tilt
    // open, which the edges then settle wrongly; the print does not. Sharp edges pin the pose
    // better than the print, whose best lies up to a few degrees off. Off: the edge fits' poses
    // are kept.
    bool mSearchPoseOnPrint = true;
    PrintPoseSearchSteps mPrintSearch;
    int32 mPrintSearchParticles = 16;
    // While a reported pose is held: a searched particle whose centre lies farther along its
    // line of sight from the held pose's distance than this share of it is searched again from
    // that distance (same direction and turn), and the search whose print agrees better wins.
    // The edges alone pull a smooth object along the line of sight to where a tilted outline
    // fits as well, and a search over turns and moves across the sight keeps that distance.
    // 0: off.
    Scalar mPrintSearchAnchorShare = Scalar(0);
    // Meshes without a print: least EdgeSupport::share() of a passing particle (0: not
    // checked, the default). Right poses of a plain object share less where two faces are lit
    // alike (their common edge does not show), and an object with many such edges less still,
    // while wrong poses on a desk's edges or on a cylinder beside the object share as much as
    // right ones: too thin a margin to be on by default. A printed mesh has the print check
    // instead.
    Scalar mMinEvenSupport = Scalar(0);
    // Once a frame has passed, the next follows the pose it reported (its best particle): a
    // particle whose pose before that frame lay farther from the reported pose than this share
    // of the reported pose's distance fails. Resampling keeps particles on other things whose
    // edges fit about as well (a cylinder beside a plain box), and the best particle would jump
    // between them from frame to frame, and onto them when the object leaves. 0: off, every
    // particle competes. setInitialStates starts afresh.
    Scalar mHoldShareOfDistance = Scalar(0);
    // Meshes without a print, while a reported pose is held: a particle whose pose before the
    // frame was turned farther than this (degrees) from the held pose fails as well. An object
    // with faint inner edges has fits turned well away from the right one that lay those edges
    // along the outline with more inliers; particles resampled onto them at a start would take
    // the track there in the next frames. 0: off.
    Scalar mPlainHoldDegrees = Scalar(0);
    // While a reported pose is held (mHoldShareOfDistance, from the frame after a passing one
    // until setInitialStates): the least correspondences / visible points and inliers / visible
    // points of a passing particle, where lower than mMinCorrespondenceRatio and
    // mMinInlierRatio. A plain object turning until a face takes the shade of what lies behind
    // it shows under half its edges at the right pose, while the particles held near a pose that
    // passed stay off the clutter around it. Empty: a held frame needs the ratios of a start.
    std::optional<Scalar> mHeldMinRatio;

    // Empty when the options can be used; otherwise names the first broken constraint.
    std::string validate() const;
  };

  // Copies the camera (its intrinsics K project without distortion; image positions are
  // undistorted where they enter the refinement), the mesh's vertex positions and triangles and
  // the options; collects the sample points of the sharp edges and builds the occlusion tester.
  // The shared OpenGL context must exist for the tracker to work; without it (or with invalid
  // options, see Options::validate, or an empty mesh) the tracker is constructed but
  // ensureOcclusionTester and refinePose return false. `edgeModel` may be null (no edges).
  EdgeTracker(const CameraType& camera, const MeshModel& mesh,
              std::shared_ptr<const EdgeModel> edgeModel, const Options& options);
  ~EdgeTracker();
  EdgeTracker(const EdgeTracker&) = delete;
  EdgeTracker& operator=(const EdgeTracker&) = delete;

  // The frame to track on: for a kernel size of 3, 5 or 7 (and sigma > 0) a new image holding
  // the fixed-point Gaussian blur of `image` (its one-pixel frame copied from `image`); otherwise
  // `image` itself, shared. A null image clears the frame.
  void setImage(std::shared_ptr<const GrayImage> image, int32 kernelSize, double sigma);

  // Restarts the filter: frame counter 0, no reported pose to hold (mHoldShareOfDistance),
  // particles {poses[j], weights[j] (1 when `weights` has no entry j), zero velocity} for the
  // first mNumParticles poses, then identity particles of weight 0 up to mNumParticles. Each
  // particle's mStartShare is its weight over the largest finite one (0 for a negative or
  // non-finite weight; 1 for all when no weight is positive).
  // `resumed`: the poses carry on a track held before (lost for a few frames), whose frames
  // weigh like a held pose's (no mPlainPixelsExplainedWeight) from the first on.
  void setInitialStates(const std::vector<Pose>& poses, const std::vector<Scalar>& weights,
                        bool resumed = false);

  // True when the occlusion tester exists and is usable from the calling thread.
  bool ensureOcclusionTester();

  // One frame on the current image: resampling, prediction and noise, then mNumIterations
  // refinement iterations over the particle states (duplicates dropped from the second on),
  // each in batches of mBatchSize with at most one occlusion pass per batch. Particles that pass
  // every test of the last iteration (the print check included, see the class comment) get their
  // refined pose, a positive weight (times the print agreement once the print has been seen,
  // and times its start share until a frame has passed since setInitialStates) and a velocity;
  // every other particle, and with mHoldShareOfDistance every particle that started away from
  // the pose the last passing frame reported, gets weight 1.1920929e-7 and zero velocity. While
  // a pose is held, the ratio tests take mHeldMinRatio where it is lower and a plain mesh's
  // covered cells weigh mPixelsExplainedWeight. Returns
  // true when at least one particle passed. False without doing anything before
  // setInitialStates, with a particle set of another size, without an image, or when
  // ensureOcclusionTester fails.
  bool refinePose();

  const std::vector<Particle>& particles() const { return mParticles; }
  const Options& options() const { return mOptions; }
  int32 frameCounter() const { return mFrameCounter; }
  // Debug files of the last refinePose (all zero when no debug view was on).
  const DebugWriteReport& lastDebugWriteReport() const { return mDebugReport; }
  // The blurred frame refinePose works on (null before setImage).
  const std::shared_ptr<const GrayImage>& image() const { return mImage; }

  // Correspondences of the active edges at `pose`: for every sample point whose flag in
  // `visibility` is set (one flag per active sample point, walked edge by edge), the image edges
  // found along its projected edge normal within `range` pixels. Points at depth <= 0, with a
  // non-finite projection or outside the image find none.
  std::vector<EdgeCorrespondence> findCorrespondences(const std::vector<int32>& activeEdges,
                                                      const std::vector<bool>& visibility,
                                                      const Pose& pose, int32 range) const;
  // The same with `minAlignment` in place of the options' mMinGradientAlignment.
  std::vector<EdgeCorrespondence> findCorrespondences(const std::vector<int32>& activeEdges,
                                                      const std::vector<bool>& visibility,
                                                      const Pose& pose, int32 range,
                                                      float minAlignment) const;

  // Active edges of `pose`: the sharp edges 0 .. mNumSharpEdges - 1, then the silhouette edges
  // among the candidates in increasing index; and their sample points in the same order.
  void activeEdges(const Pose& pose, std::vector<int32>& edges,
                   std::vector<Eigen::Vector3f>& samplePoints) const;

  // How evenly the visible model edges of a pose are supported by image edges: a pose on
  // clutter finds aligned edges near many sample points, but seldom along most of each edge.
  struct EdgeSupport {
    // Visible sample points on edges with at least kEdgeSupportMinPoints of them visible.
    int32 mOnEdges = 0;
    // Of them, the points on edges where at least half the visible points have an aligned image
    // edge within mSupportRangePx.
    int32 mEvenlySupported = 0;
    // mEvenlySupported / mOnEdges; 1 without such edges (nothing to judge).
    Scalar share() const {
      return mOnEdges > 0 ? Scalar(mEvenlySupported) / Scalar(mOnEdges) : Scalar(1);
    }
  };
  static constexpr int32 kEdgeSupportMinPoints = 4;

  // One pose hypothesis refined on the current image, with its edge support there.
  struct HypothesisFit {
    Pose mPose;              // refined pose; the given pose when a refinement step failed
    int32 mVisible = 0;      // sample points of the active edges visible at mPose
    int32 mSupported = 0;    // of them, points with an aligned image edge within mSupportRangePx
    // Sum over the supported points of 1 - (d / (mSupportRangePx + 1))^2, d the distance to the
    // nearest such edge: the support weighted by how closely the edges fit.
    Scalar mFitSum = Scalar(0);
    bool mRefined = false;   // every iteration had enough correspondences and a usable result
    EdgeSupport mAlongEdges;  // support edge by edge at mPose

    // mSupported / mVisible; 0 without visible points.
    Scalar support() const {
      return mVisible > 0 ? Scalar(mSupported) / Scalar(mVisible) : Scalar(0);
    }
    // mFitSum / mVisible; 0 without visible points.
    Scalar closeness() const { return mVisible > 0 ? mFitSum / Scalar(mVisible) : Scalar(0); }
  };

  // What fitHypotheses measures at each fit besides its support and fit sum.
  struct FitMeasures {
    bool mAlongEdges = true;  // HypothesisFit::mAlongEdges (one more edge search per point)
  };

  // Refines each of `poses` on its own with `iterations` edge-refinement iterations on the
  // current image (search range from the projected size, then decaying as in refinePose; no
  // resampling, noise or velocity) and measures the edge support of the result. 0 iterations
  // measures the given poses. The particles are left untouched. One fit per pose, in order;
  // empty when the tracker cannot work (no image, no usable occlusion tester, invalid options).
  // `firstIteration` > 0 carries on an earlier fit of these poses: the search ranges start
  // decayed that many times from the projected size. `measures.mAlongEdges` false leaves
  // mAlongEdges empty. The visible points of every pose met are kept until the next setImage:
  // a later call meeting the same pose (bit for bit) reuses them instead of an occlusion pass,
  // so options that change the active edges or the occlusion passes take effect after setImage.
  std::vector<HypothesisFit> fitHypotheses(const std::vector<Pose>& poses, int32 iterations,
                                           int32 firstIteration = 0,
                                           const FitMeasures& measures = FitMeasures());

  // How well the mesh's print agrees with the current image at `pose` or at one of the mesh's
  // symmetric turns of it (MeshTurnSymmetries): SurfaceTextureSamples::agreement through the
  // camera with its lens, of the turn that agrees best on a quick look at every fourth point
  // (when the mesh has more turns than the identity); that turned pose goes to `bestTurn` when
  // given. Empty without a print (untextured mesh, mPrintSampleSpacing 0), without an image, or
  // when too little of the print is in view.
  std::optional<Scalar> printAgreement(const Pose& pose, Pose* bestTurn = nullptr) const;
  // True when the mesh has a print to check.
  bool hasPrint() const { return mPrint != nullptr; }
  // True once refinePose has seen the print agree with a frame (kept for the tracker's life).
  bool printSeen() const { return mPrintSeen; }

  static constexpr Scalar kFailedWeight = Scalar(1.1920929e-7);

 private:
  struct BatchSlot;
  struct FrameRefinement;  // one frame's particle states, search ranges and pass marks

  // The edge-by-edge support at `pose` of the visible points of `slot`.
  EdgeSupport measureSupport(const BatchSlot& slot, const Pose& pose) const;

  // Refinement of the state at `position` of the frame's state list (one thread per state).
  void refineParticle(FrameRefinement& frame, std::size_t position, const BatchSlot& slot);
  // `ratio`, or mHeldMinRatio when smaller while a pose is held (`held`).
  double leastRatio(Scalar ratio, bool held) const;
  // The inliers among a refinement's residuals (within mInlierThresholdPx).
  struct InlierCount {
    int32 mInliers = 0;
    // Each inlier counts by how closely it fits (1 at the edge, 0 at the inlier distance): a
    // wrong fit that lays more model edges loosely along the image's has more inliers than the
    // right one, whose edges fit closely.
    double mCloseness = 0.0;
    int32 mCovered = 0;  // distinct coverage cells of the inliers' image edges
  };
  InlierCount countInliers(const FrameRefinement& frame,
                           const std::vector<EdgeCorrespondence>& correspondences,
                           const PoseRefinerByEdge<Scalar>& refiner) const;
  // After the last iteration: checks the refined state (`visible` points, `refiner` holding the
  // residuals of its fit to `correspondences`) by its inliers, edge support and print, and
  // fails its particle or marks it passed and weighs it.
  void scoreParticle(FrameRefinement& frame, const ParticleState& state, const BatchSlot& slot,
                     const std::vector<EdgeCorrespondence>& correspondences,
                     const PoseRefinerByEdge<Scalar>& refiner, int32 visible, bool held);
  // The print's agreement at `refined`; its symmetric turns are looked at only when that fails.
  std::optional<Scalar> particlePrintAgreement(const Pose& refined) const;
  // Moves the state's particle to its refined pose with its velocity and weighs it by the
  // inliers' `coverage` and `closeness`.
  void weighParticle(const ParticleState& state, double coverage, double closeness, bool held);
  int32 searchRange(const FrameRefinement& frame, std::size_t position, const BatchSlot& slot,
                    const Pose& pose) const;
  // After the last iteration, for a printed mesh without sharp edges: moves the passing
  // particles of largest weight to where their print agrees best nearby
  // (Options::mSearchPoseOnPrint; from the held distance as well, mPrintSearchAnchorShare),
  // with their agreement and velocity.
  void searchPrints(FrameRefinement& frame);
  // After the last iteration, once the print has been seen: fails the passing particles whose
  // print disagrees and weighs the others by their agreement. True when a particle passes.
  bool checkPrints(FrameRefinement& frame);
  // After the print check (`passed`: some particle passed it): with mHoldShareOfDistance, fails
  // the passing particles that started away from the held pose; then holds the best particle's
  // pose when one passes. True when a particle passes.
  bool holdReportedPose(const FrameRefinement& frame, bool passed);
  // True while a reported pose is held: some frame has passed since setInitialStates and
  // mHoldShareOfDistance is on.
  bool holdingPose() const;
  // True when the mesh centroid lies beyond the occlusion tester's near plane.
  bool inFrontOfNearPlane(const Pose& pose) const;
  void failParticle(const ParticleState& state, const Pose& pose);
  // The robust Gauss-Newton fit of `start` to `correspondences` with the options' refiner
  // settings; `refiner` keeps the residuals of the last evaluation.
  Pose refineOnEdges(const std::vector<EdgeCorrespondence>& correspondences, const Pose& start,
                     PoseRefinerByEdge<Scalar>& refiner) const;
  // Visibility of the points of slots[0 .. poses.size() - 1] (which hold the active edges and
  // points of `poses`): worked out on the processor, where a pass would find the same, for the
  // points clearly outside the occlusion passes' image and the points of exposed outline edges
  // at the pose (ExposedEdges) clearly inside it; the other points of all slots in one
  // occlusion pass (at most 16 poses), none for a slot without such points.
  void findVisibility(const std::vector<SE3<float>>& poses, BatchSlot* slots) const;
  // Active edges, sample points and their visibility for each of `poses` (at most one occlusion
  // pass per batch of mBatchSize).
  std::vector<BatchSlot> visibleEdges(const std::vector<Pose>& poses) const;
  // visibleEdges through the slots kept since the last setImage (mKeptSlots); new poses' slots
  // are kept while there is room.
  std::vector<BatchSlot> keptVisibleEdges(const std::vector<Pose>& poses);
  // mSearchRangeFactor times the diagonal of the visible points' projections at `pose`, at
  // least mMinSearchRange and at most width + height.
  int32 projectedRange(const BatchSlot& slot, const Pose& pose) const;

  CameraType mCamera;
  std::shared_ptr<OpenGL::MultiPoseMeshOcclusionTester> mOcclusionTester;
  std::shared_ptr<const EdgeModel> mEdgeModel;
  std::vector<Eigen::Vector3f> mSharpSamplePoints;
  ExposedEdges mExposedEdges;  // of mEdgeModel against the mesh
  std::unique_ptr<SurfaceTextureSamples> mPrint;  // null without a texture
  std::vector<SE3<float>> mTurns;                 // the mesh's symmetric turns, identity first
  bool mPrintSeen = false;
  std::optional<Pose> mHeldPose;  // the pose the last passing frame reported
  bool mResumed = false;          // the last setInitialStates carried on a held track
  Options mOptions;
  bool mOptionsValid = false;
  Eigen::Vector3f mCentroid = Eigen::Vector3f::Zero();
  float mNearPlane = 0.0f;
  std::shared_ptr<const GrayImage> mImage;
  struct KeptSlot;
  std::vector<KeptSlot> mKeptSlots;  // fitHypotheses' visible points by pose, this image's
  std::vector<Particle> mParticles;
  int32 mFrameCounter = 0;
  ConvolutionWorkspace mBlurBuffers;
  DebugWriteReport mDebugReport;
};

extern template class EdgeTracker<float>;

}  // namespace OKAVision
