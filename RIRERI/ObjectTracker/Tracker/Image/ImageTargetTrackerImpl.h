#pragma once

#include <Eigen/Core>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/ImagePyramid.h"
#include "RIRERI/ObjectTracker/Framework/ImageTargetTrackableData.h"
#include "RIRERI/ObjectTracker/Tracker/Image/ImageTargetTrackerParameters.h"
#include "RIRERI/ObjectTracker/Tracker/ImageMotionPredictor.h"
#include "RIRERI/ObjectTracker/Tracker/Patch8x8Matcher.h"
#include "RIRERI/ObjectTracker/Tracker/TargetRuntimeData.h"
#include "RIRERI/SLAM/Common/ElementID.h"

namespace RIRERI {

// Follows detected image targets from frame to frame. Per target it starts from a pose (the
// previous one checked on a coarse level, a motion-predicted one, or the one handed over by a
// detection) and refines it level by level, from the start level down to full resolution: it
// projects the target's keypoints, cuts an 8 x 8 template patch around each through the local
// affine warp of the pose, finds it by NCC near the projection and updates the pose robustly
// from the matches. Level 0 decides whether the target is tracked in the frame; in a close-up
// whose templates are magnified it needs no more inliers than the level above. A detection's
// pose is refined from two start levels and once more from a wide search of level 0, and the
// pass whose level-0 inliers fit closer is kept.
//
// Life cycle: construct, addTarget() per target, initialize(), then copy configured values into
// parameters(); per frame setTargetPose() for fresh detections and track(). Single-threaded: one
// owner thread. Failures show in the runtime data (statistics, identity pose), never as errors.
class ImageTargetTrackerImpl {
 public:
  using Camera = OKAVision::CameraD;
  using Pose = OKAVision::SE3<double>;
  using Pyramid = OKAVision::GrayImagePyramid;
  using Runtime = TargetRuntimeData<double>;
  using RecordMap = Runtime::RecordMap;
  static constexpr std::size_t kNumLevels = ImageTargetTrackerParameters::kNumLevels;
  // Motion predictor's whole-pixel search for the first frame after a hand-over (level pixels
  // of its alignment level: 160 frame pixels).
  static constexpr OKAVision::int32 kPredictorShiftSearchRadius = 40;

  // Result of one keypoint search: matched position in level pixels (to a fraction of a pixel)
  // and NCC score. `searched` is false when no patch could be cut for the keypoint (its template
  // patch lies outside the template at the level its scale needs): the point says nothing about
  // the pose.
  struct Correspondence {
    double x = -1.0;
    double y = -1.0;
    double score = -1.0;
    bool searched = true;
    // The template patch was magnified to the frame by more than the close-up factor (the frame
    // resolves the target finer than its picture does there).
    bool magnified = false;
  };

  // How well the pose a level pass started from fits the matches that pass found around it:
  // the matches, and those within half the inlier distance of the start pose's projections.
  struct StartFit {
    OKAVision::uint64 matches = 0;
    OKAVision::uint64 closeMatches = 0;
  };

  // `camera` is shared with the owner; a null camera leaves the tracker unable to track (every
  // target is reported lost).
  explicit ImageTargetTrackerImpl(std::shared_ptr<const Camera> camera);
  ~ImageTargetTrackerImpl();

  ImageTargetTrackerImpl(const ImageTargetTrackerImpl&) = delete;
  ImageTargetTrackerImpl& operator=(const ImageTargetTrackerImpl&) = delete;

  // Adds a target under its name (a name already present keeps its entry); the tracker keeps the
  // shared data alive. A null target is ignored. With motion prediction on, registers the target
  // with the predictor (created on first use).
  void addTarget(std::shared_ptr<const ImageTargetTrackableData> target);

  // Sets up the level cameras and matchers from the start level down to level 0 for a frame
  // pyramid whose levels shrink by `downScale`.
  void initialize(double downScale);

  // Stores a pose handed over for `name` (used while the target is not tracked); an unknown
  // name changes nothing.
  void setTargetPose(const std::string& name, ElementID frameId, const Pose& pose);

  // Marks the target as not tracked, so that the next track() starts from the handed-over pose
  // (the relocator restores from poses of older frames). An unknown name changes nothing.
  void forgetTrack(const std::string& name);

  // Per-point records that replace those of the next target tracked by track(), then are
  // dropped (the relocator hands over a buffered frame's records).
  void setPendingRecords(const RecordMap& records) { mPendingRecords = records; }

  // Tracks the targets named in `names` on `pyramid` (levels 0 .. start level needed; a target
  // is reported lost when they are missing) and resets the statistics of the others. Results
  // stay in the runtime data.
  void track(const Pyramid& pyramid, ElementID frameId,
             const std::unordered_set<std::string>& names);

  // Tracks the target `name` alone on `pyramid` as frame `frameId`, as track() does, leaving
  // the other targets as they are (a detection is carried through buffered frames this way).
  // True when level 0 tracked it; false for an unknown name.
  bool trackOne(const Pyramid& pyramid, ElementID frameId, const std::string& name);

  // The target's runtime data; null for an unknown name.
  const Runtime* runtimeData(const std::string& name) const;
  const std::unordered_map<std::string, Runtime>& allRuntimeData() const { return mRuntimeData; }

  ImageTargetTrackerParameters& parameters() { return mParameters; }
  const ImageTargetTrackerParameters& parameters() const { return mParameters; }
  // Camera of a pyramid level (an empty camera before initialize()).
  const Camera& levelCamera(std::size_t level) const { return mLevelCameras[level]; }
  const Patch8x8Matcher& matcher(std::size_t level) const { return mMatchers[level]; }
  // Null while motion prediction was off at every addTarget().
  const ImageMotionPredictor* predictor() const { return mPredictor.get(); }

  // Internal steps, public for tests.

  // The pose to start from for `data` (written to `startPose`); true when it passed the check
  // on the prediction-check level or comes from a hand-over. When a motion prediction was made
  // but failed the check (the last pose is then the start), the prediction is written to
  // `fallback` (if given): a second start for a full pass that fails from the last pose, since
  // the check's coarse patches can miss under motion blur where the full pass does not.
  // When the last pose passes the check and already fits the check's matches closely (the
  // frame moved less than the next level's search covers), the last pose is the start and the
  // check's refinement the fallback: a coarse level cannot improve such a pose, and with its
  // matches on one side of the target (an occluder over the rest) its refinement can slide far
  // along the weakly held directions, further than the finer levels' short searches reach.
  bool predictPose(const Pyramid& pyramid, ElementID frameId, Runtime& data, Pose& startPose,
                   std::optional<Pose>* fallback = nullptr);
  // One level: matches keypoints and updates `pose` when enough inliers remain; returns success.
  // `startFit` (if given) receives how well the pose given in fits the matches (zero when too
  // few matches were found to update the pose). `coarserTracked` tells that the next coarser
  // level tracked the target in this pass: a close-up level (most matches from magnified
  // templates) then needs no more inliers than that level does.
  bool trackLevel(Runtime& data, std::size_t level, const OKAVision::GrayImage& image, Pose& pose,
                  StartFit* startFit = nullptr, bool coarserTracked = false);
  // Matches found on one level: keypoint ids, their level-pixel positions, and how many of them
  // came from magnified templates.
  struct LevelMatches {
    std::vector<OKAVision::uint64> mIds;
    std::vector<Eigen::Vector2d> mPositions;
    std::size_t mMagnified = 0;
  };
  // Searches the level's candidate keypoints in view near their projections under `pose`, in
  // candidate order until the level's budget of points, attempts or failures is spent; counts
  // and records each outcome.
  LevelMatches collectCorrespondences(Runtime& data, std::size_t level,
                                      const OKAVision::GrayImage& image, const Pose& pose);
  // Searches one keypoint near its projection `projected` on `level`.
  Correspondence findCorrespondence(Runtime& data, std::size_t level,
                                    const OKAVision::GrayImage& image, const TrackingPoint& point,
                                    const Eigen::Vector2d& projected, const Pose& pose);
  // Local warp from level-image offsets to level-0 template offsets around the keypoint and its
  // area ratio (image area per template area). False when a point cannot be projected or the
  // forward map is singular or not finite.
  bool computeAffineWarp(const ImageTargetTrackableData& target, std::size_t level,
                         const TrackingPoint& point, const Eigen::Vector2d& projected,
                         const Pose& pose, Eigen::Matrix2d& warp, double& areaRatio) const;
  // Refines `pose` from matches (ids and level-pixel positions); true and `pose` written when
  // the inliers exceed `minInliers` and, with `majority`, half of the matches. `startFit` as
  // trackLevel().
  bool updatePose(Runtime& data, std::size_t level, const std::vector<OKAVision::uint64>& ids,
                  const std::vector<Eigen::Vector2d>& positions, OKAVision::int32 minInliers,
                  Pose& pose, StartFit* startFit = nullptr, bool majority = true);

 private:
  // The start level of every target's passes, clamped to the levels there are.
  OKAVision::int32 clampedStartLevel() const;
  void trackTarget(const Pyramid& pyramid, ElementID frameId, Runtime& data,
                   OKAVision::int32 startLevel);
  // The passes of one frame: a hand-over's, or from the predicted start and from the fallback
  // when that fails. A pose from the fallback, or one of a fast frame that settled far from a
  // constant-velocity extrapolation (mUnpredictedPixels), is tracked only when the frame pins
  // it. Writes `pose`, the statistics and records; true when level 0 tracked the target.
  bool trackFrame(const Pyramid& pyramid, ElementID frameId, Runtime& data,
                  OKAVision::int32 startLevel, bool handOver, Pose& pose);
  // One pass from `fromLevel` down to level 0, the candidate lists prepared for `startLevel`;
  // refines `pose` and returns whether level 0 tracked the target.
  bool trackPass(const Pyramid& pyramid, Runtime& data, OKAVision::int32 startLevel,
                 OKAVision::int32 fromLevel, Pose& pose);
  // The frame after a hand-over: refines the handed-over `pose` twice, from `finerLevel` as a
  // tracked frame's and from `startLevel`, whose wider search reaches a detection further off
  // (a steep view's) than the finer levels' searches do. Keeps the pass whose level-0 inliers
  // fit more closely, with its statistics and records, then refitHandOverWide().
  void trackHandOver(const Pyramid& pyramid, Runtime& data, OKAVision::int32 startLevel,
                     OKAVision::int32 finerLevel, Pose& pose);
  // After a hand-over's passes tracked the target (`pose`, statistics and records theirs): a
  // detection fitted to a few matches of a partly visible target can be several pixels off in
  // the directions the part in view barely holds (its depth and tilt), and the level passes keep
  // it there, since their patches, warped by that pose, match best within their short searches
  // around where it puts them. Level 0 is searched again with the wide search around `pose`, the
  // robust fit to those matches starts a level-0 pass (the records of the hand-over's start,
  // `records`, as before its passes), and that pass replaces the hand-over's when its level-0
  // inliers fit more closely and number at least nine tenths as many. Otherwise everything stays.
  void refitHandOverWide(const Pyramid& pyramid, Runtime& data, OKAVision::int32 startLevel,
                         const RecordMap& records, Pose& pose);
  // The check of a pose extrapolated from the last frames' motion (constant velocity from the
  // last two, constant acceleration from the last three), when that motion moves the target
  // further than the check level's own search reaches: one level pass on the check level with
  // the wide search. True and `startPose` set when the check tracked it; `extrapolatedPose` is
  // set whenever the check ran.
  bool checkExtrapolatedPose(const Pyramid& pyramid, Runtime& data, Pose& startPose,
                             std::optional<Pose>& extrapolatedPose);
  // One level pass of a start pose's check on `level`, with the check's attempt factor and, when
  // `wide`, the wide search. A start pose that moves the target fast is checked with the
  // fast-motion budget and minimum of inliers (the smeared frame matches fewer points; the finer
  // levels still decide whether it is tracked): while the last tracked frames moved fast, one
  // that moves it further than mFastMotionPixels, otherwise (the first frame after a hand-over)
  // only one that moves it further than mTurnOnlyPixels, since a small wrong prediction there
  // (a zoom read as a shift) can pass a lenient check and lead the finer levels a few pixels off.
  bool checkPose(Runtime& data, std::size_t level, const OKAVision::GrayImage& image, Pose& pose,
                 StartFit* startFit, bool wide);
  // Whether the frame pins `pose` along the target's motion since the last frame: passes from
  // level 1 started mPinShiftPixels ahead and behind along that motion (along the image rows
  // when it barely moved) must come back within mPinReturnFraction of the shift, or stay
  // untracked with fewer than mPinRivalShare of the pose's level-0 inliers. A smeared frame
  // whose matches slide along the smear holds such a start where it was put. Statistics and
  // records stay those of `pose`'s pass.
  bool poseIsPinned(const Pyramid& pyramid, Runtime& data, OKAVision::int32 startLevel,
                    const Pose& pose);
  // The image motion (frame pixels) of the target's centre from the previous frame's pose to
  // `pose`; nullopt when that pose is unknown or a point does not project.
  std::optional<Eigen::Vector2d> motionSinceLastFrame(const Runtime& data, const Pose& pose) const;
  // Mean distance (frame pixels) of the plane points `points` projected under `a` and `b`;
  // infinity when one does not project.
  double meanDistance(const std::vector<Eigen::Vector3d>& points, const Pose& a,
                      const Pose& b) const;
  // The smear (level pixels) of a point projected at `projected` on `level` since the last
  // frame, when that frame was tracked; zero otherwise.
  Eigen::Vector2d pointSmear(std::size_t level, const Eigen::Vector3d& planePoint,
                             const Eigen::Vector2d& projected) const;
  // Whether `pose` moved the target's origin further than `pixels` (frame pixels) from its
  // pose in the previous frame (false when that pose is unknown).
  bool isFastMotion(const Pose& pose, double pixels) const;
  void applyPendingRecords(Runtime& data);
  // A target's keypoint as the searches use it: the tracking point and the plane points of the
  // template pixels one step right of and below its level-0 position (computeAffineWarp's
  // columns before the pose; fixed per target, so computed once).
  struct PointGeometry {
    const TrackingPoint* point = nullptr;
    bool hasSteps = false;  // false for a point without level positions
    Eigen::Vector3d right = Eigen::Vector3d::Zero();
    Eigen::Vector3d down = Eigen::Vector3d::Zero();
  };
  // The plane point of template pixel `templatePixel` of `target`.
  static Eigen::Vector3d TemplatePlanePoint(const ImageTargetTrackableData& target,
                                            const Eigen::Vector2d& templatePixel);
  // The geometry of keypoint `id` of `target` (null for an unknown id).
  const PointGeometry* pointGeometry(const ImageTargetTrackableData& target,
                                     OKAVision::uint64 id) const;
  // The tracking point `id` of `target`, null for an unknown id.
  const TrackingPoint* findPoint(const ImageTargetTrackableData& target,
                                 OKAVision::uint64 id) const;
  // Whether `inliers` of `matches` make a good track on a level that needs more than
  // `minInliers` (a negative minimum needs none).
  static bool enoughInliers(OKAVision::int32 minInliers, OKAVision::uint64 inliers,
                            OKAVision::uint64 matches);

  std::unordered_map<std::string, Runtime> mRuntimeData;
  std::shared_ptr<const Camera> mCamera;
  std::array<Camera, kNumLevels> mLevelCameras;
  Patch8x8 mPatch{};
  std::array<Patch8x8Matcher, kNumLevels> mMatchers;
  // The prediction-check level's wide search for extrapolated poses, used while mWideSearch.
  Patch8x8Matcher mWideMatcher;
  bool mWideSearch = false;
  // The frame's prediction follows a fast motion of the last tracked frames (set by
  // checkExtrapolatedPose while predictPose runs).
  bool mSweeping = false;
  // A fast-moving start pose of such a frame is being checked (checkPose): the fast-motion
  // budget and minimum of inliers apply.
  bool mFastCheck = false;
  // The frame's first pass starts from an extrapolated pose that passed its wide check: a fast
  // motion's pass then needs mFastMotionMinInliers only. A start that failed it (a motion
  // template's estimate, the last pose) can sit along the smear, where a smeared frame's
  // matches barely tell it from the true pose.
  bool mExtrapolationChecked = false;
  // The target's pose in the frame before the one being tracked, when that frame was tracked
  // (points moved from its projections smear the frame); empty otherwise.
  std::optional<Pose> mBlurFromPose;
  // The extrapolated pose checkExtrapolatedPose() checked for the frame, until trackFrame()
  // takes it.
  std::optional<Pose> mExtrapolatedStart;
  ImageTargetTrackerParameters mParameters;
  std::unique_ptr<ImageMotionPredictor> mPredictor;
  std::vector<std::shared_ptr<const ImageTargetTrackableData>> mTargets;
  RecordMap mPendingRecords;
  // Per added target, its keypoints' geometry indexed by id (ids are the keypoints' indices;
  // an id beyond the table or whose entry holds another point is looked up in the target).
  std::unordered_map<const ImageTargetTrackableData*, std::vector<PointGeometry>> mGeometry;
};

}  // namespace RIRERI
