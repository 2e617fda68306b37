#include "OKAVision/Tracking/EdgeSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::EdgeSampleSupported;
using OKAVision::EdgeSupport;
using OKAVision::EdgeSupportSettings;
using OKAVision::GrayImage;

// 100 x 80: grey 60 left of the line x + slope (y - 40) = 50, grey 180 right of it, with a
// one-pixel ramp across the line as a blurred camera frame has.
GrayImage StepImage(double slope) {
  GrayImage image;
  image.allocate(100, 80);
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 100; ++x) {
      const double side = (x + slope * (y - 40) - 50.0) / std::sqrt(1.0 + slope * slope);
      const double t = std::clamp(side + 0.5, 0.0, 1.0);
      image.at(x, y)[0] = static_cast<OKAVision::uint8>(std::lround(60.0 + 120.0 * t));
    }
  }
  return image;
}

// A sample is supported by an image edge of its own orientation right at its projection: not by
// one a few pixels away, not by one across its normal, not by a flat patch or the border.
TEST(EdgeSupport, SampleNeedsANearEdgeOfItsOrientation) {
  const GrayImage step = StepImage(0.0);
  GrayImage flat;
  flat.allocate(100, 80);
  flat.fill(OKAVision::PixelGray8{{120}});
  const EdgeSupportSettings settings;  // within 1 px, |cos| > 0.94
  struct Case {
    const char* what;
    const GrayImage* image;
    Eigen::Vector2f position;
    Eigen::Vector2f normal;
    bool supported;
  };
  const Eigen::Vector2f across(1.0f, 0.0f);
  const Eigen::Vector2f along(0.0f, 1.0f);
  const Eigen::Vector2f tilted(std::cos(0.5f), std::sin(0.5f));  // 29 degrees off
  const Case cases[] = {
      {"on the edge", &step, {50.2f, 30.0f}, across, true},
      {"on the edge, normal reversed", &step, {49.6f, 30.0f}, -across, true},
      {"one pixel off", &step, {51.0f, 30.0f}, across, true},
      {"three pixels off", &step, {53.0f, 30.0f}, across, false},
      {"normal along the edge", &step, {50.0f, 30.0f}, along, false},
      {"normal 29 degrees off", &step, {50.0f, 30.0f}, tilted, false},
      {"flat patch", &flat, {50.0f, 30.0f}, across, false},
      {"on the border", &step, {50.0f, 0.0f}, along, false},
      {"outside", &step, {-5.0f, 30.0f}, across, false},
      {"not finite", &step, {NAN, 30.0f}, across, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EdgeSampleSupported(*c.image, c.position, c.normal, settings), c.supported) << c.what;
  }
}

// The Sobel gradient of a step of 120 grey levels spread over two pixels points across the step.
TEST(EdgeSupport, SobelGradientPointsAcrossTheStep) {
  const GrayImage step = StepImage(0.0);
  const Eigen::Vector2i g = OKAVision::SobelGradient(step, 50, 30);
  EXPECT_GT(g.x(), 40);
  EXPECT_EQ(g.y(), 0);
}

// Shares count samples: every supported sample, and all visible samples of edges supported along
// at least the coverage share of their length.
TEST(EdgeSupport, SharesCountSamplesOfSupportedEdges) {
  EdgeSupport support;
  EXPECT_EQ(support.sampleShare(), 0.0);
  EXPECT_EQ(support.edgeShare(), 0.0);
  support.addEdge(10, 9, 0.5f);  // supported along its length
  support.addEdge(10, 5, 0.5f);  // exactly half: supported
  support.addEdge(20, 4, 0.5f);  // a few crossings only
  support.addEdge(0, 0, 0.5f);   // hidden: no effect
  EXPECT_EQ(support.mVisibleSamples, 40);
  EXPECT_DOUBLE_EQ(support.sampleShare(), 18.0 / 40.0);
  EXPECT_DOUBLE_EQ(support.edgeShare(), 20.0 / 40.0);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
