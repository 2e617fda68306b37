/*
 * Tests the stable corner selection, which picks corners of a picture using a scaled view of it
 * and several simulated views. The one-call SelectStableCorners gives the reference result. The
 * same result must come from the step-by-step path: prepare, then measureView once for every view
 * in any order or on separate threads, then select. Input that cannot be used must make prepare
 * fail, leave no views and select nothing, in both forms.
 */
#include "support/StableCorners.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "support/ProceduralPicture.h"
#include "support/ScaledPicture.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::GrayImage;

// A detection view of `picture` at 0.8 times its size with its map back to the picture.
struct ScaledView {
  // The picture resampled to 0.8 of each side, rounded to whole pixels.
  GrayImage image;
  // Diagonal scale from view pixels to picture pixels.
  Eigen::Matrix2d toPicture;
  // Added after toPicture so pixel centres line up.
  Eigen::Vector2d offset;
};

// With 240 by 180 the view is 192 by 144 and toPicture is diag(1.25, 1.25).
ScaledView ScaledDown(const GrayImage& picture) {
  ScaledView view;
  const int w = static_cast<int>(std::lround(0.8 * picture.width()));
  const int h = static_cast<int>(std::lround(0.8 * picture.height()));
  view.image = ResamplePicture(picture, w, h);
  view.toPicture = Eigen::Vector2d(static_cast<double>(picture.width()) / w,
                                   static_cast<double>(picture.height()) / h)
                       .asDiagonal();
  // View pixel x covers picture pixels around (x + 0.5) * s - 0.5 = s * x + (s / 2 - 0.5); with s
  // = 1.25 the offset is 0.125.
  view.offset = 0.5 * view.toPicture.diagonal() - Eigen::Vector2d::Constant(0.5);
  return view;
}

void ExpectSameCorners(const std::vector<StableCorner>& expected,
                       const std::vector<StableCorner>& actual, const char* what) {
  // Exact comparison in order, the float score and mean distance included, so reversed or threaded
  // runs must not differ in any bit.
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].position, actual[i].position) << what << " " << i;
    EXPECT_EQ(expected[i].score, actual[i].score) << what << " " << i;
    EXPECT_EQ(expected[i].meanDistance, actual[i].meanDistance) << what << " " << i;
    EXPECT_EQ(expected[i].descriptor, actual[i].descriptor) << what << " " << i;
  }
}

// The simulated views measured in reverse order, or each on its own thread, select the same
// corners as the one-call selection: what a view finds is gathered in view order whoever
// measured it.
TEST(StableCornerSelection, ViewOrderAndThreadsDoNotChangeTheCorners) {
  const GrayImage picture = MakeCornerRichPicture(240, 180, 6);
  const ScaledView view = ScaledDown(picture);
  StableCornerOptions options;
  options.views = 5;
  options.seed = 3;
  // The reference run; 120 is the budget and the first 2 the grid columns, as the unusable-input
  // cases name them.
  const std::vector<StableCorner> expected = SelectStableCorners(
      picture, view.image, view.toPicture, view.offset, 120, 2, 2, options);
  ASSERT_GT(expected.size(), 40u);
  // Some corners were lost or described differently in some views: the views took part.
  EXPECT_TRUE(std::any_of(expected.begin(), expected.end(),
                          [](const StableCorner& c) { return c.meanDistance > 0.0; }));

  StableCornerSelection reversed;
  ASSERT_TRUE(reversed.prepare(picture, view.image, view.toPicture, view.offset, 120, 2, 2,
                               options));
  // prepare makes one view for each of options.views.
  ASSERT_EQ(reversed.viewCount(), options.views);
  // Views measured last to first; select must still gather them in view order.
  for (int v = reversed.viewCount() - 1; v >= 0; --v) reversed.measureView(v);
  ExpectSameCorners(expected, reversed.select(), "reversed");

  StableCornerSelection threaded;
  ASSERT_TRUE(threaded.prepare(picture, view.image, view.toPicture, view.offset, 120, 2, 2,
                               options));
  std::vector<std::thread> threads;
  for (int v = 0; v < threaded.viewCount(); ++v) {
    // All threads share one selection, so measureView must accept concurrent calls for different
    // views.
    threads.emplace_back([&threaded, v] { threaded.measureView(v); });
  }
  for (std::thread& thread : threads) thread.join();
  // Every thread is joined before select, which must see all views measured.
  ExpectSameCorners(expected, threaded.select(), "threaded");
}

// Input that cannot be described prepares nothing: no views to measure, no corners.
TEST(StableCornerSelection, UnusableInputSelectsNothing) {
  const GrayImage picture = MakeCornerRichPicture(160, 120, 2);
  const ScaledView view = ScaledDown(picture);
  StableCornerOptions options;
  options.views = 2;
  struct Case {
    const char* what;
    GrayImage picture;
    GrayImage image;
    Eigen::Matrix2d toPicture;
    std::uint64_t budget;
    int columns;
  };
  // Each case spoils one input: an empty picture or view, a zero or NaN map to the picture, a
  // budget of 0, or 0 grid columns.
  const Case cases[] = {
      {"empty picture", GrayImage(), view.image, view.toPicture, 50, 2},
      {"empty image", picture, GrayImage(), view.toPicture, 50, 2},
      {"singular map", picture, view.image, Eigen::Matrix2d::Zero(), 50, 2},
      {"map not finite", picture, view.image,
       Eigen::Matrix2d::Constant(std::numeric_limits<double>::quiet_NaN()), 50, 2},
      {"no budget", picture, view.image, view.toPicture, 0, 2},
      {"no grid", picture, view.image, view.toPicture, 50, 0},
  };
  for (const Case& c : cases) {
    StableCornerSelection selection;
    EXPECT_FALSE(selection.prepare(c.picture, c.image, c.toPicture, view.offset, c.budget,
                                   c.columns, 2, options))
        << c.what;
    // A failed prepare leaves no views, so select has nothing to gather.
    EXPECT_EQ(selection.viewCount(), 0) << c.what;
    EXPECT_TRUE(selection.select().empty()) << c.what;
    // The one-call form must also return no corners for the same input.
    EXPECT_TRUE(SelectStableCorners(c.picture, c.image, c.toPicture, view.offset, c.budget,
                                     c.columns, 2, options)
                    .empty())
        << c.what;
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
