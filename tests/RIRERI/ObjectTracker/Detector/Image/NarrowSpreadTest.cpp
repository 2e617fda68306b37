#include <gtest/gtest.h>

#include <Eigen/Core>
#include <limits>
#include <string>
#include <vector>

#include "RIRERI/ObjectTracker/Detector/Image/NarrowSpread.h"
#include "support/CameraSimulator.h"
#include "support/PlaneHomography.h"

namespace {
namespace OKAAPI_TEST_UNIT {

const Eigen::Vector2d kBoxMin(-0.1, -0.08);
const Eigen::Vector2d kBoxMax(0.1, 0.08);

// Frame pixels of the plane points from `low` to `high` on a 9 x 9 grid under `homography`.
std::vector<Eigen::Vector2d> GridPixels(const Eigen::Matrix3d& homography,
                                        const OKAVision::CameraD& camera,
                                        const Eigen::Vector2d& low, const Eigen::Vector2d& high) {
  std::vector<Eigen::Vector2d> pixels;
  for (int row = 0; row <= 8; ++row) {
    for (int column = 0; column <= 8; ++column) {
      const Eigen::Vector2d plane =
          low + (high - low).cwiseProduct(Eigen::Vector2d(column / 8.0, row / 8.0));
      pixels.push_back(
          camera.normalizedToPixel(okaapi_test::MapPlanePoint(homography, plane)));
    }
  }
  return pixels;
}

// Pairs spread over a steep view of the target span its narrow side; pairs along one band of it
// (across the tilt) span a small share, as do those in one spot. Too few pairs, a view behind
// the camera or a non-finite homography give 0.
TEST(NarrowSpread, SharesOfTheViewsNarrowSideThatPairsSpan) {
  const OKAVision::CameraD camera = okaapi_test::LensCamera(640, 480, 600.0);
  const Eigen::Matrix3d steep =
      okaapi_test::TiltedPlaneHomography(60.0, Eigen::Vector3d(0.0, 0.0, 0.5));
  Eigen::Matrix3d behind = steep;
  behind.row(2) *= -1.0;
  Eigen::Matrix3d broken = steep;
  broken(0, 0) = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Eigen::Vector2d> whole = GridPixels(steep, camera, kBoxMin, kBoxMax);
  struct Case {
    std::string name;
    Eigen::Matrix3d homography;
    std::vector<Eigen::Vector2d> pixels;
    double low;
    double high;
  };
  const std::vector<Case> cases = {
      {"over the view", steep, whole, 0.9, 1.1},
      {"one band", steep,
       GridPixels(steep, camera, Eigen::Vector2d(-0.1, -0.01), Eigen::Vector2d(0.1, 0.01)), 0.0,
       0.2},
      {"across the band", steep,
       GridPixels(steep, camera, Eigen::Vector2d(-0.005, -0.08), Eigen::Vector2d(0.005, 0.08)),
       0.0, 0.2},
      {"one spot", steep,
       GridPixels(steep, camera, Eigen::Vector2d(0.05, 0.03), Eigen::Vector2d(0.07, 0.05)), 0.0,
       0.2},
      {"two pixels", steep, {whole.front(), whole.back()}, 0.0, 0.0},
      {"behind the camera", behind, whole, 0.0, 0.0},
      {"non-finite", broken, whole, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    const double spread = RIRERI::NarrowSpread(c.pixels, c.homography, kBoxMin, kBoxMax, camera);
    EXPECT_GE(spread, c.low) << c.name;
    EXPECT_LE(spread, c.high) << c.name;
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
