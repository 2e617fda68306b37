#include "OKAVision/Renderer/FlatRegionMerging.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "support/CADMeshLoading.h"
#include "support/CADSolids.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::MergeFlatRegions;
using OKAVision::uint32;
using Points = std::vector<Eigen::Vector3f>;

// The nearest triangle a ray meets (either side), in double precision: its distance along the
// unit direction and whether the ray meets its front (the side its corners run
// counter-clockwise about). Points on a triangle's border count as on it.
struct Hit {
  double distance = 0.0;
  bool front = false;
};

std::optional<Hit> CastRay(const Points& vertices, const std::vector<uint32>& indices,
                           const Eigen::Vector3d& origin, const Eigen::Vector3d& direction) {
  std::optional<Hit> nearest;
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    const Eigen::Vector3d a = vertices[indices[t]].cast<double>();
    const Eigen::Vector3d b = vertices[indices[t + 1]].cast<double>();
    const Eigen::Vector3d c = vertices[indices[t + 2]].cast<double>();
    const Eigen::Vector3d ab = b - a, ac = c - a;
    const Eigen::Vector3d p = direction.cross(ac);
    const double det = ab.dot(p);
    if (std::abs(det) < 1e-18) continue;
    const Eigen::Vector3d s = origin - a;
    const double u = s.dot(p) / det;
    const Eigen::Vector3d q = s.cross(ab);
    const double v = direction.dot(q) / det;
    constexpr double kBorder = 1e-9;
    if (u < -kBorder || v < -kBorder || u + v > 1.0 + kBorder) continue;
    const double distance = ac.dot(q) / det;
    if (!(distance > 0.0) || (nearest && nearest->distance <= distance)) continue;
    nearest = Hit{distance, ab.cross(ac).dot(direction) < 0.0};
  }
  return nearest;
}

double Area(const Points& vertices, const std::vector<uint32>& indices) {
  double area = 0.0;
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    const Eigen::Vector3d a = vertices[indices[t]].cast<double>();
    area += 0.5 * (vertices[indices[t + 1]].cast<double>() - a)
                      .cross(vertices[indices[t + 2]].cast<double>() - a)
                      .norm();
  }
  return area;
}

// A flat square of side 60 mm centred on the origin, split into 4 x 4 quads, the middle 2 x 2
// left out: a region with a hole.
okaapi_test::TriangleSoup FlatFrame() {
  okaapi_test::TriangleSoup soup;
  for (int j = 0; j <= 4; ++j) {
    for (int i = 0; i <= 4; ++i) {
      soup.mPositions.emplace_back(0.015f * i - 0.03f, 0.015f * j - 0.03f, 0.0f);
    }
  }
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) {
      if ((i == 1 || i == 2) && (j == 1 || j == 2)) continue;
      const uint32 a = static_cast<uint32>(j * 5 + i);
      soup.mIndices.insert(soup.mIndices.end(), {a, a + 1, a + 6, a, a + 6, a + 5});
    }
  }
  return soup;
}

// Merged meshes draw the surface the mesh draws, with fewer triangles where faces are split
// finely: rays from all around meet the same nearest surface, at the same distance and on the
// same side, and the area is kept. Meshes that cannot shrink (a plain box, a house, a region
// with a hole) come back as they are.
TEST(FlatRegionMergingTest, MergedMeshesDrawTheSameSurface) {
  struct Case {
    const char* name;
    okaapi_test::TriangleSoup mesh;
    int triangles;  // expected after merging; -1: fewer than the mesh's, more than 0
  };
  const okaapi_test::TriangleSoup plainBox =
      okaapi_test::TriangulateCADSolid(okaapi_test::MakeBoxSolid());
  const okaapi_test::TriangleSoup house =
      okaapi_test::TriangulateCADSolid(okaapi_test::MakeHouseSolid());
  const okaapi_test::TriangleSoup frame = FlatFrame();
  const Case cases[] = {
      {"cube split 32 x 32",
       okaapi_test::TriangulateCADSolid(
           okaapi_test::SplitQuadFaces(okaapi_test::MakeBoxSolid(60, 60, 60), 32)),
       12},
      {"box split 7 x 7", okaapi_test::TriangulateCADSolid(
                              okaapi_test::SplitQuadFaces(okaapi_test::MakeBoxSolid(), 7)),
       12},
      // The sides split, the end caps (six corners, four triangles) as they are.
      {"L-block split 5 x 5",
       okaapi_test::TriangulateCADSolid(
           okaapi_test::SplitQuadFaces(okaapi_test::MakeLBlockSolid(), 5)),
       6 * 2 + 2 * 4},
      {"can", okaapi_test::TriangulateCADSolid(okaapi_test::MakeCanSolid()), -1},
      {"plain box", plainBox, static_cast<int>(plainBox.mIndices.size() / 3)},
      {"house", house, static_cast<int>(house.mIndices.size() / 3)},
      {"flat frame", frame, static_cast<int>(frame.mIndices.size() / 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint32> merged = MergeFlatRegions(c.mesh.mPositions, c.mesh.mIndices);
    ASSERT_EQ(merged.size() % 3, 0u);
    for (const uint32 index : merged) ASSERT_LT(index, c.mesh.mPositions.size());
    const int triangles = static_cast<int>(merged.size() / 3);
    if (c.triangles >= 0) {
      EXPECT_EQ(triangles, c.triangles);
    } else {
      EXPECT_GT(triangles, 0);
      EXPECT_LT(triangles, static_cast<int>(c.mesh.mIndices.size() / 3));
    }
    if (triangles == static_cast<int>(c.mesh.mIndices.size() / 3)) {
      EXPECT_EQ(merged, c.mesh.mIndices);
    }
    const double area = Area(c.mesh.mPositions, c.mesh.mIndices);
    EXPECT_NEAR(Area(c.mesh.mPositions, merged), area, 1e-6 * area);

    double radius = 0.0;
    for (const Eigen::Vector3f& v : c.mesh.mPositions) radius = std::max(radius, double(v.norm()));
    std::mt19937 random(41);
    std::normal_distribution<double> gauss;
    const auto randomVector = [&] {
      return Eigen::Vector3d(gauss(random), gauss(random), gauss(random));
    };
    int hits = 0, misses = 0;
    for (int ray = 0; ray < 2000; ++ray) {
      const Eigen::Vector3d origin = 3.0 * radius * randomVector().normalized();
      const Eigen::Vector3d aim = 0.6 * radius * randomVector();
      const Eigen::Vector3d direction = (aim - origin).normalized();
      const auto before = CastRay(c.mesh.mPositions, c.mesh.mIndices, origin, direction);
      const auto after = CastRay(c.mesh.mPositions, merged, origin, direction);
      ASSERT_EQ(before.has_value(), after.has_value()) << "ray " << ray;
      if (!before) {
        ++misses;
        continue;
      }
      ++hits;
      EXPECT_NEAR(after->distance, before->distance, 1e-6 * radius) << "ray " << ray;
      EXPECT_EQ(after->front, before->front) << "ray " << ray;
    }
    EXPECT_GT(hits, 100);
    EXPECT_GT(misses, 200);
  }
}

// Input it cannot take comes back unchanged: an index past the vertices, a count of corners that
// is not a multiple of 3, no triangles.
TEST(FlatRegionMergingTest, UnusableInputComesBackUnchanged) {
  const okaapi_test::TriangleSoup cube = okaapi_test::TriangulateCADSolid(
      okaapi_test::SplitQuadFaces(okaapi_test::MakeBoxSolid(60, 60, 60), 4));
  std::vector<uint32> pastEnd = cube.mIndices;
  pastEnd[7] = static_cast<uint32>(cube.mPositions.size());
  EXPECT_EQ(MergeFlatRegions(cube.mPositions, pastEnd), pastEnd);
  std::vector<uint32> ragged = cube.mIndices;
  ragged.pop_back();
  EXPECT_EQ(MergeFlatRegions(cube.mPositions, ragged), ragged);
  EXPECT_TRUE(MergeFlatRegions(cube.mPositions, {}).empty());
  EXPECT_TRUE(MergeFlatRegions({}, {}).empty());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
