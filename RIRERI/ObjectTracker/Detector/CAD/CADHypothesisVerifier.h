#pragma once

#include <memory>
#include <vector>

#include "OKAVision/Detection/Verification/DetectionHypothesis.h"
#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Image/Image.h"
#include "OKAVision/Renderer/EdgeModel.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "OKAVision/Tracking/EdgeTracker.h"
#include "OKAVision/Tracking/PrintPoseSearch.h"
#include "OKAVision/Tracking/SurfaceTextureSamples.h"

namespace RIRERI {

// A start pose of the verifier: a hypothesis' pose at one of the depth factors.
struct VerifierStart {
  OKAVision::SE3<float> pose;
  std::size_t source = 0;   // index of its hypothesis
  bool unscaled = false;    // at the hypothesis' own depth
};

// Checks a CAD target's detection hypotheses against the frame's edges: each of the best
// hypotheses is refined by a few edge-refinement iterations from several depths (a template match
// only knows the depth of the view it was trained at) and scored by how many of its visible model
// edge points have an image edge of the right orientation within a few pixels, each weighted by
// how close that edge lies. For a textured mesh the rank is also weighed by how well the print
// agrees with the frame (EdgeTracker::printAgreement): on a printed object the print's own strong
// edges fit wrong poses as well as the outline fits the right one, the print does not. Each
// hypothesis then takes the one of the mesh's symmetric turns (same outline) whose print agrees
// best.
//
// States: constructed -> usable() (mesh, edges and the shared OpenGL context were there). Used by
// one thread at a time; the occlusion tests run under the shared context's lease.
class CADHypothesisVerifier {
 public:
  struct Settings {
    bool enabled = true;        // false: verify() changes nothing
    // Least similarity (percent) of the matches handed to an active verifier; below the
    // matching threshold of unverified targets (60) the detector matches down to it
    // (CADDetectorImpl::detect verifies an unprinted object's weak matches only beside one
    // reaching that threshold, and keeps a printed object's near one or where the print
    // agrees). A view between the trained ones matches its neighbours only a little above this;
    // verified alone, weak matches on an empty desk give poses of an object that is not there.
    float leastSimilarity = 50.0f;
    int hypotheses = 16;        // best-scored hypotheses refined; the rest are dropped
    // Each is refined from its depth times each factor: a match knows only the depth of the view
    // it was trained at.
    std::vector<float> depthFactors = {0.8f, 0.9f, 1.0f, 1.12f, 1.25f};
    int iterations = 6;         // edge-refinement iterations per hypothesis
    // Starts (hypotheses times depth factors) refined past the first iteration: the best ranked
    // after it. The occlusion passes, which dominate the cost, grow with the starts refined.
    int refinedStarts = 16;
    // Resolution of the occlusion passes relative to the frame's (EdgeTracker::Options), fixed
    // when the verifier is made.
    float occlusionScale = 0.5f;
    // The best-scored match started at its own depth ranks this much (relative) higher. None by
    // default: a match's own depth is often several per cent off, and favouring it keeps such
    // fits ahead of right ones on printed boxes.
    float firstMatchMargin = 0.0f;
    // Fits that turned further than this from their start are dropped (they went to another
    // object's or another view's edges).
    float maxTurnDegrees = 15.0f;
    // Hypotheses ranked below this share of the best are dropped: handed to the tracker, they
    // would compete with the best on its own inlier count.
    float keptShareOfBest = 0.8f;
    float minSupport = 0.0f;    // hypotheses with less edge support (0 .. 1) are dropped
    // verify() of a mesh whose print is not weighed also drops fits with less edge support
    // than this (share of the visible edge points with an aligned image edge near). At the
    // tracker's edge threshold, right fits of a plain box or L-block share about half and more,
    // while fits on an empty desk's pens and coasters that pass as such a simple shape share
    // clearly less.
    float unprintedMinSupport = 0.4f;
    // A mesh whose print is not weighed: verify() keeps its fits (and hands them on) in the
    // order of their rank with the match's similarity raised to this power in place of the
    // similarity, and only those reaching unprintedKeptShareOfBest of the best so ranked; their
    // scores stay ranks. On a plain box only one face stands out from the desk: a view seen face
    // on fits that face's outline with more support than the right view, and where the edges
    // fit alike a farther view's template may match better than the right one's.
    float unprintedSimilarityPower = 0.25f;
    float unprintedKeptShareOfBest = 0.9f;
    // A mesh without a print: least squared grey step of the image edges its fits are refined
    // on and supported by (EdgeTracker::Options::mMinIntensityStep), in verify() and
    // scoreSideBySide() alike, fixed when the verifier is made. Its faces lit alike meet at
    // faint edges, which the tracker's default (50) misses.
    int unprintedMinIntensityStep = 15;
    // Textured meshes: when some fit's print agrees with the frame by at least the edge
    // tracker's mMinPrintAgreement, each rank is multiplied by its fit's agreement (a
    // correlation), raised to at least this floor; points sampled this far apart (metres).
    bool checkPrint = true;
    float printFloor = 0.05f;
    float printSampleSpacing = 0.004f;  // fixed when the verifier is made
    // Textured meshes: before the print is weighed, this many of the best fits by edge rank
    // (one of each group of like poses) search nearby for where their print agrees best
    // (SearchPoseOnPrint with printSearch) and are weighed by that agreement. An edge fit of
    // the right view often lies a few degrees off, where the fine print no longer agrees, and
    // then ranked below a wrong view. A mesh without sharp edges (whose outline leaves its
    // tilt open) also takes the searched pose; sharp edges pin the pose better than the print.
    // None by default: searches find no more separate views of the boxes, and a searched wrong
    // view of a printed box, turned far from the right one, can then rank first.
    int printSearches = 0;
    OKAVision::PrintPoseSearchSteps printSearch;
  };

  // `camera`: the frame camera (pinhole part used); `edgeModel` may be null (never usable).
  CADHypothesisVerifier(const OKAVision::CameraF& camera, const OKAVision::MeshModel& mesh,
                        std::shared_ptr<const OKAVision::EdgeModel> edgeModel,
                        const Settings& settings);

  // False without edges, without a mesh or without a usable OpenGL context.
  bool usable();
  // Enabled in the settings and usable.
  bool active() { return mSettings.enabled && usable(); }

  // The first verification's one-time work, done on the thread that verifies before its first
  // frame: a verification of Settings::hypotheses views of the mesh seen face on (about half
  // the frame's height) on a blank frame, which makes the renderer's first occlusion passes
  // (its shader code, its buffers for a full grid of this frame size) and the fits' buffers.
  // Later verifications give what they would have given without it. Nothing when switched off
  // or not usable.
  void prepare();

  // Replaces `hypotheses` (one target's, any order) by refined versions of its
  // `settings.hypotheses` highest-scored members: each is started at every depth factor, every
  // start gets one edge-refinement iteration and the `settings.refinedStarts` best ranked of
  // them the remaining ones (a start that fits at least as well as its refinement is kept
  // unrefined). Kept are those with at least `settings.minSupport` edge support in `frame`, at
  // most `settings.hypotheses`, one of each group within 2 degrees and 1 % of the distance,
  // ranked at least `settings.keptShareOfBest` of the best kept. Each has mPose the refined
  // composed pose (mOffsetPose identity) and mScore its fit sum
  // (EdgeTracker::HypothesisFit::mFitSum) over the most visible points of any fit, times the
  // match's similarity, raised by firstMatchMargin for the best match started at its own depth;
  // they come highest mScore first. When the print is not weighed (see weighsPrint), kept are
  // only those with `settings.unprintedMinSupport` edge support and ranked, with the similarity
  // raised to `settings.unprintedSimilarityPower` in its place, at least
  // `settings.unprintedKeptShareOfBest` of the best kept so ranked; they come in that order
  // (mScore stays as above). With the print check on, a textured mesh and some fit whose
  // print agrees with the frame (see Settings), mScore is further multiplied by the print
  // agreement (at least printFloor) of the best-agreeing of the mesh's symmetric turns of the
  // refined pose, and mPose is that turn; mEdgeScore keeps the score before that weighing, and
  // mPrintAgrees tells whether that agreement reaches the edge tracker's mMinPrintAgreement.
  // Unchanged when the verifier is switched off or not usable, or the frame is empty.
  void verify(const OKAVision::GrayImage& frame,
              std::vector<OKAVision::DetectionHypothesis>& hypotheses);

  // One pose's outcome in scoreSideBySide().
  struct SideBySideScore {
    bool scored = false;         // a fit of the pose was kept (the rest is 0 otherwise)
    OKAVision::SE3<float> pose;  // its best-ranked fit (the print's best turn of it)
    float score = 0.0f;          // as DetectionHypothesis::mScore of a 100 % match
    float edgeScore = 0.0f;      // as DetectionHypothesis::mEdgeScore of a 100 % match
    bool printAgrees = false;    // as DetectionHypothesis::mPrintAgrees
    bool printed = false;        // the mesh has a print and the print check is on
  };

  // Verifies `poses` (object to camera) in one verification as hypotheses of 100 % similarity,
  // refined and ranked on the same frame by the same rules as verify() (one common count of
  // visible points, the print weighed for all or none): each pose's best-ranked fit, in the
  // order of `poses`. Empty when verify() would change nothing (switched off, not usable, empty
  // frame or no poses). No fit searches its print nearby (Settings::printSearches): the search
  // lifts the agreement of a pose a few degrees off to that of a right one, and a turning
  // object's tracked pose would lose to rivals so lifted. `firstAlone`, when given, receives the first
  // pose's score as scoreSideBySide(frame, {poses.front()}) gives it (from the same fits when
  // every start is refined, else from a verification of its own); untouched when the result is
  // empty.
  std::vector<SideBySideScore> scoreSideBySide(const OKAVision::GrayImage& frame,
                                               const std::vector<OKAVision::SE3<float>>& poses,
                                               SideBySideScore* firstAlone = nullptr);

  // The print check is on and the mesh has a print: verified ranks weigh it.
  bool weighsPrint() const;

  const Settings& settings() const { return mSettings; }
  void setSettings(const Settings& settings) { mSettings = settings; }

 private:
  // The refined fits of one verification.
  struct Fitted {
    std::vector<VerifierStart> starts;  // the starts refined to the end
    std::vector<OKAVision::EdgeTracker<float>::HypothesisFit> fits;  // one per start
    std::vector<std::size_t> order;    // fits kept by rankedFits, highest rank first
    std::vector<float> rank;           // final ranks (print weighed when it was)
    std::vector<float> edgeRank;       // ranks before the print
    std::vector<bool> printAgrees;     // see weighByPrint
    bool ranked = false;               // rankAll ran
  };

  // Each source's best-ranked fit of `fitted` among `sources` hypotheses (printed left false).
  static std::vector<SideBySideScore> BestFitPerSource(const Fitted& fitted, std::size_t sources);

  // Refines and ranks `hypotheses` (highest mScore first, at most Settings::hypotheses) on
  // `frame` as verify() describes; `searchPrints`: the best fits search their print nearby
  // (Settings::printSearches). False when the edge tracker could not fit them. `firstAlone`, when
  // given and every start is refined (no more than Settings::refinedStarts), gets the first
  // hypothesis' fits ranked among themselves (as a verification of it alone ranks them);
  // otherwise it stays unranked.
  bool fitAll(const OKAVision::GrayImage& frame,
              const std::vector<OKAVision::DetectionHypothesis>& hypotheses, bool searchPrints,
              Fitted& out, Fitted* firstAlone = nullptr);

  // Ranks the fits of `out` (its starts and fits set) into its order, ranks and print
  // agreements, with the working frame still set.
  void rankAll(const std::vector<OKAVision::DetectionHypothesis>& hypotheses, bool searchPrints,
               Fitted& out) const;

  // Indices of `fits` (one per start) that turned at most maxTurnDegrees and have at least
  // minSupport, best ranked first.
  std::vector<std::size_t> rankedFits(
      const std::vector<OKAVision::EdgeTracker<float>::HypothesisFit>& fits,
      const std::vector<VerifierStart>& starts,
      const std::vector<OKAVision::DetectionHypothesis>& hypotheses) const;

  // When some fit's print agrees with the working frame (Settings::printFloor), multiplies each
  // rank by its fit's print agreement, the best of its symmetric turns, which becomes its pose.
  // `agrees` (resized to the fits) tells which fits' print agrees by the edge tracker's
  // mMinPrintAgreement; all false when the print is not weighed.
  // `searchable`: the fits that may search their print (the best Settings::printSearches).
  void weighByPrint(std::vector<OKAVision::EdgeTracker<float>::HypothesisFit>& fits,
                    const std::vector<std::size_t>& searchable, std::vector<float>& rank,
                    std::vector<bool>& agrees) const;

  // The best print agreement near `pose` (a fit turned to its print's best turn, agreeing
  // `agreement` there) by SearchPoseOnPrint on the working frame; the searched pose goes to
  // `pose` when it agrees better and the mesh has no sharp edges. `agreement` when the search
  // cannot run.
  std::optional<float> searchPrint(OKAVision::SE3<float>& pose,
                                   std::optional<float> agreement) const;

  std::unique_ptr<OKAVision::EdgeTracker<float>> mEdges;
  std::unique_ptr<OKAVision::SurfaceTextureSamples> mPrint;  // null without a print
  OKAVision::CameraF mCamera;
  Eigen::Vector3f mCentroid = Eigen::Vector3f::Zero();
  OKAVision::SE3<float> mPreparePose;  // the mesh on the optical axis, for prepare()
  bool mSharpEdges = false;
  Settings mSettings;
  bool mHasEdges = false;
};

}  // namespace RIRERI
