#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "RIRERI/ObjectTracker/Detector/Image/NeighbourSupport.h"
#include "RIRERI/ObjectTracker/Detector/Image/PairHypotheses.h"
#include "support/PlaneHomography.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using RIRERI::PairMatch;
using RIRERI::PairSearchOptions;

constexpr double kFocal = 600.0;
const Eigen::Vector2d kCentre(320.0, 240.0);
constexpr double kThresholdPixels = 4.0;

// Homography from the target plane (a 0.2 x 0.16 m picture) to the normalised image of a
// 640 x 480 camera 0.2 m away, the plane tilted by 50 degrees, as in a steep close-up.
Eigen::Matrix3d SteepCloseUp() {
  return okaapi_test::TiltedPlaneHomography(50.0, Eigen::Vector3d(0.0, 0.0, 0.2));
}

Eigen::Vector2d Normalized(const Eigen::Matrix3d& h, const Eigen::Vector2d& plane) {
  return okaapi_test::MapPlanePoint(h, plane);
}

double LocalScale(const Eigen::Matrix3d& h, const Eigen::Vector2d& plane) {
  return okaapi_test::LocalPixelScale(h, plane, kFocal);
}

struct MatchSet {
  std::vector<PairMatch> matches;
  std::vector<char> right;
};

// `rightCount` right matches on five spots of the part of the picture in view (1 px noise, view
// scales up to 1.25 times off, as authored sizes are steps apart) among `wrongCount` matches
// pairing random corners with random keypoints of random scales.
MatchSet MakeMatches(const Eigen::Matrix3d& view, int rightCount, int wrongCount, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> planeX(-0.1, 0.1), planeY(-0.08, 0.08);
  std::uniform_real_distribution<double> frameX(0.0, 640.0), frameY(0.0, 480.0);
  std::uniform_real_distribution<double> scaleError(-1.0, 1.0);
  std::normal_distribution<double> noise(0.0, 1.0);
  const double typicalScale = LocalScale(view, Eigen::Vector2d::Zero());
  // Right matches lie on a few textured spots of the picture, as in a picture of little detail.
  std::vector<Eigen::Vector2d> spots;
  for (int i = 0; i < 5; ++i) spots.emplace_back(planeX(rng), planeY(rng));
  std::uniform_real_distribution<double> spotOffset(-0.02, 0.02);
  MatchSet set;
  while (static_cast<int>(set.matches.size()) < rightCount) {
    const Eigen::Vector2d& spot = spots[set.matches.size() % spots.size()];
    const Eigen::Vector2d plane = spot + Eigen::Vector2d(spotOffset(rng), spotOffset(rng));
    if (std::abs(plane.x()) > 0.1 || std::abs(plane.y()) > 0.08) continue;
    const Eigen::Vector2d frame =
        kFocal * Normalized(view, plane) + kCentre + Eigen::Vector2d(noise(rng), noise(rng));
    if (frame.x() < 0.0 || frame.y() < 0.0 || frame.x() >= 640.0 || frame.y() >= 480.0) continue;
    const double scale = LocalScale(view, plane) * std::pow(1.25, scaleError(rng));
    set.matches.push_back({frame, plane, (frame - kCentre) / kFocal, scale});
    set.right.push_back(1);
  }
  for (int i = 0; i < wrongCount; ++i) {
    const Eigen::Vector2d frame(frameX(rng), frameY(rng));
    const double scale = typicalScale * std::pow(2.0, scaleError(rng));
    set.matches.push_back(
        {frame, Eigen::Vector2d(planeX(rng), planeY(rng)), (frame - kCentre) / kFocal, scale});
    set.right.push_back(0);
  }
  // Random order, then best supported first, as the detector ranks its matches.
  std::vector<std::size_t> order(set.matches.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<RIRERI::SupportPoint> points;
  for (const PairMatch& m : set.matches) points.push_back({m.mFrame, m.mPlane, m.mScale});
  std::vector<OKAVision::uint32> support = RIRERI::NeighbourSupport(points, 40.0, 1.4);
  for (OKAVision::uint32& s : support) s = s >= 4 ? s : 0;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return support[a] > support[b]; });
  MatchSet shuffled;
  for (std::size_t i : order) {
    shuffled.matches.push_back(set.matches[i]);
    shuffled.right.push_back(set.right[i]);
  }
  return shuffled;
}

PairSearchOptions Options() {
  PairSearchOptions options;
  options.mFocalLength = kFocal;
  options.mThreshold = kThresholdPixels / kFocal;
  return options;
}

// A steep close-up where 30 of 530 matches are right, on five spots (RANSAC's chance to draw
// four right ones is 1 in 100000): the pair search finds a model with enough right inliers for a
// detection and few wrong ones, which maps the spots it takes in close to their true places.
TEST(PairHypotheses, GrowsTheViewFromFewRightMatchesAmongMany) {
  const Eigen::Matrix3d view = SteepCloseUp();
  for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const MatchSet set = MakeMatches(view, 30, 500, seed);
    const std::optional<RIRERI::PairModel> model =
        RIRERI::GrowPairHypotheses(set.matches, Options());
    ASSERT_TRUE(model.has_value());
    int right = 0, wrong = 0;
    double errorSum = 0.0;
    for (OKAVision::uint64 i : model->mResiduals.mInliers) {
      if (!set.right[i]) {
        ++wrong;
        continue;
      }
      ++right;
      const Eigen::Vector2d& plane = set.matches[i].mPlane;
      errorSum += kFocal * (Normalized(model->mHomography, plane) - Normalized(view, plane)).norm();
    }
    EXPECT_GE(right, 16);
    EXPECT_LE(wrong, 3);
    EXPECT_LT(errorSum / std::max(right, 1), 2.0) << "mean pixels from the true places";
  }
}

// Among wrong matches only, what the search finds stays well below a detection's 15 inliers.
TEST(PairHypotheses, WrongMatchesOnlyGrowNoDetection) {
  const Eigen::Matrix3d view = SteepCloseUp();
  for (const unsigned seed : {11u, 12u, 13u}) {
    const MatchSet set = MakeMatches(view, 0, 600, seed);
    const std::optional<RIRERI::PairModel> model =
        RIRERI::GrowPairHypotheses(set.matches, Options());
    if (model) {
      EXPECT_LT(model->mResiduals.mInliers.size(), 10u) << "seed " << seed;
    }
  }
}

// Options that cannot work, too few matches, and matches without a usable scale or position
// give no model.
TEST(PairHypotheses, UnusableInputGivesNoModel) {
  const MatchSet set = MakeMatches(SteepCloseUp(), 30, 100, 7);
  struct Case {
    std::string name;
    PairSearchOptions options;
    std::vector<PairMatch> matches;
  };
  const auto with = [](auto change) {
    PairSearchOptions options = Options();
    change(options);
    return options;
  };
  std::vector<PairMatch> noScales = set.matches;
  for (PairMatch& m : noScales) m.mScale = 0.0;
  std::vector<PairMatch> nanFrames = set.matches;
  for (PairMatch& m : nanFrames) m.mFrame.x() = std::nan("");
  const std::vector<Case> cases = {
      {"zero threshold", with([](PairSearchOptions& o) { o.mThreshold = 0.0; }), set.matches},
      {"NaN focal length", with([](PairSearchOptions& o) { o.mFocalLength = std::nan(""); }),
       set.matches},
      {"zero radius", with([](PairSearchOptions& o) { o.mRadius = 0.0; }), set.matches},
      {"tolerance below 1", with([](PairSearchOptions& o) { o.mTolerance = 0.9; }), set.matches},
      {"five matches", Options(),
       std::vector<PairMatch>(set.matches.begin(), set.matches.begin() + 5)},
      {"no scales", Options(), noScales},
      {"NaN frame positions", Options(), nanFrames},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(RIRERI::GrowPairHypotheses(c.matches, c.options).has_value()) << c.name;
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
