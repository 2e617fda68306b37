#pragma once

#include <memory>
#include <vector>

#include "OKAVision/Detection/Verification/DetectionHypothesis.h"
#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Image/Image.h"
#include "OKAVision/Renderer/EdgeModel.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "OKAVision/Tracking/EdgeTracker.h"

namespace RIRERI {

// Checks a CAD target's detection hypotheses against the frame's edges: each of the best
// hypotheses is refined by a few edge-refinement iterations from several depths (a template match
// only knows the depth of the view it was trained at) and scored by how many of its visible model
// edge points have an image edge of the right orientation within a few pixels, each weighted by
// how close that edge lies.
//
// States: constructed -> usable() (mesh, edges and the shared OpenGL context were there). Used by
// one thread at a time; the occlusion tests run under the shared context's lease.
class CADHypothesisVerifier {
 public:
  struct Settings {
    // Off by default for now: on a 320 x 240 ray-cast view of a trained view the refined pose
    // settles 2 degrees from that view, where the unverified match gives it exactly.
    bool enabled = false;       // false: verify() changes nothing
    int hypotheses = 16;        // best-scored hypotheses refined; the rest are dropped
    // Each is refined from its depth times each factor: a match knows only the depth of the view
    // it was trained at.
    std::vector<float> depthFactors = {0.8f, 0.9f, 1.0f, 1.12f, 1.25f};
    int iterations = 6;         // edge-refinement iterations per hypothesis
    // The best-scored match started at its own depth ranks this much (relative) higher.
    float firstMatchMargin = 0.3f;
    // Fits that turned further than this from their start are dropped (they went to another
    // object's or another view's edges).
    float maxTurnDegrees = 15.0f;
    // Hypotheses ranked below this share of the best are dropped: handed to the tracker, they
    // would compete with the best on its own inlier count.
    float keptShareOfBest = 0.8f;
    float minSupport = 0.0f;    // hypotheses with less edge support (0 .. 1) are dropped
  };

  // `camera`: the frame camera (pinhole part used); `edgeModel` may be null (never usable).
  CADHypothesisVerifier(const OKAVision::CameraF& camera, const OKAVision::MeshModel& mesh,
                        std::shared_ptr<const OKAVision::EdgeModel> edgeModel,
                        const Settings& settings);

  // False without edges, without a mesh or without a usable OpenGL context.
  bool usable();
  // Enabled in the settings and usable.
  bool active() { return mSettings.enabled && usable(); }

  // Replaces `hypotheses` (one target's, any order) by refined versions of its
  // `settings.hypotheses` highest-scored members, each started at every depth factor (a start
  // that fits at least as well as its refinement is kept unrefined). Kept are
  // those with at least `settings.minSupport` edge support in `frame`, at most
  // `settings.hypotheses`, one of each group within 2 degrees and 1 % of the distance. Each has
  // mPose the refined composed pose (mOffsetPose identity) and mScore its fit sum
  // (EdgeTracker::HypothesisFit::mFitSum) over the most visible points of any fit, times the
  // match's similarity, raised by firstMatchMargin for the best match started at its own depth;
  // they come highest mScore first. Unchanged when the verifier is switched off or not usable,
  // or the frame is empty.
  void verify(const OKAVision::GrayImage& frame,
              std::vector<OKAVision::DetectionHypothesis>& hypotheses);

  const Settings& settings() const { return mSettings; }
  void setSettings(const Settings& settings) { mSettings = settings; }

 private:
  std::unique_ptr<OKAVision::EdgeTracker<float>> mEdges;
  Settings mSettings;
  bool mHasEdges = false;
};

}  // namespace RIRERI
