// ctest-labels: opengl
#include "OKAVision/Renderer/OpenGL/MultiPoseMeshOcclusionTester.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "support/CADMeshLoading.h"
#include "support/CADRayCaster.h"
#include "support/CADSolids.h"
#include "support/GLTestContext.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::SE3;
using OKAVision::Linemod::TemplateCamera;
using OKAVision::OpenGL::MultiPoseMeshOcclusionTester;
using Points = MultiPoseMeshOcclusionTester::Points;

constexpr int kWidth = 80, kHeight = 60;
constexpr double kF = 90.0, kCx = 40.0, kCy = 30.0;

TemplateCamera Camera() { return TemplateCamera::make(kWidth, kHeight, kF, kF, kCx, kCy); }

// Analytic visibility of object point p for a camera at pose T (object -> camera) looking at an
// axis-aligned box of half extents h centred on the origin: in front of the near plane, inside
// the image with a 2 px margin, and the segment from the camera to p does not pass through the
// box. Returns 1 visible, 0 hidden.
int AnalyticVisible(const Eigen::Vector3d& p, const SE3<double>& pose, const Eigen::Vector3d& h) {
  const Eigen::Vector3d c = pose.matrix().topLeftCorner<3, 3>() * p + pose.mTranslation;
  if (c.z() <= 0.1) return 0;
  const double u = kF * c.x() / c.z() + kCx, v = kF * c.y() / c.z() + kCy;
  if (u < 0 || v < 0 || u >= kWidth || v >= kHeight) return 0;
  const Eigen::Vector3d eye = pose.inverse().mTranslation;
  const Eigen::Vector3d d = p - eye;
  double tEnter = -1e30, tExit = 1e30;
  for (int k = 0; k < 3; ++k) {
    if (std::abs(d[k]) < 1e-15) {
      if (std::abs(eye[k]) > h[k]) return 1;
      continue;
    }
    double t0 = (-h[k] - eye[k]) / d[k], t1 = (h[k] - eye[k]) / d[k];
    if (t0 > t1) std::swap(t0, t1);
    tEnter = std::max(tEnter, t0);
    tExit = std::min(tExit, t1);
  }
  const bool blocked = tEnter <= tExit && tExit > 0 && tEnter < 1;
  return blocked ? 0 : 1;
}

// -1 when the answer changes within 2.5 px across the image or 3 mm along the ray: such points
// sit on an outline or a surface where a 2 x 2 point legitimately goes either way.
int RobustVisible(const Eigen::Vector3f& point, const SE3<double>& pose, const Eigen::Vector3d& h) {
  const Eigen::Vector3d p = point.cast<double>();
  const int centre = AnalyticVisible(p, pose, h);
  const Eigen::Matrix3d toObject = pose.rotationMatrix().transpose();
  const Eigen::Vector3d c = pose.rotationMatrix() * p + pose.mTranslation;
  const double step = 2.5 * std::abs(c.z()) / kF;
  const Eigen::Vector3d along = (p - pose.inverse().mTranslation).normalized();
  const Eigen::Vector3d shifts[] = {toObject * Eigen::Vector3d(step, 0, 0),
                                    toObject * Eigen::Vector3d(-step, 0, 0),
                                    toObject * Eigen::Vector3d(0, step, 0),
                                    toObject * Eigen::Vector3d(0, -step, 0),
                                    along * 0.003, along * -0.003};
  for (const auto& s : shifts) {
    if (AnalyticVisible(p + s, pose, h) != centre) return -1;
  }
  return centre;
}

struct Scene {
  okaapi_test::TriangleSoup mesh;
  Eigen::Vector3d halfExtents;
  std::vector<SE3<double>> poses;
  Points points;
};

// 21 views of the 80 x 50 x 30 mm box from all around, every third one aimed so that the box is
// half outside the image; random points around and inside the box.
Scene BoxScene() {
  Scene scene;
  const auto solid = okaapi_test::MakeBoxSolid();
  scene.mesh = okaapi_test::TriangulateCADSolid(solid);
  scene.halfExtents = Eigen::Vector3d(0.04, 0.025, 0.015);
  std::mt19937 random(7);
  std::normal_distribution<double> gauss;
  for (int i = 0; i < 21; ++i) {
    Eigen::Vector3d direction(gauss(random), gauss(random), gauss(random));
    direction.normalize();
    const Eigen::Vector3d eye = direction * (0.26 + 0.003 * i);
    Eigen::Vector3d target = Eigen::Vector3d::Zero();
    if (i % 3 == 1) {
      // Sideways in the view so the image edge cuts the box.
      target += direction.cross(Eigen::Vector3d(0, 1, 0)).normalized() * 0.075;
    }
    const Eigen::Vector3d up = std::abs(direction.y()) > 0.9 ? Eigen::Vector3d(1, 0, 0)
                                                             : Eigen::Vector3d(0, 1, 0);
    scene.poses.push_back(okaapi_test::LookAtPose(eye, target, up));
  }
  std::uniform_real_distribution<float> uniform(-0.075f, 0.075f);
  for (int i = 0; i < 500; ++i) scene.points.emplace_back(uniform(random), uniform(random), uniform(random));
  return scene;
}

std::vector<SE3<float>> AsFloat(const std::vector<SE3<double>>& poses) {
  std::vector<SE3<float>> result;
  for (const auto& pose : poses) result.push_back(pose.cast<float>());
  return result;
}

struct Tally {
  int visible = 0, hidden = 0, compared = 0;
};

void ExpectAnalytic(const std::vector<bool>& got, const Points& points, const SE3<double>& pose,
                    const Eigen::Vector3d& h, int poseIndex, Tally& tally) {
  ASSERT_EQ(got.size(), points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const int expected = RobustVisible(points[i], pose, h);
    if (expected < 0) continue;
    ++tally.compared;
    (expected ? tally.visible : tally.hidden) += 1;
    EXPECT_EQ(got[i], expected == 1) << "pose " << poseIndex << " point " << i << " ("
                                     << points[i].transpose() << ")";
  }
}

// 21 poses in one query (two batches), a third of them with the box half outside the image: the
// fixed set's visibility matches the analytic box visibility.
TEST(MultiPoseMeshOcclusionTesterTest, FixedSetMatchesAnalyticBoxVisibility) {
  OKA_REQUIRE_GL_CONTEXT();
  const Scene scene = BoxScene();
  MultiPoseMeshOcclusionTester tester(Camera(), scene.mesh.mPositions, scene.mesh.mIndices,
                                      scene.points);
  ASSERT_TRUE(tester.mValid);
  const auto result = tester.calculateVisibleSamplePoints(AsFloat(scene.poses));
  ASSERT_EQ(result.size(), scene.poses.size());
  Tally tally;
  for (std::size_t p = 0; p < scene.poses.size(); ++p) {
    ExpectAnalytic(result[p], scene.points, scene.poses[p], scene.halfExtents, static_cast<int>(p),
                   tally);
  }
  EXPECT_GT(tally.visible, 1000);
  EXPECT_GT(tally.hidden, 1000);
  EXPECT_GT(tally.compared, static_cast<int>(scene.poses.size() * scene.points.size() * 3 / 4));
}

// Per-pose point lists of different lengths (some empty) over 21 poses keep their own offsets.
TEST(MultiPoseMeshOcclusionTesterTest, PerPoseListsMatchAnalyticBoxVisibility) {
  OKA_REQUIRE_GL_CONTEXT();
  const Scene scene = BoxScene();
  MultiPoseMeshOcclusionTester tester(Camera(), scene.mesh.mPositions, scene.mesh.mIndices, {});
  ASSERT_TRUE(tester.mValid);
  std::vector<Points> lists;
  for (std::size_t p = 0; p < scene.poses.size(); ++p) {
    Points list;
    if (p % 5 != 2) {
      for (std::size_t i = p; i < scene.points.size(); i += 1 + p % 4) list.push_back(scene.points[i]);
    }
    lists.push_back(list);
  }
  const auto result = tester.calculateVisibleSamplePoints(AsFloat(scene.poses), lists);
  ASSERT_EQ(result.size(), scene.poses.size());
  Tally tally;
  for (std::size_t p = 0; p < scene.poses.size(); ++p) {
    ExpectAnalytic(result[p], lists[p], scene.poses[p], scene.halfExtents, static_cast<int>(p),
                   tally);
  }
  EXPECT_GT(tally.visible, 500);
  EXPECT_GT(tally.hidden, 500);
}

// A long bar reaching behind the camera: geometry behind the camera is clipped, not mirrored
// into the image where it would hide points.
TEST(MultiPoseMeshOcclusionTesterTest, GeometryBehindTheCameraHidesNothing) {
  OKA_REQUIRE_GL_CONTEXT();
  const auto bar = okaapi_test::TriangulateCADSolid(okaapi_test::MakeBoxSolid(600, 20, 20));
  const Eigen::Vector3d h(0.3, 0.01, 0.01);
  std::vector<SE3<double>> poses;
  for (int i = 0; i < 4; ++i) {
    const Eigen::Vector3d eye(0.05 * i, 0.03 + 0.01 * i, -0.06);
    poses.push_back(okaapi_test::LookAtPose(eye, eye + Eigen::Vector3d(1, -0.3, 1.2),
                                            Eigen::Vector3d(0, 1, 0)));
  }
  // Points spread over the views in front of each camera.
  std::mt19937 random(3);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<Points> lists;
  for (const auto& pose : poses) {
    Points list;
    const SE3<double> toObject = pose.inverse();
    for (int i = 0; i < 300; ++i) {
      const double z = 0.15 + 0.2 * (uniform(random) + 1);
      const Eigen::Vector3d c(uniform(random) * 0.4 * z, uniform(random) * 0.3 * z, z);
      list.push_back((toObject.rotationMatrix() * c + toObject.mTranslation).cast<float>());
    }
    lists.push_back(list);
  }
  MultiPoseMeshOcclusionTester tester(Camera(), bar.mPositions, bar.mIndices, {});
  ASSERT_TRUE(tester.mValid);
  const auto result = tester.calculateVisibleSamplePoints(AsFloat(poses), lists);
  ASSERT_EQ(result.size(), poses.size());
  Tally tally;
  for (std::size_t p = 0; p < poses.size(); ++p) {
    ExpectAnalytic(result[p], lists[p], poses[p], h, static_cast<int>(p), tally);
  }
  EXPECT_GT(tally.visible, 600);
  EXPECT_GT(tally.hidden, 50);
}

TEST(MultiPoseMeshOcclusionTesterTest, MismatchedListsAndNoPosesGiveEmptyResults) {
  OKA_REQUIRE_GL_CONTEXT();
  const Scene scene = BoxScene();
  MultiPoseMeshOcclusionTester tester(Camera(), scene.mesh.mPositions, scene.mesh.mIndices,
                                      scene.points);
  ASSERT_TRUE(tester.mValid);
  const auto poses = AsFloat(scene.poses);
  EXPECT_TRUE(tester.calculateVisibleSamplePoints({}).empty());
  EXPECT_TRUE(tester.calculateVisibleSamplePoints({}, {}).empty());
  EXPECT_TRUE(tester.calculateVisibleSamplePoints(poses, std::vector<Points>(3)).empty());
  // Sizes 3, 0 and 2 come back as 3, 0 and 2.
  const std::vector<Points> lists = {{scene.points[0], scene.points[1], scene.points[2]},
                                     {},
                                     {scene.points[3], scene.points[4]}};
  const auto result = tester.calculateVisibleSamplePoints(
      std::vector<SE3<float>>(poses.begin(), poses.begin() + 3), lists);
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result[0].size(), 3u);
  EXPECT_EQ(result[1].size(), 0u);
  EXPECT_EQ(result[2].size(), 2u);
}

// The processor's view of points (classifyPoints) against passes whose only triangle lies behind
// the camera: points around the image border, from nearer than the near plane to far beyond,
// for poses in several tiles. Every point it calls inside or outside is found visible or not
// alike; few are too near a limit to tell.
TEST(MultiPoseMeshOcclusionTesterTest, PointViewsOnTheProcessorMatchThePasses) {
  OKA_REQUIRE_GL_CONTEXT();
  const Points behind = {{-1, -1, -1}, {1, -1, -1}, {0, 1, -1}};
  MultiPoseMeshOcclusionTester tester(Camera(), behind, {0, 1, 2}, {});
  ASSERT_TRUE(tester.mValid);
  std::mt19937 random(11);
  std::uniform_real_distribution<float> across(-6.0f, 86.0f), down(-6.0f, 66.0f);
  std::uniform_real_distribution<float> depth(std::log(0.01f), std::log(50.0f));
  Points points;
  for (int i = 0; i < 3000; ++i) {
    const float z = std::exp(depth(random));
    points.emplace_back((across(random) - float(kCx)) / float(kF) * z,
                        (down(random) - float(kCy)) / float(kF) * z, i % 50 == 0 ? -z : z);
  }
  const std::vector<SE3<float>> poses(7, SE3<float>());
  const auto passes = tester.calculateVisibleSamplePoints(poses, std::vector<Points>(7, points));
  ASSERT_EQ(passes.size(), poses.size());
  const auto views = tester.classifyPoints(SE3<float>(), points);
  ASSERT_EQ(views.size(), points.size());
  using View = MultiPoseMeshOcclusionTester::PointView;
  int inside = 0, outside = 0, border = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    inside += views[i] == View::kInside ? 1 : 0;
    outside += views[i] == View::kOutside ? 1 : 0;
    border += views[i] == View::kBorder ? 1 : 0;
    if (views[i] == View::kBorder) continue;
    for (std::size_t p = 0; p < poses.size(); ++p) {
      EXPECT_EQ(passes[p][i], views[i] == View::kInside)
          << "point " << i << " " << points[i].transpose() << " pose " << p;
    }
  }
  EXPECT_GT(inside, 1000);
  EXPECT_GT(outside, 500);
  EXPECT_LT(border, 300);
}

// Tiles: pose 5 draws in column 1, row 1 of the grid; pose 15 in column 3, row 3.
TEST(MultiPoseMeshOcclusionTesterTest, EachPoseDrawsIntoItsOwnTile) {
  OKA_REQUIRE_GL_CONTEXT();
  const Scene scene = BoxScene();
  MultiPoseMeshOcclusionTester tester(Camera(), scene.mesh.mPositions, scene.mesh.mIndices, {});
  ASSERT_TRUE(tester.mValid);
  tester.mDrawColour = true;
  std::vector<SE3<float>> poses(16, SE3<float>(Eigen::Quaternionf(0, 0, 0, 0), Eigen::Vector3f(0, 0, -5)));
  const SE3<float> facing = okaapi_test::LookAtPose(Eigen::Vector3d(0, 0, -0.3), Eigen::Vector3d::Zero(),
                                                    Eigen::Vector3d(0, 1, 0)).cast<float>();
  poses[5] = facing;
  poses[15] = facing;
  tester.calculateVisibleSamplePoints(poses);
  const auto& image = tester.getImage();
  ASSERT_EQ(image.width(), 4 * kWidth);
  ASSERT_EQ(image.height(), 4 * kHeight);
  const auto white = OKAVision::PixelRGBA8{{255, 255, 255, 255}};
  for (int tile = 0; tile < 16; ++tile) {
    const int x = (tile % 4) * kWidth + kWidth / 2, y = (tile / 4) * kHeight + kHeight / 2;
    EXPECT_EQ(image(x, y) == white, tile == 5 || tile == 15) << tile;
  }
}

// A mesh reaching past its pose's image hides nothing in the neighbouring tiles: in a batch where
// the poses of columns 0 and 2 see a 200 x 120 x 30 mm plate from 0.2 m, wider than the image,
// and those between them see it from 0.8 m with points spread to their image's sides, every
// pose finds the analytic visibility.
TEST(MultiPoseMeshOcclusionTesterTest, MeshSpillingPastItsImageHidesNothingBeside) {
  OKA_REQUIRE_GL_CONTEXT();
  const auto mesh = okaapi_test::TriangulateCADSolid(okaapi_test::MakeBoxSolid(200.0f, 120.0f, 30.0f));
  const Eigen::Vector3d halfExtents(0.1, 0.06, 0.015);
  MultiPoseMeshOcclusionTester tester(Camera(), mesh.mPositions, mesh.mIndices, {});
  ASSERT_TRUE(tester.mValid);
  std::mt19937 random(11);
  std::uniform_real_distribution<float> across(-0.34f, 0.34f), up(-0.25f, 0.25f), deep(-0.1f, 0.1f);
  Points spread;
  for (int i = 0; i < 400; ++i) spread.emplace_back(across(random), up(random), deep(random));
  std::vector<SE3<double>> poses;
  std::vector<Points> lists;
  for (int p = 0; p < 16; ++p) {
    const bool near = p % 2 == 0;
    const Eigen::Vector3d eye = near ? Eigen::Vector3d(0.002 * p, 0.001 * p, -0.2)
                                     : Eigen::Vector3d(0.01 * p, 0.02, -0.8);
    poses.push_back(okaapi_test::LookAtPose(eye, Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 1, 0)));
    lists.push_back(near ? Points() : spread);
  }
  const auto visible = tester.calculateVisibleSamplePoints(AsFloat(poses), lists);
  ASSERT_EQ(visible.size(), poses.size());
  Tally tally;
  for (std::size_t p = 0; p < poses.size(); ++p) {
    ExpectAnalytic(visible[p], lists[p], poses[p], halfExtents, static_cast<int>(p), tally);
  }
  EXPECT_GT(tally.visible, 1000);
  EXPECT_GT(tally.hidden, 50);
}

// Colour is for inspection only: passes with and without it find the same points visible, and
// passes without it leave the inspected image as it was.
TEST(MultiPoseMeshOcclusionTesterTest, ColourOffChangesNoVisibility) {
  OKA_REQUIRE_GL_CONTEXT();
  const Scene scene = BoxScene();
  MultiPoseMeshOcclusionTester tester(Camera(), scene.mesh.mPositions, scene.mesh.mIndices,
                                      scene.points);
  ASSERT_TRUE(tester.mValid);
  const std::vector<SE3<float>> poses = AsFloat(scene.poses);
  const std::vector<Points> lists(poses.size(), scene.points);
  tester.mDrawColour = false;
  const auto fixedOff = tester.calculateVisibleSamplePoints(poses);
  const auto perPoseOff = tester.calculateVisibleSamplePoints(poses, lists);
  const auto black = OKAVision::PixelRGBA8{{0, 0, 0, 255}};
  const auto& before = tester.getImage();
  for (int y = 0; y < before.height(); y += 7) {
    for (int x = 0; x < before.width(); x += 7) ASSERT_EQ(before(x, y), black) << x << " " << y;
  }
  tester.mDrawColour = true;
  const auto fixedOn = tester.calculateVisibleSamplePoints(poses);
  const auto perPoseOn = tester.calculateVisibleSamplePoints(poses, lists);
  ASSERT_EQ(fixedOff.size(), poses.size());
  ASSERT_EQ(perPoseOff.size(), poses.size());
  int visible = 0;
  for (std::size_t p = 0; p < poses.size(); ++p) {
    EXPECT_EQ(fixedOff[p], fixedOn[p]) << "pose " << p;
    EXPECT_EQ(perPoseOff[p], perPoseOn[p]) << "pose " << p;
    EXPECT_EQ(fixedOff[p], perPoseOff[p]) << "pose " << p;
    for (const bool flag : fixedOff[p]) visible += flag ? 1 : 0;
  }
  EXPECT_GT(visible, 0);
  const auto& after = tester.getImage();
  int drawn = 0;
  for (int y = 0; y < after.height(); y += 7) {
    for (int x = 0; x < after.width(); x += 7) drawn += after(x, y) == black ? 0 : 1;
  }
  EXPECT_GT(drawn, 0);
}

// Depth-only passes clear only where the mesh and the points may show: after passes with the box
// filling every tile from 0.1 m, the scene's poses (box half outside the image for some, points
// around and inside it, lists of one to all points) find what passes clearing everything find.
TEST(MultiPoseMeshOcclusionTesterTest, DepthLeftByEarlierPassesHidesNothing) {
  OKA_REQUIRE_GL_CONTEXT();
  const Scene scene = BoxScene();
  MultiPoseMeshOcclusionTester partly(Camera(), scene.mesh.mPositions, scene.mesh.mIndices,
                                      scene.points);
  MultiPoseMeshOcclusionTester wholly(Camera(), scene.mesh.mPositions, scene.mesh.mIndices,
                                      scene.points);
  ASSERT_TRUE(partly.mValid);
  ASSERT_TRUE(wholly.mValid);
  wholly.mDrawColour = true;  // clears every tile whole
  const std::vector<SE3<float>> near(
      16, okaapi_test::LookAtPose(Eigen::Vector3d(0, 0, 0.1), Eigen::Vector3d::Zero(),
                                  Eigen::Vector3d(0, 1, 0))
              .cast<float>());
  const std::vector<Points> nearLists(near.size(), scene.points);
  const std::vector<SE3<float>> poses = AsFloat(scene.poses);
  std::vector<Points> lists;
  for (std::size_t p = 0; p < poses.size(); ++p) {
    const std::size_t count = 1 + p * (scene.points.size() - 1) / (poses.size() - 1);
    lists.emplace_back(scene.points.begin(), scene.points.begin() + static_cast<std::ptrdiff_t>(count));
  }
  int visible = 0;
  for (MultiPoseMeshOcclusionTester* tester : {&partly, &wholly}) {
    tester->calculateVisibleSamplePoints(near);
    tester->calculateVisibleSamplePoints(near, nearLists);
  }
  const auto fixedPartly = partly.calculateVisibleSamplePoints(poses);
  const auto fixedWholly = wholly.calculateVisibleSamplePoints(poses);
  for (MultiPoseMeshOcclusionTester* tester : {&partly, &wholly}) {
    tester->calculateVisibleSamplePoints(near, nearLists);
  }
  const auto listsPartly = partly.calculateVisibleSamplePoints(poses, lists);
  const auto listsWholly = wholly.calculateVisibleSamplePoints(poses, lists);
  ASSERT_EQ(fixedPartly.size(), poses.size());
  ASSERT_EQ(listsPartly.size(), poses.size());
  ASSERT_EQ(fixedWholly.size(), poses.size());
  ASSERT_EQ(listsWholly.size(), poses.size());
  for (std::size_t p = 0; p < poses.size(); ++p) {
    EXPECT_EQ(fixedPartly[p], fixedWholly[p]) << "pose " << p;
    EXPECT_EQ(listsPartly[p], listsWholly[p]) << "pose " << p;
    for (const bool flag : listsPartly[p]) visible += flag ? 1 : 0;
  }
  EXPECT_GT(visible, 100);
}

// Points decided from the read-back depth get the answers drawing them gives, point for point:
// solids with hollows, points on their faces and edges (where the mesh's depth ties theirs) and
// around them, at the tester's small and tracking resolutions, from all around and close enough
// that the image edge cuts the solid.
TEST(MultiPoseMeshOcclusionTesterTest, DepthReadBackDecidesAsDrawingDoes) {
  OKA_REQUIRE_GL_CONTEXT();
  struct Case {
    const char* name;
    okaapi_test::CADSolid solid;
    TemplateCamera camera;
  };
  const TemplateCamera tracking = TemplateCamera::make(320, 240, 300, 300, 159.5, 119.5);
  const Case cases[] = {
      {"box 80 x 60", okaapi_test::MakeBoxSolid(), Camera()},
      {"box 320 x 240", okaapi_test::MakeBoxSolid(), tracking},
      {"L-block", okaapi_test::MakeLBlockSolid(), tracking},
      {"house", okaapi_test::MakeHouseSolid(), TemplateCamera::make(160, 120, 150, 150, 79.5, 59.5)},
      {"can", okaapi_test::MakeCanSolid(), tracking},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const okaapi_test::TriangleSoup mesh = okaapi_test::TriangulateCADSolid(c.solid);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Points points;
    float radius = 0.0f;
    for (const Eigen::Vector3f& v : mesh.mPositions) radius = std::max(radius, v.norm());
    for (std::size_t t = 0; t + 2 < mesh.mIndices.size(); t += 3) {
      const Eigen::Vector3f& a = mesh.mPositions[mesh.mIndices[t]];
      const Eigen::Vector3f& b = mesh.mPositions[mesh.mIndices[t + 1]];
      const Eigen::Vector3f& d = mesh.mPositions[mesh.mIndices[t + 2]];
      for (int k = 0; k < 6; ++k) {
        const float u = unit(random), v = unit(random);
        const float s = u + v > 1.0f ? 2.0f - u - v : u + v;  // folded into the triangle
        const float bu = u + v > 1.0f ? 1.0f - u : u;
        const float bv = s - bu;
        points.push_back(a + bu * (b - a) + bv * (d - a));  // on a face
        points.push_back(a + u * (b - a));                    // on an edge
      }
    }
    std::uniform_real_distribution<float> around(-1.2f * radius, 1.2f * radius);
    for (int i = 0; i < 300; ++i) {
      points.emplace_back(around(random), around(random), around(random));
    }

    std::normal_distribution<double> gauss;
    std::vector<SE3<float>> poses;
    std::vector<Points> lists;
    for (int i = 0; i < 40; ++i) {
      Eigen::Vector3d direction(gauss(random), gauss(random), gauss(random));
      direction.normalize();
      const Eigen::Vector3d eye = direction * (3.5 + 0.1 * (i % 7)) * double(radius);
      Eigen::Vector3d target = Eigen::Vector3d::Zero();
      if (i % 4 == 1) target += direction.cross(Eigen::Vector3d(0, 1, 0)).normalized() * radius;
      const Eigen::Vector3d up = std::abs(direction.y()) > 0.9 ? Eigen::Vector3d(1, 0, 0)
                                                               : Eigen::Vector3d(0, 1, 0);
      poses.push_back(okaapi_test::LookAtPose(eye, target, up).cast<float>());
      Points list;
      for (std::size_t k = static_cast<std::size_t>(i % 3); k < points.size(); k += 1 + i % 2) {
        list.push_back(points[k]);
      }
      lists.push_back(list);
    }
    MultiPoseMeshOcclusionTester tester(c.camera, mesh.mPositions, mesh.mIndices, {});
    ASSERT_TRUE(tester.mValid);
    tester.mDecideFromDepth = true;
    const auto read = tester.calculateVisibleSamplePoints(poses, lists);
    tester.mDecideFromDepth = false;
    const auto drawn = tester.calculateVisibleSamplePoints(poses, lists);
    ASSERT_EQ(read.size(), poses.size());
    ASSERT_EQ(drawn.size(), poses.size());
    int visible = 0, hidden = 0;
    for (std::size_t p = 0; p < poses.size(); ++p) {
      ASSERT_EQ(read[p].size(), lists[p].size());
      ASSERT_EQ(drawn[p].size(), lists[p].size());
      for (std::size_t i = 0; i < lists[p].size(); ++i) {
        EXPECT_EQ(read[p][i], drawn[p][i]) << "pose " << p << " point " << i << " at "
                                           << lists[p][i].transpose();
        (drawn[p][i] ? visible : hidden) += 1;
      }
    }
    EXPECT_GT(visible, 1000);
    EXPECT_GT(hidden, 1000);
  }
}

// Passes that leave out the triangles every pose of the pass culls find what passes drawing the
// whole mesh find, point for point: solids with hollows and the can's small facets, points on
// their faces and edges and around them, at the tester's small and tracking resolutions, poses
// from all around, some close enough that the near plane or the image edge cuts the solid, in
// passes of similar poses (as a tracker's particles) and of poses from all around.
TEST(MultiPoseMeshOcclusionTesterTest, SkippingBackFacesChangesNoVisibility) {
  OKA_REQUIRE_GL_CONTEXT();
  struct Case {
    const char* name;
    okaapi_test::CADSolid solid;
    TemplateCamera camera;
  };
  const TemplateCamera tracking = TemplateCamera::make(320, 240, 300, 300, 159.5, 119.5);
  const Case cases[] = {
      {"box 80 x 60", okaapi_test::MakeBoxSolid(), Camera()},
      {"L-block", okaapi_test::MakeLBlockSolid(), tracking},
      {"house", okaapi_test::MakeHouseSolid(), TemplateCamera::make(160, 120, 150, 150, 79.5, 59.5)},
      {"can", okaapi_test::MakeCanSolid(), tracking},
      {"can 640 x 480", okaapi_test::MakeCanSolid(),
       TemplateCamera::make(640, 480, 600, 600, 319.5, 239.5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const okaapi_test::TriangleSoup mesh = okaapi_test::TriangulateCADSolid(c.solid);
    std::mt19937 random(23);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Points points;
    float radius = 0.0f;
    for (const Eigen::Vector3f& v : mesh.mPositions) radius = std::max(radius, v.norm());
    for (std::size_t t = 0; t + 2 < mesh.mIndices.size(); t += 3) {
      const Eigen::Vector3f& a = mesh.mPositions[mesh.mIndices[t]];
      const Eigen::Vector3f& b = mesh.mPositions[mesh.mIndices[t + 1]];
      const Eigen::Vector3f& d = mesh.mPositions[mesh.mIndices[t + 2]];
      for (int k = 0; k < 3; ++k) {
        const float u = unit(random), v = unit(random);
        const float s = u + v > 1.0f ? 2.0f - u - v : u + v;
        const float bu = u + v > 1.0f ? 1.0f - u : u;
        points.push_back(a + bu * (b - a) + (s - bu) * (d - a));  // on a face
        points.push_back(a + u * (b - a));                          // on an edge
      }
    }
    std::uniform_real_distribution<float> around(-1.2f * radius, 1.2f * radius);
    for (int i = 0; i < 300; ++i) {
      points.emplace_back(around(random), around(random), around(random));
    }

    std::normal_distribution<double> gauss;
    const auto randomVector = [&] {
      return Eigen::Vector3d(gauss(random), gauss(random), gauss(random));
    };
    std::vector<SE3<float>> poses;
    std::vector<Points> lists;
    Eigen::Vector3d direction(1, 0.5, 0.8);
    for (int i = 0; i < 48; ++i) {
      // Passes of 16: the first two of poses near one another, the third from all around.
      const double spread = i < 32 ? 0.05 : 1.0;
      if (i % 16 == 0 || i >= 32) direction = randomVector();
      Eigen::Vector3d eye = (direction.normalized() + 0.1 * spread * randomVector()).normalized();
      const double distance = i % 5 == 0 ? 2.2 : 3.0 + 0.1 * (i % 7);  // near plane at 0.1 m
      eye *= distance * double(radius);
      Eigen::Vector3d target = Eigen::Vector3d::Zero();
      const Eigen::Vector3d sight = eye.normalized();
      if (i % 4 == 1) target += sight.cross(Eigen::Vector3d(0, 1, 0)).normalized() * radius;
      const Eigen::Vector3d up =
          std::abs(sight.y()) > 0.9 ? Eigen::Vector3d(1, 0, 0) : Eigen::Vector3d(0, 1, 0);
      poses.push_back(okaapi_test::LookAtPose(eye, target, up).cast<float>());
      Points list;
      for (std::size_t k = static_cast<std::size_t>(i % 3); k < points.size(); k += 1 + i % 2) {
        list.push_back(points[k]);
      }
      lists.push_back(list);
    }
    MultiPoseMeshOcclusionTester tester(c.camera, mesh.mPositions, mesh.mIndices, points);
    ASSERT_TRUE(tester.mValid);
    tester.mSkipBackFaces = true;
    const auto skippedLists = tester.calculateVisibleSamplePoints(poses, lists);
    const auto skippedFixed = tester.calculateVisibleSamplePoints(poses);
    tester.mSkipBackFaces = false;
    const auto wholeLists = tester.calculateVisibleSamplePoints(poses, lists);
    const auto wholeFixed = tester.calculateVisibleSamplePoints(poses);
    ASSERT_EQ(skippedLists.size(), poses.size());
    ASSERT_EQ(wholeLists.size(), poses.size());
    ASSERT_EQ(skippedFixed.size(), poses.size());
    ASSERT_EQ(wholeFixed.size(), poses.size());
    int visible = 0, hidden = 0;
    for (std::size_t p = 0; p < poses.size(); ++p) {
      ASSERT_EQ(skippedLists[p].size(), lists[p].size());
      ASSERT_EQ(wholeLists[p].size(), lists[p].size());
      for (std::size_t i = 0; i < lists[p].size(); ++i) {
        EXPECT_EQ(skippedLists[p][i], wholeLists[p][i]) << "pose " << p << " point " << i;
        (wholeLists[p][i] ? visible : hidden) += 1;
      }
      EXPECT_EQ(skippedFixed[p], wholeFixed[p]) << "pose " << p;
    }
    EXPECT_GT(visible, 1000);
    EXPECT_GT(hidden, 1000);
  }
}

// Passes that draw flat regions from their outlines find what passes drawing the mesh's own
// triangles find: faces split finely for a print (a cube, an L-block), the can's flat strips and
// fans, at the tracking resolutions, in passes of similar poses and of poses from all around, some
// close enough that the near plane or the image edge cuts the solid. Points off the surface get
// the same answer, point for point. Points on the surface tie with the mesh's depth, where a
// 2 x 2 point legitimately goes either way with the rounding of the triangles drawn: nearly all
// of them get the same answer.
TEST(MultiPoseMeshOcclusionTesterTest, MergingFlatRegionsChangesNoVisibility) {
  OKA_REQUIRE_GL_CONTEXT();
  struct Case {
    const char* name;
    okaapi_test::CADSolid solid;
    TemplateCamera camera;
  };
  const TemplateCamera tracking = TemplateCamera::make(320, 240, 300, 300, 159.5, 119.5);
  const TemplateCamera full = TemplateCamera::make(640, 480, 600, 600, 319.5, 239.5);
  const okaapi_test::CADSolid cube =
      okaapi_test::SplitQuadFaces(okaapi_test::MakeBoxSolid(60, 60, 60), 32);
  const Case cases[] = {
      {"cube split 32 x 32", cube, tracking},
      {"cube split 32 x 32, 640 x 480", cube, full},
      {"L-block split 6 x 6", okaapi_test::SplitQuadFaces(okaapi_test::MakeLBlockSolid(), 6),
       tracking},
      {"can", okaapi_test::MakeCanSolid(), tracking},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const okaapi_test::TriangleSoup mesh = okaapi_test::TriangulateCADSolid(c.solid);
    std::mt19937 random(29);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Points points;
    float radius = 0.0f;
    for (const Eigen::Vector3f& v : mesh.mPositions) radius = std::max(radius, v.norm());
    // A point on some triangle's face and one on an edge of it, for every 8th triangle.
    for (std::size_t t = 0; t + 2 < mesh.mIndices.size(); t += 24) {
      const Eigen::Vector3f& a = mesh.mPositions[mesh.mIndices[t]];
      const Eigen::Vector3f& b = mesh.mPositions[mesh.mIndices[t + 1]];
      const Eigen::Vector3f& d = mesh.mPositions[mesh.mIndices[t + 2]];
      const float u = unit(random), v = unit(random);
      const float s = u + v > 1.0f ? 2.0f - u - v : u + v;
      const float bu = u + v > 1.0f ? 1.0f - u : u;
      points.push_back(a + bu * (b - a) + (s - bu) * (d - a));
      points.push_back(a + u * (b - a));
    }
    const std::size_t onSurface = points.size();
    std::uniform_real_distribution<float> around(-1.2f * radius, 1.2f * radius);
    for (int i = 0; i < 300; ++i) {
      points.emplace_back(around(random), around(random), around(random));
    }

    std::normal_distribution<double> gauss;
    const auto randomVector = [&] {
      return Eigen::Vector3d(gauss(random), gauss(random), gauss(random));
    };
    std::vector<SE3<float>> poses;
    std::vector<Points> lists;
    std::vector<std::vector<std::size_t>> listed;  // each list entry's index in `points`
    Eigen::Vector3d direction(1, 0.5, 0.8);
    for (int i = 0; i < 48; ++i) {
      // Passes of 16: the first two of poses near one another, the third from all around.
      const double spread = i < 32 ? 0.05 : 1.0;
      if (i % 16 == 0 || i >= 32) direction = randomVector();
      Eigen::Vector3d eye = (direction.normalized() + 0.1 * spread * randomVector()).normalized();
      const double distance = i % 5 == 0 ? 2.2 : 3.0 + 0.1 * (i % 7);  // near plane at 0.1 m
      eye *= distance * double(radius);
      Eigen::Vector3d target = Eigen::Vector3d::Zero();
      const Eigen::Vector3d sight = eye.normalized();
      if (i % 4 == 1) target += sight.cross(Eigen::Vector3d(0, 1, 0)).normalized() * radius;
      const Eigen::Vector3d up =
          std::abs(sight.y()) > 0.9 ? Eigen::Vector3d(1, 0, 0) : Eigen::Vector3d(0, 1, 0);
      poses.push_back(okaapi_test::LookAtPose(eye, target, up).cast<float>());
      Points list;
      std::vector<std::size_t> at;
      for (std::size_t k = static_cast<std::size_t>(i % 3); k < points.size(); k += 1 + i % 2) {
        list.push_back(points[k]);
        at.push_back(k);
      }
      lists.push_back(list);
      listed.push_back(at);
    }
    MultiPoseMeshOcclusionTester tester(c.camera, mesh.mPositions, mesh.mIndices, points);
    ASSERT_TRUE(tester.mValid);
    tester.mMergeFlatRegions = true;
    const auto mergedLists = tester.calculateVisibleSamplePoints(poses, lists);
    const auto mergedFixed = tester.calculateVisibleSamplePoints(poses);
    tester.mMergeFlatRegions = false;
    const auto wholeLists = tester.calculateVisibleSamplePoints(poses, lists);
    const auto wholeFixed = tester.calculateVisibleSamplePoints(poses);
    ASSERT_EQ(mergedLists.size(), poses.size());
    ASSERT_EQ(wholeLists.size(), poses.size());
    ASSERT_EQ(mergedFixed.size(), poses.size());
    ASSERT_EQ(wholeFixed.size(), poses.size());
    int visible = 0, hidden = 0, surface = 0, surfaceDiffer = 0;
    const auto compare = [&](bool merged, bool whole, std::size_t point, std::size_t p) {
      (whole ? visible : hidden) += 1;
      if (point < onSurface) {
        ++surface;
        surfaceDiffer += merged != whole ? 1 : 0;
      } else {
        EXPECT_EQ(merged, whole) << "pose " << p << " point " << points[point].transpose();
      }
    };
    for (std::size_t p = 0; p < poses.size(); ++p) {
      ASSERT_EQ(mergedLists[p].size(), lists[p].size());
      ASSERT_EQ(wholeLists[p].size(), lists[p].size());
      ASSERT_EQ(mergedFixed[p].size(), points.size());
      ASSERT_EQ(wholeFixed[p].size(), points.size());
      for (std::size_t i = 0; i < lists[p].size(); ++i) {
        compare(mergedLists[p][i], wholeLists[p][i], listed[p][i], p);
      }
      for (std::size_t i = 0; i < points.size(); ++i) {
        compare(mergedFixed[p][i], wholeFixed[p][i], i, p);
      }
    }
    EXPECT_LE(surfaceDiffer, surface / 1000) << "of " << surface << " points on the surface";
    EXPECT_GT(visible, 1000);
    EXPECT_GT(hidden, 1000);
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
