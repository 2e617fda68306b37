#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "RIRERI/ObjectTracker/Detector/Image/PairHypotheses.h"
#include "support/ImageTestUtils.h"
#include "support/PairMatchScene.h"
#include "support/PlaneHomography.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using RIRERI::PairMatch;
using RIRERI::PairSearchOptions;

using okaapi_test::kPairSceneFocal;
using okaapi_test::MakePairMatchScene;
using okaapi_test::PairMatchScene;
constexpr double kThresholdPixels = 4.0;

PairSearchOptions Options() {
  PairSearchOptions options;
  options.mFocalLength = kPairSceneFocal;
  options.mThreshold = kThresholdPixels / kPairSceneFocal;
  return options;
}

// A steep close-up where 30 of 530 matches are right, on five spots (RANSAC's chance to draw
// four right ones is 1 in 100000): the pair search finds a model with enough right inliers for a
// detection and few wrong ones, which maps the spots it takes in close to their true places.
TEST(PairHypotheses, GrowsTheViewFromFewRightMatchesAmongMany) {
  for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const PairMatchScene set = MakePairMatchScene(30, 500, seed);
    const Eigen::Matrix3d& view = set.mView;
    const std::optional<RIRERI::PairModel> model =
        RIRERI::GrowPairHypotheses(set.mMatches, Options());
    ASSERT_TRUE(model.has_value());
    int right = 0, wrong = 0;
    double errorSum = 0.0;
    for (OKAVision::uint64 i : model->mResiduals.mInliers) {
      if (!set.mRight[i]) {
        ++wrong;
        continue;
      }
      ++right;
      const Eigen::Vector2d& plane = set.mMatches[i].mPlane;
      errorSum += kPairSceneFocal * (okaapi_test::MapPlanePoint(model->mHomography, plane) -
                                     okaapi_test::MapPlanePoint(view, plane))
                                        .norm();
    }
    EXPECT_GE(right, 16);
    EXPECT_LE(wrong, 3);
    EXPECT_LT(errorSum / std::max(right, 1), 2.0) << "mean pixels from the true places";
  }
}

// Among wrong matches only, what the search finds stays well below a detection's 15 inliers.
TEST(PairHypotheses, WrongMatchesOnlyGrowNoDetection) {
  for (const unsigned seed : {11u, 12u, 13u}) {
    const PairMatchScene set = MakePairMatchScene(0, 600, seed);
    const std::optional<RIRERI::PairModel> model =
        RIRERI::GrowPairHypotheses(set.mMatches, Options());
    if (model) {
      EXPECT_LT(model->mResiduals.mInliers.size(), 10u) << "seed " << seed;
    }
  }
}

// The AVX2 scans (scale-agreeing neighbours, the maps' take-ins) give the plain code's models bit
// for bit: right matches among many wrong ones, wrong ones only, and a dense set where most
// candidates of a take-in pass its first test; with a wider and a narrower partner radius.
TEST(PairHypotheses, Avx2AndPlainScansGiveTheSameModel) {
  struct Case {
    int right, wrong;
    unsigned seed;
    double radius;
  };
  const std::vector<Case> cases = {{30, 500, 1u, 100.0}, {30, 500, 4u, 60.0},
                                   {0, 600, 11u, 100.0}, {60, 900, 21u, 140.0},
                                   {20, 150, 5u, 100.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    const PairMatchScene set = MakePairMatchScene(c.right, c.wrong, c.seed);
    PairSearchOptions options = Options();
    options.mRadius = c.radius;
    std::optional<RIRERI::PairModel> simd, plain;
    {
      okaapi_test::ScopedSimd on(true);
      simd = RIRERI::GrowPairHypotheses(set.mMatches, options);
    }
    {
      okaapi_test::ScopedSimd off(false);
      plain = RIRERI::GrowPairHypotheses(set.mMatches, options);
    }
    ASSERT_EQ(simd.has_value(), plain.has_value());
    if (!simd) continue;
    EXPECT_EQ(simd->mResiduals.mInliers, plain->mResiduals.mInliers);
    EXPECT_EQ(simd->mResiduals.mScore, plain->mResiduals.mScore);
    for (int i = 0; i < 9; ++i) {
      EXPECT_EQ(simd->mHomography(i), plain->mHomography(i)) << "coefficient " << i;
    }
  }
}

// Options that cannot work, too few matches, and matches without a usable scale or position
// give no model.
TEST(PairHypotheses, UnusableInputGivesNoModel) {
  const PairMatchScene set = MakePairMatchScene(30, 100, 7);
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
  std::vector<PairMatch> noScales = set.mMatches;
  for (PairMatch& m : noScales) m.mScale = 0.0;
  std::vector<PairMatch> nanFrames = set.mMatches;
  for (PairMatch& m : nanFrames) m.mFrame.x() = std::nan("");
  const std::vector<Case> cases = {
      {"zero threshold", with([](PairSearchOptions& o) { o.mThreshold = 0.0; }), set.mMatches},
      {"NaN focal length", with([](PairSearchOptions& o) { o.mFocalLength = std::nan(""); }),
       set.mMatches},
      {"zero radius", with([](PairSearchOptions& o) { o.mRadius = 0.0; }), set.mMatches},
      {"tolerance below 1", with([](PairSearchOptions& o) { o.mTolerance = 0.9; }), set.mMatches},
      {"five matches", Options(),
       std::vector<PairMatch>(set.mMatches.begin(), set.mMatches.begin() + 5)},
      {"no scales", Options(), noScales},
      {"NaN frame positions", Options(), nanFrames},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(RIRERI::GrowPairHypotheses(c.matches, c.options).has_value()) << c.name;
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
