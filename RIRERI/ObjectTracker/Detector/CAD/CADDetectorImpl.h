#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "OKAVision/Detection/LinemodDetector.h"
#include "OKAVision/Detection/LinemodOptions.h"
#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Geometry/TemplateCamera.h"
#include "OKAVision/Detection/Verification/DetectionHypothesis.h"
#include "OKAVision/Image/Image.h"
#include "RIRERI/ObjectTracker/Detector/CAD/CADHypothesisVerifier.h"
#include "RIRERI/SLAM/Common/ElementID.h"

namespace TALVIQ {
class FrameworkConfig;
}

namespace RIRERI {

class CADTargetDetectableData;

// Verified pose hypotheses of one frame, keyed by the object model's mInfo + ":" + mName (for
// loaded CAD targets ":" + the target's name).
using CADDetectionResult =
    std::unordered_map<std::string, std::vector<OKAVision::DetectionHypothesis>>;

// The key of a target's hypotheses in a CADDetectionResult.
std::string cadResultKey(const OKAVision::ObjectModel<float>& model);

// The CAD-target step of the detector node: holds the registered CAD targets, one Linemod
// detector with their trained templates (read from each target's folder) and, by default, a
// centred elliptic detection mask; turns a grey frame into verified hypotheses per target. Unless
// switched off through setVerifierSettings, each target with an edge model gets a
// CADHypothesisVerifier that refines its best template matches on the frame's edges and ranks
// them by how well they fit.
//
// States: constructed (no detector: detect finds nothing) -> initialised (detector and mask
// made) -> targets added. Used by one thread at a time (the detector node's); detect() changes
// no member but the verifiers' working frame and joins its matching tasks before it returns.
class CADDetectorImpl {
 public:
  // `camera`: the frame camera in single precision; frames handed to detect() have its size.
  explicit CADDetectorImpl(const OKAVision::Linemod::TemplateCamera& camera);
  virtual ~CADDetectorImpl() = default;
  CADDetectorImpl(const CADDetectorImpl&) = delete;
  CADDetectorImpl& operator=(const CADDetectorImpl&) = delete;

  // Makes a new Linemod detector with the default options (see below) and, with
  // "Detector.CADTarget.DetectOnlyCenter" (default true), the centred elliptic mask. Replaces
  // any earlier detector, which drops the templates of targets added before.
  void initialize(const TALVIQ::FrameworkConfig& config);
  // The same with explicit settings (tools, tests and benchmarks). The detector matches down
  // to the verifiers' leastSimilarity when verification is on and that lies below the options'
  // mMatchingThreshold; targets without an active verifier keep only the matches reaching that
  // threshold.
  void initialize(bool detectOnlyCenter, const OKAVision::Linemod::LinemodOptions& options);

  // Registers `target` under its object model's name and reads its templates
  // ("TRACK_CAD_TARGET_TEMPLATE.dat" beside its model file). False for a null target or model,
  // a name already registered (the first registration stays), no detector (not initialised), or
  // a missing, special or damaged template file, which is logged (kTargetNotLoaded with the
  // target, the file and the reader's reason); such a target stays registered and never yields
  // hypotheses. Never throws for a bad file. A target with a mesh and an edge model also gets
  // its hypothesis verifier (which needs the shared OpenGL context; without it the target's
  // hypotheses stay unverified).
  bool addTarget(std::shared_ptr<const CADTargetDetectableData> target);

  // The first detection's one-time work, done on the thread that detects before its first frame:
  // a matching of a blank frame of the camera's size for every registered target (the
  // templates' scan tables, the frame buffers the matching keeps) and each active verifier's
  // prepare(). Later detections give what they would have given without it. Nothing before
  // initialize() or without targets.
  void prepare();

  // Matches the templates of the registered targets named in `names` (others are left out) in
  // `frame`, keeps the hypotheses that survive box-overlap suppression and groups them into `out`
  // (cleared first) by cadResultKey, each list in match order (higher similarity first). Targets
  // with a switched-on, usable verifier get its refined hypotheses instead, best first
  // (CADHypothesisVerifier::verify). Of the matches below the options' mMatchingThreshold (down
  // to the verifiers' leastSimilarity), a target whose verifier does not weigh its print gets
  // hypotheses only when some match reaches that threshold; one whose verifier does keeps the
  // refined weak ones whose box centre lies in the box of such a match or whose print agrees.
  // A frame without kept hypotheses gives an empty map. `frameId` is not used. Exceptions of the matching tasks
  // (resource exhaustion) reach the caller.
  // Virtual so that tests can stand in a detector that fails.
  virtual CADDetectionResult& detect(CADDetectionResult& out, const OKAVision::GrayImage& frame,
                             const ElementID& frameId, const std::set<std::string>& names) const;

  // Whether the registered target `name` has an active verifier (its hypotheses' scores are
  // edge fits). Virtual so that tests can stand in verifiers.
  virtual bool verifies(const std::string& name) const;
  // The edge score (DetectionHypothesis::mEdgeScore) CADHypothesisVerifier::verify() gives
  // `pose` (object to camera, metres) of the registered target `name` in `frame` as a hypothesis
  // of its own with 100 % similarity: that of the best of its refined starts, 0 when the verifier
  // keeps none. -1 when the target has no active verifier or with an empty frame (`pose` cannot
  // be scored). Virtual so that tests can stand in scores.
  virtual float verifiedPoseScore(const OKAVision::GrayImage& frame, const std::string& name,
                                  const OKAVision::SE3<float>& pose) const;
  // `poses` (object to camera, metres) of the registered target `name` verified side by side
  // in `frame` (CADHypothesisVerifier::scoreSideBySide): one score each, in order; `firstAlone`,
  // when given, gets the first pose's score as verified on its own (its edgeScore is what
  // verifiedPoseScore gives when scored). Empty (and `firstAlone` untouched) when the target has
  // no active verifier or with an empty frame. Virtual so that tests can stand in scores.
  virtual std::vector<CADHypothesisVerifier::SideBySideScore> scoreSideBySide(
      const OKAVision::GrayImage& frame, const std::string& name,
      const std::vector<OKAVision::SE3<float>>& poses,
      CADHypothesisVerifier::SideBySideScore* firstAlone = nullptr) const;
  // Whether the registered target `name` has an active verifier that weighs its print
  // (CADHypothesisVerifier::weighsPrint). Virtual so that tests can stand in a print.
  virtual bool weighsPrint(const std::string& name) const;
  // Whether detect() can find registered target `name` at `pose` (object to camera, metres):
  // every corner of its mesh's bounding box projects into the detection mask (into the frame
  // without a mask), and its centre's distance lies within kReachMargin of the distances its
  // templates were trained at. True for a target without a loaded mesh or templates (nothing
  // tells where it cannot be found). Virtual so that tests can stand in a reach.
  virtual bool reaches(const std::string& name, const OKAVision::SE3<float>& pose) const;
  // Share of the trained distances by which reaches() widens their band on either side: the
  // matching's spread orientations tolerate some change of scale.
  static constexpr float kReachMargin = 0.1f;

  const OKAVision::Linemod::TemplateCamera& camera() const { return mCamera; }
  const std::optional<OKAVision::GrayImage>& mask() const { return mMask; }
  // Null before initialize().
  const OKAVision::Linemod::LinemodDetector* detector() const { return mDetector.get(); }
  bool isRegistered(const std::string& name) const { return mTargets.count(name) != 0; }
  // The camera the frames come from, with its lens distortion, which the verifiers refine
  // through (until set: the pinhole camera given at construction). A camera of another size
  // than that one is ignored. Remakes the verifiers made so far.
  void setFrameCamera(const OKAVision::CameraF& camera);
  // Settings of the hypothesis verifiers (on by default); switched on, it makes the verifiers of
  // the targets registered so far (and later ones get theirs when added).
  void setVerifierSettings(const CADHypothesisVerifier::Settings& settings);

 private:
  // Makes the verifier of `target` when verification is on and it has a mesh and edges.
  void addVerifier(const CADTargetDetectableData& target);
  // Records the bounding-box corners and trained distances of registered `target` (reaches()).
  void addReach(const CADTargetDetectableData& target);

  // Where a target's templates can find it (reaches()).
  struct Reach {
    std::vector<Eigen::Vector3f> corners;  // of the mesh's bounding box, object frame
    Eigen::Vector3f centre = Eigen::Vector3f::Zero();
    float nearest = 0.0f, farthest = 0.0f;  // distances of the centre the templates were made at
  };

  OKAVision::Linemod::TemplateCamera mCamera;
  std::unordered_map<std::string, std::shared_ptr<const CADTargetDetectableData>> mTargets;
  std::optional<OKAVision::GrayImage> mMask;
  std::unique_ptr<OKAVision::Linemod::LinemodDetector> mDetector;
  float mUnverifiedThreshold = 0.0f;  // least similarity of unverified targets' matches
  std::optional<OKAVision::CameraF> mFrameCamera;
  OKAVision::CameraF mReachCamera;  // the frame camera without undistortion table (reaches())
  CADHypothesisVerifier::Settings mVerifierSettings;
  std::unordered_map<std::string, std::unique_ptr<CADHypothesisVerifier>> mVerifiers;  // by name
  std::unordered_map<std::string, Reach> mReaches;  // by name; targets with mesh and templates
};

}  // namespace RIRERI
