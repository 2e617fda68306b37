// Finder markers rebuilt from the outline of the centre square or of the light ring.
#include <gtest/gtest.h>

#include <array>

#include "OKAVision/Image/Threshold.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeInnerOutlineMarker.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

constexpr int kModule = 6;   // pixels
constexpr int kOrigin = 40;  // the finder's top-left pixel

// A 120 x 120 light frame with one finder pattern (7 x 7 modules) or, without rings, a plain
// dark square of the centre's size.
OKAVision::GrayImage Frame(bool rings) {
  OKAVision::GrayImage frame(120, 120, OKAVision::PixelGray8{{220}});
  for (int y = 0; y < 7 * kModule; ++y) {
    for (int x = 0; x < 7 * kModule; ++x) {
      const int ring = std::max(std::abs(x / kModule - 3), std::abs(y / kModule - 3));
      const bool dark = rings ? ring != 2 : ring <= 1;
      if (dark) frame.at(kOrigin + x, kOrigin + y)[0] = 30;
    }
  }
  return frame;
}

// The traced outline of light pixels around the square of pixels first .. last.
QRCodeMarker Outline(int first, int last) {
  QRCodeMarker marker;
  marker.mCorners = {Eigen::Vector2d(first, first), Eigen::Vector2d(last, first),
                     Eigen::Vector2d(last, last), Eigen::Vector2d(first, last)};
  return marker;
}

TEST(QRCodeInnerOutlineMarkerTest, RebuildsTheOuterRingFromTheCentreOrTheLightRing) {
  const OKAVision::GrayImage grey = Frame(true);
  OKAVision::GrayImage binary(120, 120, OKAVision::PixelGray8{{0}});
  ASSERT_TRUE(OKAVision::Threshold(grey, binary, 127));
  // The outer ring's edges lie half a pixel outside its outermost dark pixels.
  const double low = kOrigin - 0.5;
  const double high = kOrigin + 7 * kModule - 0.5;
  const std::array<Eigen::Vector2d, 4> truth{Eigen::Vector2d(low, low), Eigen::Vector2d(high, low),
                                             Eigen::Vector2d(high, high), Eigen::Vector2d(low, high)};
  struct Case {
    const char* what;
    QRCodeMarker outline;
    double tolerance;  // pixels
  };
  const Case cases[] = {
      // light pixels just outside the dark centre (modules 2 to 4)
      {"centre square", Outline(kOrigin + 2 * kModule - 1, kOrigin + 5 * kModule), 0.3},
      // light pixels of the ring next to the dark ring (modules 1 and 5)
      {"light ring", Outline(kOrigin + kModule, kOrigin + 6 * kModule - 1), 0.3},
  };
  for (const Case& c : cases) {
    QRCodeMarker marker = c.outline;
    ASSERT_TRUE(MarkerFromInnerOutline(grey, binary, marker)) << c.what;
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_LT((marker.mCorners[k] - truth[k]).norm(), c.tolerance) << c.what << " corner " << k;
    }
    EXPECT_LT((marker.mCenter - Eigen::Vector2d(0.5 * (low + high), 0.5 * (low + high))).norm(),
              c.tolerance)
        << c.what;
  }
}

TEST(QRCodeInnerOutlineMarkerTest, ASquareWithoutRingsOrNoImageGivesNoMarker) {
  const OKAVision::GrayImage grey = Frame(false);
  OKAVision::GrayImage binary(120, 120, OKAVision::PixelGray8{{0}});
  ASSERT_TRUE(OKAVision::Threshold(grey, binary, 127));
  const QRCodeMarker outline = Outline(kOrigin + 2 * kModule - 1, kOrigin + 5 * kModule);
  QRCodeMarker marker = outline;
  EXPECT_FALSE(MarkerFromInnerOutline(grey, binary, marker));
  EXPECT_EQ(marker.mCorners, outline.mCorners);
  EXPECT_FALSE(MarkerFromInnerOutline(OKAVision::GrayImage(), binary, marker));
  EXPECT_FALSE(MarkerFromInnerOutline(grey, OKAVision::GrayImage(), marker));
  EXPECT_EQ(marker.mCorners, outline.mCorners);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
