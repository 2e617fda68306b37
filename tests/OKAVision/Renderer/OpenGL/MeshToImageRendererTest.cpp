// ctest-labels: opengl
#include "OKAVision/Renderer/OpenGL/MeshToImageRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "support/CADMeshLoading.h"
#include "support/CADRayCaster.h"
#include "support/CADSolids.h"
#include "support/GLTestContext.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::MeshModel;
using OKAVision::SE3;
using OKAVision::Linemod::TemplateCamera;
using OKAVision::OpenGL::MeshRenderer;
using OKAVision::OpenGL::MeshToImageRenderer;

// A hand-made mesh of triangles given corner by corner, one sub-mesh.
std::shared_ptr<MeshModel> MakeMesh(const std::vector<Eigen::Vector3f>& corners,
                                    const std::vector<Eigen::Vector2f>& texCoords = {}) {
  // Each corner gets its own vertex and index i, so triangle k is corners 3k, 3k+1 and 3k+2. The
  // single sub-mesh spans all of them and keeps a default, empty texture.
  auto mesh = std::make_shared<MeshModel>();
  for (std::size_t i = 0; i < corners.size(); ++i) {
    MeshModel::Vertex v{};
    for (int k = 0; k < 3; ++k) v.mPosition[k] = corners[i][k];
    // The normal points along -z, back toward a camera at the origin looking along +z.
    v.mNormal[2] = -1.0f;
    if (!texCoords.empty()) {
      v.mTexCoord[0] = texCoords[i].x();
      v.mTexCoord[1] = texCoords[i].y();
    }
    mesh->mVertices.push_back(v);
    mesh->mIndices.push_back(static_cast<OKAVision::uint32>(i));
  }
  MeshModel::SubMesh sub;
  sub.mIndexCount = static_cast<OKAVision::uint32>(corners.size());
  mesh->mSubMeshes.push_back(sub);
  // An empty corner list leaves the mesh unloaded, which the background test relies on.
  mesh->mLoaded = !corners.empty();
  return mesh;
}

TEST(MeshRendererTest, ProjectionMapsTheOpticalAxisToTheCentreAndPlanesToUnitDepth) {
  const auto camera = TemplateCamera::make(640, 480, 500, 500, 320, 240);
  const float n = 0.1f, f = 30.0f;
  // Column 2 is (0, 0, (f+n)/(f-n), 1), so NDC z = (f+n)/(f-n) - 2fn/((f-n)z). This gives -1 at z
  // = n and 1 at z = f.
  const Eigen::Matrix4f p = MeshRenderer::projectionMatrix(camera, n, f);
  EXPECT_EQ(p.col(2), Eigen::Vector4f(0, 0, (f + n) / (f - n), 1));
  const Eigen::Vector4f centre = p * Eigen::Vector4f(0, 0, 1, 1);
  EXPECT_NEAR(centre.x() / centre.w(), 0.0f, 1e-6f);
  EXPECT_NEAR(centre.y() / centre.w(), 0.0f, 1e-6f);
  const Eigen::Vector4f nearPoint = p * Eigen::Vector4f(0.01f, 0.02f, n, 1);
  const Eigen::Vector4f farPoint = p * Eigen::Vector4f(1.0f, -2.0f, f, 1);
  EXPECT_NEAR(nearPoint.z() / nearPoint.w(), -1.0f, 1e-5f);
  EXPECT_NEAR(farPoint.z() / farPoint.w(), 1.0f, 1e-5f);
  // Pixel (u, v) of the pinhole model lands in column u and row v (NDC -1 + (2r + 1) / H).
  const Eigen::Vector4f q = p * Eigen::Vector4f(0.3f, -0.1f, 2.0f, 1);
  // With fx = 500 and cx = 320: u = 500 * 0.3 / 2 + 320 = 395 and v = 500 * -0.1 / 2 + 240 = 215.
  const float u = 500 * 0.3f / 2.0f + 320, v = 500 * -0.1f / 2.0f + 240;
  // NDC maps to pixels by (ndc + 1) * size / 2, so x = -1 is the left edge and x = 1 is the right
  // edge.
  EXPECT_NEAR((q.x() / q.w() + 1) * 640 / 2, u, 1e-3f);
  EXPECT_NEAR((q.y() / q.w() + 1) * 480 / 2, v, 1e-3f);
}

TEST(MeshRendererTest, ModelViewIsThePoseMatrix) {
  const SE3<float> pose(Eigen::Quaternionf(Eigen::AngleAxisf(0.7f, Eigen::Vector3f(1, 2, 3).normalized())),
                        Eigen::Vector3f(0.1f, -0.2f, 0.9f));
  // The model-view matrix equals the pose matrix with no axis flip, so camera coordinates keep +z
  // pointing forward.
  EXPECT_TRUE(MeshRenderer::modelViewMatrix(pose).isApprox(pose.matrix(), 1e-6f));
}

struct SolidView {
  const char* name;
  std::function<okaapi_test::CADSolid()> make;
  Eigen::Vector3d eye;  // metres, object frame
};

// gtest calls PrintTo to show the parameter by its name in failure messages.
void PrintTo(const SolidView& view, std::ostream* os) { *os << view.name; }

class MeshToImageAgainstRayCaster : public ::testing::TestWithParam<SolidView> {};

// Depth, coverage and normals of each fixture match the independent CPU ray-caster: silhouette
// and occlusion edges within 1 px, depth within 0.1 %, normals facing the camera.
TEST_P(MeshToImageAgainstRayCaster, DepthEdgesAndNormalsMatch) {
  OKA_REQUIRE_GL_CONTEXT();
  const SolidView& view = GetParam();
  const auto mesh = okaapi_test::LoadCADSolidMesh(view.make());
  ASSERT_TRUE(mesh->mLoaded);
  ASSERT_FALSE(mesh->mHasTexture);
  const int width = 160, height = 120;
  const double fx = 170, fy = 165, cx = 80, cy = 60;
  const auto pose = okaapi_test::LookAtPose(view.eye, Eigen::Vector3d(0.005, 0.01, 0.0),
                                            Eigen::Vector3d(0, 1, 0));
  MeshToImageRenderer renderer(TemplateCamera::make(width, height, fx, fy, cx, cy), mesh);
  ASSERT_TRUE(renderer.mValid);
  renderer.render(pose.cast<float>());

  // The ray-caster samples at (u, v) exactly; the rasteriser at pixel centres (u + 0.5, v + 0.5).
  okaapi_test::RayCastCamera rayCamera{width, height, fx, fy, cx - 0.5, cy - 0.5};
  // The ray-caster's depth is 0 where its ray misses the mesh, and covered() relies on that.
  const auto truth = okaapi_test::RayCastMesh(*mesh, pose, rayCamera);
  const auto covered = [&](int x, int y) { return truth.depth(x, y)[0] > 0.0f; };
  // The pixel counts as near an edge when any neighbour inside the image has different coverage.
  // The 3 x 3 window is clipped at the image border.
  const auto nearEdge = [&](int x, int y) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = x + dx, ny = y + dy;
        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
        if (covered(nx, ny) != covered(x, y)) return true;
      }
    }
    return false;
  };
  // Inverse depth is affine in the pixel coordinates over one plane: a 3 x 3 block that fits
  // the plane through its centre's gradient lies on one face.
  const auto onOnePlane = [&](int x, int y) {
    // Border pixels are excluded because their 3 x 3 window would leave the image.
    if (x < 1 || y < 1 || x + 1 >= width || y + 1 >= height) return false;
    const auto inverse = [&](int px, int py) {
      return covered(px, py) ? 1.0 / truth.depth(px, py)[0] : 0.0;
    };
    const double centre = inverse(x, y);
    // These are central differences of inverse depth along x and along y.
    const double gx = (inverse(x + 1, y) - inverse(x - 1, y)) / 2;
    const double gy = (inverse(x, y + 1) - inverse(x, y - 1)) / 2;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if (!covered(x + dx, y + dy)) return false;
        // The tolerance is relative, 1e-4 of the centre's inverse depth, so near and far faces are
        // judged alike.
        if (std::abs(inverse(x + dx, y + dy) - (centre + gx * dx + gy * dy)) > 1e-4 * centre) {
          return false;
        }
      }
    }
    return true;
  };
  int coveredCount = 0, compared = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool glCovered = renderer.mWorldDepthImage(x, y)[0] > 0.0f;
      coveredCount += glCovered;
      // Coverage may disagree only beside a silhouette or occlusion edge. Such pixels are skipped
      // without checking anything else.
      if (glCovered != covered(x, y)) {
        ASSERT_TRUE(nearEdge(x, y)) << "coverage differs away from an edge at " << x << "," << y;
        continue;
      }
      const auto& colour = renderer.mColorImage(x, y);
      const auto& normal = renderer.mNormalImage(x, y);
      if (!glCovered) {
        // The background is opaque black colour, normal (0, 0, 0, 1) and NDC depth 0.
        ASSERT_EQ(colour, (OKAVision::PixelRGBA8{{0, 0, 0, 255}}));
        ASSERT_EQ(normal, (OKAVision::PixelRGBAF{{0, 0, 0, 1}}));
        ASSERT_EQ(renderer.mNdcDepthImage(x, y)[0], 0.0f);
        continue;
      }
      // An untextured mesh without colours renders white wherever it covers a pixel.
      ASSERT_EQ(colour, (OKAVision::PixelRGBA8{{255, 255, 255, 255}})) << x << "," << y;
      if (!onOnePlane(x, y)) continue;  // crease or occlusion step nearby: the 1 px rule applies
      ++compared;
      const float z = truth.depth(x, y)[0];
      ASSERT_NEAR(renderer.mWorldDepthImage(x, y)[0], z, 1e-3f * z) << x << "," << y;
      const double n = 0.1, f = 30.0;
      // This uses near 0.1 and far 30, the planes this test expects when setProjection is not
      // called. For example, z = 0.25 gives 30.1/29.9 - 6/7.475, about 0.204.
      const double ndc = (f + n) / (f - n) - 2 * f * n / ((f - n) * z);
      ASSERT_NEAR(renderer.mNdcDepthImage(x, y)[0], ndc, 1e-4) << x << "," << y;
      // Normal: the hit triangle's outward normal in the camera frame, w = 0, facing the camera.
      const int t = truth.triangle(x, y)[0];
      const auto corner = [&](int k) {
        const auto& p = mesh->mVertices[mesh->mIndices[3 * t + k]].mPosition;
        return Eigen::Vector3d(p[0], p[1], p[2]);
      };
      const Eigen::Vector3d expected =
          pose.rotationMatrix() * (corner(1) - corner(0)).cross(corner(2) - corner(0)).normalized();
      const Eigen::Vector3d got(normal[0], normal[1], normal[2]);
      ASSERT_EQ(normal[3], 0.0f);
      ASSERT_NEAR(got.norm(), 1.0, 1e-4);
      ASSERT_GT(got.dot(expected), 0.999) << x << "," << y;
      // This is the ray through the pixel centre. A drawn face's normal must point against it,
      // otherwise a back face was drawn.
      const Eigen::Vector3d ray((x + 0.5 - cx) / fx, (y + 0.5 - cy) / fy, 1.0);
      ASSERT_LT(got.dot(ray), 0.0) << "a back face was drawn at " << x << "," << y;
    }
  }
  // At least one twentieth of the image must be covered, 960 of 19200 pixels, so an empty render
  // cannot pass.
  EXPECT_GT(coveredCount, width * height / 20);
  // More than half of the covered pixels must reach the plane checks, so the depth and normal
  // comparisons are not confined to a few pixels.
  EXPECT_GT(compared, coveredCount / 2) << "too few pixels away from edges";
}

// Each fixture pairs a solid with an eye position in metres. The positions view the solids from
// front, corner, beside and behind.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, MeshToImageAgainstRayCaster,
    ::testing::Values(
        SolidView{"BoxFront", [] { return okaapi_test::MakeBoxSolid(); }, {0.02, 0.05, -0.25}},
        SolidView{"BoxCorner", [] { return okaapi_test::MakeBoxSolid(); }, {0.15, 0.12, 0.17}},
        SolidView{"LBlockBesideArm", [] { return okaapi_test::MakeLBlockSolid(); },
                  {0.17, 0.09, 0.14}},
        SolidView{"LBlockBehind", [] { return okaapi_test::MakeLBlockSolid(); },
                  {-0.08, 0.15, -0.19}},
        SolidView{"Cylinder", [] { return okaapi_test::MakeCylinderSolid(); },
                  {0.12, 0.16, 0.14}}),
    [](const ::testing::TestParamInfo<SolidView>& info) { return std::string(info.param.name); });

// All four points lie on the plane z = 1. With f = 60 and centre (32, 24), kA projects to (20, 15)
// and kC to (44, 33).
const Eigen::Vector3f kA(-0.2f, -0.15f, 1.0f), kB(-0.2f, 0.15f, 1.0f), kC(0.2f, 0.15f, 1.0f),
    kD(0.2f, -0.15f, 1.0f);

// A camera-facing, outward counter-clockwise triangle is drawn; the same triangle reversed is
// culled and leaves the images as background.
TEST(MeshToImageRendererTest, CameraFacingTrianglesAreKeptAndBackFacesCulled) {
  OKA_REQUIRE_GL_CONTEXT();
  const auto camera = TemplateCamera::make(64, 48, 60, 60, 32, 24);
  // The triangle a b c is counter-clockwise as seen, so it faces the camera.
  MeshToImageRenderer front(camera, MakeMesh({kA, kB, kC}));
  // The triangle a c b has the reversed winding and must be culled.
  MeshToImageRenderer back(camera, MakeMesh({kA, kC, kB}));
  ASSERT_TRUE(front.mValid);
  ASSERT_TRUE(back.mValid);
  front.render(SE3<float>());
  back.render(SE3<float>());
  // Pixel (22, 30) lies inside triangle a b c (u = 20 .. 44, v = 15 .. 33, below the diagonal).
  EXPECT_NEAR(front.mWorldDepthImage(22, 30)[0], 1.0f, 1e-5f);
  EXPECT_EQ(front.mColorImage(22, 30), (OKAVision::PixelRGBA8{{255, 255, 255, 255}}));
  for (int y = 0; y < 48; ++y) {
    // Every pixel of the reversed triangle's render keeps depth 0.
    for (int x = 0; x < 64; ++x) ASSERT_EQ(back.mWorldDepthImage(x, y)[0], 0.0f);
  }
}

// Texture rows of odd byte length upload without skew: a 3 x 2 texture, red row over blue row.
TEST(MeshToImageRendererTest, TexturesOfOddRowLengthUploadUnskewed) {
  OKA_REQUIRE_GL_CONTEXT();
  // kA and kD sit at image row 15 and take texture row 0, which is red. kB and kC sit at row 33
  // and take row 1, which is blue.
  const Eigen::Vector2f ta(0, 0), tb(0, 1), tc(1, 1), td(1, 0);
  // The triangles a b c and a c d cover the rectangle u 20 .. 44, v 15 .. 33.
  auto mesh = MakeMesh({kA, kB, kC, kA, kC, kD}, {ta, tb, tc, ta, tc, td});
  // Each row is 3 pixels of 3 bytes, 9 bytes in all. That is not a multiple of OpenGL's default
  // unpack alignment of 4.
  OKAVision::RGBImage texture(3, 2, OKAVision::PixelRGB8{{255, 0, 0}});
  for (int x = 0; x < 3; ++x) texture(x, 1) = OKAVision::PixelRGB8{{0, 0, 255}};
  mesh->mSubMeshes[0].mTexture = texture;
  mesh->mHasTexture = true;
  MeshToImageRenderer renderer(TemplateCamera::make(64, 48, 60, 60, 32, 24), mesh);
  ASSERT_TRUE(renderer.mValid);
  renderer.render(SE3<float>());
  // This samples x = 22, 26, ..., 42 near the top and bottom of the rectangle. A skewed upload
  // would mix red and blue along a row.
  for (int x = 22; x < 43; x += 4) {
    EXPECT_EQ(renderer.mColorImage(x, 16), (OKAVision::PixelRGBA8{{255, 0, 0, 255}})) << x;
    EXPECT_EQ(renderer.mColorImage(x, 31), (OKAVision::PixelRGBA8{{0, 0, 255, 255}})) << x;
  }
}

TEST(MeshToImageRendererTest, MeshWithoutVerticesRendersBackground) {
  OKA_REQUIRE_GL_CONTEXT();
  // An empty, unloaded mesh must still give a valid renderer.
  MeshToImageRenderer renderer(TemplateCamera::make(32, 24, 30, 30, 16, 12), MakeMesh({}));
  ASSERT_TRUE(renderer.mValid);
  renderer.render(SE3<float>());
  EXPECT_EQ(renderer.getImage()(5, 5), (OKAVision::PixelRGBA8{{0, 0, 0, 255}}));
  EXPECT_EQ(renderer.mNormalImage(5, 5), (OKAVision::PixelRGBAF{{0, 0, 0, 1}}));
}

// Near and far planes set after construction move the NDC depth.
TEST(MeshToImageRendererTest, SetProjectionMovesNdcDepth) {
  OKA_REQUIRE_GL_CONTEXT();
  MeshToImageRenderer renderer(TemplateCamera::make(64, 48, 60, 60, 32, 24),
                               MakeMesh({kA, kB, kC}));
  ASSERT_TRUE(renderer.mValid);
  // These near and far planes replace the ones in effect at construction, so the same pixel's NDC
  // depth changes.
  renderer.setProjection(0.5f, 2.0f);
  renderer.render(SE3<float>());
  // The worked value is 2.5/1.5 - 2/1.5 = 1/3 for a point at view depth 1.
  const double expected = (2.0 + 0.5) / 1.5 - 2 * 2.0 * 0.5 / 1.5;  // view depth 1
  EXPECT_NEAR(renderer.mNdcDepthImage(22, 30)[0], expected, 1e-5);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
