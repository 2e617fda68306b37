#pragma once

#include <Eigen/Core>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"
#include "OKAVision/Renderer/ObjectModel.h"
#include "OKAVision/Tracking/EdgeTracker.h"
#include "RIRERI/ObjectTracker/Framework/TargetResults.h"
#include "RIRERI/SLAM/Common/ElementID.h"

namespace RIRERI {

struct CADTargetTrackableData;

// The latest detections handed over for one CAD target.
struct CADTargetDetections {
  std::string mTargetName;
  ElementID mFrameId;  // invalid until the first hand-over
  std::vector<OKAVision::SE3<float>> mPoses;
  std::vector<float> mScores;
  std::vector<Eigen::Vector4i> mBoxes;  // x, y, width, height as the detector gave them
  // The poses are those of frame mFrameId (false: moved on from it to a later tracked pose).
  bool mOfTheirFrame = true;
  // No poses, and a restart may only resume the track the tracker lost (offerResumeOnly).
  bool mResumeOnly = false;
  std::shared_ptr<const OKAVision::ObjectModel<float>> mObjectModel;
};

// The latest tracking outcome of one CAD target.
struct CADTargetTrackingState {
  ElementID mFrameId;        // frame of the last track call that processed the target
  bool mIsTracking = false;  // outcome of that frame's refinement
  OKAVision::SE3<float> mPose;  // last verified pose (object to camera, metres)
  // The last frame that tracked the target, while a restart may try mPose first (a track the
  // tracker itself lost; not one given up or replaced on a re-check's word). Invalid else.
  ElementID mResumableFrom;
  // The frame of the detections whose start was last refused (startSupported), and how many
  // starts in a row were refused on their print.
  ElementID mRefusedFrom;
  int mPrintRefusals = 0;
};

using OKAVision::BestParticleIndex;

// The CAD-target tracker the tracker node owns: one edge tracker per CAD target, the latest
// detections and the latest tracking state of each. A target that is not tracking starts its
// particle set from its latest detections; while tracking, its edge tracker follows it alone. A
// failed frame clears the tracking flag so the next frame restarts from detections. Within
// kResumeFrames of a track the tracker lost itself, a restart offered detections first tries
// the last tracked pose alone and keeps the result when it stayed where it was (kResumeDegrees,
// kResumeShareOfDistance): an object covered or taken away and put back where it stood is found
// there at once, where a coarse detection may fit something beside it. A restart offered only
// that (offerResumeOnly: the detector found nothing to hand over) tries the last pose alone.
//
// Threads: every call on the tracker node's thread (one at a time). Edge trackers render
// through the shared OpenGL context under its lease and refine on their own parallel loops.
class CADTrackerImpl {
 public:
  using EdgeTrackerF = OKAVision::EdgeTracker<float>;
  // Frames after its last tracked frame during which a lost track may resume (3 s at 30 fps).
  static constexpr OKAVision::int64 kResumeFrames = 90;
  // How far a resumed pose may lie from the last tracked one: an object put back elsewhere is
  // left to the detections, as a fit started at its old place may settle wrongly.
  static constexpr float kResumeDegrees = 5.0f;
  static constexpr float kResumeShareOfDistance = 0.02f;
  // A track started from a single detection refines its first frame again, at most this many
  // times in all, until its best pose moves less than kSettledDegrees and kSettledShareOfDistance
  // of its distance: a detection's fit often lies a few per cent too far, which the edges leave
  // only over several refinements, and followed frame by frame the wrong pose would be reported
  // meanwhile. A start from several is refined once: settled, a wrong view among them (a farther
  // one of a printed box) wins more often. So is a detection of a frame more than
  // kSettledWithinFrames before the one tracked: the object has moved since, and settled on the
  // current frame an old detection can land on a fit too far.
  static constexpr int kStartRefinements = 5;
  static constexpr OKAVision::int64 kSettledWithinFrames = 12;
  static constexpr float kSettledDegrees = 1.0f;
  static constexpr float kSettledShareOfDistance = 0.005f;
  // A single detection of a frame more than kSettledWithinFrames before the one tracked, whose
  // frame is among the kRecentFrames last ones tracked, is carried forward: refined on its own
  // frame until it settles, then followed through the frames since (every kCatchUpStride-th of
  // them, about) to the current one. A detection can arrive many frames after its frame when
  // a search is slow; started on the current frame its pose becomes right only some frames
  // later, carried forward it is right at once. The frame that carries it takes those
  // refinements' time, which grows with the frames passed and the mesh's size.
  static constexpr std::size_t kRecentFrames = 30;
  static constexpr OKAVision::int64 kCatchUpStride = 3;
  // A start from detections is reported only when the print of a textured mesh, where enough
  // of it is in view to judge, agrees with the frame by at least kStartMinPrintAgreement (and
  // the edge tracker's mMinPrintAgreement): the first frame of a start does not check the print
  // until the tracker has seen it agree, and a printed box's detections of views trained
  // farther away (turned 15 .. 30 degrees, 30 .. 60 % too far) passed on edges alone and were
  // followed onto the desk. Their print agreed 0.04 .. 0.31, a printed cube's turned start
  // 0.69, right starts 0.83 .. 0.90. A refused start's detections are not tried again.
  // A mesh without sharp edges (a can) starts from kSmoothStartMinPrintAgreement when at least
  // kStartMinEdgeSupport of its visible edge points have an aligned image edge nearby: across a
  // curved print one face direction takes many shades, so its right pose agrees less than a
  // flat face's. After kStartPrintRefusals refused starts in a row a target whose print was
  // never seen starts on its edges alone (its texture may not show on the object), and only
  // where the print shows nothing (agreement within kUnshownPrintAgreement of 0) and the edges
  // support the start by kStartMinEdgeSupport: a print that shows turned or too far off, as a
  // detection of a view trained farther away gives it, agrees partly.
  static constexpr float kStartMinPrintAgreement = 0.75f;
  static constexpr float kSmoothStartMinPrintAgreement = 0.65f;
  static constexpr float kStartMinEdgeSupport = 0.6f;
  static constexpr float kUnshownPrintAgreement = 0.15f;
  static constexpr int kStartPrintRefusals = 24;

  // Copies the frame camera without its undistortion table (the lens coefficients are kept).
  explicit CADTrackerImpl(const OKAVision::CameraD& camera);

  // Gives every edge tracker made afterwards an empty (always passing) composite of pose
  // constraints; trackers made before keep the options they were made with.
  void createConstraints();

  // Makes the edge tracker and the two per-target records of a CAD target. Nothing happens for
  // a name that already has a tracker, a target without object model or without a usable edge
  // model (no edges), or a mesh that cannot be read: such a target is never tracked.
  void addTarget(const CADTargetTrackableData& target);

  // Stores the detections of one target for one frame (poses, scores and boxes in order; an
  // empty list clears them). `ofTheirFrame`: the poses are those of frame `frameId` (false: they
  // were moved on to a later tracked pose, and are never carried forward from that frame). A
  // name without records changes nothing.
  void setTargetCandidates(const std::string& name, const ElementID& frameId,
                           const std::vector<DetectionCandidate>& candidates,
                           bool ofTheirFrame = true);

  // Offers `name` no detections of frame `frameId`, only a resumption: a track() while it is not
  // tracking tries its last tracked pose alone when its track may resume (as for detections
  // handed over) and else leaves it not tracking, never starting anywhere else. Detections
  // stored later replace the offer. A name without records changes nothing.
  void offerResumeOnly(const std::string& name, const ElementID& frameId);

  // The next track() of `name` starts again from its stored detections, as after a loss, without
  // resuming the replaced track. A name without records changes nothing.
  void restartFromDetections(const std::string& name);

  // Gives up the track of `name` in frame `frameId`: its state gets the frame and stops
  // tracking (never to resume), its stored detections are cleared. A name without records
  // changes nothing.
  void stopTracking(const std::string& name, const ElementID& frameId);

  // One frame for every named target that has a tracker whose occlusion tester works: the
  // tracker blurs `image` (3 x 3, sigma 1) and refines, starting from the stored detections when
  // the target is not tracking (when it has some, or only a resumption is offered, and its track
  // may resume, from its last tracked pose first; a start from a single detection of a recent
  // frame refines the frame again until its pose settles, see kStartRefinements; one of an older
  // frame still kept is carried forward from that frame, see kRecentFrames; a start whose print
  // disagrees with the frame is refused, and its detections are not tried again, see
  // kStartMinPrintAgreement). The state gets this
  // frame id and the refinement's outcome (a target offered only a resumption that may not resume
  // is not refined and not tracking); after a success the best particle's pose is verified and
  // stored. Other names are skipped and their states left untouched. The trackers keep their
  // blurred copy of `image`, not a view of it.
  void track(const OKAVision::GrayImage& image, const ElementID& frameId,
             const std::unordered_set<std::string>& names);

  // Keeps a copy of `image` as frame `frameId` among the kRecentFrames last frames, which a late
  // detection is carried forward through (track() keeps its frame as well; the frames before a
  // first detection, when nothing is tracked, come only from here). A frame number already kept
  // changes nothing; an earlier one drops the frames kept from it on first. An empty image or
  // invalid id changes nothing.
  void keepFrame(const OKAVision::GrayImage& image, const ElementID& frameId);

  // The state of `name`, null when it has none.
  const CADTargetTrackingState* state(const std::string& name) const;
  const std::unordered_map<std::string, CADTargetTrackingState>& states() const { return mStates; }
  const CADTargetDetections* detections(const std::string& name) const;
  // The edge tracker of `name`, null when it has none.
  const EdgeTrackerF* tracker(const std::string& name) const;
  // Options handed to edge trackers that addTarget makes from now on (occlusion passes at half
  // resolution, a track held to the pose it reported, twice as far for a mesh without sharp
  // edges, and a held track passing with a lower share of its edges found; a print searched
  // from the held distance as well where the edges moved a particle along its line of sight,
  // kPrintSearchAnchorShare in the source; particles' turn noise growing with the distance only
  // up to kRotationNoiseDistance in the source; debug views off unless switched on here;
  // a frame whose debug pictures cannot be written logs warning 24503 once per stretch of
  // failing frames and is tracked all the same).
  EdgeTrackerF::Options& options() { return mOptions; }

 private:
  // Whether the track of `state`, lost by the tracker, may resume on frame `frameId`: within
  // kResumeFrames after its last tracked frame.
  static bool mayResume(const CADTargetTrackingState& state, const ElementID& frameId);
  // Refines `tracker` on its frame from the last tracked pose of `state` alone, weighed as the
  // held track it carries on (EdgeTracker::setInitialStates' `resumed`); true when a particle
  // passes near that pose (kResumeDegrees, kResumeShareOfDistance).
  static bool resume(EdgeTrackerF& tracker, const CADTargetTrackingState& state);
  // After the first refinement of a start from detections passed: refines `tracker` on the same
  // frame until its best pose settles (kStartRefinements, kSettledDegrees,
  // kSettledShareOfDistance), keeping the particles of the last refinement that passed, then
  // restarts its filter from them (no velocity from refinements on one frame).
  static void settleStart(EdgeTrackerF& tracker);
  // Whether the best pose of a start from detections that passed its first frame on `tracker`
  // may be reported (kStartMinPrintAgreement; `smooth`: the mesh has no sharp edges,
  // kSmoothStartMinPrintAgreement; kStartPrintRefusals): counts the refusals in `state`.
  static bool startSupported(EdgeTrackerF& tracker, bool smooth, CADTargetTrackingState& state);
  // Whether `detections` are carried forward to frame `frameId` (see kRecentFrames).
  bool carriesForward(const CADTargetDetections& detections, const ElementID& frameId) const;
  // Starts `tracker` from `detections` on their own kept frame, settles it there and follows it
  // through the kept frames up to the current one, `image` (frame `frameId`), which it is left
  // on; true when the refinement of the current frame passed. After a failing frame on the way
  // nothing of the current frame is refined (false).
  bool carryForward(EdgeTrackerF& tracker, const CADTargetDetections& detections,
                    const std::shared_ptr<const OKAVision::GrayImage>& image,
                    const ElementID& frameId) const;
  // Logs warning 24503 when this frame's debug pictures of `name` failed and the last did not.
  void reportDebugWrites(const std::string& name, const OKAVision::DebugWriteReport& report);

  OKAVision::CameraD mCamera;
  std::unordered_map<std::string, CADTargetDetections> mDetections;
  std::unordered_map<std::string, CADTargetTrackingState> mStates;
  std::unordered_map<std::string, std::shared_ptr<EdgeTrackerF>> mTrackers;
  std::unordered_set<std::string> mSmooth;  // targets whose edge model has no sharp edges
  EdgeTrackerF::Options mOptions;
  std::unordered_set<std::string> mDebugWritesFailing;  // targets whose last frame's writes failed
  // The last kRecentFrames frames tracked (copies), oldest first, by frame number.
  std::deque<std::pair<OKAVision::int64, std::shared_ptr<const OKAVision::GrayImage>>>
      mRecentFrames;
};

}  // namespace RIRERI
