#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OKAVision/Renderer/MeshModel.h"
#include "OKAVision/Tracking/MeshTurnSymmetries.h"
#include "support/CADMeshLoading.h"
#include "support/CADSolids.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::SE3;

// Largest distance from a turned vertex to the nearest vertex of the mesh (metres).
double LargestVertexGap(const OKAVision::MeshModel& mesh, const SE3<float>& turn) {
  double largest = 0.0;
  for (const auto& v : mesh.mVertices) {
    const Eigen::Vector3f p =
        turn.transform(Eigen::Vector3f(v.mPosition[0], v.mPosition[1], v.mPosition[2]));
    double nearest = 1e30;
    for (const auto& w : mesh.mVertices) {
      const Eigen::Vector3f q(w.mPosition[0], w.mPosition[1], w.mPosition[2]);
      nearest = std::min(nearest, double((p - q).norm()));
    }
    largest = std::max(largest, nearest);
  }
  return largest;
}

struct SolidCase {
  std::string name;
  okaapi_test::CADSolid solid;
  std::size_t turns;  // 0: not fixed, only checked
};

// A box has its three half turns besides the identity, a cube all 24 turns of its axes, an
// off-centre solid without mirror image (the L block) and the house (its roof ridge runs along
// one axis, its door on one side) only the identity; the can (64 sides, rims of two sizes) its
// three quarter turns about its axis. Every turn found maps each vertex onto a
// vertex, and turns are distinct rotations.
TEST(MeshTurnSymmetriesTest, TurnsMapTheMeshOntoItself) {
  const std::vector<SolidCase> cases = {
      {"box", okaapi_test::MakeBoxSolid(), 4},
      {"cube", okaapi_test::MakeBoxSolid(60.0f, 60.0f, 60.0f), 24},
      {"lblock", okaapi_test::MakeLBlockSolid(), 0},
      {"house", okaapi_test::MakeHouseSolid(), 0},
      {"cylinder", okaapi_test::MakeCylinderSolid(), 0},
      {"can", okaapi_test::MakeCanSolid(), 4},
  };
  for (const SolidCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto mesh = okaapi_test::LoadCADSolidMesh(c.solid);
    ASSERT_TRUE(mesh && mesh->mLoaded);
    const std::vector<SE3<float>> turns = OKAVision::MeshTurnSymmetries(*mesh);
    ASSERT_FALSE(turns.empty());
    EXPECT_TRUE(turns.front().mRotation.isApprox(Eigen::Quaternionf::Identity()));
    EXPECT_TRUE(turns.front().mTranslation.isZero());
    if (c.turns > 0) {
      EXPECT_EQ(turns.size(), c.turns);
    }
    const double diagonal = (mesh->mBoundingBoxMax - mesh->mBoundingBoxMin).norm();
    for (std::size_t k = 0; k < turns.size(); ++k) {
      EXPECT_LT(LargestVertexGap(*mesh, turns[k]), 2e-4 * diagonal) << "turn " << k;
      for (std::size_t j = 0; j < k; ++j) {
        EXPECT_GT(turns[k].mRotation.angularDistance(turns[j].mRotation), 1.0f) << k << " " << j;
      }
    }
    std::printf("%s: %zu turns\n", c.name.c_str(), turns.size());
  }
}

TEST(MeshTurnSymmetriesTest, UnloadedMeshHasOnlyTheIdentity) {
  const OKAVision::MeshModel empty;
  const std::vector<SE3<float>> turns = OKAVision::MeshTurnSymmetries(empty);
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_TRUE(turns.front().mTranslation.isZero());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
