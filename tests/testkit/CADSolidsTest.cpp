#include "support/CADSolids.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace {
namespace OKAAPI_TEST_UNIT {

// The can is a closed surface: every face planar with its normal pointing away from the centre
// (the can is convex and holds the origin), every edge shared by exactly two faces that run it
// in opposite directions, and its extent, triangle count and label coordinates as documented.
TEST(CADSolidsTest, CanIsAClosedConvexSurfaceOfItsSize) {
  const okaapi_test::CADSolid can = okaapi_test::MakeCanSolid();
  EXPECT_EQ(can.triangleCount(), 2944);
  EXPECT_TRUE(can.boundingBoxMin().isApprox(Eigen::Vector3f(-30, -45, -30), 1e-5f));
  EXPECT_TRUE(can.boundingBoxMax().isApprox(Eigen::Vector3f(30, 45, 30), 1e-5f));
  std::map<std::pair<int, int>, int> directedEdges;
  for (std::size_t f = 0; f < can.mFaces.size(); ++f) {
    const auto& face = can.mFaces[f];
    ASSERT_GE(face.mCorners.size(), 3u);
    ASSERT_EQ(face.mTexCoords.size(), face.mCorners.size());
    const Eigen::Vector3f normal = can.faceNormal(f);
    const Eigen::Vector3f& first = can.mPositions[static_cast<std::size_t>(face.mCorners[0])];
    Eigen::Vector3f centre = Eigen::Vector3f::Zero();
    for (std::size_t i = 0; i < face.mCorners.size(); ++i) {
      const Eigen::Vector3f& p = can.mPositions[static_cast<std::size_t>(face.mCorners[i])];
      EXPECT_NEAR(normal.dot(p - first), 0.0f, 1e-3f) << "face " << f;
      centre += p / static_cast<float>(face.mCorners.size());
      const Eigen::Vector2f& t = face.mTexCoords[i];
      EXPECT_TRUE(t.x() >= 0 && t.x() <= 1 && t.y() >= 0 && t.y() <= 1) << "face " << f;
      ++directedEdges[{face.mCorners[i], face.mCorners[(i + 1) % face.mCorners.size()]}];
    }
    EXPECT_GT(normal.dot(centre), 0.0f) << "face " << f;
  }
  for (const auto& [edge, count] : directedEdges) {
    EXPECT_EQ(count, 1) << edge.first << "-" << edge.second;
    EXPECT_EQ(directedEdges.count({edge.second, edge.first}), 1u) << edge.first << "-" << edge.second;
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
