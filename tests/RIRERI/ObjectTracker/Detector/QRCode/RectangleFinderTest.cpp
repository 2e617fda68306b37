/*
 * Exercises the rectangle finder on binary images: its per-contour step limit and overall step
 * budget, the search boxes that restrict where tracing may start, its behaviour on dense noise,
 * and a workspace reused between finders. A finder is built from settings and an image, optionally
 * with a shared workspace. run() returns how many rectangles were found, and rectangles() and
 * budgetExhausted() then report the outcome.
 */
#include "RIRERI/ObjectTracker/Detector/QRCode/RectangleFinder.h"

#include <gtest/gtest.h>

#include "support/QRCodePhotoKit.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

// A binary image with one finder-like square (outer side 70 pixels) at (40, 30).
OKAVision::GrayImage SquareImage() {
  OKAVision::GrayImage image(200, 150, OKAVision::PixelGray8{{255}});
  const auto fill = [&image](int x0, int y0, int size, OKAVision::uint8 value) {
    for (int y = y0; y < y0 + size; ++y)
      for (int x = x0; x < x0 + size; ++x) image.at(x, y)[0] = value;
  };
  // The three fills nest a 10-pixel dark ring, a 10-pixel light ring and a 30-pixel dark centre,
  // the 1:1:3:1:1 proportions of a finder pattern.
  fill(40, 30, 70, 0);
  fill(50, 40, 50, 255);
  fill(60, 50, 30, 0);
  return image;
}

TEST(RectangleFinderTest, WorkBoundsStopTheSearch) {
  const OKAVision::GrayImage image = SquareImage();
  struct Case {
    const char* what;
    OKAVision::int64 maxContourSteps;
    OKAVision::int64 stepBudget;
    bool finds;
    bool exhausted;
  };
  // A zero bound means unbounded. The 70-pixel square's outline takes far more than 100 steps, so
  // the per-contour limit drops it without marking the budget exhausted. A budget of 50 is used up
  // on that first contour and does set the flag.
  const Case cases[] = {
      {"no bounds", 0, 0, true, false},
      {"generous bounds", 1000, 100000, true, false},
      {"contour longer than allowed", 100, 0, false, false},
      {"budget spent on the first contour", 0, 50, false, true},
  };
  for (const Case& c : cases) {
    RectangleFinderSettings settings;
    settings.mMaxContourSteps = c.maxContourSteps;
    settings.mStepBudget = c.stepBudget;
    RectangleFinder finder(settings, image);
    const std::size_t found = finder.run();
    EXPECT_EQ(found > 0, c.finds) << c.what;
    EXPECT_EQ(finder.budgetExhausted(), c.exhausted) << c.what;
    if (found > 0) {
      // The outer outline, traced on the light pixels around it.
      const RectangleFinder::Corners& corners = finder.rectangles().front();
      for (const Eigen::Vector2d& corner : corners) {
        // Corners are checked only against the outline's two x and two y positions, with 2 pixels
        // of slack, so their order is not fixed here.
        EXPECT_TRUE(std::abs(corner.x() - 39.5) < 2.0 || std::abs(corner.x() - 110.5) < 2.0) << c.what;
        EXPECT_TRUE(std::abs(corner.y() - 29.5) < 2.0 || std::abs(corner.y() - 100.5) < 2.0) << c.what;
      }
    }
  }
}

TEST(RectangleFinderTest, SearchBoxesLimitWhereTracesStart) {
  const OKAVision::GrayImage image = SquareImage();
  RectangleFinder whole(RectangleFinderSettings{}, image);
  // This unrestricted run is the reference, and every boxed run must reproduce its first rectangle
  // exactly.
  ASSERT_GE(whole.run(), 1u);  // the outer outline first
  struct Case {
    const char* what;
    std::vector<RectangleFinderBox> boxes;
    bool finds;
  };
  // A box need only cover part of the outline, as the left-edge box does, because the trace
  // started there must still yield the whole outline's corners.
  const Case cases[] = {
      {"a box round the square", {{20, 20, 130, 120}}, true},
      {"a box over its left edge only", {{30, 25, 45, 105}}, true},
      {"two boxes, one of them beside it", {{150, 0, 199, 149}, {35, 30, 75, 100}}, true},
      {"boxes beside it", {{150, 0, 199, 149}, {0, 110, 199, 149}}, false},
  };
  for (const Case& c : cases) {
    RectangleFinderSettings settings;
    settings.mSearchBoxes = c.boxes;
    RectangleFinder finder(settings, image);
    ASSERT_EQ(finder.run() > 0, c.finds) << c.what;
    if (!c.finds) continue;
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(finder.rectangles().front()[k], whole.rectangles().front()[k]) << c.what;
    }
  }
}

TEST(RectangleFinderTest, DenseNoiseEndsWithinTheBudget) {
  const OKAVision::GrayImage noise = okaapi_test::DenseNoiseFrame(320, 240, 4);
  OKAVision::GrayImage binary(320, 240, OKAVision::PixelGray8{{0}});
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) binary.at(x, y)[0] = noise.at(x, y)[0] > 127 ? 255 : 0;
  RectangleFinderSettings settings;
  settings.mStepBudget = 2000;
  // The test requires the noise to use up a 2000-step budget even with each contour capped at 280
  // steps, so the search ends early.
  settings.mMaxContourSteps = 280;
  RectangleFinder finder(settings, binary);
  finder.run();
  EXPECT_TRUE(finder.budgetExhausted());
}

// A grey image binarised at `threshold` (255 above it).
OKAVision::GrayImage Binarised(const OKAVision::GrayImage& grey, int threshold) {
  // A pixel equal to the threshold becomes 0; only strictly brighter ones become 255.
  OKAVision::GrayImage binary(grey.width(), grey.height(), OKAVision::PixelGray8{{0}});
  for (int y = 0; y < grey.height(); ++y)
    for (int x = 0; x < grey.width(); ++x) binary.at(x, y)[0] = grey.at(x, y)[0] > threshold ? 255 : 0;
  return binary;
}

// A workspace kept between searches (clutter, noise cut short by its budget, other sizes, in
// search boxes) gives every search the rectangles of a finder with a fresh mask.
TEST(RectangleFinderTest, KeptWorkspaceGivesTheResultsOfAFreshOne) {
  struct Case {
    const char* what;
    OKAVision::GrayImage binary;
    OKAVision::int64 stepBudget;
    std::vector<RectangleFinderBox> boxes;
  };
  const Case cases[] = {
      {"clutter", Binarised(okaapi_test::QRCodeClutterBackground(320, 240, 14), 127), 0, {}},
      {"noise cut short", Binarised(okaapi_test::DenseNoiseFrame(320, 240, 4), 127), 2000, {}},
      {"clutter at another threshold", Binarised(okaapi_test::QRCodeClutterBackground(320, 240, 14), 90), 0, {}},
      {"the square, smaller", SquareImage(), 0, {}},
      {"clutter, larger, in boxes", Binarised(okaapi_test::QRCodeClutterBackground(400, 300, 5), 127), 0,
       {{10, 10, 150, 200}, {200, 50, 390, 290}}},
      {"clutter, larger, whole", Binarised(okaapi_test::QRCodeClutterBackground(400, 300, 5), 127), 0, {}},
  };
  RectangleFinderWorkspace workspace;
  std::size_t found = 0;
  // Two rounds let every case, the smallest included, also run on a workspace last used for the
  // largest image and for other settings.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      RectangleFinderSettings settings;
      settings.mStepBudget = c.stepBudget;
      settings.mSearchBoxes = c.boxes;
      RectangleFinder fresh(settings, c.binary);
      RectangleFinder kept(settings, c.binary, &workspace);
      // The count, the budget flag and every corner of every rectangle must match those of a
      // finder with no workspace.
      ASSERT_EQ(kept.run(), fresh.run()) << c.what;
      found += fresh.rectangles().size();
      EXPECT_EQ(kept.budgetExhausted(), fresh.budgetExhausted()) << c.what;
      for (std::size_t i = 0; i < fresh.rectangles().size(); ++i) {
        for (std::size_t k = 0; k < 4; ++k) {
          EXPECT_EQ(kept.rectangles()[i][k], fresh.rectangles()[i][k]) << c.what;
        }
      }
    }
  }
  // At least one rectangle must be found overall, so the comparisons are not all made over empty
  // results.
  EXPECT_GT(found, 0u);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
