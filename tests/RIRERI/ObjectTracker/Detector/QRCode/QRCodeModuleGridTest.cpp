#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeModuleGrid.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeMarkerRefiner.h"
#include "support/QRCodeTestKit.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

constexpr double kScale = 250.0;  // pixels per model unit: 10 pixels per module

// A camera with unit focal length, so normalised coordinates are pixels minus the centre.
OKAVision::CameraD UnitCamera() {
  const double none[5] = {0, 0, 0, 0, 0};
  return OKAVision::CameraD(400, 400, 1.0, 1.0, 200.0, 200.0, none);
}

// Model (x, y) -> normalised coordinates of UnitCamera: the code upright, 250 pixels wide,
// centred in the frame.
Eigen::Matrix3d UprightHomography() {
  Eigen::Matrix3d h = Eigen::Matrix3d::Zero();
  h(0, 0) = kScale;
  h(1, 1) = kScale;
  h(2, 2) = 1.0;
  return h;
}

// The binary picture of the code's modules, its alignment pattern moved by `shift` pixels.
OKAVision::GrayImage CodeImage(const QRCodeTargetVer2::QRCodeTarget& model, const Eigen::Vector2i& shift) {
  OKAVision::GrayImage image(400, 400, OKAVision::PixelGray8{{255}});
  // The alignment pattern last, over whatever its shift covers.
  for (const bool alignmentPass : {false, true}) {
    for (const QRCodeTargetVer2::QRCodeModule& module : model.mModules) {
      const bool alignment = module.mColumn >= 16 && module.mColumn <= 20 && module.mRow >= 16 && module.mRow <= 20;
      if (alignment != alignmentPass) continue;
      const int dx = alignment ? shift.x() : 0;
      const int dy = alignment ? shift.y() : 0;
      for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
          image.at(75 + module.mColumn * 10 + x + dx, 75 + module.mRow * 10 + y + dy)[0] = module.mIsDark ? 0 : 255;
    }
  }
  return image;
}

TEST(QRCodeModuleGridTest, FollowsAShiftedAlignmentPatternAndLeavesTheFindersAlone) {
  const QRCodeTargetVer2::QRCodeTarget model("A", okaapi_test::LoadQRCodeFixture("A"), 10.0,
                                             Eigen::Vector2d(1, 1), Eigen::Vector2d(0.1, 0.1));
  const OKAVision::CameraD camera = UnitCamera();
  const Eigen::Vector2i shifts[] = {{0, 0}, {4, -3}, {-6, 5}};
  for (const Eigen::Vector2i& shift : shifts) {
    QRCodeModuleGrid grid(UprightHomography(), camera, model);
    ASSERT_TRUE(grid.locateAlignment(CodeImage(model, shift))) << shift.transpose();
    EXPECT_NEAR(grid.alignmentShift().x(), shift.x(), 1.0);
    EXPECT_NEAR(grid.alignmentShift().y(), shift.y(), 1.0);
    Eigen::Vector2d pixel;
    // The alignment centre moves with the pattern; the top-left finder stays.
    ASSERT_TRUE(grid.pixel(model.mAlignmentPattern.mCenter, pixel));
    EXPECT_NEAR(pixel.x(), 200.0 + kScale * model.mAlignmentPattern.mCenter.x() + shift.x(), 1.0);
    ASSERT_TRUE(grid.pixel(model.mFinderPatterns[0].mCenter, pixel));
    EXPECT_NEAR(pixel.x(), 200.0 + kScale * model.mFinderPatterns[0].mCenter.x(), 1e-9);
    EXPECT_NEAR(pixel.y(), 200.0 + kScale * model.mFinderPatterns[0].mCenter.y(), 1e-9);
  }
  // Without an alignment pattern in the picture nothing is corrected.
  QRCodeModuleGrid grid(UprightHomography(), camera, model);
  EXPECT_FALSE(grid.locateAlignment(OKAVision::GrayImage(400, 400, OKAVision::PixelGray8{{255}})));
  EXPECT_EQ(grid.alignmentShift(), Eigen::Vector2d::Zero());
  // A point sent behind the camera has no pixel.
  Eigen::Matrix3d behind = UprightHomography();
  behind(2, 2) = -1.0;
  Eigen::Vector2d pixel(7, 7);
  EXPECT_FALSE(QRCodeModuleGrid(behind, camera, model).pixel(Eigen::Vector3d::Zero(), pixel));
  EXPECT_EQ(pixel, Eigen::Vector2d(7, 7));
}

// A dark quadrilateral (grey 30 on 220) with sub-pixel corners, drawn with 8 x 8 samples per
// pixel.
OKAVision::GrayImage DarkQuadrilateral(const std::array<Eigen::Vector2d, 4>& truth) {
  OKAVision::GrayImage image(140, 130, OKAVision::PixelGray8{{0}});
  const auto inside = [&truth](double x, double y) {
    for (std::size_t k = 0; k < 4; ++k) {
      const Eigen::Vector2d a = truth[k], b = truth[(k + 1) % 4];
      if ((b.x() - a.x()) * (y - a.y()) - (b.y() - a.y()) * (x - a.x()) < 0.0) return false;
    }
    return true;
  };
  for (int v = 0; v < 130; ++v)
    for (int u = 0; u < 140; ++u) {
      int dark = 0;
      for (int s = 0; s < 64; ++s) dark += inside(u - 0.5 + (s % 8 + 0.5) / 8.0, v - 0.5 + (s / 8 + 0.5) / 8.0) ? 1 : 0;
      image.at(u, v)[0] = static_cast<OKAVision::uint8>(std::lround(220.0 - 190.0 * dark / 64.0));
    }
  return image;
}

TEST(QRCodeMarkerRefinerTest, MovesTracedCornersOntoTheBlurredOutline) {
  // The traced corners lie on the light pixels just outside, about a pixel off.
  const std::array<Eigen::Vector2d, 4> truth{{{40.3, 30.6}, {101.7, 33.2}, {99.1, 94.8}, {37.9, 92.1}}};
  const OKAVision::GrayImage image = DarkQuadrilateral(truth);
  QRCodeMarker marker;
  const Eigen::Vector2d offsets[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (std::size_t k = 0; k < 4; ++k) marker.mCorners[k] = truth[k] + offsets[k];
  ASSERT_TRUE(RefineMarkerCorners(image, marker));
  for (std::size_t k = 0; k < 4; ++k) EXPECT_LT((marker.mCorners[k] - truth[k]).norm(), 0.3) << k;
  // A marker on a blank picture has no edges to move to and stays as it was.
  QRCodeMarker blank = marker;
  EXPECT_FALSE(RefineMarkerCorners(OKAVision::GrayImage(140, 130, OKAVision::PixelGray8{{90}}), blank));
  EXPECT_EQ(blank.mCorners[0], marker.mCorners[0]);
}

TEST(QRCodeMarkerRefinerTest, ACornerMayMoveAModuleOfALargeMarker) {
  // One traced corner lies 4 pixels inside the outline's tip, as on a large finder seen at a
  // steep angle. A marker 62 pixels wide (9 per module) takes the move; one 21 pixels wide
  // (3 per module) does not, and stays as it was.
  struct Case {
    double side;
    bool moves;
  };
  const Case cases[] = {{62.0, true}, {21.0, false}};
  for (const Case& c : cases) {
    const Eigen::Vector2d origin(38.2, 31.7);
    const std::array<Eigen::Vector2d, 4> truth{
        {origin, origin + Eigen::Vector2d(c.side, 1.5), origin + Eigen::Vector2d(c.side - 1.0, c.side + 1.0),
         origin + Eigen::Vector2d(-1.5, c.side)}};
    const OKAVision::GrayImage image = DarkQuadrilateral(truth);
    QRCodeMarker marker;
    for (std::size_t k = 0; k < 4; ++k) {
      // Half a pixel out, as traced; corner 2 four pixels in along the diagonal.
      const Eigen::Vector2d out = (truth[k] - truth[(k + 2) % 4]).normalized();
      marker.mCorners[k] = truth[k] + (k == 2 ? -4.0 : 0.5) * out;
    }
    const QRCodeMarker traced = marker;
    EXPECT_EQ(RefineMarkerCorners(image, marker), c.moves) << c.side;
    for (std::size_t k = 0; k < 4; ++k) {
      if (c.moves) {
        EXPECT_LT((marker.mCorners[k] - truth[k]).norm(), 0.75) << c.side << " corner " << k;
      } else {
        EXPECT_EQ(marker.mCorners[k], traced.mCorners[k]) << c.side << " corner " << k;
      }
    }
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
