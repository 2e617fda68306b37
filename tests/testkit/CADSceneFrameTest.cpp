#include "support/CADSceneFrame.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/CADMeshLoading.h"
#include "support/CADSolids.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using Pose = OKAVision::SE3<double>;

// Sum of the squared steps between horizontal neighbours inside the object: where `sharp`
// differs from `desk` over 12 pixels to either side. A blur along x lowers it.
double HorizontalStepEnergy(const OKAVision::GrayImage& image, const OKAVision::GrayImage& desk,
                            const OKAVision::GrayImage& sharp) {
  constexpr int kMargin = 12;
  double sum = 0.0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = kMargin; x + kMargin < image.width(); ++x) {
      bool inside = true;
      for (int k = -kMargin; k <= kMargin && inside; ++k) {
        inside = desk.at(x + k, y)[0] != sharp.at(x + k, y)[0];
      }
      if (!inside) continue;
      const double step = int(image.at(x, y)[0]) - int(image.at(x - 1, y)[0]);
      sum += step * step;
    }
  }
  return sum;
}

// A box on the desk with the shutter open the whole frame interval (no noise or JPEG). Given
// where it stood before: the same pose changes nothing; 1 cm to the side (10 px at 0.3 m) smears
// it sideways, so the upright edge between its faces softens, while the desk around it, which
// does not move, stays as it was.
TEST(CADSceneFrame, MovingObjectIsSmearedAlongItsMotionOnly) {
  const auto mesh = okaapi_test::LoadCADSolidMesh(okaapi_test::MakeBoxSolid());
  ASSERT_TRUE(mesh && mesh->mLoaded);
  okaapi_test::RayCastCamera camera;  // 320 x 240, focal length 300
  okaapi_test::CADSceneOptions options;
  options.seed = 21;
  options.effects.exposure = 1.0;
  // Seen from above and the side: two faces meet in an upright edge.
  const Pose pose(Eigen::Quaterniond(Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitX()) *
                                     Eigen::AngleAxisd(0.7, Eigen::Vector3d::UnitY())),
                  Eigen::Vector3d(0.0, 0.0, 0.3));
  const auto render = [&](const std::vector<okaapi_test::SceneObject>& objects) {
    return okaapi_test::RenderCADSceneFrame(objects, camera, options, 3);
  };
  okaapi_test::SceneObject still{mesh.get(), pose};
  const OKAVision::GrayImage desk = render({});
  const OKAVision::GrayImage sharp = render({still});
  okaapi_test::SceneObject held = still;
  held.T_camera_object_before = pose;
  okaapi_test::SceneObject moving = still;
  moving.T_camera_object_before =
      Pose(Eigen::Quaterniond::Identity(), Eigen::Vector3d(-0.01, 0.0, 0.0)) * pose;
  const OKAVision::GrayImage same = render({held});
  const OKAVision::GrayImage smeared = render({moving});
  ASSERT_FALSE(desk.empty() || sharp.empty() || same.empty() || smeared.empty());
  int changed = 0, deskChanged = 0;
  for (int y = 0; y < sharp.height(); ++y) {
    for (int x = 0; x < sharp.width(); ++x) {
      EXPECT_EQ(same.at(x, y)[0], sharp.at(x, y)[0]) << x << ", " << y;
      const bool box = desk.at(x, y)[0] != sharp.at(x, y)[0];
      const bool different = smeared.at(x, y)[0] != sharp.at(x, y)[0];
      changed += different ? 1 : 0;
      deskChanged += different && !box ? 1 : 0;
    }
  }
  EXPECT_GT(changed, 500);
  EXPECT_EQ(deskChanged, 0);
  EXPECT_LT(HorizontalStepEnergy(smeared, desk, sharp),
            0.8 * HorizontalStepEnergy(sharp, desk, sharp));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
