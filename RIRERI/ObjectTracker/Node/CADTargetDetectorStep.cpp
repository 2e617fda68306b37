#include "RIRERI/ObjectTracker/Node/CADTargetDetectorStep.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAVision/Common/CoreCount.h"
#include "OKAVision/Geometry/Rotation.h"
#include "OKAVision/Tracking/MeshTurnSymmetries.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Node/CADTrackRecheck.h"
#include "RIRERI/ObjectTracker/Tracker/CAD/CADTrackerImpl.h"

namespace RIRERI {

OKAVision::Linemod::TemplateCamera CADFrameCamera(const TargetFrameState& state) {
  if (!state.mCamera) return {};
  const OKAVision::CameraD& camera = *state.mCamera;
  return OKAVision::Linemod::TemplateCamera::make(
      camera.width(), camera.height(), static_cast<float>(camera.mFocalLength.x()),
      static_cast<float>(camera.mFocalLength.y()), static_cast<float>(camera.mPrincipalPoint.x()),
      static_cast<float>(camera.mPrincipalPoint.y()));
}

// Defined here only: the node reaches it through the factory and lookup below.
class CADTargetDetectorStep final : public DetectorStepOf<CADDetectorImpl> {
 public:
  explicit CADTargetDetectorStep(CADDetectorFactory factory)
      : DetectorStepOf(&TALVIQ::FrameworkConfig::mDetectCADTargetEnabled),
        mFactory(std::move(factory)) {}

  // The CAD tracker carries a detection forward from its frame while it keeps that frame.
  OKAVision::int64 reach() const override {
    return static_cast<OKAVision::int64>(CADTrackerImpl::kRecentFrames) - 1;
  }

  bool initialize(const TargetFrameState& state, const TALVIQ::FrameworkConfig& config) override {
    if (!enabled(config)) return false;
    // Detection renders nothing, so the shared OpenGL context is left alone here.
    const OKAVision::Linemod::TemplateCamera camera = CADFrameCamera(state);
    mDetector = mFactory ? mFactory(camera) : std::make_unique<CADDetectorImpl>(camera);
    if (!mDetector) return false;
    mDetector->initialize(config);
    // The verifiers refine through the lens the frames come from.
    if (state.mCamera) mDetector->setFrameCamera(OKAVision::SinglePrecisionCamera(*state.mCamera));
    const TargetManager* manager = state.mTargetManager.get();
    if (manager == nullptr) return false;
    bool outcome = false;
    mShapes.clear();
    for (const std::string& name : SortedNames(manager->mCADDetectableData)) {
      const auto& target = manager->mCADDetectableData.at(name);
      outcome = mDetector->addTarget(target);
      addShape(name, target.get());
    }
    return outcome;
  }

  void prepare() override {
    if (mDetector) mDetector->prepare();
  }

 private:
  void search(const DetectorFrame& frame, const TargetManager& manager,
              DetectorNodeData& out) override {
    decideWaiting(frame, manager, out);
    std::set<std::string> names;
    std::set<std::string> rechecked;
    const auto latest = frame.state.mTrackerNodeData.latestEntry();
    SortTargets(
        manager.mCADTrackableData, manager, latest ? latest->second : TrackerNodeData(),
        [&](const std::string& name) {
          names.insert(name);
          mRechecks.erase(name);
          mWaiting.erase(name);
        },
        [&](const std::string& name, const TrackingResult& result) {
          noteTracked(name, latest->first, result);
          if (mWaiting.count(name) != 0 || !recheckDue(name, frame.frameID)) return;
          names.insert(name);
          rechecked.insert(name);
        });
    if (names.empty()) return;
    // The tracked poses of the searched frame: read before the search, as the tracker's history
    // may have dropped the frame by its end, and again after it, as the tracker may not have
    // finished the frame before. A later frame's poses are no measure of this frame's image: in
    // a turn they lie tens of degrees off.
    const std::optional<TrackerNodeData> trackedBefore =
        frame.state.mTrackerNodeData.find(frame.frameID);
    CADDetectionResult detections;
    const OKAVision::GrayImage image = frame.camera.mGrayImage.clone();
    try {
      mDetector->detect(detections, image, frame.frameID, names);
    } catch (const std::exception&) {
      return;  // the frame counts as no detection
    }
    out.mFrameID = frame.frameID;
    std::optional<TrackerNodeData> tracked = frame.state.mTrackerNodeData.find(frame.frameID);
    if (!tracked) tracked = trackedBefore;
    if (tracked) {
      for (const auto& [name, result] : tracked->mResults) noteTracked(name, frame.frameID, result);
    }
    for (const std::string& name : SortedNames(manager.mCADDetectableData)) {
      const auto& target = manager.mCADDetectableData.at(name);
      if (!target || !target->mObjectModel || names.count(name) == 0) continue;
      const auto found = detections.find(cadResultKey(*target->mObjectModel));
      Searched searched;
      searched.frame = frame.frameID;
      searched.ended = NewestFrame(frame);
      searched.image = image;
      searched.returned = found != detections.end();
      if (searched.returned) searched.hypotheses = found->second;
      if (rechecked.count(name) != 0 && !tracked) {
        // A search that ends within its own frame runs before the tracker has that frame: the
        // re-check waits for the tracked pose of the searched frame itself.
        mWaiting[name] = std::move(searched);
        continue;
      }
      decide(name, *target, std::move(searched), rechecked.count(name) != 0, tracked, frame,
             out);
    }
  }

  // The outcome of one frame's search for a target.
  struct Searched {
    ElementID frame;  // the searched one
    ElementID ended;  // the newest when the search ended (NewestFrame)
    OKAVision::GrayImage image;  // of the searched frame
    bool returned = false;  // the detector returned the target's key
    std::vector<OKAVision::DetectionHypothesis> hypotheses;
  };

  // Decides the re-checks that wait for the tracked pose of their searched frame, once the
  // tracker has recorded that frame; a re-check whose frame has left the tracker's records
  // decides nothing and the target is due again.
  void decideWaiting(const DetectorFrame& frame, const TargetManager& manager,
                     DetectorNodeData& out) {
    const auto newest = frame.state.mTrackerNodeData.latestEntry();
    for (auto waiting = mWaiting.begin(); waiting != mWaiting.end();) {
      const std::string name = waiting->first;
      const ElementID searchedFrame = waiting->second.frame;
      const std::optional<TrackerNodeData> tracked =
          frame.state.mTrackerNodeData.find(searchedFrame);
      // Frame ids that started again, or a tracker record past the searched frame without
      // one of it: the searched frame's pose will not come.
      const bool gone = searchedFrame.mKey != frame.frameID.mKey ||
                        searchedFrame.mID >= frame.frameID.mID ||
                        (!tracked && newest && newest->first.mKey == searchedFrame.mKey &&
                         newest->first.mID > searchedFrame.mID);
      if (!tracked && !gone) {
        ++waiting;
        continue;
      }
      Searched searched = std::move(waiting->second);
      waiting = mWaiting.erase(waiting);
      const auto target = manager.mCADDetectableData.find(name);
      if (!tracked || gone || target == manager.mCADDetectableData.end() || !target->second ||
          !target->second->mObjectModel || manager.isExcluded(name)) {
        continue;
      }
      for (const auto& [other, result] : tracked->mResults) {
        noteTracked(other, searchedFrame, result);
      }
      decide(name, *target->second, std::move(searched), true, tracked, frame, out);
    }
  }

  // Records what the search `searched` of `name` (`target`) hands over, into `out`: as a
  // re-check of its pose tracked on the searched frame (in `tracked`) when `rechecked`, else as
  // a detection.
  void decide(const std::string& name, const CADTargetDetectableData& target, Searched searched,
              bool rechecked, const std::optional<TrackerNodeData>& tracked,
              const DetectorFrame& frame, DetectorNodeData& out) {
    std::vector<OKAVision::DetectionHypothesis>& hypotheses = searched.hypotheses;
    const OKAVision::GrayImage& image = searched.image;
    if (rechecked) {
      if (!tracked) return;
      if (Tracks(*tracked, name) && Tracks(frame.state.getLatestTrackerData(), name)) {
        const bool sharp = target.mEdgeModel && target.mEdgeModel->sharpEdgeCount() > 0;
        recheck(name, image, *tracked, std::move(hypotheses), searched.frame, searched.ended,
                sharp, out);
        return;
      }
      // The tracker lost the target on the searched frame or since: the search's hypotheses
      // go to it as a detection at once (a new search would take as long again).
      mRechecks.erase(name);
      if (Tracks(*tracked, name) && !mDetector->weighsPrint(name)) {
        keepNearOrReplacing(name, image, *tracked, hypotheses);
      }
    }
    keepPresent(name, hypotheses);
    if (mDetector->weighsPrint(name)) KeepBest(hypotheses);
    // Where a recognised target shows no fit of the object present, its tracker may still
    // find it back at the pose it lost, which is tried alone (no clutter fit goes along). A
    // printed one's tracker checks the print, which clutter where the object stood does not
    // show; an unprinted one's only when the verifier sees the object at that pose. Its
    // matches may stay below the present level where it is (a plain box's best match there
    // scores about as the clutter does alone), so that waiting for one can take many frames.
    bool mayResume = hypotheses.empty() && recognised(name);
    if (mayResume && !mDetector->weighsPrint(name)) mayResume = shownAtLastPose(name, frame);
    if (!searched.returned && !mayResume) return;
    DetectionResult& result = out.mResults[name];
    record(name, hypotheses, searched.frame, result);
    result.mMayResume = mayResume;
  }

  // Keeps `result` of `name` on frame `frameID` as its last tracked pose (mLastTracked) when it
  // is tracked there and no later frame's pose is kept: a search reads the searched frame's
  // poses after it has read newer ones.
  void noteTracked(const std::string& name, const ElementID& frameID,
                   const TrackingResult& result) {
    if (result.mStatus != kTargetFound) return;
    const auto kept = mLastTracked.find(name);
    if (kept != mLastTracked.end() && kept->second.frame.mID > frameID.mID) return;
    mLastTracked[name] = {frameID, result.pose().cast<float>()};
  }

  // Whether `tracked` holds a pose of `name`.
  static bool Tracks(const TrackerNodeData& tracked, const std::string& name) {
    const auto result = tracked.mResults.find(name);
    return result != tracked.mResults.end() && result->second.mStatus == kTargetFound;
  }

  // Whether tracked `name` is re-checked on `frameID`: the first time it is seen tracked, then
  // every interval frames from the searched frame (half as many after a miss), or
  // printConfirmedInterval frames after a re-check that confirmed a target with sharp edges by
  // a near hypothesis whose print agrees, counted from the searched frame, or on a single core
  // from the newest frame when that re-check ended: there a search shares the core with the
  // tracking and can outlast the wait, so that the next one would start at once.
  bool recheckDue(const std::string& name, const ElementID& frameID) const {
    if (!mRecheckSettings.enabled) return false;
    const auto last = mRechecks.find(name);
    if (last == mRechecks.end()) return true;
    const auto elapsedSince = [&frameID](const ElementID& since) {
      return static_cast<OKAVision::int32>(static_cast<OKAVision::uint32>(frameID.mID) -
                                           static_cast<OKAVision::uint32>(since.mID));
    };
    const OKAVision::int32 sinceSearched = elapsedSince(last->second.frame);
    if (sinceSearched < 0) return true;  // the frame ids started again
    const int interval = std::max(mRecheckSettings.interval, 1);
    if (last->second.misses > 0) return sinceSearched >= std::max(interval / 2, 1);
    if (last->second.confirmed) {
      return elapsedSince(mSingleCore ? last->second.ended : last->second.frame) >=
             std::max(mRecheckSettings.printConfirmedInterval, 1);
    }
    return sinceSearched >= interval;
  }

  // The newest frame when the search of `searched` ends: the frame state's current one when it
  // is a newer frame, else `searched`.
  static ElementID NewestFrame(const DetectorFrame& frame) {
    const ElementID current = frame.state.getCurrentFrameID();
    return current.isValid() && current.mKey == frame.frameID.mKey &&
                   current.mID > frame.frameID.mID
               ? current
               : frame.frameID;
  }

  // Keeps only the best-scored of `hypotheses` (the first of equals). A printed object's
  // verifier ranks its fits with the print weighed after refining each from several depths; the
  // tracker picks among the fits handed to it after one refinement on the frame, where another
  // view of a printed box (a farther one) can win over the best-ranked fit of the right view
  // when that lies a few degrees off.
  static void KeepBest(std::vector<OKAVision::DetectionHypothesis>& hypotheses) {
    if (hypotheses.size() < 2) return;
    const auto best = std::max_element(
        hypotheses.begin(), hypotheses.end(),
        [](const auto& a, const auto& b) { return a.mScore < b.mScore; });
    hypotheses = {*best};
  }

  // Whether a re-check recognised `name` (CADTrackDecision::recognised) and its verifier is
  // active.
  bool recognised(const std::string& name) const {
    return mRecheckSettings.enabled && mRecognised.count(name) != 0 && mDetector->verifies(name);
  }

  // Clears the verified hypotheses of a recognised target `name` (CADTrackDecision::recognised)
  // unless one scores the level of a pose on the object: its matches are known to reach it, and
  // the clutter where it stood, which the tracker held on to when it left, matches it weakly.
  // Unverified hypotheses (similarities) stay.
  void keepPresent(const std::string& name,
                   std::vector<OKAVision::DetectionHypothesis>& hypotheses) const {
    if (!recognised(name)) return;
    const bool present = std::any_of(hypotheses.begin(), hypotheses.end(), [&](const auto& h) {
      return h.mEdgeScore >= mRecheckSettings.presentScore;
    });
    if (!present) hypotheses.clear();
  }

  // The centre and symmetric turns of `target` when its edge model has sharp edges and its
  // mesh loads: its re-checks tell its turns at the tracked place apart (unprintedNearDegrees).
  void addShape(const std::string& name, const CADTargetDetectableData* target) {
    if (target == nullptr || !target->mObjectModel || !target->mEdgeModel ||
        target->mEdgeModel->sharpEdgeCount() == 0) {
      return;
    }
    const std::shared_ptr<OKAVision::MeshModel> mesh = target->mObjectModel->getMeshModel(false);
    if (!mesh || !mesh->mLoaded || mesh->mVertices.empty()) return;
    mShapes[name] = Shape{mesh->mCentroid, OKAVision::MeshTurnSymmetries(*mesh)};
  }

  // Whether `hypothesis` of unprinted `name` shows it at the tracked `pose`'s place (its centre
  // within nearShareOfDistance of the tracked centre's distance) turned farther than
  // unprintedNearDegrees from `pose` and each of its symmetric turns. False for a target
  // without a shape (addShape).
  bool turnedAtPlace(const std::string& name, const OKAVision::DetectionHypothesis& hypothesis,
                     const OKAVision::SE3<float>& pose) const {
    const auto shape = mShapes.find(name);
    if (shape == mShapes.end()) return false;
    const OKAVision::HypothesisPose h = hypothesis.composedPose();
    const OKAVision::SE3<float> fitted(h.rotation, h.translation);
    const Eigen::Vector3f centre = pose.transform(shape->second.centroid);
    if ((fitted.transform(shape->second.centroid) - centre).norm() >
        mRecheckSettings.nearShareOfDistance * centre.norm()) {
      return false;
    }
    const float reach = mRecheckSettings.unprintedNearDegrees / OKAVision::kDegreesPerRadian<float>;
    return std::none_of(
        shape->second.turns.begin(), shape->second.turns.end(), [&](const auto& turn) {
          return fitted.mRotation.angularDistance((pose * turn).mRotation) <= reach;
        });
  }

  // Whether unprinted `name`, not tracked, shows at the last pose it was seen tracked at
  // (mLastTracked) in the newest frame (the searched one when none is newer): verified there as
  // a pose of its own, its fit stays near it (NearTrackedPose) and its edge score reaches
  // CADTrackRecheckSettings::resumeScore.
  bool shownAtLastPose(const std::string& name, const DetectorFrame& frame) const {
    const auto last = mLastTracked.find(name);
    if (last == mLastTracked.end()) return false;
    const CameraNodeData newest = frame.state.getLatestCameraData();
    const bool newer = !newest.mGrayImage.empty() && newest.mFrameID.mID > frame.frameID.mID;
    const OKAVision::GrayImage image =
        newer ? newest.mGrayImage.clone() : frame.camera.mGrayImage.clone();
    CADHypothesisVerifier::SideBySideScore alone;
    const OKAVision::SE3<float>& pose = last->second.pose;
    if (mDetector->scoreSideBySide(image, name, {pose}, &alone).empty() || !alone.scored) {
      return false;
    }
    return alone.edgeScore >= mRecheckSettings.resumeScore &&
           NearTrackedPose(alone.pose, pose, mRecheckSettings);
  }

  // Whether `hypothesis` lies near the tracked `pose` (NearTrackedPose); a `printed` object's
  // fit whose print agrees is turned where the print shows it, so one turned farther than
  // printedNearDegrees at the tracked place is another view, not near.
  bool nearTracked(const OKAVision::DetectionHypothesis& hypothesis,
                   const OKAVision::SE3<float>& pose, bool printed) const {
    const OKAVision::HypothesisPose h = hypothesis.composedPose();
    const OKAVision::SE3<float> fitted(h.rotation, h.translation);
    const bool turned =
        printed && hypothesis.mPrintAgrees &&
        fitted.mRotation.angularDistance(pose.mRotation) * OKAVision::kDegreesPerRadian<float> >
            mRecheckSettings.printedNearDegrees;
    return !turned && NearTrackedPose(fitted, pose, mRecheckSettings);
  }

  // Of `hypotheses` found on `image`, where unprinted `name` was tracked (in `tracked`) and lost
  // by the tracker since, keeps those a re-check of the tracked pose would have handed over:
  // all when the best elsewhere replaces it (DecideCADTrack), else the near ones. The rivals a
  // re-check turns down fit other things beside the object (a cylinder whose outline fits a
  // plain box's edges); handed over as a detection, they would start a track there when the
  // object has been taken away since the searched frame.
  void keepNearOrReplacing(const std::string& name, const OKAVision::GrayImage& image,
                           const TrackerNodeData& tracked,
                           std::vector<OKAVision::DetectionHypothesis>& hypotheses) const {
    if (!mDetector->verifies(name)) return;
    const OKAVision::SE3<float> pose = tracked.mResults.at(name).pose().cast<float>();
    CADTrackRecheck measured;
    measured.printed = false;
    measured.recognised = mRecognised.count(name) != 0;
    for (const OKAVision::DetectionHypothesis& hypothesis : hypotheses) {
      float& best = nearTracked(hypothesis, pose, false) ? measured.nearScore
                                                          : measured.elsewhereScore;
      best = std::max(best, hypothesis.mEdgeScore);
    }
    // Only a rival at the present level above the near ones can replace the pose: the tracked
    // pose's own score (a verification) is needed for no other.
    if (measured.elsewhereScore >= mRecheckSettings.presentScore &&
        measured.elsewhereScore > measured.nearScore) {
      measured.trackedScore = mDetector->verifiedPoseScore(image, name, pose);
      if (measured.trackedScore >= 0.0f &&
          DecideCADTrack(measured, 0, mRecheckSettings).verdict == CADTrackVerdict::kReplace) {
        return;
      }
    }
    hypotheses.erase(std::remove_if(hypotheses.begin(), hypotheses.end(),
                                    [&](const OKAVision::DetectionHypothesis& hypothesis) {
                                      return !nearTracked(hypothesis, pose, false);
                                    }),
                     hypotheses.end());
  }

  // Weighs the pose of tracked `name` in `tracked` against `hypotheses` found on `image` and
  // records a replacement or a loss when DecideCADTrack says so. `ended`: the newest frame when
  // the search of `frameID` ended (NewestFrame). `sharp`: the target's edge model has sharp
  // edges (a smooth object's outline leaves its pose for re-checks to mend).
  void recheck(const std::string& name, const OKAVision::GrayImage& image,
               const TrackerNodeData& tracked,
               std::vector<OKAVision::DetectionHypothesis> hypotheses, const ElementID& frameID,
               const ElementID& ended, bool sharp, DetectorNodeData& out) {
    const auto result = tracked.mResults.find(name);
    if (result == tracked.mResults.end() || result->second.mStatus != kTargetFound) {
      mRechecks.erase(name);  // the tracker gave it up itself
      return;
    }
    const OKAVision::SE3<float> pose = result->second.pose().cast<float>();
    CADTrackRecheck measured;
    bool nearPrintAgrees = false;  // that of the best near hypothesis
    // The rival: the best-scored hypothesis away from the tracked pose, one whose print agrees
    // before one whose print does not.
    const OKAVision::DetectionHypothesis* rival = nullptr;
    const bool printed = mDetector->weighsPrint(name);
    for (const OKAVision::DetectionHypothesis& hypothesis : hypotheses) {
      const bool turned = !printed && turnedAtPlace(name, hypothesis, pose);
      const bool near = !turned && nearTracked(hypothesis, pose, printed);
      float& best = turned ? measured.turnedScore
                           : near ? measured.nearScore : measured.elsewhereScore;
      if (near && hypothesis.mEdgeScore > best) nearPrintAgrees = hypothesis.mPrintAgrees;
      best = std::max(best, hypothesis.mEdgeScore);
      if (!near && (rival == nullptr ||
                    std::make_pair(hypothesis.mPrintAgrees, hypothesis.mScore) >
                        std::make_pair(rival->mPrintAgrees, rival->mScore))) {
        rival = &hypothesis;
      }
    }
    // Only a printed object's rule weighs a rival side by side; that verification scores the
    // tracked pose on its own as well.
    measured.printed = printed;
    measured.sharpEdges = sharp;
    std::optional<OKAVision::DetectionHypothesis> replacement;
    if (rival != nullptr && measured.printed) {
      replacement = weighRival(image, name, pose, *rival, measured);
    } else {
      measured.trackedScore = mDetector->verifiedPoseScore(image, name, pose);
    }
    if (measured.trackedScore < 0.0f) return;  // nothing to weigh the tracked pose with
    Recheck& state = mRechecks[name];
    measured.recognised = mRecognised.count(name) != 0;
    CADTrackDecision decision = DecideCADTrack(measured, state.misses, mRecheckSettings);
    if (decision.verdict != CADTrackVerdict::kReplace && !mDetector->reaches(name, pose)) {
      // Where the detector cannot find the target (outside its mask or trained distances) a
      // search that misses it says nothing about the tracked pose: only a better fit found
      // elsewhere ends the track.
      decision.verdict = CADTrackVerdict::kKeep;
      decision.misses = state.misses;
    }
    if (decision.verdict == CADTrackVerdict::kDrop && measured.printed &&
        measured.trackedScore >= mRecheckSettings.presentScore) {
      // A printed object's tracked pose that verifies on its own at the level of the object
      // present is supported by the frame, whose print its tracker checks in every frame: the
      // detector's weak matches there (far out in its trained distances, or the object partly
      // hidden) count as misses but do not end the track.
      decision.verdict = CADTrackVerdict::kKeep;
    }
    if (decision.recognised) mRecognised.insert(name);
    state.frame = frameID;
    state.ended = ended;
    state.misses = decision.misses;
    state.confirmed = decision.confirmed && nearPrintAgrees && sharp;
    if (decision.verdict == CADTrackVerdict::kKeep) return;
    if (decision.verdict == CADTrackVerdict::kReplace) {
      // A printed object's rival as refined beside the tracked pose; an unprinted one's
      // hypotheses best first.
      if (measured.printed && replacement) {
        hypotheses = {*replacement};
      } else {
        std::stable_sort(hypotheses.begin(), hypotheses.end(),
                         [](const auto& a, const auto& b) { return a.mScore > b.mScore; });
      }
      mRechecks.erase(name);  // the new pose is re-checked afresh
    } else {
      hypotheses.clear();
    }
    DetectionResult& record = out.mResults[name];
    CADTargetDetectorStep::record(name, hypotheses, frameID, record);
    record.mOverridesTrack = true;
  }

  // Verifies `rival` side by side with the tracked `pose` of `name` on `image` and fills the
  // tracked pose's own score (as verifiedPoseScore gives it, -1 when it cannot be scored) and
  // the rival's measures of `measured`; the rival as its side-by-side fit (its score that
  // fit's) when it was scored, else nothing.
  std::optional<OKAVision::DetectionHypothesis> weighRival(
      const OKAVision::GrayImage& image, const std::string& name,
      const OKAVision::SE3<float>& pose, const OKAVision::DetectionHypothesis& rival,
      CADTrackRecheck& measured) const {
    const OKAVision::HypothesisPose h = rival.composedPose();
    CADHypothesisVerifier::SideBySideScore alone;
    const std::vector<CADHypothesisVerifier::SideBySideScore> scores =
        mDetector->scoreSideBySide(
            image, name, {pose, OKAVision::SE3<float>(h.rotation, h.translation)}, &alone);
    if (scores.size() != 2) {
      measured.trackedScore = -1.0f;
      return std::nullopt;
    }
    measured.trackedScore = alone.scored ? alone.edgeScore : 0.0f;
    measured.printed = scores[1].printed;
    if (!scores[1].scored) return std::nullopt;
    measured.rivalScore = scores[1].score;
    measured.rivalEdgeScore = scores[1].edgeScore;
    measured.trackedBesideRival = scores[0].scored ? scores[0].score : 0.0f;
    measured.rivalPrintFits = !scores[1].printed || scores[1].printAgrees;
    OKAVision::DetectionHypothesis fitted = rival;
    fitted.mPose.rotation = scores[1].pose.mRotation;
    fitted.mPose.translation = scores[1].pose.mTranslation;
    fitted.mOffsetPose = OKAVision::HypothesisPose();
    fitted.mScore = scores[1].score;
    fitted.mEdgeScore = scores[1].edgeScore;
    fitted.mPrintAgrees = scores[1].printAgrees;
    return fitted;
  }

  static void record(const std::string& name, std::vector<OKAVision::DetectionHypothesis> found,
                     const ElementID& frameID, DetectionResult& result) {
    result.mTargetType = kTargetCAD;
    result.mTargetName = name;
    result.mFrameID = frameID;
    result.mCandidates.clear();
    if (found.empty()) {
      result.mStatus = kTargetNotFound;
      return;
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
      return a.mScore > b.mScore;
    });
    for (const OKAVision::DetectionHypothesis& hypothesis : found) {
      const OKAVision::HypothesisPose pose = hypothesis.composedPose();
      DetectionCandidate candidate;
      candidate.mOrientation = pose.rotation.cast<double>();
      candidate.mPosition = pose.translation.cast<double>();
      candidate.mScore = hypothesis.mScore;
      candidate.mBox = Eigen::Vector4i(hypothesis.mBox[0], hypothesis.mBox[1], hypothesis.mBox[2],
                                       hypothesis.mBox[3]);
      result.mCandidates.push_back(candidate);
    }
    result.mStatus = kTargetFound;
    result.setPose(result.mCandidates.front().pose());
  }

  // The last re-check of a tracked target.
  struct Recheck {
    ElementID frame;  // the searched one
    ElementID ended;  // the newest when its search ended (NewestFrame)
    int misses = 0;
    bool confirmed = false;  // by a near hypothesis whose print agrees, target with sharp edges
  };

  // A pose a target was seen tracked at and the frame it was tracked on.
  struct TrackedPose {
    ElementID frame;
    OKAVision::SE3<float> pose;
  };

  // What re-checks of an unprinted target with sharp edges tell its turns apart by.
  struct Shape {
    Eigen::Vector3f centroid;  // of the mesh, object frame
    std::vector<OKAVision::SE3<float>> turns;  // MeshTurnSymmetries, identity first
  };

  CADDetectorFactory mFactory;
  CADTrackRecheckSettings mRecheckSettings;
  const bool mSingleCore = OKAVision::AvailableCores() == 1;  // see recheckDue
  std::map<std::string, Shape> mShapes;  // by target name (addShape)
  std::map<std::string, Recheck> mRechecks;  // by target name, worker thread only
  // Re-checks searched before the tracker had their frame, by target name, worker thread only.
  std::map<std::string, Searched> mWaiting;
  std::set<std::string> mRecognised;  // CADTrackDecision::recognised, worker thread only
  // The pose of the newest frame each target was seen tracked on (in the tracker's records a
  // search read), worker thread only.
  std::map<std::string, TrackedPose> mLastTracked;
};

std::unique_ptr<DetectorStep> MakeCADTargetDetectorStep(CADDetectorFactory factory) {
  return std::make_unique<CADTargetDetectorStep>(std::move(factory));
}

const CADDetectorImpl* CADTargetDetectorOf(const DetectorStep& step) {
  return DetectorOf<CADTargetDetectorStep>(step);
}

}  // namespace RIRERI
