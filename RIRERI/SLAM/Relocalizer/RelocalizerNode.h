#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Feature/FastCornerDetector.h"
#include "OKAVision/Geometry/PnPEstimator.h"
#include "OKAVision/Geometry/Ransac.h"
#include "RIRERI/ObjectTracker/Node/ProcessNode.h"
#include "RIRERI/SLAM/Common/Keypoint.h"
#include "RIRERI/SLAM/Framework/SLAMConfig.h"
#include "RIRERI/SLAM/Framework/SLAMFrameState.h"

namespace RIRERI {
namespace SLAM {

// Finds the camera again while no map is tracked: detects corners in the newest frame, votes
// with their descriptors in the keyframe tree, matches them against the observations of the
// keyframes with the most votes (kCandidateKeyframes, best first, until one gives a pose) and
// estimates the camera pose with PnP inside RANSAC. A pose
// found is pushed into the frame state's relocalisation results under the id of the frame that
// was searched; the tracker node starts from it. What the last attempt saw is kept for
// diagnostics (lastAttempt).
//
// Use: construct, setState, initialize (the state must hold the camera), then process once per
// frame (on the node's worker thread when threaded).
//
// Locks: mMapMutex is held only while the tree is queried and the voted keyframe's
// observations are copied out; matching and the pose estimation run unlocked.
class RelocalizerNode : public ProcessNode<SLAMFrameState> {
 public:
  // Settings of one attempt.
  static constexpr OKAVision::uint64 kMaxCorners = 1000;
  static constexpr OKAVision::uint8 kNumLevels = 2;
  static constexpr OKAVision::int8 kSuppressionRadius = 5;
  static constexpr OKAVision::uint64 kMaxTreeDistance = 65;
  static constexpr OKAVision::int32 kGridCols = 2;
  static constexpr OKAVision::int32 kGridRows = 2;
  static constexpr OKAVision::uint64 kMaxMatchDistance = 80;
  static constexpr std::size_t kMinMatches = 40;
  static constexpr double kReprojectionThresholdPx = 3.5;
  // RANSAC stops at its confidence bound (0.99 of one all-inlier sample) or this cap. Descriptor
  // matches of a desk-like scene are often only 20 % inliers, where 300 samples of four find
  // the pose in about a third of the attempts and the rest return wrong poses.
  static constexpr OKAVision::uint64 kMaxIterations = 5000;
  // Fewest RANSAC inliers for a pose to be stored.
  static constexpr std::size_t kMinInliers = 20;
  // Keyframes tried per attempt, in vote order, until one gives a pose. The tree holds every
  // corner of a keyframe, its observations only those that became map points: a keyframe of
  // a low-texture view, or one whose points the mapper culled, can draw the most votes and
  // still give too few matches, while the keyframe that saw the view best comes next.
  static constexpr std::size_t kCandidateKeyframes = 3;

  // What one attempt did (for tests and diagnostics).
  enum class Outcome {
    kSkipped,         // no frame, a map tracked, or no keyframe in the tree
    kNoCorners,       // the frame gave no corner (or no pyramid)
    kNoVote,          // the tree gave no vote record
    kNoMap,           // no map holds the voted keyframe
    kTooFewMatches,   // fewer than kMinMatches descriptor matches
    kPoseFailed,      // RANSAC found no pose, or one with fewer than kMinInliers inliers
    kRelocalized,     // a pose was stored
  };

  // What the last attempt that searched a frame saw.
  struct Attempt {
    Outcome mOutcome = Outcome::kSkipped;
    ElementID mFrameID;          // the frame searched
    std::string mMapName;        // the map of the keyframe tried last (empty: none)
    std::size_t mCorners = 0;    // corners with descriptors in the frame
    std::size_t mTrainPoints = 0;  // observations of the keyframe tried last matched against
    std::size_t mMatches = 0;    // descriptor matches with that keyframe
    std::size_t mInliers = 0;    // RANSAC inliers of its best pose (0 without one)
    std::size_t mKeyframesTried = 0;  // keyframes matched against
  };

  RelocalizerNode(std::string name, bool threaded, const SLAMConfig& config);
  // Stops the worker (if any) before the members it uses go.
  ~RelocalizerNode() override;

  // Converts the pixel threshold with the camera's fx. False (the node stays unusable: process
  // does nothing) without a state or a valid camera.
  bool initialize();

  // One attempt on the newest frame ("Relocalize").
  void process() override;

  // One attempt; the result goes to the frame state.
  Outcome relocalizeByCoarseToFineMethod();

  // RANSAC sampling from `seed` on every attempt. Without it each attempt samples from a seed
  // made from the searched frame's id: the same frames give the same poses, and a camera held
  // still gets new samples in every frame.
  void setRansacSeed(std::uint32_t seed) { mRansacSeed = seed; }

  Outcome lastOutcome() const { return mLastOutcome; }
  std::size_t lastMatchCount() const { return mLastMatchCount; }
  // The last attempt that got as far as searching a frame; any thread.
  Attempt lastAttempt() const;

 private:
  // The voted keyframe's observations copied out under mMapMutex.
  struct TrainSet {
    std::string mMapName;
    std::vector<Eigen::Vector3d> mPoints;
    std::vector<std::vector<OKAVision::BinaryDescriptor>> mDescriptors;
  };

  // Votes in the tree and copies the observations of the kCandidateKeyframes best-voted
  // keyframes (those with votes, best first) into `trains`; mMapMutex held inside.
  Outcome selectTrainSets(const std::vector<Keypoint>& queries, std::vector<TrainSet>& trains) const;
  // Stores `attempt` as the last one and returns its outcome.
  Outcome record(const Attempt& attempt);
  // True when an attempt can search: initialised with a state, a frame to search, no map
  // tracked and a keyframe in the tree (mMapMutex held inside).
  bool mayRelocalize() const;
  // The corners with descriptors of `frame`'s finest level; empty without a pyramid or when
  // the corner detector cannot be set up or fails.
  std::vector<Keypoint> detectQueries(const FrameData& frame);
  // Matches the queries (`queryDescriptors` theirs, in order) against `train` and estimates the
  // camera pose from the matches (left in mRansac.mBestModel); kRelocalized when it holds
  // enough inliers. Records what it met in `attempt`.
  Outcome tryTrainSet(
      const std::vector<Keypoint>& queries,
      const std::vector<std::vector<OKAVision::BinaryDescriptor>>& queryDescriptors,
      const TrainSet& train, Attempt& attempt);

  SLAMConfig mConfig;
  bool mInitialized = false;
  OKAVision::Ransac<OKAVision::PnPEstimator<double>> mRansac;
  std::unique_ptr<OKAVision::FastCornerDetector> mCornerDetector;
  std::optional<std::uint32_t> mRansacSeed;
  Outcome mLastOutcome = Outcome::kSkipped;
  std::size_t mLastMatchCount = 0;
  mutable std::mutex mAttemptMutex;
  Attempt mLastAttempt;  // guarded by mAttemptMutex
};

}  // namespace SLAM
}  // namespace RIRERI
