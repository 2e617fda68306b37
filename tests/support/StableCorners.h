#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "OKAVision/Feature/BinaryDescriptor.h"
#include "OKAVision/Feature/FeaturePoint.h"
#include "OKAVision/Image/Image.h"

namespace okaapi_test {

// How the corners of one detection scale are tried before they become keypoints.
struct StableCornerOptions {
  int views = 4;            // simulated camera views per scale
  double scaleJitter = 0.09;  // view scale within scale * 2^(+-jitter)
  double maxTilt = 0.35;    // foreshortening down to 1 - maxTilt along a random axis (~50 deg)
  double redetectRadius = 1.5;  // a view's corner this close (pixels) counts as found again
  double maxMeanDistance = 100.0;  // corners whose mean descriptor distance is larger are dropped
  std::uint32_t seed = 1;
};

// A corner kept for one scale: its pixel in that scale's image, its FAST score, the descriptor
// (bitwise majority of the scale's own and the views' descriptors) and how stable it was (mean
// Hamming distance over the views; a view that did not find it again counts 128).
struct StableCorner {
  Eigen::Vector2d position = Eigen::Vector2d::Zero();
  int score = 0;
  double meanDistance = 0.0;
  OKAVision::BinaryDescriptor descriptor;
};

// The corners of a view of `picture` that a camera finds again and describes alike: FAST
// corners of `image` (the picture under an affine map; image pixel q shows picture point
// toPicture q + offset) whose descriptor disc lies on the picture are compared with those of
// simulated camera views (the image's map, then a random turn, a scale change within the jitter,
// foreshortening, lens blur and sensor noise; CameraEffects); the most stable ones are kept, at
// most `budget`, spread over a columns x rows grid of the image (each cell first takes its own
// share, the rest goes to the most stable leftovers). Deterministic for the options' seed. Empty
// when nothing can be described or the map is singular. StableCornerSelection in one call.
std::vector<StableCorner> SelectStableCorners(const OKAVision::GrayImage& picture,
                                              const OKAVision::GrayImage& image,
                                              const Eigen::Matrix2d& toPicture,
                                              const Eigen::Vector2d& offset, std::uint64_t budget,
                                              int columns, int rows,
                                              const StableCornerOptions& options);

// SelectStableCorners in steps, so that the simulated views of one or many detection views can
// share threads: prepare() finds the candidates and draws every simulated view's random
// parameters, measureView(v) renders view v and finds the candidates again in it, select()
// ranks and keeps them. The result does not depend on the order or the threads of the
// measureView calls.
// States: empty -> prepared (prepare) -> measured (every measureView) -> select.
// Threads: prepare and select on one thread at a time; measureView(v) for different v at once
// on any threads, between prepare and select. The picture and image given to prepare must stay
// alive and unchanged until select has returned.
class StableCornerSelection {
 public:
  // Finds the candidate corners; the arguments as SelectStableCorners. False (and viewCount 0)
  // when nothing can be described or the map is singular: select() then returns nothing.
  bool prepare(const OKAVision::GrayImage& picture, const OKAVision::GrayImage& image,
               const Eigen::Matrix2d& toPicture, const Eigen::Vector2d& offset,
               std::uint64_t budget, int columns, int rows, const StableCornerOptions& options);

  // Simulated views to measure: options.views after a successful prepare, else 0.
  int viewCount() const { return static_cast<int>(mViews.size()); }

  // Renders simulated view `view` (0 <= view < viewCount()) and records which candidates it
  // finds again with which descriptor. Each view once.
  void measureView(int view);

  // The kept corners (SelectStableCorners) once every view is measured.
  std::vector<StableCorner> select() const;

 private:
  // One simulated view's random draws and what it found: per found candidate its index and the
  // view's descriptor there, in candidate order.
  struct SimulatedView {
    double turn = 0.0;
    double axis = 0.0;
    double squeeze = 1.0;
    double zoom = 1.0;
    std::uint32_t seed = 1;
    std::vector<std::pair<std::size_t, OKAVision::BinaryDescriptor>> found;
  };

  const OKAVision::GrayImage* mPicture = nullptr;
  int mImageWidth = 0;
  int mImageHeight = 0;
  Eigen::Matrix2d mBase = Eigen::Matrix2d::Identity();  // picture pixel -> image pixel
  std::uint64_t mBudget = 0;
  int mColumns = 1;
  int mRows = 1;
  StableCornerOptions mOptions;
  std::vector<OKAVision::FeaturePoint> mCandidates;
  std::vector<Eigen::Vector2d> mOnPicture;  // candidates' picture points
  std::vector<SimulatedView> mViews;
};

}  // namespace okaapi_test
