#pragma once

#include <Eigen/Core>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/EdgeCorrespondence.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"
#include "OKAVision/Renderer/EdgeModel.h"
#include "OKAVision/Tracking/PoseParticle.h"

namespace OKAVision {

// How the debug picture files of one frame step went.
struct DebugWriteReport {
  int32 mWritten = 0;  // files written
  int32 mFailed = 0;   // files that could not be written (or the folder could not be made)
  std::filesystem::path mFolder;
};

// The debug pictures of one edge-tracker frame step: what every particle did, drawn over RGB
// copies of the tracker's (blurred) grey frame. Four views collect the model edges of every
// passing particle at its previous ("init"), predicted, noisy ("predicted + noise") and refined
// pose, the refined view also a statistics line per particle. With saving on, per-state pictures
// of every iteration, per-particle state pictures and the frame's overview are written as PNG
// files into the output folder (created when missing); file names are made here from fixed text
// and numbers only. The overview can also be shown in a debug window; showing never waits for a
// key and does nothing without a display.
//
// Threads: one visualiser belongs to one frame step. writeStateImages and drawParticle may be
// called from the step's parallel loop: all drawing of every visualiser in the process is
// serialised by one mutex, files are written outside it. A failed write is counted (report())
// and changes nothing else. The visualiser never touches the tracker's random engines.
class EdgeTrackerVisualizer {
 public:
  // Views from `frame` (grey, not empty); `edgeModel` and `sharpSamplePoints` must outlive the
  // visualiser; K projects without distortion. With `save`, the folder `outputPath` is created
  // when missing (a failure makes every later write count as failed).
  EdgeTrackerVisualizer(const GrayImage& frame, const EdgeModel& edgeModel,
                        const std::vector<Eigen::Vector3f>& sharpSamplePoints,
                        const Eigen::Matrix3f& K, std::filesystem::path outputPath, bool save);
  EdgeTrackerVisualizer(const EdgeTrackerVisualizer&) = delete;
  EdgeTrackerVisualizer& operator=(const EdgeTrackerVisualizer&) = delete;

  // The four pictures of one state in one iteration, each on a fresh copy of the frame:
  // "...active_edges.png" (sharp edges in red, active edges in blue), "...active_sample_pts.png"
  // (sharp sample points and their counts), "...visible_sample_pts.png" (visible active sample
  // points, correspondence count) and "...correspondences.png" (up to 50 correspondences with
  // their search lines), named "[CAD_TRACKING]frame_FFF_particle_P_iter_I_". Only with saving on.
  void writeStateImages(int32 frameCounter, int32 particle, int32 iteration,
                        const SE3<float>& pose, const std::vector<int32>& activeEdges,
                        const std::vector<Eigen::Vector3f>& activeSamplePoints,
                        const std::vector<bool>& visibility,
                        const std::vector<EdgeCorrespondence>& correspondences, int32 range);

  // Draws a passing particle's active edges in its colour (Turbo colour map at the fractional
  // part of particle / 10) at its four poses into the four views, and `statistics` on the next
  // line of the refined view. With `writeStates` (and saving on) also writes
  // "[CAD_TRACKING]frame_F_state_{old,predicted,sampled,refined}_particle_P.png".
  void drawParticle(const std::vector<int32>& activeEdges, int32 particle,
                    const PoseParticleState<float>& state, const std::string& statistics,
                    bool writeStates, int32 frameCounter);

  // The overview: [frame labelled "blurred", init, predicted] above [predicted + noise, refined,
  // refined]. With `save` written as "[CAD_TRACKING]frame_FFF_overview.png"; with `show` scaled
  // to 80 % and shown in the window kOverviewWindow (no key wait).
  void writeOverview(int32 frameCounter, bool save, bool show);

  // The statistics line of a particle: "IP: #inliers: N / V (R %), #px: C, RMSE: E" with the
  // index right-aligned in two characters and R, E to three significant digits.
  static std::string particleStatistics(int32 particle, int32 inliers, int32 visible,
                                        int32 covered, double cost);

  // The colour a particle's edges are drawn in.
  static PixelRGB8 particleColour(int32 particle);

  // Files written and failed so far.
  DebugWriteReport report() const;

  static constexpr const char* kOverviewWindow =
      "poses (edge, init, predicted, predicted + noise, refined, refined)";

  const RGBImage& initView() const { return mInitView; }
  const RGBImage& predictedView() const { return mPredictedView; }
  const RGBImage& noiseView() const { return mNoiseView; }
  const RGBImage& refinedView() const { return mRefinedView; }

 private:
  // Writes `image` as `fileName` inside the output folder; counts the outcome.
  bool save(const RGBImage& image, const std::string& fileName);

  const EdgeModel& mEdgeModel;
  const std::vector<Eigen::Vector3f>& mSharpSamplePoints;
  Eigen::Matrix3f mK;
  std::filesystem::path mOutputPath;
  bool mSave = false;
  bool mFolderReady = false;
  RGBImage mInitView;
  RGBImage mPredictedView;
  RGBImage mNoiseView;
  RGBImage mRefinedView;
  RGBImage mBaseView;
  RGBImage mBlurredView;
  Point2i mTextPosition{10, 10};
  int32 mNextTextLine = 15;  // guarded by the drawing mutex
  std::atomic<int32> mWritten{0};
  std::atomic<int32> mFailed{0};
};

}  // namespace OKAVision
