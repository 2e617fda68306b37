#include "RIRERI/ObjectTracker/Tracker/CAD/CADTrackerImpl.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "OKAAPI/Private/LogCatalogue.h"
#include "OKAAPI/Private/Logger.h"
#include "OKAVision/Detection/Verification/DetectionVerifier.h"
#include "OKAVision/Geometry/Rotation.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetDetectableData.h"

namespace RIRERI {

using namespace OKAVision;

namespace {

// Kernel of the blur the edge trackers work on.
constexpr int32 kBlurKernelSize = 3;
constexpr double kBlurSigma = 1.0;
// Occlusion passes at half the camera's resolution: a quarter of the pixels to draw, and the
// edges found visible differ only within a pixel of the mesh that hides them.
constexpr float kOcclusionScale = 0.5f;
// A track follows the pose it reported: particles more than this share of its distance away
// (on another object whose outline fits, or on a fit of the object too far) drop out. Twice as
// far for a mesh without sharp edges, whose outline leaves its depth open: its particles spread
// along the line of sight.
constexpr float kHoldShareOfDistance = 0.05f;
constexpr float kOutlineHoldFactor = 2.0f;
// Least share of a held track's visible edge points with an image edge (inliers alike), below
// the half a start needs: a plain object turning until one face takes the shade of what lies
// behind it shows under half its edge points at its true pose, while the clutter where an object
// has been taken away fits far fewer.
constexpr float kHeldMinRatio = 0.35f;
// A printed mesh without sharp edges (a can) whose particle the edges moved along its line of
// sight by more than this share of the reported distance is searched on its print from that
// distance as well: its edges settle a few per cent nearer and tilted, where the outline fits
// as well, and a search from there (moves across the line of sight and turns) keeps that error,
// so the track drifts nearer frame by frame until it is lost.
constexpr float kPrintSearchAnchorShare = 0.01f;

// Weight of the image cells a particle's inliers cover, for a mesh without a print, in the
// frame a track starts in (a detection handed over, a re-check's pose): some seven inliers'
// worth per cell (640 x 480 frame), where a print's meshes and held tracks keep the tracker's
// default of about one third. Where a plain object's inner edges are faint, its right pose
// covers more cells than the wrong passing poses beside it far more often than it has more
// inliers. Held tracks keep the default: weighed so in a held track's frames as well, a plain
// box's track holds on to the clutter where the box has been taken away.
constexpr float kPlainPixelsExplainedWeight = 4000.0f;
// A held track on a mesh without a print drops its particles turned farther than this from the
// held pose (degrees): a start ranked by the cells can keep particles on a turned fit of an
// object with faint inner edges, which would then win on their inliers in the next frames.
constexpr float kPlainHoldDegrees = 4.0f;
// Distance (metres) up to which the particles' turn noise grows with the distance (the edge
// tracker's mRotationNoiseDistance), about the far end of a hand-held camera's trained band:
// farther out the noise turned a printed box (some 50 px wide at 1 m) 5 .. 10 degrees off in
// the frames where its edges did not bring it back.
constexpr float kRotationNoiseDistance = 0.5f;

// Restarts the filter of `tracker` from `particles` as they are (poses and weights, no velocity).
void RestartFrom(EdgeTracker<float>& tracker, const std::vector<PoseParticle<float>>& particles) {
  std::vector<SE3<float>> poses;
  std::vector<float> weights;
  for (const auto& particle : particles) {
    poses.push_back(particle.mPose);
    weights.push_back(particle.mWeight);
  }
  tracker.setInitialStates(poses, weights);
}

}  // namespace

CADTrackerImpl::CADTrackerImpl(const CameraD& camera) : mCamera(camera) {
  mOptions.mOcclusionScale = kOcclusionScale;
  mOptions.mHoldShareOfDistance = kHoldShareOfDistance;
  mOptions.mHeldMinRatio = kHeldMinRatio;
  mOptions.mPrintSearchAnchorShare = kPrintSearchAnchorShare;
  mOptions.mPlainPixelsExplainedWeight = kPlainPixelsExplainedWeight;
  mOptions.mPlainHoldDegrees = kPlainHoldDegrees;
  mOptions.mRotationNoiseDistance = kRotationNoiseDistance;
  mCamera.clearUndistortionTable();
  const auto& d = mCamera.mDistortion;
  mCamera.setDistortion(d.k1, d.k2, d.p1, d.p2, d.k3);
}

void CADTrackerImpl::createConstraints() {
  mOptions.mConstraints = std::make_shared<const CompositeConstraints<float>>();
}

void CADTrackerImpl::addTarget(const CADTargetTrackableData& target) {
  const std::string& name = target.mName;
  if (mTrackers.count(name) != 0 || !target.mObjectModel) return;
  if (!target.mEdgeModel || target.mEdgeModel->mEdges.empty()) return;
  const std::shared_ptr<MeshModel> mesh = target.mObjectModel->getMeshModel(false);
  if (!mesh || !mesh->mLoaded || mesh->mVertices.empty() || mesh->mIndices.empty()) return;
  EdgeTrackerF::Options options = mOptions;
  const bool smooth = target.mEdgeModel->sharpEdgeCount() == 0;
  if (smooth) options.mHoldShareOfDistance *= kOutlineHoldFactor;
  if (smooth) mSmooth.insert(name);
  mTrackers[name] =
      std::make_shared<EdgeTrackerF>(SinglePrecisionCamera(mCamera), *mesh, target.mEdgeModel, options);
  CADTargetDetections detections;
  detections.mTargetName = name;
  detections.mObjectModel = target.mObjectModel;
  mDetections[name] = std::move(detections);
  mStates[name] = CADTargetTrackingState();
}

void CADTrackerImpl::setTargetCandidates(const std::string& name, const ElementID& frameId,
                                         const std::vector<DetectionCandidate>& candidates,
                                         bool ofTheirFrame) {
  const auto found = mDetections.find(name);
  if (found == mDetections.end()) return;
  CADTargetDetections& detections = found->second;
  detections.mFrameId = frameId;
  detections.mOfTheirFrame = ofTheirFrame;
  detections.mResumeOnly = false;
  detections.mPoses.clear();
  detections.mScores.clear();
  detections.mBoxes.clear();
  for (const DetectionCandidate& candidate : candidates) {
    detections.mPoses.push_back(candidate.pose().cast<float>());
    detections.mScores.push_back(static_cast<float>(candidate.mScore));
    detections.mBoxes.push_back(candidate.mBox);
  }
}

void CADTrackerImpl::offerResumeOnly(const std::string& name, const ElementID& frameId) {
  const auto found = mDetections.find(name);
  if (found == mDetections.end()) return;
  setTargetCandidates(name, frameId, {});
  found->second.mResumeOnly = true;
}

void CADTrackerImpl::restartFromDetections(const std::string& name) {
  const auto found = mStates.find(name);
  if (found == mStates.end()) return;
  found->second.mIsTracking = false;
  found->second.mResumableFrom = ElementID::Invalid();
}

void CADTrackerImpl::stopTracking(const std::string& name, const ElementID& frameId) {
  const auto found = mStates.find(name);
  if (found == mStates.end()) return;
  found->second.mIsTracking = false;
  found->second.mFrameId = frameId;
  found->second.mResumableFrom = ElementID::Invalid();
  setTargetCandidates(name, frameId, {});
}

void CADTrackerImpl::track(const GrayImage& image, const ElementID& frameId,
                           const std::unordered_set<std::string>& names) {
  keepFrame(image, frameId);
  const auto current = std::make_shared<const GrayImage>(image);
  for (const std::string& name : names) {
    const auto found = mTrackers.find(name);
    if (found == mTrackers.end()) continue;
    EdgeTrackerF& tracker = *found->second;
    if (!tracker.ensureOcclusionTester()) continue;
    CADTargetTrackingState& state = mStates[name];
    const CADTargetDetections& detections = mDetections[name];
    const bool resumeOnly = !state.mIsTracking && detections.mResumeOnly;
    if (resumeOnly && !mayResume(state, frameId)) {
      state.mFrameId = frameId;
      continue;  // nothing to try
    }
    tracker.setImage(current, kBlurKernelSize, kBlurSigma);
    bool ok = false;
    bool resumed = false;  // a lost track carried on from its last pose
    if (state.mIsTracking) {
      ok = tracker.refinePose();
    } else if (resumeOnly) {
      ok = resumed = resume(tracker, state);
    } else {
      ok = resumed =
          !detections.mPoses.empty() && mayResume(state, frameId) && resume(tracker, state);
      if (!ok && detections.mFrameId.isValid() && detections.mFrameId == state.mRefusedFrom) {
        state.mFrameId = frameId;
        continue;  // these detections' start was refused
      }
      if (!ok && carriesForward(detections, frameId)) {
        ok = carryForward(tracker, detections, current, frameId);
      }
      if (!ok) {
        // A start on the current frame itself (also where carrying forward failed).
        tracker.setInitialStates(detections.mPoses, detections.mScores);
        ok = tracker.refinePose();
        if (ok && detections.mPoses.size() == 1 && frameId.mID >= detections.mFrameId.mID &&
            frameId.mID - detections.mFrameId.mID <= kSettledWithinFrames) {
          settleStart(tracker);
        }
      }
    }
    if (ok && !state.mIsTracking && !resumed &&
        !startSupported(tracker, mSmooth.count(name) != 0, state)) {
      ok = false;
      state.mRefusedFrom = detections.mFrameId;
    }
    reportDebugWrites(name, tracker.lastDebugWriteReport());
    state.mFrameId = frameId;
    state.mIsTracking = ok;
    if (ok) {
      state.mResumableFrom = frameId;
      const SE3<float>& pose = tracker.particles()[BestParticleIndex(tracker.particles())].mPose;
      DetectionHypothesis hypothesis;
      hypothesis.mObjectModel = detections.mObjectModel;
      hypothesis.mPose.rotation = pose.mRotation;
      hypothesis.mPose.translation = pose.mTranslation;
      hypothesis.mScore = 1.0f;
      const std::vector<bool> kept = DetectionVerifier<float>().verify({hypothesis});
      if (!kept.empty() && kept.front()) state.mPose = pose;
    }
  }
}

void CADTrackerImpl::keepFrame(const GrayImage& image, const ElementID& frameId) {
  if (frameId == ElementID::Invalid() || image.empty()) return;
  if (!mRecentFrames.empty() && mRecentFrames.back().first == frameId.mID) return;
  // An earlier frame number starts the frames afresh from it.
  while (!mRecentFrames.empty() && mRecentFrames.back().first >= frameId.mID) {
    mRecentFrames.pop_back();
  }
  mRecentFrames.emplace_back(frameId.mID, std::make_shared<const GrayImage>(image.clone()));
  while (mRecentFrames.size() > kRecentFrames) mRecentFrames.pop_front();
}

bool CADTrackerImpl::carriesForward(const CADTargetDetections& detections,
                                    const ElementID& frameId) const {
  if (detections.mPoses.size() != 1 || !detections.mOfTheirFrame) return false;
  if (frameId == ElementID::Invalid() || detections.mFrameId == ElementID::Invalid()) return false;
  if (frameId.mID - detections.mFrameId.mID <= kSettledWithinFrames) return false;
  return std::any_of(mRecentFrames.begin(), mRecentFrames.end(),
                     [&](const auto& kept) { return kept.first == detections.mFrameId.mID; });
}

bool CADTrackerImpl::carryForward(EdgeTrackerF& tracker, const CADTargetDetections& detections,
                                  const std::shared_ptr<const GrayImage>& image,
                                  const ElementID& frameId) const {
  const OKAVision::int64 from = detections.mFrameId.mID;
  // The kept frames from the detection's on, before the current one.
  std::vector<std::pair<OKAVision::int64, std::shared_ptr<const GrayImage>>> frames;
  for (const auto& kept : mRecentFrames) {
    if (kept.first >= from && kept.first < frameId.mID) frames.push_back(kept);
  }
  bool ok = !frames.empty() && frames.front().first == from;
  if (ok) {
    tracker.setImage(frames.front().second, kBlurKernelSize, kBlurSigma);
    tracker.setInitialStates(detections.mPoses, detections.mScores);
    ok = tracker.refinePose();
  }
  if (ok) settleStart(tracker);
  // Steps of about kCatchUpStride frames, evenly spread, so that the filter's velocity keeps one
  // scale on the way.
  const OKAVision::int64 span = frameId.mID - from;
  const OKAVision::int64 steps = (span + kCatchUpStride - 1) / kCatchUpStride;
  std::size_t next = 1;
  for (OKAVision::int64 step = 1; ok && step < steps; ++step) {
    const OKAVision::int64 target = from + (step * span + steps / 2) / steps;
    while (next < frames.size() && frames[next].first < target) ++next;
    if (next >= frames.size()) break;
    tracker.setImage(frames[next].second, kBlurKernelSize, kBlurSigma);
    ok = tracker.refinePose();
    ++next;
  }
  tracker.setImage(image, kBlurKernelSize, kBlurSigma);
  if (!ok || !tracker.refinePose()) return false;
  // The next frame follows one frame's motion, not a step's.
  RestartFrom(tracker, tracker.particles());
  return true;
}

void CADTrackerImpl::settleStart(EdgeTrackerF& tracker) {
  const auto best = [&tracker] {
    return tracker.particles()[BestParticleIndex(tracker.particles())].mPose;
  };
  // Refinements on one frame are no motion: the next frame starts without a velocity.
  const auto restart = [&tracker](const std::vector<EdgeTrackerF::Particle>& particles) {
    RestartFrom(tracker, particles);
  };
  SE3<float> pose = best();
  for (int refinements = 1; refinements < kStartRefinements; ++refinements) {
    const std::vector<EdgeTrackerF::Particle> passed = tracker.particles();
    if (!tracker.refinePose()) {
      restart(passed);
      return;
    }
    const SE3<float> settled = best();
    const float degrees =
        settled.mRotation.angularDistance(pose.mRotation) * OKAVision::kDegreesPerRadian<float>;
    const float offset = (settled.mTranslation - pose.mTranslation).norm();
    pose = settled;
    const float reach = kSettledShareOfDistance * pose.mTranslation.norm();
    if (degrees <= kSettledDegrees && offset <= reach) break;
  }
  restart(tracker.particles());
}

bool CADTrackerImpl::startSupported(EdgeTrackerF& tracker, bool smooth,
                                    CADTargetTrackingState& state) {
  if (!tracker.hasPrint()) return true;
  const SE3<float> pose = tracker.particles()[BestParticleIndex(tracker.particles())].mPose;
  const std::optional<float> print = tracker.printAgreement(pose);
  if (!print) return true;  // too little of the print in view to judge
  const float least = tracker.options().mMinPrintAgreement;
  const auto edgesSupport = [&tracker, &pose] {
    EdgeTrackerF::FitMeasures measures;
    measures.mAlongEdges = false;
    const auto fits = tracker.fitHypotheses({pose}, 0, 0, measures);
    return !fits.empty() && fits.front().support() >= kStartMinEdgeSupport;
  };
  const bool agrees =
      *print >= std::max(least, kStartMinPrintAgreement) ||
      (smooth && *print >= std::max(least, kSmoothStartMinPrintAgreement) && edgesSupport());
  if (agrees) {
    state.mPrintRefusals = 0;
    return true;
  }
  if (!tracker.printSeen() && state.mPrintRefusals >= kStartPrintRefusals &&
      std::abs(*print) <= kUnshownPrintAgreement && edgesSupport()) {
    return true;
  }
  ++state.mPrintRefusals;
  return false;
}

bool CADTrackerImpl::mayResume(const CADTargetTrackingState& state, const ElementID& frameId) {
  if (state.mResumableFrom == ElementID::Invalid() || frameId == ElementID::Invalid()) return false;
  const OKAVision::int64 since = frameId.mID - state.mResumableFrom.mID;
  return since > 0 && since <= kResumeFrames;
}

bool CADTrackerImpl::resume(EdgeTrackerF& tracker, const CADTargetTrackingState& state) {
  tracker.setInitialStates({state.mPose}, {1.0f}, true);
  if (!tracker.refinePose()) return false;
  const SE3<float>& pose = tracker.particles()[BestParticleIndex(tracker.particles())].mPose;
  const float degrees =
      pose.mRotation.angularDistance(state.mPose.mRotation) * OKAVision::kDegreesPerRadian<float>;
  const float offset = (pose.mTranslation - state.mPose.mTranslation).norm();
  return degrees <= kResumeDegrees &&
         offset <= kResumeShareOfDistance * state.mPose.mTranslation.norm();
}

void CADTrackerImpl::reportDebugWrites(const std::string& name,
                                       const OKAVision::DebugWriteReport& report) {
  if (report.mFailed == 0) {
    mDebugWritesFailing.erase(name);
    return;
  }
  if (!mDebugWritesFailing.insert(name).second) return;
  TALVIQ::Logger::instance().log(TALVIQ::Messages::kCADDebugImagesNotWritten, name,
                                 report.mFailed, report.mFolder.string());
}

const CADTargetTrackingState* CADTrackerImpl::state(const std::string& name) const {
  const auto found = mStates.find(name);
  return found == mStates.end() ? nullptr : &found->second;
}

const CADTargetDetections* CADTrackerImpl::detections(const std::string& name) const {
  const auto found = mDetections.find(name);
  return found == mDetections.end() ? nullptr : &found->second;
}

const CADTrackerImpl::EdgeTrackerF* CADTrackerImpl::tracker(const std::string& name) const {
  const auto found = mTrackers.find(name);
  return found == mTrackers.end() ? nullptr : found->second.get();
}

}  // namespace RIRERI
