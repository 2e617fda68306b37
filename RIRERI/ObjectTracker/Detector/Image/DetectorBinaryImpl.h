#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Feature/BinarySearchTree/BinarySearchTree.h"
#include "OKAVision/Feature/FastCornerDetector.h"
#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Geometry/HomographyEstimator.h"
#include "OKAVision/Geometry/Ransac.h"
#include "OKAVision/Image/Image.h"
#include "OKAVision/Image/ImagePyramid.h"
#include "RIRERI/ObjectTracker/Detector/Image/DetectorParameters.h"
#include "RIRERI/ObjectTracker/Detector/Image/GuidedMatcher.h"
#include "RIRERI/ObjectTracker/Detector/Image/ImageDetectionResult.h"
#include "RIRERI/ObjectTracker/Framework/FrameRecords.h"

namespace RIRERI {

class ImageTargetDetectableData;

// Finds registered image targets in a camera frame without a prior pose: FAST corners of the
// frame's level 0, matched against one descriptor tree over the keypoints of every registered
// target; the targets with the most tree matches (at most seven per frame) get a homography
// from the target plane to the normalised image plane by RANSAC over sample pools, and a pose
// from it refined on the inliers. Corners on targets that the tracker already follows are
// masked out first. While no target is found, the corners of pyramid levels 1 and 2 join in, one
// level at a time, and the targets are estimated once more: a close view of a picture with
// little fine detail shows more of its corners there (matched by the keypoints of the picture's
// smaller sizes); those rounds draw more RANSAC samples, screened by the matched views' scales
// (ViewScaleCheck) before they are scored, and when RANSAC finds no detection there, models are
// grown from pairs of neighbouring matches (GrowPairHypotheses). With several targets registered,
// a level-0 round that finds nothing is followed, on one such frame in mSeparateRoundInterval
// (the first at once), by one in which the few targets with the most tree matches
// (mSeparateRoundTargets) match every corner in trees of their own (a query descends the whole
// tree, many levels deeper than one target's, astray far more often, and the right keypoint of a
// small view is outnumbered by near matches of other pictures), ranked by the matches their
// neighbours confirm; the coarse levels keep to those trees. That round costs about a whole-tree
// search per target searched: the frames between take the coarse levels on the whole tree only.
// A model with few inliers is
// refitted on the keypoints paired with the corners where it puts them (GuidedMatcher) before its
// pose is taken, and that pose is reported only when the keypoints paired around it lie mostly
// close to where it puts them, and across the view (poseSupportHolds); otherwise the search goes
// on as if nothing had been found.
//
// Use: construct, setCamera(), adjust parameters() and call setParameters(), addTarget() for
// every target, trainTree() once, then detect() per frame and read results().
// States: unconfigured (no camera: detect refuses) -> configured -> targets registered ->
// trained. One thread at a time (the detector node's worker); the corner detector and the tree
// matching run parallel loops inside.
class DetectorImpl {
 public:
  using Estimator = OKAVision::HomographyEstimator<double>;
  using RansacBlock = OKAVision::RansacParameters<Estimator>;
  using Ransac = OKAVision::Ransac<Estimator>;

  // Counts of the last detect(), for tests and benchmarks.
  struct Statistics {
    OKAVision::uint64 mCorners = 0;              // level-0 corners with descriptors
    OKAVision::uint64 mUnmaskedCorners = 0;      // of them outside the tracked-target mask
    OKAVision::uint64 mMatches = 0;              // their tree matches
    OKAVision::uint64 mRansacRuns = 0;           // RANSAC runs, over every level searched
    OKAVision::uint64 mMaxRansacIterations = 0;  // largest sample count of one run
    OKAVision::uint64 mCoarseLevels = 0;         // pyramid levels above 0 searched too
    OKAVision::uint64 mGuidedRefits = 0;         // models that guided matching replaced
    OKAVision::uint64 mRivalSearches = 0;        // RANSAC runs for a rival model
    OKAVision::uint64 mRivalModels = 0;          // models a rival model replaced
    OKAVision::uint64 mSeparateSearches = 0;     // rounds with targets in their own trees
    OKAVision::uint64 mSeparateTargets = 0;      // targets matched in their own trees
    OKAVision::uint64 mPosesRejected = 0;        // poses from few inliers that lacked support
  };

  // Default parameters; no camera, no target.
  DetectorImpl();
  ~DetectorImpl();
  DetectorImpl(const DetectorImpl&) = delete;
  DetectorImpl& operator=(const DetectorImpl&) = delete;

  // The frame camera (shared with the frame state). Frames handed to detect() must have its
  // size. Call setParameters() afterwards to size the mask.
  void setCamera(std::shared_ptr<const OKAVision::CameraD> camera) { mCamera = std::move(camera); }
  const std::shared_ptr<const OKAVision::CameraD>& camera() const { return mCamera; }

  DetectorParameters& parameters() { return mParameters; }
  const DetectorParameters& parameters() const { return mParameters; }

  // Applies parameters() to the RANSAC set-up (method only when 0 or 1; otherwise the
  // previous method stays) and sizes the mask to the camera when one is set. Returns false when
  // a value cannot work (grid bins, corner budget or error threshold not positive, descriptor
  // distance outside 1..257); detect() then refuses every frame until a good set is applied.
  bool setParameters();

  // Registers `target` (not owned; must outlive the detector) under its name and adds its
  // keypoint descriptors to the tree; with `train`, trains the tree (mode 1) and returns that
  // outcome. False, nothing registered, for a null target, a name already registered or a
  // 257th target (the tree index is 8-bit).
  bool addTarget(const ImageTargetDetectableData* target, bool train);

  // Trains the descriptor tree in mode 1 over everything added; false when nothing was added.
  bool trainTree();

  // Runs a detection on `pyramid` (level 0 of the camera's size) for the registered targets
  // among `names`, masking the keypoints that `trackerData` reports for tracked targets
  // (status >= 2). While none is found, the corners of the pyramid's levels 1 and 2 (as far as
  // built) are added one level at a time and the ranked targets estimated again (replacing their
  // entries). Returns true when the per-target stage was reached (results() then holds one entry
  // per target that reached RANSAC, found or not); false, results() empty, for an empty pyramid,
  // no camera, a level 0 whose size differs from the camera's, unusable parameters, no
  // registered target, no names, or too few unmasked corners or tree matches on every level
  // searched.
  bool detect(const OKAVision::GrayImagePyramid& pyramid,
              const std::unordered_set<std::string>& names, const TrackerNodeData& trackerData);

  // Result per target name of the last detect().
  const std::unordered_map<std::string, ImageDetectionResult>& results() const { return mResults; }
  const Statistics& statistics() const { return mStatistics; }

  // Fixed RANSAC seed for reproducible runs (tests, benchmarks); none draws fresh seeds.
  void setRansacSeed(std::optional<OKAVision::uint32> seed) { mConfiguredRansac.mFixedSeed = seed; }

  // The RANSAC block as configured (before the per-frame threshold and budget).
  const RansacBlock& configuredRansac() const { return mConfiguredRansac; }

  // The settings of the corner detector of a frame level whose area is `areaShare` times the
  // camera's (level 0: 1; values above 1 count as 1): the grid, the budget's share by area,
  // threads, weak-bit limit and suppression radius of `parameters`.
  static OKAVision::FastCornerDetector::Settings CornerSettings(
      const DetectorParameters& parameters, double areaShare);

  // The trees searched over `descriptors` stored descriptors (mSearchTrees up to
  // mSearchTreesMaxDescriptors, else 1) and the further leaves of the first (none with several
  // trees, else mAlternateBranches).
  static OKAVision::uint32 SearchTreesFor(const DetectorParameters& parameters,
                                          OKAVision::uint64 descriptors);
  static OKAVision::uint32 AlternateBranchesFor(const DetectorParameters& parameters,
                                                OKAVision::uint32 searchTrees);

  OKAVision::BinarySearchTree& tree() { return mTree; }
  std::size_t numberOfTargets() const { return mTargets.size(); }

 private:
  struct Correspondence;

  // FAST corners with descriptors of one pyramid level into `detector` (made for the level's
  // size when missing or sized otherwise; level 0 takes the full corner budget, a smaller level
  // a share by area).
  bool detectCorners(const OKAVision::GrayImage& image,
                     std::unique_ptr<OKAVision::FastCornerDetector>& detector);
  // Adds the corners of `detector` outside the mask (of a level whose pixels are `toLevel0`
  // level-0 pixels) to the queries and their tree matches to mMatches.
  void addLevelMatches(const OKAVision::FastCornerDetector& detector, double toLevel0);
  // Matches the queries from `first` on (in the whole tree, or in the trees of
  // mSeparateTargets) and adds their matches to mMatches.
  void matchQueries(std::size_t first);
  // Moves mLevelMatches (of queries from `first` on) to the end of mMatches.
  void appendLevelMatches(std::size_t first);
  // The round after the whole tree found nothing on level 0 with several targets registered:
  // the asked-for targets with the most whole-tree matches (at most mSeparateRoundTargets) match
  // every query in their own trees, and the ranked ones are estimated on those matches. The
  // coarse levels' corners are then matched the same way. Returns estimateRankedTargets' outcome.
  bool searchTargetsSeparately(const std::unordered_set<std::string>& names);
  // Whether this frame without a level-0 detection takes searchTargetsSeparately: the first such
  // frame since a detection or training does, then one in mSeparateRoundInterval.
  bool takeSeparateRound();
  // The target's matches, each with its neighbour support (setSupport).
  std::vector<Correspondence> supportedCorrespondences(OKAVision::int32 targetIndex);
  // Estimates the ranked targets on all matches so far (replacing their results); false when
  // there are too few corners or matches for the per-target stage. `coarse`: the matches include
  // coarse levels' (a larger RANSAC budget with screened models, then the pair search).
  bool estimateRankedTargets(const std::unordered_set<std::string>& names, bool coarse);
  bool anyTargetFound() const;
  // Corners, matches and (exceeded) inliers a detection needs: the parameter, 0 when negative.
  OKAVision::uint64 minimumInliers() const;
  void buildMask(const TrackerNodeData& trackerData);
  // Sorts the tree matches' references into mTargetMatches by target.
  void groupMatchesByTarget();
  // The names (registered, among the first mMaxTargetsPerFrame of `names`) with more tree
  // matches than the ranking minimum, most matches first (ties by name); in a round of targets
  // matched in their own trees, most supported matches first, and each counted target's
  // supportedCorrespondences are left in `supported` by target index.
  std::vector<std::string> rankTargetsByMatches(
      const std::unordered_set<std::string>& names,
      std::unordered_map<OKAVision::int32, std::vector<Correspondence>>& supported);
  std::vector<Correspondence> collectCorrespondences(OKAVision::int32 targetIndex) const;
  // The target's result on its supportedCorrespondences (failed: zero inliers); `coarse` as
  // in estimateRankedTargets.
  ImageDetectionResult estimateTarget(const std::string& name, OKAVision::int32 targetIndex,
                                      std::vector<Correspondence> correspondences, bool coarse);
  // Gives each of the target's matches (collectCorrespondences) its neighbour support (0 below
  // kMinSupport), counting only what the matches added since its last count add
  // (mSupportCounts).
  void setSupport(OKAVision::int32 targetIndex, std::vector<Correspondence>& correspondences);
  // Empties mSupportCounts: this frame's matches are matched anew.
  void forgetSupportCounts();
  // Orders matches with their support set: well supported, then closest first.
  static void sortBySupport(std::vector<Correspondence>& correspondences);
  // Grows a homography from pairs of neighbouring matches among `correspondences` and refits it
  // by guided matching (which may replace `correspondences` by its pairs). When it keeps more
  // inliers than `inliers`, replaces `model`, `inliers` and `score` and returns true.
  bool growFromPairs(OKAVision::int32 targetIndex, std::vector<Correspondence>& correspondences,
                     Eigen::Matrix3d& model, std::vector<OKAVision::uint64>& inliers,
                     double& score);
  // For a finite model with few inliers (kGuidedMinInliers up to kGuidedMaxInliers): pairs the
  // target's keypoints with the frame corners where `model` puts them and refits the homography
  // on the pairs, first in a wide and then in a close search. When the refit keeps more inliers
  // than `inliers` (and, for a model with too few inliers for a detection, enough of the
  // keypoints looked for), it replaces `model`, `correspondences` (by the pairs), `inliers` and
  // `score`, counts in mGuidedRefits and returns true; otherwise leaves them and returns false.
  bool refineByGuidedMatching(OKAVision::int32 targetIndex, Eigen::Matrix3d& model,
                              std::vector<Correspondence>& correspondences,
                              std::vector<OKAVision::uint64>& inliers, double& score);
  // The pose of a model with more inliers than a detection needs (estimatePose), when it is
  // finite, puts the inliers in front of the camera and, for fewer than kGuidedMaxInliers
  // inliers, passes poseSupportHolds (a failure counts in mPosesRejected); nullopt otherwise.
  std::optional<OKAVision::SE3<double>> supportedPose(
      OKAVision::int32 targetIndex, const std::vector<Correspondence>& correspondences,
      const Eigen::Matrix3d& model, const std::vector<OKAVision::uint64>& inliers);
  // Hands this round's query corners to mGuidedMatcher, once per estimation round.
  void setGuidedCorners();
  // Whether the keypoints of the target paired with the frame corners near where `pose` puts
  // them (guided matching, wide and close radius) lie mostly close: at least kPoseCloseShare of
  // the wide pairs within the close radius, and some pair at all. A pose fitted to one patch of
  // the view pairs the rest of it by chance, spread over the wide radius. The close pairs must
  // also spread across kPoseMinNarrowSpread of the view's narrow side (NarrowSpread): a pose
  // fitted to one band of a steep view finds them along the band alone.
  bool poseSupportHolds(OKAVision::int32 targetIndex, const OKAVision::SE3<double>& pose);
  // RANSAC data of `correspondences`: plane points to normalised frame points, index-aligned.
  static Estimator::Data estimatorDataOf(const std::vector<Correspondence>& correspondences);
  // The view scale of each of `correspondences`, index-aligned.
  static std::vector<double> scalesOf(const std::vector<Correspondence>& correspondences);
  // Whether guided matching may refine `model`: finite, with kGuidedMinInliers up to (not
  // including) kGuidedMaxInliers inliers.
  static bool guidedMatchingApplies(const Eigen::Matrix3d& model,
                                    const std::vector<OKAVision::uint64>& inliers);
  // RANSAC on `data` (in sample pools of kCorrespondencesPerPool when configured), each model
  // screened by `check` when set; the result in mRansac.
  bool runRansac(const Estimator::Data& data, const Ransac::ModelCheck& check);
  // For a model with few inliers (kGuidedMinInliers up to kGuidedMaxInliers), often fitted to
  // one textured part of the target: fits a rival model by RANSAC on the matches among
  // `matches` that `model` does not explain (within kRivalExclusion thresholds), refits it by
  // guided matching and, when it then keeps more inliers than `inliers`, replaces `model`,
  // `correspondences`, `inliers` and `score` and returns true. `coarse` screens the rival's
  // samples by the matched views' scales as the round's RANSAC does.
  bool tryRivalModel(OKAVision::int32 targetIndex, const std::vector<Correspondence>& matches,
                     bool coarse, Eigen::Matrix3d& model,
                     std::vector<Correspondence>& correspondences,
                     std::vector<OKAVision::uint64>& inliers, double& score);
  // Pose of the plane from the RANSAC homography, fitted to the inliers (FitPlanePose, within
  // the RANSAC threshold); nullopt when neither the fitted nor the homography pose puts the
  // inliers in front of the camera.
  std::optional<OKAVision::SE3<double>> estimatePose(
      const std::vector<Correspondence>& data, const Eigen::Matrix3d& homography,
      const std::vector<OKAVision::uint64>& inliers) const;

  std::shared_ptr<const OKAVision::CameraD> mCamera;
  Ransac mRansac;
  std::unordered_map<std::string, ImageDetectionResult> mResults;
  std::unordered_map<std::string, const ImageTargetDetectableData*> mTargets;  // not owned
  std::unordered_map<std::string, OKAVision::uint8> mTreeIndex;
  std::vector<const ImageTargetDetectableData*> mTargetsByIndex;  // not owned
  // Per target (tree index): frame pixels per plane unit of each keypoint level's view.
  std::vector<std::unordered_map<OKAVision::int32, double>> mLevelScales;
  OKAVision::BinarySearchTree mTree;
  std::vector<OKAVision::BinaryMatchable*> mQuery;  // pooled by mTree while matching
  std::vector<OKAVision::PackedDescriptor> mQueryWeakBits;  // of mQuery, same order
  std::vector<OKAVision::DescriptorMatch> mMatches;
  // One reference of a tree match: the match's index in mMatches and the keypoint's index in
  // its target.
  struct TargetMatch {
    OKAVision::uint32 mMatch;
    OKAVision::uint32 mKeypoint;
  };
  // Per target (tree index): its references among this frame's matches, in match order (the
  // lists keep their capacity from frame to frame).
  std::vector<std::vector<TargetMatch>> mTargetMatches;
  // Per target (tree index): the neighbour support counts (before kMinSupport) of its first
  // matches, as setSupport last counted them this frame. A coarse level only appends matches,
  // so the matches counted stay the first ones of each target's next count.
  std::vector<std::vector<OKAVision::uint32>> mSupportCounts;
  // Tree indices of the targets matched in their own trees this frame; empty: the whole tree.
  std::vector<OKAVision::int32> mSeparateTargets;
  // Frames without a level-0 detection still to pass before the next separate round.
  OKAVision::uint32 mSeparateRoundWait = 0;
  std::vector<const OKAVision::FeaturePoint*> mQueryPoints;  // kept corners, query order
  std::vector<Eigen::Vector2d> mQueryPixels;      // their level-0 pixels
  std::vector<double> mQueryToFrame;  // level-0 pixels per pixel of each query's level
  std::vector<OKAVision::DescriptorMatch> mLevelMatches;  // a further level's, before merging
  std::vector<Eigen::Vector2d> mQueryNormalized;  // undistorted normalised, matched corners only
  const OKAVision::GrayImage* mFrame = nullptr;              // level 0, set only during detect()
  DetectorParameters mParameters;
  bool mParametersUsable = true;
  RansacBlock mConfiguredRansac;
  std::unique_ptr<OKAVision::FastCornerDetector> mCornerDetector;  // level 0, made on first use
  // Pyramid levels above 0 searched while no target is found.
  static constexpr std::size_t kCoarseLevels = 2;
  std::array<std::unique_ptr<OKAVision::FastCornerDetector>, kCoarseLevels>
      mCoarseCornerDetectors;  // levels 1, 2
  GuidedMatcher mGuidedMatcher;     // every query corner of the estimation round
  bool mGuidedCornersSet = false;  // mGuidedMatcher holds this round's corners
  OKAVision::GrayImage mMask;  // camera size; 255 over tracked keypoints
  Statistics mStatistics;
};

}  // namespace RIRERI
