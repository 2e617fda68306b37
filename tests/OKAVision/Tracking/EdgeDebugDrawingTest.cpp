#include "OKAVision/Tracking/EdgeDebugDrawing.h"

#include <gtest/gtest.h>

#include <limits>

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::EdgeModel;
using OKAVision::PixelRGB8;
using OKAVision::RGBImage;
using OKAVision::SE3;

constexpr PixelRGB8 kGrey{{40, 40, 40}};
constexpr PixelRGB8 kRed{{255, 0, 0}};

Eigen::Matrix3f K() {
  Eigen::Matrix3f k;
  k << 100, 0, 50, 0, 100, 40, 0, 0, 1;
  return k;
}

int Painted(const RGBImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += image(x, y) == kGrey ? 0 : 1;
  }
  return count;
}

EdgeModel::Edge Edge(const Eigen::Vector3f& a, const Eigen::Vector3f& b) {
  EdgeModel::Edge edge;
  edge.mEndPointA = a;
  edge.mEndPointB = b;
  edge.mSamplePoints = {a, (a + b) / 2, b};
  return edge;
}

// Projection with K (R X + t) / z: a point 1 m ahead at x = 0.1 lands 10 px right of the centre;
// points on or behind the camera plane and non-finite points are not projected.
TEST(EdgeDebugDrawing, ProjectsInFrontOfTheCameraOnly) {
  const SE3<float> pose;  // identity
  Eigen::Vector2f p(-7, -7);
  ASSERT_TRUE(OKAVision::ProjectModelPoint(K(), pose, {0.1f, -0.2f, 1.0f}, p));
  EXPECT_FLOAT_EQ(p.x(), 60.0f);
  EXPECT_FLOAT_EQ(p.y(), 20.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Eigen::Vector3f& X : {Eigen::Vector3f(0, 0, 0), Eigen::Vector3f(0.1f, 0, -1),
                                   Eigen::Vector3f(nan, 0, 1)}) {
    p = Eigen::Vector2f(-7, -7);
    EXPECT_FALSE(OKAVision::ProjectModelPoint(K(), pose, X, p));
    EXPECT_EQ(p, Eigen::Vector2f(-7, -7));
  }
}

// An edge is a line between its projected ends; one with an end behind the camera, far outside
// the image or an index outside the model draws nothing.
TEST(EdgeDebugDrawing, EdgesAreDrawnWhereThePoseProjectsThem) {
  EdgeModel model;
  model.mEdges = {Edge({-0.2f, 0, 1}, {0.2f, 0, 1}),       // y = 40, x 30 .. 70
                  Edge({0, -0.1f, 1}, {0, 0.1f, -1}),      // an end behind the camera
                  Edge({1e8f, 0, 1}, {2e8f, 0, 1})};       // far outside
  struct Case {
    std::vector<OKAVision::int32> edges;
    int painted;
  };
  const Case cases[] = {{{0}, 41}, {{1}, 0}, {{2}, 0}, {{-1, 3, 99}, 0}, {{0, 1, 2}, 41}};
  for (const Case& c : cases) {
    RGBImage image(100, 80, kGrey);
    OKAVision::drawProjectedEdges(image, model, c.edges, SE3<float>(), K(), kRed, 1);
    EXPECT_EQ(Painted(image), c.painted) << c.edges.size();
    if (c.painted > 0) {
      for (int x = 30; x <= 70; ++x) EXPECT_EQ(image(x, 40), kRed) << x;
    }
  }
  // Moved 0.1 m down at 1 m: the same line 10 px lower.
  RGBImage image(100, 80, kGrey);
  SE3<float> down;
  down.mTranslation = Eigen::Vector3f(0, 0.1f, 0);
  OKAVision::drawProjectedEdge(image, model.mEdges[0], down, K(), kRed, 1);
  EXPECT_EQ(image(50, 50), kRed);
  EXPECT_EQ(image(50, 40), kGrey);
}

// Visible points get circles, hidden points (and points without a flag) none; correspondences
// draw at most `limit` of them.
TEST(EdgeDebugDrawing, VisiblePointsAndCorrespondenceLimit) {
  const std::vector<Eigen::Vector3f> points = {{-0.3f, 0, 1}, {0, 0, 1}, {0.3f, 0, 1}};
  RGBImage all(100, 80, kGrey);
  OKAVision::drawProjectedPoints(all, points, SE3<float>(), K(), kRed);
  RGBImage some(100, 80, kGrey);
  OKAVision::drawVisibleProjectedPoints(some, points, {false, true}, SE3<float>(), K(), kRed);
  EXPECT_EQ(Painted(all), 3 * Painted(some));
  EXPECT_GT(Painted(some), 0);
  EXPECT_NE(some(50, 39), kGrey);  // the circle of radius 1 around (50, 40)
  EXPECT_EQ(some(20, 39), kGrey);

  std::vector<OKAVision::EdgeCorrespondence> correspondences(3);
  for (std::size_t i = 0; i < 3; ++i) {
    correspondences[i].mModelPoint = points[i];
    correspondences[i].mNormal = Eigen::Vector2f(0, 1);
  }
  RGBImage none(100, 80, kGrey);
  OKAVision::drawCorrespondences(none, SE3<float>(), K(), correspondences, 5, 0);
  EXPECT_EQ(Painted(none), 0);
  RGBImage one(100, 80, kGrey);
  OKAVision::drawCorrespondences(one, SE3<float>(), K(), correspondences, 5, 1);
  int lines = 0;
  for (const int x : {20, 50, 80}) lines += one(x, 44) == kGrey ? 0 : 1;  // 4 px down the line
  EXPECT_EQ(lines, 1);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
