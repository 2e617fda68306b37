/*
 * Tests the pose drawing helpers on a 100 x 100 pinhole camera with focal length 50 and centre
 * (50, 50). Model points are moved by the pose, distorted, scaled and rounded to integer pixels;
 * points behind the camera or far off the image give no pixel. Axis drawing and quadrilateral
 * outlines build on that projection. Painted pixels are compared as sets per colour, so each check
 * pins exactly which pixels were drawn.
 */
#include "OKAVision/Image/PoseDrawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/PixelSets.h"

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::PixelSet;
using okaapi_test::PixelsOf;

const PixelRGB8 kBlack{{0, 0, 0}};
const PixelRGB8 kRed{{255, 0, 0}};
const PixelRGB8 kGreen{{0, 255, 0}};
const PixelRGB8 kBlue{{0, 0, 255}};
const PixelRGB8 kYellow{{255, 255, 0}};

CameraD PinholeCamera() {
  const double noDistortion[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
  // With no distortion the pixel is 50 + 50 * X / Z, so at depth 5 a unit offset moves 10 pixels.
  return CameraD(100, 100, 50.0, 50.0, 50.0, 50.0, noDistortion);
}

SE3<double> Translation(double x, double y, double z) {
  // Identity rotation, so a camera point is the model point plus (x, y, z).
  return SE3<double>(Eigen::Quaterniond::Identity(), Eigen::Vector3d(x, y, z));
}

PixelSet Row(int32 x0, int32 x1, int32 y) { return okaapi_test::RectanglePixels(x0, y, x1, y); }

PixelSet Column(int32 x, int32 y0, int32 y1) { return okaapi_test::RectanglePixels(x, y0, x, y1); }

TEST(PoseDrawingTest, ProjectsWithRoundingAndSkipsPointsBehindTheCamera) {
  const CameraD camera = PinholeCamera();
  const SE3<double> pose = Translation(0.0, 0.0, 5.0);
  const auto centre = ProjectToDrawingPixel(camera, pose, Eigen::Vector3d::Zero());
  ASSERT_TRUE(centre.has_value());
  EXPECT_EQ(centre->x, 50);
  EXPECT_EQ(centre->y, 50);
  // 50 + 50 * 0.109 = 55.45 -> 55; 50 + 50 * 0.111 = 55.55 -> 56.
  const auto low = ProjectToDrawingPixel(camera, pose, Eigen::Vector3d(0.545, 0.555, 0.0));
  ASSERT_TRUE(low.has_value());
  EXPECT_EQ(low->x, 55);
  EXPECT_EQ(low->y, 56);

  // Model z -5 and -6 give depths 0 and -1, so neither projects.
  EXPECT_FALSE(ProjectToDrawingPixel(camera, pose, Eigen::Vector3d(0.0, 0.0, -5.0)));
  EXPECT_FALSE(ProjectToDrawingPixel(camera, pose, Eigen::Vector3d(0.0, 0.0, -6.0)));
  // Just in front of the camera: a pixel far beyond any image is not drawable either.
  EXPECT_FALSE(ProjectToDrawingPixel(camera, pose, Eigen::Vector3d(1.0, 0.0, -5.0 + 1e-9)));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(ProjectToDrawingPixel(camera, pose, Eigen::Vector3d(nan, 0.0, 0.0)));
}

TEST(PoseDrawingTest, ProjectionAppliesTheLensDistortion) {
  const double coefficients[5] = {0.1, -0.05, 0.002, -0.001, 0.01};
  const CameraD camera(640, 480, 500.0, 510.0, 320.0, 240.0, coefficients);
  const SE3<double> pose = Translation(0.1, -0.2, 2.0);
  const Eigen::Vector3d point(1.1, 1.0, 0.0);
  // With identity rotation the normalised point is (X + tx, Y + ty) / (Z + tz); distortion is
  // applied before the focal lengths, and rounding adds 0.5 then truncates.
  const Eigen::Vector2d normalised((1.1 + 0.1) / 2.0, (1.0 - 0.2) / 2.0);
  const Eigen::Vector2d distorted = camera.mDistortion.distort(normalised);
  const auto pixel = ProjectToDrawingPixel(camera, pose, point);
  ASSERT_TRUE(pixel.has_value());
  EXPECT_EQ(pixel->x, static_cast<int32>(distorted.x() * 500.0 + 320.0 + 0.5));
  EXPECT_EQ(pixel->y, static_cast<int32>(distorted.y() * 510.0 + 240.0 + 0.5));
  // Distortion moves x enough to change the rounded pixel, so projection without it would fail
  // here.
  EXPECT_NE(pixel->x, static_cast<int32>(normalised.x() * 500.0 + 320.0 + 0.5));
}

TEST(PoseDrawingTest, DrawAxesColoursEachAxis) {
  RGBImage image(100, 100, kBlack);
  DrawAxes(PinholeCamera(), Translation(0.0, 0.0, 5.0), 1.0, image, 1);
  // x ends at (60, 50), y at (50, 60); z points away and projects onto the origin, drawn last.
  EXPECT_EQ(PixelsOf(image, kRed), Row(51, 60, 50));
  EXPECT_EQ(PixelsOf(image, kGreen), Column(50, 51, 60));
  EXPECT_EQ(PixelsOf(image, kBlue), PixelSet({{50, 50}}));

  // A pose looking at the model from the side: the z axis shows, clipped at the border.
  RGBImage side(100, 100, kBlack);
  // With length 100 the x end projects to 50 + 50 * 100 / 5 = 1050, so the red line is clipped and
  // still reaches column 99.
  DrawAxes(PinholeCamera(), Translation(0.0, 0.0, 5.0), 100.0, side, 1);
  EXPECT_FALSE(PixelsOf(side, kRed).empty());
  EXPECT_TRUE(PixelsOf(side, kRed).count({99, 50}));

  // Origin behind the camera: nothing at all.
  RGBImage behind(100, 100, kBlack);
  DrawAxes(PinholeCamera(), Translation(0.0, 0.0, -5.0), 1.0, behind, 1);
  EXPECT_EQ(PixelsOf(behind, kBlack).size(), 100u * 100u);

  // Only the axis whose end is behind the camera is left out.
  RGBImage partial(100, 100, kBlack);
  // Length -6 puts the z end at depth 5 - 6 = -1, behind the camera, while the x and y ends stay
  // at depth 5 and run off the left and top edges, clipped.
  DrawAxes(PinholeCamera(), Translation(0.0, 0.0, 5.0), -6.0, partial, 1);
  EXPECT_FALSE(PixelsOf(partial, kRed).empty());
  EXPECT_FALSE(PixelsOf(partial, kGreen).empty());
  EXPECT_TRUE(PixelsOf(partial, kBlue).empty());
}

TEST(PoseDrawingTest, DrawProjectedPointsOutlinesTheFirstFourCorners) {
  const std::vector<Eigen::Vector3d> corners = {
      {-1.0, -1.0, 0.0}, {1.0, -1.0, 0.0}, {1.0, 1.0, 0.0}, {-1.0, 1.0, 0.0}, {0.0, 0.0, 0.0}};
  RGBImage image(100, 100, kBlack);
  // The four corners project to (40, 40), (60, 40), (60, 60) and (40, 60), 50 plus or minus 50 * 1
  // / 5, and are joined in order and back to the first.
  DrawProjectedPoints(PinholeCamera(), Translation(0.0, 0.0, 5.0), corners, kYellow, image, 1);
  PixelSet outline;
  for (const PixelSet& side :
       {Row(40, 60, 40), Row(40, 60, 60), Column(40, 40, 60), Column(60, 40, 60)}) {
    outline.insert(side.begin(), side.end());
  }
  EXPECT_EQ(PixelsOf(image, kYellow), outline);  // the fifth point plays no part

  // Fewer than four points draw nothing.
  for (std::size_t count = 0; count < 4; ++count) {
    RGBImage canvas(100, 100, kBlack);
    // Counts 0 to 3 take that many leading corners.
    const std::vector<Eigen::Vector3d> few(corners.begin(), corners.begin() + count);
    DrawProjectedPoints(PinholeCamera(), Translation(0.0, 0.0, 5.0), few, kYellow, canvas, 1);
    EXPECT_TRUE(PixelsOf(canvas, kYellow).empty()) << count;
  }

  // A corner behind the camera removes the two sides that touch it.
  std::vector<Eigen::Vector3d> tilted = corners;
  // Corner 2 at depth -5 drops the right column (1 to 2) and the bottom row (2 to 3), leaving the
  // top row and the left column.
  tilted[2] = Eigen::Vector3d(1.0, 1.0, -10.0);
  RGBImage cut(100, 100, kBlack);
  DrawProjectedPoints(PinholeCamera(), Translation(0.0, 0.0, 5.0), tilted, kYellow, cut, 1);
  PixelSet remaining = Row(40, 60, 40);
  const PixelSet left = Column(40, 40, 60);
  remaining.insert(left.begin(), left.end());
  EXPECT_EQ(PixelsOf(cut, kYellow), remaining);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
