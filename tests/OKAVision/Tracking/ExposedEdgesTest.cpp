// ctest-labels: opengl
#include "OKAVision/Tracking/ExposedEdges.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "OKAVision/Geometry/TemplateCamera.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "OKAVision/Renderer/OpenGL/MultiPoseMeshOcclusionTester.h"
#include "support/CADSolids.h"
#include "support/CADTrackingScene.h"
#include "support/GLTestContext.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::EdgeModel;
using OKAVision::ExposedEdges;
using OKAVision::SE3;
using OKAVision::OpenGL::MultiPoseMeshOcclusionTester;
using PointView = MultiPoseMeshOcclusionTester::PointView;

std::vector<Eigen::Vector3f> Vertices(const OKAVision::MeshModel& mesh) {
  std::vector<Eigen::Vector3f> vertices;
  for (const auto& v : mesh.mVertices) {
    vertices.emplace_back(v.mPosition[0], v.mPosition[1], v.mPosition[2]);
  }
  return vertices;
}

std::size_t CountExposed(const ExposedEdges& exposed) {
  std::size_t count = 0;
  for (std::size_t e = 0; e < exposed.size(); ++e) count += exposed.exposed(e) ? 1 : 0;
  return count;
}

// Every edge of a convex solid is exposed; the L-block's foot, which its arm can hide, has edges
// that are not.
TEST(ExposedEdges, ConvexSolidsExposeEveryEdgeAndTheLBlockNotItsFoot) {
  struct Case {
    const char* name;
    okaapi_test::CADSolid solid;
    bool convex;
  };
  const Case cases[] = {{"box", okaapi_test::MakeBoxSolid(), true},
                        {"can", okaapi_test::MakeCanSolid(), true},
                        {"cylinder", okaapi_test::MakeCylinderSolid(), true},
                        {"house", okaapi_test::MakeHouseSolid(), true},
                        {"L-block", okaapi_test::MakeLBlockSolid(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const okaapi_test::CADTrackingScene scene = okaapi_test::MakeCADTrackingScene(c.solid, 2);
    const ExposedEdges exposed(Vertices(*scene.mMesh), *scene.mEdgeModel);
    ASSERT_EQ(exposed.size(), scene.mEdgeModel->mEdges.size());
    ASSERT_GT(exposed.size(), 0u);
    if (c.convex) {
      EXPECT_EQ(CountExposed(exposed), exposed.size());
      continue;
    }
    EXPECT_GT(CountExposed(exposed), 0u);
    EXPECT_LT(CountExposed(exposed), exposed.size());
    // The edge along z where the foot's top (y = 20 mm) meets the arm (x = 20 mm) is a valley.
    for (std::size_t e = 0; e < exposed.size(); ++e) {
      const EdgeModel::Edge& edge = scene.mEdgeModel->mEdges[e];
      const Eigen::Vector3f mid = 0.5f * (edge.mEndPointA + edge.mEndPointB);
      if (std::abs(mid.x() - 0.02f) < 1e-4f && std::abs(mid.y() - 0.02f) < 1e-4f) {
        EXPECT_FALSE(exposed.exposed(e)) << "valley edge " << e;
      }
    }
  }
}

// One edge of a unit cube (faces +x and +y): an outline edge only where the camera lies in
// front of one face plane and behind the other, clear of both.
TEST(ExposedEdges, OutlineNeedsOneFaceTowardsTheCameraAndOneAway) {
  std::vector<Eigen::Vector3f> cube;
  for (int k = 0; k < 8; ++k) {
    cube.emplace_back(k & 1 ? 1.0f : -1.0f, k & 2 ? 1.0f : -1.0f, k & 4 ? 1.0f : -1.0f);
  }
  EdgeModel model;
  EdgeModel::Edge edge;
  edge.mFaceNormal1 = Eigen::Vector3f::UnitX();
  edge.mFaceNormal2 = Eigen::Vector3f::UnitY();
  edge.mEndPointA = Eigen::Vector3f(1, 1, -1);
  edge.mEndPointB = Eigen::Vector3f(1, 1, 1);
  edge.mSamplePoints = {Eigen::Vector3f(1, 1, -0.5f), Eigen::Vector3f(1, 1, 0.5f)};
  model.mEdges.push_back(edge);
  EdgeModel::Edge broken = edge;
  broken.mFaceNormal2 = Eigen::Vector3f::Zero();
  model.mEdges.push_back(broken);
  EdgeModel::Edge inward = edge;
  inward.mFaceNormal1 = -Eigen::Vector3f::UnitX();
  model.mEdges.push_back(inward);
  const ExposedEdges exposed(cube, model);
  EXPECT_TRUE(exposed.exposed(0));
  EXPECT_FALSE(exposed.exposed(1));  // no second face
  EXPECT_FALSE(exposed.exposed(2));  // the cube lies in front of the inward plane
  EXPECT_FALSE(exposed.exposed(3));  // past the last edge
  struct View {
    Eigen::Vector3f centre;
    bool outline;
  };
  const View views[] = {
      {{5, -5, 0}, true},    // in front of +x, behind +y
      {{-5, 5, 3}, true},    // behind +x, in front of +y
      {{5, 5, 0}, false},    // both faces turn to the camera
      {{-5, -5, 0}, false},  // both away
      {{1, -5, 0}, false},   // in the plane of +x
      {{5, 1, 0}, false},    // in the plane of +y
  };
  for (const View& view : views) {
    EXPECT_EQ(exposed.outlineAt(0, view.centre), view.outline) << view.centre.transpose();
    EXPECT_FALSE(exposed.outlineAt(1, view.centre));
  }
  EXPECT_EQ(CountExposed(ExposedEdges({}, model)), 0u);
  const std::vector<Eigen::Vector3f> broken3{{0, 0, 0}, {1, std::nanf(""), 0}};
  EXPECT_EQ(CountExposed(ExposedEdges(broken3, model)), 0u);
}

// On the processor, the points of exposed outline edges that lie clearly in or out of the image
// are visible exactly where the occlusion passes find them: the can and the L-block along their
// paths, turned and moved off them, some reaching over the image border.
TEST(ExposedEdges, OutlinePointsAgreeWithTheOcclusionPasses) {
  OKA_REQUIRE_GL_CONTEXT();
  const okaapi_test::CADSolid solids[] = {okaapi_test::MakeCanSolid(),
                                          okaapi_test::MakeLBlockSolid(),
                                          okaapi_test::MakeBoxSolid(60.0f, 60.0f, 60.0f)};
  for (const okaapi_test::CADSolid& solid : solids) {
    SCOPED_TRACE(solid.mName);
    const okaapi_test::CADTrackingScene scene = okaapi_test::MakeCADTrackingScene(solid, 24);
    const std::vector<Eigen::Vector3f> vertices = Vertices(*scene.mMesh);
    const ExposedEdges exposed(vertices, *scene.mEdgeModel);
    const OKAVision::CameraF camera = scene.trackerCamera();
    // Half the camera's resolution, as the CAD tracker's passes.
    const auto tile = OKAVision::Linemod::TemplateCamera::make(
        camera.width() / 2, camera.height() / 2, 0.5f * camera.mFocalLength.x(),
        0.5f * camera.mFocalLength.y(), 0.5f * (camera.mPrincipalPoint.x() + 0.5f) - 0.5f,
        0.5f * (camera.mPrincipalPoint.y() + 0.5f) - 0.5f);
    MultiPoseMeshOcclusionTester tester(tile, vertices, scene.mMesh->mIndices, {});
    ASSERT_TRUE(tester.mValid);
    std::vector<SE3<float>> poses;
    for (std::size_t f = 0; f < scene.mPoses.size(); ++f) {
      const SE3<double>& pose = scene.mPoses[f];
      poses.push_back(pose.cast<float>());
      poses.push_back(okaapi_test::PerturbedPose(pose, 25.0 + double(f), 0.01).cast<float>());
      // Towards the image's right and bottom borders.
      SE3<double> aside = pose;
      const double right = 0.45 + 0.01 * double(f);
      aside.mTranslation += aside.mTranslation.z() * Eigen::Vector3d(right, 0.3, 0.0);
      poses.push_back(aside.cast<float>());
    }
    std::vector<std::vector<Eigen::Vector3f>> points(poses.size());
    std::vector<std::vector<PointView>> decided(poses.size());
    int outlinePoints = 0, inside = 0, outside = 0;
    for (std::size_t p = 0; p < poses.size(); ++p) {
      const Eigen::Vector3f centre = poses[p].inverse().mTranslation;
      const std::vector<bool> silhouette = scene.mEdgeModel->getSilhouetteEdges(poses[p], true);
      for (std::size_t e = 0; e < silhouette.size(); ++e) {
        if (!exposed.outlineAt(e, centre)) continue;
        const auto& samples = scene.mEdgeModel->mEdges[e].mSamplePoints;
        points[p].insert(points[p].end(), samples.begin(), samples.end());
      }
      decided[p] = tester.classifyPoints(poses[p], points[p]);
      outlinePoints += static_cast<int>(points[p].size());
      for (const PointView view : decided[p]) {
        inside += view == PointView::kInside ? 1 : 0;
        outside += view == PointView::kOutside ? 1 : 0;
      }
    }
    const auto passes = tester.calculateVisibleSamplePoints(poses, points);
    ASSERT_EQ(passes.size(), poses.size());
    int disagree = 0;
    for (std::size_t p = 0; p < poses.size(); ++p) {
      ASSERT_EQ(passes[p].size(), points[p].size());
      for (std::size_t i = 0; i < points[p].size(); ++i) {
        if (decided[p][i] == PointView::kBorder) continue;
        if (passes[p][i] != (decided[p][i] == PointView::kInside)) {
          ++disagree;
          ADD_FAILURE() << "pose " << p << " point " << i << ": passes "
                        << passes[p][i] << ", processor " << int(decided[p][i]);
          if (disagree > 5) return;
        }
      }
    }
    std::printf("%s: %d outline points, %d inside, %d outside the image\n", solid.mName.c_str(),
                outlinePoints, inside, outside);
    EXPECT_GT(inside, outlinePoints / 2);
    EXPECT_GT(outside, 0);
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
