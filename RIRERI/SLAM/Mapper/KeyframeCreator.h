#pragma once

#include <Eigen/Core>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Feature/BinaryDescriptor.h"
#include "OKAVision/Feature/BinaryDescriptorExtractor.h"
#include "OKAVision/Feature/FastCornerDetector.h"
#include "OKAVision/Feature/FeaturePoint.h"
#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"
#include "OKAVision/Image/ImagePyramid.h"
#include "RIRERI/SLAM/Common/ElementID.h"
#include "RIRERI/SLAM/Common/GuardedMaps.h"
#include "RIRERI/SLAM/Common/Map.h"
#include "RIRERI/SLAM/Common/TriangulationSettings.h"
#include "RIRERI/SLAM/Framework/FrameData.h"
#include "RIRERI/SLAM/Mapper/MapPointMatcher.h"
#include "RIRERI/SLAM/Tracker/TrackResult.h"

namespace RIRERI {
namespace SLAM {

// A 3-D point of the image target a map starts from, with its descriptors.
struct KnownPoint {
  Eigen::Vector3d mPosition = Eigen::Vector3d::Zero();  // target (world) coordinates
  std::vector<OKAVision::BinaryDescriptor> mDescriptors;
};

// A free corner of a new keyframe, searched in the neighbour keyframes for a new map point.
struct CornerCandidate {
  Eigen::Vector2d mPos = Eigen::Vector2d::Zero();  // level-0 pixels
  OKAVision::uint8 mTries = 0;
  OKAVision::uint8 mMatches = 0;
  std::vector<OKAVision::BinaryDescriptor> mDescriptors;
};

// Grows a map by keyframes: the first keyframe from the known points of the image target the
// map starts from, every later one from a tracked frame (its corners, observations of existing
// map points and new points triangulated with neighbouring keyframes).
//
// Locking: every change of the map (keyframe with its keypoints, points with their first
// observation and reference ids, observations) and every neighbour query is made while holding
// the map lock given at construction; corner detection, patch searches and triangulation run
// without it. That is sound because only the thread using this creator changes the map's
// contents; other threads only read them under the lock. createAndAddFromKnownPoints works on a
// map no other thread sees and takes no lock.
//
// Threads: one thread at a time uses a creator; isBusy() may be read from any thread.
class KeyframeCreator {
 public:
  static constexpr OKAVision::int64 kCornerBudget = 2000;
  static constexpr OKAVision::uint8 kMinCornerDistance = 5;
  static constexpr OKAVision::int32 kGridColumns = 3;
  static constexpr OKAVision::int32 kGridRows = 2;
  static constexpr OKAVision::uint8 kObservationSearchLimit = 3;
  static constexpr double kNeighborAngleDegrees = 90.0;
  static constexpr double kNeighborDistance = 0.5;
  // Free corners searched for new points per keyframe: a camera leaving the mapped area needs
  // the new keyframe's points to fill the view it turns to (200 left the map's edge thin).
  static constexpr OKAVision::int64 kMaxCornerCandidates = 400;
  static constexpr OKAVision::uint8 kMinNeighborKeyframes = 2;
  static constexpr double kMinNewPointScore = 0.7;
  // Partner keyframes a new point must be found in (all of them when fewer take part). Two
  // views fix a point only across their epipolar line: on faint table shading or repeated
  // texture a match slides along it, and a point centimetres too deep or too shallow passes a
  // two-view reprojection test. A second partner checks the point along that line: each of the
  // three views must then see it within kMaxReprojectionErrorPixels.
  static constexpr std::size_t kMinNewPointSightings = 2;
  static constexpr double kAssumedCornerDepth = 1.0;  // without observed points
  static constexpr double kMaxReprojectionErrorPixels = 2.0;

  // `camera` is the frames' camera model (shared, read-only); `maps` holds the lock of the maps
  // this creator changes (not owned; must outlive the creator). Both must be non-null for
  // createFromFrame to do anything.
  KeyframeCreator(std::shared_ptr<const OKAVision::CameraD> camera, GuardedMaps* maps);
  ~KeyframeCreator();

  KeyframeCreator(const KeyframeCreator&) = delete;
  KeyframeCreator& operator=(const KeyframeCreator&) = delete;

  // The first keyframe of a new map (which no other thread sees yet; no lock is taken): adds a
  // keyframe at `poseWorldToCamera` with the frame's pyramid and its corners, then one fixed map
  // point per known point that lies in front of the camera and whose rounded projection
  // (floor(u + 0.5), floor(v + 0.5)) lies in the level-0 image, with its observation (the known
  // point's descriptors), reference ids and an observation keypoint. Returns the keyframe id; the
  // invalid id, map unchanged, when the frame has no usable pyramid (fewer than two levels), the
  // pose is not finite or has a zero quaternion, or there is no camera.
  ElementID createAndAddFromKnownPoints(Map& map, const FrameData& frame,
                                        const OKAVision::SE3d& poseWorldToCamera,
                                        const std::vector<KnownPoint>& knownPoints);

  // A keyframe from a tracked frame: the keyframe at the result's pose with the frame's pyramid
  // and corners, observations of the result's inliers and of up to three further neighbouring
  // map points (addObservation), then new map points (addNewMapPointsFast). The busy flag is set
  // for the whole call. False, map unchanged, when the frame has no usable pyramid (fewer than
  // two levels), the result's pose is not usable (as for createAndAddFromKnownPoints) or the
  // creator has no camera or lock; otherwise true.
  bool createFromFrame(Map& map, const FrameData& frame, const TrackResult& result);

  // FAST corners of the pyramid's level 0 (2 levels, the pyramid's factor, no pre-blur) with
  // their descriptors. The detector is set up on first use for the size of the first image it
  // sees (grid 3 x 2, budget 2000, minimum distance 5); an image of another size later gives
  // an empty list, as does an empty pyramid.
  std::vector<OKAVision::FeaturePoint> detectCorners(const OKAVision::GrayImagePyramid& pyramid);

  // Observations for keyframe `keyframeID`: one per inlier of `result` (at its found position,
  // with its normalised observation) and one per neighbouring map point found by patch search
  // (at most three points that the three nearest keyframes see, the result's inliers left
  // out). Each gets the descriptor at its position in the keyframe's level-0 image; positions
  // too near the border are skipped. Rebuilds the occupancy mask (level-1 size) around the added
  // observations. Returns the ids added in order; empty, mask untouched, for a map without map
  // points or a missing keyframe.
  std::vector<ElementID> addObservation(Map& map, const ElementID& keyframeID,
                                        const TrackResult& result);

  // New map points for keyframe `keyframeID`: up to kMaxCornerCandidates of its keypoints outside the occupancy
  // mask are searched (at the assumed depth of sceneDepth, minimum score 0.7) in up to two
  // neighbouring keyframes
  // (the nearest three found by the neighbour search, the keyframe itself among them), each
  // corner in every one of them; a corner found in kMinNewPointSightings partners (in the one
  // partner when only one takes part) is triangulated with the first (1 degree parallax, 1e-4
  // squared baseline, refined), refined over all its views, and kept when the mean reprojection
  // error is at most 2 pixels (with two partners, that of every view). Each new point gets an
  // observation per view (reference in this keyframe with the corner's descriptors, one in each
  // partner that found it with a computed descriptor). Returns the new point ids; empty when
  // fewer than two neighbour keyframes are found or there is no occupancy mask of this keyframe
  // (made by addObservation for it).
  std::vector<ElementID> addNewMapPointsFast(Map& map, const ElementID& keyframeID);

  // True exactly while createFromFrame runs. Any thread.
  bool isBusy() const { return mBusy.load(); }

  // Level-1-sized mask of the last addObservation: 255 in the 3 x 3 blocks around the added
  // observations. Empty until the first addObservation that reached its writing step.
  const OKAVision::GrayImage& occupancyMask() const { return mOccupancyMask; }

  const TriangulationSettings& triangulationSettings() const { return mTriangulationSettings; }

  // The depth at which free corners of `keyframe` are searched in its neighbours: the median
  // depth of the map points it observes, or kAssumedCornerDepth when it observes none in front
  // of it. A constant depth sends the search to the wrong place whenever the scene is nearer or
  // farther (at 0.4 m nearly every match was then a wrong one). The caller holds the map lock.
  static double sceneDepth(const Map& map, const Keyframe& keyframe);

 private:
  // Undistorted normalised position of a level-0 pixel.
  Eigen::Vector2d normalize(const Eigen::Vector2d& pixel) const;
  // Keypoints of `keyframe` from corners (not observations).
  static void addKeypoints(Keyframe& keyframe, const std::vector<OKAVision::FeaturePoint>& corners);
  // Descriptor at the rounded position in the level-0 image; false near the border.
  bool describe(const OKAVision::GrayImage& image, const Eigen::Vector2d& position,
                OKAVision::BinaryDescriptor& descriptor) const;
  // Zeroes the mask (allocating it at the keyframe's level-1 size) and ties it to the keyframe.
  void resetOccupancyMask(const Map& map, const Keyframe& keyframe);
  // Searches each candidate corner of `keyframe` in every neighbour but the keyframe itself,
  // appending the matches of candidate k to matches[k] and counting tries and matches on the
  // candidates. Returns the number of neighbours searched.
  std::size_t matchFreeCorners(const Map& map, const Keyframe& keyframe,
                               const ElementID& keyframeID, const std::vector<ElementID>& neighbors,
                               double searchDepth,
                               std::vector<CornerCandidate>& candidates,
                               std::vector<std::vector<PatchMatch>>& matches);

  OKAVision::GrayImage mOccupancyMask;
  // The keyframe (and its map) whose observations the mask marks; addNewMapPointsFast ignores a
  // mask made for another keyframe.
  const Map* mMaskMap = nullptr;
  ElementID mMaskKeyframeID;
  std::unique_ptr<OKAVision::FastCornerDetector> mCornerDetector;  // made on first use
  std::unique_ptr<MapPointMatcher> mMatcher;
  TriangulationSettings mTriangulationSettings;
  std::shared_ptr<const OKAVision::CameraD> mCamera;
  GuardedMaps* mGuardedMaps;  // not owned
  OKAVision::BinaryDescriptorExtractor mExtractor{false};  // without the rotated-pattern cache
  std::atomic<bool> mBusy{false};
};

}  // namespace SLAM
}  // namespace RIRERI
