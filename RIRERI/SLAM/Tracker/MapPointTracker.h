#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Geometry/PoseOptimizer.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/ImagePyramid.h"
#include "OKAVision/Image/PyramidScales.h"
#include "RIRERI/ObjectTracker/Tracker/Patch8x8Matcher.h"
#include "RIRERI/ObjectTracker/Tracker/TrackingStatistics.h"
#include "RIRERI/SLAM/Common/ElementID.h"
#include "RIRERI/SLAM/Common/GuardedMaps.h"
#include "RIRERI/SLAM/Common/Map.h"
#include "RIRERI/SLAM/Common/MapHelper.h"
#include "RIRERI/SLAM/Tracker/MotionHistory.h"
#include "RIRERI/SLAM/Tracker/TrackResult.h"

namespace RIRERI {
namespace SLAM {

// Tracking state of one map, kept from frame to frame.
struct MapTrackState {
  std::string mName;
  std::shared_ptr<Map> mMap;
  OKAVision::SE3d mGivenPose;        // start pose supplied from outside (world to camera)
  OKAVision::SE3d mLastTrackedPose;  // pose of the last successful track
  ElementID mLastTrackedFrame;       // frame of the last successful track
  ElementID mGivenPoseFrame;         // frame that came with the given pose
  MotionHistory mMotion;             // recent tracked poses, for the motion check
  bool mGivenPoseTrusted = false;    // the given pose is known right (not a relocalisation)
  // Successful tracks still to be judged strictly after a start from an untrusted given pose.
  OKAVision::uint32 mStrictTracksLeft = 0;
};

// How a level-0 success is judged. All need most correspondences to be inliers and the pose
// well determined by them (PoseConditioning). Strict (the first tracks after a relocalisation)
// needs the pose determined twice as well: a wrong pose can fit a bunched part of the map only
// where its inliers leave it loose. Strict and growing (a map being recorded) also need the
// inliers spread over the frame unless most are fixed points: the thin edge of a map made while
// the camera left the mapped area can hold points centimetres off, and a pose fitted to them
// alone is as far off, however well determined; the image target's own points are exact, so a
// fit to them is judged by its conditioning wherever they bunch (a small target close to the
// camera covers little of the frame).
enum class TrackAcceptance { kContinuous, kGrowing, kStrict };

// Tracks the camera against SLAM maps, coarse to fine over the frame pyramid (levels 3 .. 0):
// each map point expected in view (selectVisibleTrackData) is predicted from the current pose
// estimate, its 8 x 8 patch (warped from the keyframe that first saw it, at the pyramid level
// that best matches its apparent size) is searched within 5 pixels, and the pose is refined
// from the found 2-D/3-D correspondences.
//
// Usage: construct with the camera and the map mutex, initialize(0.5, 4), addMap for each map,
// then track() once per frame and read results(), statistics() and inlierIDs().
//
// Frame and keyframe pyramids must have at least 4 built levels and the factor given to
// initialize(); a frame pyramid that does not is refused (the maps' results report failure), a
// keyframe whose pyramid lacks the needed level is not used for its points. One thread calls
// track(); the map contents are copied under the map mutex.
class MapPointTracker {
 public:
  static constexpr std::size_t kNumLevels = 5;       // storage
  static constexpr std::size_t kCoarsestLevel = 3;   // levels tracked: 3 .. 0
  static constexpr std::size_t kRequiredLevels = kCoarsestLevel + 1;

  // Fixed parameters.
  // Track points per map and frame: those predicted in view (selectVisibleTrackData), spread
  // over the image. A map being recorded takes the points of the keyframes nearest the start
  // pose instead (within these bounds, MapHelper::extractTrackDataFromMap): its newest
  // keyframes, those the camera has just seen, come first while the mapper catches up.
  static constexpr OKAVision::uint64 kMaxTrackPoints = 500;
  static constexpr double kNeighborAngleDegrees = 90.0;
  static constexpr double kNeighborDistance = 5.0;
  static constexpr std::array<OKAVision::uint8, kRequiredLevels> kSearchRadius{5, 5, 5, 5};
  static constexpr std::array<std::size_t, kRequiredLevels> kMaxCorrespondences{300, 250, 150, 50};
  static constexpr std::array<std::size_t, kRequiredLevels> kMinCorrespondences{30, 15, 10, 10};
  static constexpr double kMinScore = 0.75;
  static constexpr double kMaxReprojectionError = 3.0;  // pixels of the level
  // A map followed from frame to frame whose constant motion predicts more image motion than
  // this many times kMaxReprojectionError widens the inlier bound to that motion over it (in
  // level-0 pixels, never below kMaxReprojectionError on any level): motion blur smears each
  // patch along the motion and its match slides along the smear. At fast motion with blur over
  // half the frame time, kMaxReprojectionError leaves most matches outliers, while a bound of
  // the motion over this keeps the pose accurate.
  static constexpr double kMotionPerInlierBound = 6.0;
  static constexpr OKAVision::int64 kMinWindowVariance = 10;
  static constexpr OKAVision::int32 kBorderMargin = 12;  // pixels of the level
  // A strict or growing level-0 success whose inliers are not mostly fixed points
  // (TrackAcceptance) also needs them spread over the frame: their RMS distance from their
  // centroid must reach this fraction of the image's smaller side. A map's thin edge can give a
  // bunched fit several per cent off that its conditioning does not reveal (the map's own error
  // is not image noise).
  static constexpr double kMinInlierSpread = 0.2;
  // A strictly judged success (the first tracks after a relocalisation) needs its conditioning
  // within this share of kMaxCentreDeviation and kMaxRotationDeviationDegrees. A relocalised
  // start can land where a bunched patch of the map fits a pose far off under the 3 px inlier
  // test: such a fit leaves the pose loose along the patch's viewing direction, and the tighter
  // bound refuses it where the plain one could let it through. A right start on a small card
  // close to the camera, its inliers within the middle third of the frame, stays well inside
  // the tighter bound.
  static constexpr double kStrictConditioningShare = 0.5;
  // Tracks judged strictly after a start from an untrusted given pose (a relocalisation), the
  // start's own track included.
  static constexpr OKAVision::uint32 kStrictTracks = 5;
  // Every level-0 success needs its pose determined by its inliers: one pixel of noise may move
  // the camera centre by at most this share of the scene depth and turn it by at most this
  // many degrees (largest deviations of the inverse normal equations).
  static constexpr double kMaxCentreDeviation = 0.02;
  static constexpr double kMaxRotationDeviationDegrees = 1.0;
  // Image noise those bounds are judged at, in pixels: one pixel in general, half a pixel when
  // most inliers are fixed points, whose patches come from the image target's own picture and
  // are found to a fraction of a pixel. A target filling a quarter of the frame width leaves
  // more than kMaxCentreDeviation of the depth per pixel of noise on the centre, yet the poses
  // tracked on its fixed points lie well within that bound.
  static constexpr double kNoisePixels = 1.0;
  static constexpr double kFixedPointNoisePixels = 0.5;
  // A level-0 success also needs this fraction of the level's correspondences to be inliers. A
  // start pose a few centimetres stale (a relocalisation a few frames old) can converge to a
  // pose a decimetre off with over a hundred inliers, but then most correspondences disagree
  // (under half the correspondences inliers, against nearly all on the right pose).
  static constexpr double kMinInlierFraction = 0.6;

  // `camera` is the frame state's camera model, `maps` its guarded maps, locked while a map's
  // points are copied out (not owned; they must outlive the tracker).
  MapPointTracker(std::shared_ptr<const OKAVision::CameraD> camera, GuardedMaps* maps);

  // Builds the scale tables (first call only) and sets up the level cameras, patch matchers and
  // pose optimisers. False (the tracker stays unusable) for fewer than 4 or more than 5 levels,
  // a factor outside (0, 1), a missing or invalid camera or a missing mutex.
  bool initialize(double downSamplingFactor, OKAVision::uint8 numLevels);
  bool isInitialized() const { return mInitialized; }

  // Registers `map` under its name (replacing the map of an existing state). Null is ignored.
  void addMap(const std::shared_ptr<Map>& map);
  // The start pose to use for `name`, seen in `frameID`, when it was not tracked in the previous
  // frame. Such a frame starts from the newer of this pose and the last tracked one (the given
  // pose on a tie). The map's motion history is kept: a pose tracked from it is checked against
  // recent reported poses. An untrusted pose (a relocalisation) makes the track that starts
  // from it and the next ones (kStrictTracks in all) judged strictly; a trusted one (the pose
  // of a target tracked in that frame) does not.
  void setStartPose(const std::string& name, const ElementID& frameID,
                    const OKAVision::SE3d& poseWorldToCamera, bool trusted = false);
  // Whether the tracked maps are being recorded. Every track of a growing map is judged as
  // TrackAcceptance::kGrowing (or strictly, after a relocalisation), from the points of its
  // nearest keyframes: its mapper may lag behind the camera, and a pose fitted to the thin
  // edge of the map made so far can be well determined yet several per cent of the depth off
  // (most where the camera outruns the mapper).
  void setMapsGrowing(bool growing) { mMapsGrowing = growing; }

  // Tracks each named map (names without a state are skipped) in frame `frameID` with its
  // pyramid. Results, statistics and the inlier ids are updated. A success whose pose jumps
  // implausibly far from the recent tracked poses (MotionHistory) is reported as failed; the
  // next frame starts from it and is reported when it confirms the jump. Before initialize(), or for a
  // pyramid with too few levels or another factor, every listed map's result reports failure
  // for this frame and nothing is searched.
  void track(const std::vector<std::string>& names, const ElementID& frameID,
             const std::shared_ptr<const OKAVision::GrayImagePyramid>& pyramid);

  // Searches the track points (in mOrder) in view on `level` near their projections under
  // `estimate` into `correspondences` (cleared first), those scoring above kMinScore, until the
  // level's kMaxCorrespondences is passed; counts each outcome in `counters`.
  void collectCorrespondences(std::size_t level, const OKAVision::GrayImage& image,
                              const OKAVision::SE3d& estimate,
                              TrackingStatistics::Counters& counters,
                              std::vector<MapPointCorrespondence>& correspondences);

  // One coarse-to-fine pass over the frame pyramid for one map's track data. The track succeeds
  // when level 0 succeeds and passes `acceptance` (TrackAcceptance).
  void trackSingleMapImpl(const std::string& name, const TrackData& trackData,
                          const OKAVision::SE3d& startPose,
                          const OKAVision::GrayImagePyramid& pyramid,
                          TrackAcceptance acceptance = TrackAcceptance::kStrict);

  // Result of a correspondence search: the found position (pixels of the level) and its score.
  // Scores: -1 patch search failed, -2 unusable warp (seen from behind or degenerate), -3 no
  // reference level to cut from, -4 reference patch off its image.
  struct Correspondence {
    double x = -1.0;
    double y = -1.0;
    double score = -1.0;
  };
  Correspondence findCorrespondence(const TrackPoint& point, std::size_t level,
                                    const OKAVision::GrayImage& levelImage,
                                    const Eigen::Vector2d& predicted,
                                    const OKAVision::SE3d& currentPose);

  // Pose update of one level from its correspondences, starting at `currentPose`; on success
  // (more inliers than the level's minimum) `currentPose` becomes the optimised pose.
  struct PoseUpdate {
    double errorSum = 0.0;
    OKAVision::uint64 inlierCount = 0;
    bool success = false;
  };
  PoseUpdate updatePose(std::size_t level, std::vector<MapPointCorrespondence>& correspondences,
                        OKAVision::SE3d& currentPose);
  // The inlier bound of the coming tracks in level-0 pixels (kMaxReprojectionError by default;
  // track() sets it per map and frame).
  void setInlierBound(double level0Pixels) { mInlierBoundPixels = level0Pixels; }

  const std::map<std::string, TrackResult>& results() const { return mResults; }
  const std::unordered_map<std::string, TrackingStatistics>& statistics() const { return mStatistics; }
  const std::vector<ElementID>& inlierIDs() const { return mInlierIDs; }
  const std::map<std::string, MapTrackState>& states() const { return mStates; }
  const OKAVision::CameraD& levelCamera(std::size_t level) const { return mLevelCameras[level]; }

 private:
  // Median image motion (level-0 pixels) of a sample of the track points between the poses.
  double predictedImageMotion(const TrackData& trackData, const OKAVision::SE3d& from,
                              const OKAVision::SE3d& to) const;
  // Turns a successful result whose pose is implausible against the map's motion history into
  // a failure (inlier ids cleared) and keeps its pose as the motion candidate and the next
  // start pose.
  void rejectImplausibleJump(MapTrackState& state, TrackResult& result);
  // Whether the level-0 success with `correspondences` passes `acceptance`.
  bool acceptsTrack(const TrackResult& result,
                    const std::vector<MapPointCorrespondence>& correspondences,
                    const OKAVision::GrayImagePyramid& pyramid, TrackAcceptance acceptance) const;

  std::shared_ptr<const OKAVision::CameraD> mCamera;
  std::map<std::string, MapTrackState> mStates;
  std::unique_ptr<PyramidScales> mScales;
  std::array<OKAVision::CameraD, kNumLevels> mLevelCameras;
  Patch8x8 mPatch{};
  std::array<Patch8x8Matcher, kNumLevels> mPatchMatchers;
  std::array<OKAVision::PoseOptimizer, kNumLevels> mPoseOptimizers;
  std::unordered_map<std::string, TrackingStatistics> mStatistics;
  std::map<std::string, TrackResult> mResults;
  std::vector<ElementID> mInlierIDs;
  GuardedMaps* mGuardedMaps;  // not owned
  double mDownSamplingFactor = 0.0;
  bool mInitialized = false;
  bool mMapsGrowing = false;
  double mInlierBoundPixels = kMaxReprojectionError;
  // Work lists reused between calls.
  std::vector<Eigen::Vector3d> mPoints;
  std::vector<Eigen::Vector2d> mObservations;
  std::vector<const TrackPoint*> mOrder;
};

}  // namespace SLAM
}  // namespace RIRERI
