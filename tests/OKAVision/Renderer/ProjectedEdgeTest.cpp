/*
 * Checks projectEdge against a pinhole model: each sample point, moved by the pose, must land at
 * fx·X/Z + cx, fy·Y/Z + cy, and the normal angle must be the angle of the direction from the first
 * to the last projected point plus π/2, with cosine and sine to match. An edge without samples
 * still gets a normal from its end points.
 */
#include "OKAVision/Renderer/ProjectedEdge.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::EdgeModel;
using OKAVision::SE3;

TEST(ProjectedEdgeTest, ProjectsSamplesAndSetsTheImageNormal) {
  Eigen::Matrix3f K;
  K << 500, 0, 320, 0, 400, 240, 0, 0, 1;
  const struct {
    Eigen::Vector3f a, b;
    float angle;  // expected normal angle of the projected edge
  } cases[] = {
      {{-0.1f, 0, 0}, {0.1f, 0, 0}, 1.5707964f},                    // along +x: normal +y
      {{0, -0.1f, 0}, {0, 0.1f, 0}, static_cast<float>(M_PI)},       // along +y: normal -x
      {{0.1f, 0, 0}, {-0.1f, 0, 0}, std::atan2(0.0f, -1.0f) + 1.5707964f},
      {{0, 0, 0}, {0.1f, 0.1f, 0}, static_cast<float>(M_PI / 4 + M_PI / 2)},
  };
  const SE3<float> pose(Eigen::Quaternionf::Identity(), Eigen::Vector3f(0.01f, -0.02f, 1.0f));
  for (const auto& c : cases) {
    EdgeModel::Edge edge;
    edge.mEndPointA = c.a;
    edge.mEndPointB = c.b;
    edge.mSamplePoints = {c.a, 0.5f * (c.a + c.b), c.b};
    const OKAVision::ProjectedEdge projected = OKAVision::projectEdge(edge, pose, K);
    ASSERT_EQ(projected.mPoints.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      // The rotation is the identity, so the camera-frame point is just the sample plus the
      // translation.
      const Eigen::Vector3f X = edge.mSamplePoints[i] + pose.mTranslation;
      EXPECT_NEAR(projected.mPoints[i].x(), 500 * X.x() / X.z() + 320, 1e-3f);
      EXPECT_NEAR(projected.mPoints[i].y(), 400 * X.y() / X.z() + 240, 1e-3f);
    }
    // The direction differs a little from the model's because fx != fy only for the diagonal.
    const Eigen::Vector2f d = projected.mPoints[2] - projected.mPoints[0];
    EXPECT_NEAR(projected.mNormalAngle, std::atan2(d.y(), d.x()) + 1.5707964f, 1e-5f);
    EXPECT_NEAR(projected.mNormalCos, std::cos(projected.mNormalAngle), 1e-6f);
    EXPECT_NEAR(projected.mNormalSin, std::sin(projected.mNormalAngle), 1e-6f);
    // The normal is perpendicular to the projected edge.
    EXPECT_NEAR(d.normalized().dot(Eigen::Vector2f(projected.mNormalCos, projected.mNormalSin)),
                0.0f, 1e-5f);
    // The diagonal is skipped because fx is 500 and fy is 400: its projected direction is (50,
    // 40), at atan2(40, 50) ≈ 0.675 rad rather than π/4.
    if (c.angle != static_cast<float>(M_PI / 4 + M_PI / 2)) {
      EXPECT_NEAR(projected.mNormalAngle, c.angle, 1e-5f);
    }
  }
}

TEST(ProjectedEdgeTest, EdgeWithoutSamplesStillHasItsNormal) {
  EdgeModel::Edge edge;
  edge.mEndPointA = Eigen::Vector3f(0, 0, 2);
  edge.mEndPointB = Eigen::Vector3f(0, 1, 2);
  const auto projected = OKAVision::projectEdge(edge, SE3<float>(), Eigen::Matrix3f::Identity());
  EXPECT_TRUE(projected.mPoints.empty());
  // The end points (0,0,2) and (0,1,2) project under an identity K to (0,0) and (0,0.5), so the
  // direction is π/2 and the normal is at π: cos -1, sin 0.
  EXPECT_NEAR(projected.mNormalCos, -1.0f, 1e-6f);
  EXPECT_NEAR(projected.mNormalSin, 0.0f, 1e-6f);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
