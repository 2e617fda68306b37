#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <string>
#include <vector>

#include "RIRERI/ObjectTracker/Detector/Image/ViewScaleCheck.h"
#include "support/PlaneHomography.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::uint64;

constexpr double kFocal = 600.0;

// Homography from the target plane (metres) to the normalised image of a camera 0.3 m away, the
// plane tilted by 40 degrees.
Eigen::Matrix3d TiltedView() {
  return okaapi_test::TiltedPlaneHomography(40.0, Eigen::Vector3d(0.02, -0.01, 0.3));
}

double LocalScale(const Eigen::Matrix3d& h, const Eigen::Vector2d& plane) {
  return okaapi_test::LocalPixelScale(h, plane, kFocal);
}

// A model passes when every sampled match's view scale is within twice the model's local scale
// there (unknown scales skipped) and the sampled points lie on one side of the camera, whatever
// the homography's sign; it fails for a scale off by 2.5 times either way, points on both sides
// or an index outside the lists.
TEST(ViewScaleCheck, PassesModelsThatShowEachMatchAtItsViewsScale) {
  const Eigen::Matrix3d view = TiltedView();
  const std::vector<Eigen::Vector2d> plane = {
      {-0.1, -0.08}, {0.1, -0.08}, {0.1, 0.08}, {-0.1, 0.08}, {0.0, 0.0}};
  std::vector<double> truth;
  for (const Eigen::Vector2d& p : plane) truth.push_back(LocalScale(view, p));
  // Third row making the plane's left half lie behind the camera.
  Eigen::Matrix3d straddling = view;
  straddling.row(2) << 3.0, 0.0, 0.0;

  struct Case {
    std::string name;
    Eigen::Matrix3d homography;
    std::vector<double> scales;
    std::vector<uint64> sample;
    bool passes;
  };
  const auto scaled = [&](std::size_t i, double factor) {
    std::vector<double> s = truth;
    s[i] *= factor;
    return s;
  };
  const std::vector<double> unknown(plane.size(), 0.0);
  const std::vector<Case> cases = {
      {"true scales", view, truth, {0, 1, 2, 3}, true},
      {"negated homography", -view, truth, {0, 1, 2, 3}, true},
      {"a scale 1.5 times larger", view, scaled(2, 1.5), {0, 1, 2, 3}, true},
      {"a scale 1.5 times smaller", view, scaled(0, 1.0 / 1.5), {0, 1, 2, 3}, true},
      {"a scale 2.5 times larger", view, scaled(1, 2.5), {0, 1, 2, 3}, false},
      {"a scale 2.5 times smaller", view, scaled(3, 1.0 / 2.5), {0, 1, 2, 3}, false},
      {"an unknown scale is skipped", view, scaled(1, 0.0), {0, 1, 2, 4}, true},
      {"only sampled points count", view, scaled(4, 5.0), {0, 1, 2, 3}, true},
      // Scales unknown: only the side of the camera decides.
      {"points on both sides of the camera", straddling, unknown, {0, 1, 2, 3}, false},
      {"points on one side, scales unknown", view, unknown, {0, 1, 2, 3}, true},
      {"index outside the lists", view, truth, {0, 1, 2, 5}, false},
  };
  for (const Case& c : cases) {
    const RIRERI::ViewScaleCheck check(plane, c.scales, Eigen::Vector2d(kFocal, kFocal), 2.0);
    EXPECT_EQ(check(c.homography, c.sample), c.passes) << c.name;
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
