/*
 * Checks edge models built from CAD fixture meshes: their sharp and candidate edge counts, evenly
 * spaced sample points centred on each edge, and silhouette flags that agree whether they come
 * from getSilhouetteEdges, getSilhouetteEdgesFromCentre or Edge::isSilhouette. Each test writes a
 * solid to an OBJ file through LoadFixture, loads it through ObjectModel into a MeshModel and
 * passes that to generateEdgeModel. The flags are then compared with an analytic box outline, with
 * a ray-cast depth image and with each other on a finely faceted can. The last tests change
 * mSilhouetteRangeEnd and mNumSharpEdges by hand to check how the candidate range is clamped.
 */
#include "OKAVision/Renderer/EdgeModel.h"

#include <gtest/gtest.h>

#include "OKAVision/Common/WidePath.h"
#include "OKAVision/Renderer/EdgeModelGenerator.h"
#include "OKAVision/Renderer/ProjectedEdge.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "OKAVision/Renderer/ObjectModel.h"
#include "support/CADModelWriter.h"
#include "support/CADRayCaster.h"
#include "support/CADSolids.h"
#include "support/TestPaths.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::EdgeModel;
using OKAVision::SE3;

// Writes the solid without a texture into a fresh temp folder, then loads it with y up and a unit
// scale of 0.001, so fixture millimetres become metres. getMeshModel(false) returns a mesh that
// the ObjectModel does not keep. EXPECT_TRUE is used because gtest's ASSERT macros only work in
// functions returning void.
std::shared_ptr<OKAVision::MeshModel> LoadFixture(const okaapi_test::CADSolid& solid) {
  const std::filesystem::path dir = okaapi_test::MakeTempDir("edges");
  const std::filesystem::path obj = dir / (solid.mName + ".obj");
  EXPECT_TRUE(okaapi_test::WriteCADModelFiles(solid, obj, OKAVision::RGBImage()));
  const OKAVision::ObjectModel<float> model(OKAVision::WideFromPath(obj), solid.mName, "",
                                            Eigen::Vector3f(0, 1, 0), 0.001f);
  return model.getMeshModel(false);
}

// A camera at `eye` looking at `target` with the object's y axis up in the image.
SE3<double> LookAt(const Eigen::Vector3d& eye, const Eigen::Vector3d& target) {
  return okaapi_test::LookAtPose(eye, target, Eigen::Vector3d::UnitY());
}

// sharp is the expected mNumSharpEdges, and total is both the expected edge count and the expected
// silhouette range end; for the cylinder, 16 edges follow the 32 sharp ones as candidates.
struct GeneratorCase {
  const char* name;
  okaapi_test::CADSolid (*make)();
  int sharp;
  int total;
};

TEST(EdgeModelGeneratorTest, FixturesGiveTheirCreaseAndCandidateEdges) {
  const GeneratorCase cases[] = {
      {"box", [] { return okaapi_test::MakeBoxSolid(); }, 12, 12},
      {"lblock", [] { return okaapi_test::MakeLBlockSolid(); }, 18, 18},
      {"cylinder", [] { return okaapi_test::MakeCylinderSolid(); }, 32, 48},
  };
  for (const GeneratorCase& c : cases) {
    const auto mesh = LoadFixture(c.make());
    ASSERT_TRUE(mesh->mLoaded) << c.name;
    const EdgeModel model = OKAVision::generateEdgeModel(*mesh);
    EXPECT_EQ(model.mNumSharpEdges, c.sharp) << c.name;
    EXPECT_EQ(static_cast<int>(model.mEdges.size()), c.total) << c.name;
    // The silhouette range covers every edge, sharp ones first and then candidates.
    EXPECT_EQ(model.mSilhouetteRangeEnd, c.total) << c.name;
    for (const EdgeModel::Edge& edge : model.mEdges) {
      const float length = (edge.mEndPointB - edge.mEndPointA).norm();
      const auto& samples = edge.mSamplePoints;
      // Samples are 4 mm apart: an 80 mm edge gives floor(0.08 / 0.004 + 1e-4) + 1 = 21 samples;
      // the 1e-4 keeps a float quotient just under a whole number from losing a sample.
      ASSERT_EQ(static_cast<int>(samples.size()), static_cast<int>(length / 0.004f + 1e-4f) + 1);
      for (std::size_t i = 1; i < samples.size(); ++i) {
        EXPECT_NEAR((samples[i] - samples[i - 1]).norm(), 0.004f, 1e-6f);
      }
      // Centred on the edge.
      const Eigen::Vector3f middle = 0.5f * (samples.front() + samples.back());
      // Because the run is centred, any remainder under 4 mm is split equally between the two
      // ends.
      EXPECT_LT((middle - 0.5f * (edge.mEndPointA + edge.mEndPointB)).norm(), 1e-6f);
    }
  }
}

// The box's silhouette edges at several poses equal the analytic answer: an edge is on the
// outline when exactly one of its two faces turns towards the camera centre.
TEST(EdgeModelSilhouetteTest, BoxSilhouetteMatchesTheAnalyticOutline) {
  const auto mesh = LoadFixture(okaapi_test::MakeBoxSolid(80, 50, 30));
  const EdgeModel model = OKAVision::generateEdgeModel(*mesh);
  ASSERT_EQ(model.mEdges.size(), 12u);
  // Half extents in metres of the 80 x 50 x 30 mm box, centred on the origin.
  const Eigen::Vector3d half(0.040, 0.025, 0.015);
  const struct {
    Eigen::Vector3d eye;
    int outline;  // edges on the outline: 4 facing one face, 6 seeing three
  } views[] = {{{0.0, 0.0, 0.3}, 4},     {{0.0, 0.0, -0.3}, 4},    {{0.25, 0.0, 0.0}, 4},
               {{0.2, 0.15, 0.25}, 6},   {{-0.2, -0.1, 0.22}, 6},  {{0.05, -0.3, -0.1}, 6},
               {{0.3, 0.05, 0.03}, 6},   {{-0.01, 0.2, 0.0}, 4}};
  for (const auto& view : views) {
    const SE3<double> pose = LookAt(view.eye, Eigen::Vector3d::Zero());
    // Passing true includes the sharp edges; with false only the candidates after them are tested.
    const std::vector<bool> silhouette = model.getSilhouetteEdges(pose.cast<float>(), true);
    const std::vector<bool> fromCentre =
        model.getSilhouetteEdgesFromCentre(pose.cast<float>().inverse().mTranslation, true);
    EXPECT_EQ(fromCentre, silhouette) << "eye " << view.eye.transpose();
    int count = 0;
    for (std::size_t i = 0; i < model.mEdges.size(); ++i) {
      const EdgeModel::Edge& edge = model.mEdges[i];
      // A box face normal's largest component picks its axis k; the face turns to the eye when the
      // eye lies beyond that face's plane at +half[k] or -half[k]. For an eye at (0, 0, 0.3) only
      // the +z face qualifies, so only its four edges join a facing and a turned-away face.
      auto faces = [&](const Eigen::Vector3f& n) {
        Eigen::Index k = 0;
        n.cwiseAbs().maxCoeff(&k);
        return n[k] > 0 ? view.eye[k] > half[k] : view.eye[k] < -half[k];
      };
      const bool analytic = faces(edge.mFaceNormal1) != faces(edge.mFaceNormal2);
      EXPECT_EQ(silhouette[i], analytic) << "eye " << view.eye.transpose() << " edge " << i;
      EXPECT_EQ(edge.isSilhouette(pose.cast<float>()), analytic);
      count += silhouette[i] ? 1 : 0;
    }
    EXPECT_EQ(count, view.outline) << view.eye.transpose();
    // All box edges are sharp: the candidate range after them is empty.
    const std::vector<bool> candidates = model.getSilhouetteEdges(pose.cast<float>(), false);
    EXPECT_EQ(std::count(candidates.begin(), candidates.end(), true), 0);
  }
}

// On the can's 4,000-odd candidate edges, seen from all round, the flags from the camera centre
// equal the rotated ones but for edges seen edge-on (the face normals' sign there is rounding).
TEST(EdgeModelSilhouetteTest, FlagsFromTheCameraCentreMatchTheRotatedOnes) {
  const auto mesh = LoadFixture(okaapi_test::MakeCanSolid());
  const EdgeModel model = OKAVision::generateEdgeModel(*mesh);
  // The can has more than 1000 edges in its silhouette range, giving many near-tangent candidates.
  ASSERT_GT(model.silhouetteRangeEnd(), 1000u);
  int outline = 0;
  for (int k = 0; k < 40; ++k) {
    // a steps round the y axis and b sweeps the elevation, from -2 rad to about 3.07 rad, keeping
    // the eye 0.35 m from the origin.
    const double a = 0.4 * k, b = 0.13 * k - 2.0;
    const Eigen::Vector3d eye(0.35 * std::cos(a) * std::cos(b), 0.35 * std::sin(b),
                              0.35 * std::sin(a) * std::cos(b));
    const SE3<float> pose = LookAt(eye, Eigen::Vector3d(0.002, -0.01, 0.003)).cast<float>();
    const Eigen::Vector3f centre = pose.inverse().mTranslation;
    for (const bool fromStart : {false, true}) {
      const std::vector<bool> rotated = model.getSilhouetteEdges(pose, fromStart);
      const std::vector<bool> fromCentre = model.getSilhouetteEdgesFromCentre(centre, fromStart);
      ASSERT_EQ(fromCentre.size(), rotated.size());
      for (std::size_t i = 0; i < rotated.size(); ++i) {
        outline += fromCentre[i] ? 1 : 0;
        // A mismatch is allowed only when one face is seen almost edge-on, with the view direction
        // to the edge's midpoint within 1e-5 of that face's plane.
        if (fromCentre[i] == rotated[i]) continue;
        const EdgeModel::Edge& edge = model.mEdges[i];
        const Eigen::Vector3f d =
            (0.5f * (edge.mEndPointA + edge.mEndPointB) - centre).normalized();
        const float edgeOn = std::min(std::abs(edge.mFaceNormal1.dot(d)),
                                      std::abs(edge.mFaceNormal2.dot(d)));
        EXPECT_LT(edgeOn, 1e-5f) << "view " << k << " edge " << i;
      }
    }
  }
  // More than 1600 flags over the 40 views and both modes, or over 20 a run on average.
  EXPECT_GT(outline, 40 * 2 * 20);
}

// Rendered by the ray-caster, the samples of silhouette edges lie on the border between object
// and background, those of the other visible edges inside the object.
TEST(EdgeModelSilhouetteTest, SilhouetteSamplesLieOnTheRenderedOutline) {
  const auto mesh = LoadFixture(okaapi_test::MakeBoxSolid(80, 50, 30));
  const EdgeModel model = OKAVision::generateEdgeModel(*mesh);
  const okaapi_test::RayCastCamera camera;
  Eigen::Matrix3f K;
  // Pinhole intrinsics: a 300 px focal length and the principal point at (160, 120).
  K << 300, 0, 160, 0, 300, 120, 0, 0, 1;
  const SE3<double> pose = LookAt({0.2, 0.15, 0.25}, Eigen::Vector3d::Zero());
  const okaapi_test::RayCastFrame frame = okaapi_test::RayCastMesh(*mesh, pose, camera);
  const std::vector<bool> silhouette = model.getSilhouetteEdges(pose.cast<float>(), true);
  int outlineSamples = 0;
  for (std::size_t i = 0; i < model.mEdges.size(); ++i) {
    const OKAVision::ProjectedEdge projected =
        OKAVision::projectEdge(model.mEdges[i], pose.cast<float>(), K);
    // Samples next to a corner see the outline of the neighbouring edges; skip two at each end.
    for (std::size_t s = 2; s + 2 < projected.mPoints.size(); ++s) {
      const int x = static_cast<int>(std::lround(projected.mPoints[s].x()));
      const int y = static_cast<int>(std::lround(projected.mPoints[s].y()));
      // The 5 x 5 window around each sample must lie inside the image.
      ASSERT_TRUE(x > 1 && y > 1 && x < camera.width - 2 && y < camera.height - 2);
      int object = 0;
      for (int dy = -2; dy <= 2; ++dy) {
        // A positive rendered depth marks an object pixel, so object counts how many of the 25
        // window pixels show the box.
        for (int dx = -2; dx <= 2; ++dx) object += frame.depth.at(x + dx, y + dy)[0] > 0 ? 1 : 0;
      }
      // The edge's depth: is it in front (visible) at its pixel?
      const Eigen::Vector3d camPoint = pose.transform(model.mEdges[i].mSamplePoints[s].cast<double>());
      const float rendered = frame.depth.at(x, y)[0];
      // A sample is visible when the rendered surface at its pixel lies within 2 mm of its own
      // camera depth; hidden samples of non-silhouette edges are not checked.
      const bool visible = rendered > 0 && std::abs(rendered - camPoint.z()) < 2e-3;
      // A silhouette sample's window must show both object and background, while a visible inner
      // edge's window is all object.
      if (silhouette[i]) {
        EXPECT_GT(object, 0);
        EXPECT_LT(object, 25) << "edge " << i << " sample " << s;
        ++outlineSamples;
      } else if (visible) {
        EXPECT_EQ(object, 25) << "edge " << i << " sample " << s;
      }
    }
  }
  EXPECT_GT(outlineSamples, 30);
}

TEST(EdgeModelSilhouetteTest, CandidateRangeIsClampedAndSkipsSharpEdges) {
  const auto mesh = LoadFixture(okaapi_test::MakeCylinderSolid(25, 60, 16));
  EdgeModel model = OKAVision::generateEdgeModel(*mesh);
  // All 32 cap edges are sharp, and the side's facet edges follow them as candidates.
  ASSERT_EQ(model.mNumSharpEdges, 32);
  // Seen from the side, exactly two facet edges bound the cylinder's outline.
  const SE3<float> side = LookAt({0.05, 0.0, 0.3}, Eigen::Vector3d::Zero()).cast<float>();
  // With fromStart false the sharp edges are never flagged, only the candidates after them.
  std::vector<bool> candidates = model.getSilhouetteEdges(side, false);
  EXPECT_EQ(std::count(candidates.begin(), candidates.begin() + 32, true), 0);
  EXPECT_EQ(std::count(candidates.begin() + 32, candidates.end(), true), 2);
  // A range end past the edge count reads back as mEdges.size().
  model.mSilhouetteRangeEnd = 1 << 30;
  EXPECT_EQ(model.silhouetteRangeEnd(), model.mEdges.size());
  EXPECT_EQ(std::count(candidates.begin(), candidates.end(), true), 2);
  // A range end of 40 stops testing there, so every flag from index 40 on is false.
  model.mSilhouetteRangeEnd = 40;
  candidates = model.getSilhouetteEdges(side, false);
  for (std::size_t i = 40; i < candidates.size(); ++i) EXPECT_FALSE(candidates[i]);
  // A sharp count past the range end leaves an empty candidate range, so no edge is flagged.
  model.mNumSharpEdges = 1000;  // clamped: nothing to test
  candidates = model.getSilhouetteEdges(side, false);
  EXPECT_EQ(std::count(candidates.begin(), candidates.end(), true), 0);
}

TEST(EdgeModelSilhouetteTest, EdgeAtTheCameraCentreUsesTheUnnormalisedDirection) {
  EdgeModel::Edge edge;
  edge.mFaceNormal1 = Eigen::Vector3f(0, 0, 1);
  edge.mFaceNormal2 = Eigen::Vector3f(0, 0, -1);
  EXPECT_FALSE(edge.isSilhouette(SE3<float>()));  // v = 0: neither product is negative
  // With both end points at (0, 0, 1) and the camera at the origin the direction is non-zero, and
  // the opposite normals give dot products of opposite sign.
  edge.mEndPointA = edge.mEndPointB = Eigen::Vector3f(0, 0, 1);
  EXPECT_TRUE(edge.isSilhouette(SE3<float>()));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
