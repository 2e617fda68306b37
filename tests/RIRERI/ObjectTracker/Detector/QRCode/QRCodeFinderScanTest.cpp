// The row scan for finder patterns that lets the QR-code detector skip binarisations without
// three of them and keep its contour search near them.
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeFinderScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Image/Threshold.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeFinderRunEnds.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeDetectorImpl.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTargetDetectableData.h"
#include "support/QRCodePhotoKit.h"
#include "support/QRCodeTestKit.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::int32;

constexpr double kPi = 3.14159265358979323846;

// A light binary image with a finder pattern of `module` pixels per module centred at (cx, cy),
// turned by `angle` radians, its dark rings thickened by `bias` pixels on every edge.
OKAVision::GrayImage FinderImage(int32 width, int32 height,
                                 const std::vector<Eigen::Vector2d>& centres, double module,
                                 double angle, double bias) {
  OKAVision::GrayImage image(width, height, OKAVision::PixelGray8{{255}});
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  for (int32 y = 0; y < height; ++y) {
    for (int32 x = 0; x < width; ++x) {
      for (const Eigen::Vector2d& centre : centres) {
        const double dx = x + 0.5 - centre.x();
        const double dy = y + 0.5 - centre.y();
        // Chebyshev distance in module units in the finder's own frame.
        const double r = std::max(std::abs(c * dx + s * dy), std::abs(-s * dx + c * dy));
        const bool dark = r < 3.5 * module + bias &&
                          (r < 1.5 * module + bias || r >= 2.5 * module - bias);
        if (dark) image.at(x, y)[0] = 0;
      }
    }
  }
  return image;
}

TEST(QRCodeFinderScanTest, RunEndsOfThePlainAndTheAvx2ScanAgree) {
  // Rows of several widths (tails of every length) with runs from one to forty pixels.
  std::mt19937 engine(5);
  for (int32 width : {1, 2, 63, 64, 65, 66, 127, 129, 640, 641}) {
    for (int32 meanRun : {1, 3, 40}) {
      std::vector<OKAVision::uint8> row(static_cast<std::size_t>(width));
      OKAVision::uint8 value = 0;
      for (int32 x = 0; x < width; ++x) {
        if (engine() % static_cast<unsigned>(meanRun) == 0) value = static_cast<OKAVision::uint8>(255 - value);
        row[static_cast<std::size_t>(x)] = value;
      }
      std::vector<int32> expected;
      for (int32 x = 0; x + 1 < width; ++x) {
        if (row[static_cast<std::size_t>(x)] != row[static_cast<std::size_t>(x + 1)]) expected.push_back(x);
      }
      std::vector<int32> plain(static_cast<std::size_t>(width) + 1);
      plain.resize(static_cast<std::size_t>(Detail::FinderRunEnds(row.data(), width, plain.data())));
      EXPECT_EQ(plain, expected) << width << " " << meanRun;
      if (!OKAVision::CpuHasAvx2()) continue;
      std::vector<int32> avx2(static_cast<std::size_t>(width) + 1);
      avx2.resize(static_cast<std::size_t>(Detail::FinderRunEndsAvx2(row.data(), width, avx2.data())));
      EXPECT_EQ(avx2, expected) << width << " " << meanRun;
    }
  }
}

TEST(QRCodeFinderScanTest, RunProportionsOfFindersAndOfOtherPatterns) {
  struct Case {
    const char* what;
    int32 runs[5];
    bool finderLike;
  };
  const Case cases[] = {
      {"ideal, 2 pixels a module", {2, 2, 6, 2, 2}, true},
      {"ideal, 10 pixels a module", {10, 10, 30, 10, 10}, true},
      {"dark rings thickened by 1.5 of 5 pixels", {8, 2, 18, 2, 8}, true},
      {"dark rings thinned by 1.5 of 5 pixels", {2, 8, 12, 8, 2}, true},
      {"foreshortened towards one side", {6, 5, 14, 4, 4}, true},
      {"rounding at 2 pixels a module", {2, 1, 6, 2, 1}, true},
      {"outer ring running on into dark modules", {5, 5, 15, 5, 40}, true},
      {"too narrow", {1, 1, 3, 1, 1}, false},
      {"equal stripes", {6, 6, 6, 6, 6}, false},
      {"centre no wider than the outer rings", {5, 3, 6, 3, 5}, false},
      {"light runs wider than the centre", {2, 9, 6, 9, 2}, false},
      {"light runs unlike each other", {3, 2, 8, 9, 3}, false},
      {"both outer runs far too wide", {24, 4, 12, 4, 24}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FinderLikeRuns(c.runs, 10), c.finderLike) << c.what;
  }
}

TEST(QRCodeFinderScanTest, FindsTurnedAndBiasedFindersOnceEach) {
  const std::vector<Eigen::Vector2d> centres = {{60.0, 60.0}, {200.0, 70.0}, {90.0, 180.0}};
  struct Case {
    double module;
    double angleDegrees;
    double bias;
  };
  const Case cases[] = {{2.0, 0.0, 0.0},  {2.0, 45.0, 0.0},  {3.0, 30.0, 0.8},
                        {3.0, 60.0, -0.8}, {6.0, 45.0, 2.0}, {6.0, 15.0, -2.0}};
  for (const Case& c : cases) {
    const OKAVision::GrayImage image =
        FinderImage(280, 240, centres, c.module, c.angleDegrees * kPi / 180.0, c.bias);
    std::vector<QRCodeFinderCandidate> candidates;
    ASSERT_TRUE(FindFinderCandidates(image, 10, 16, candidates));
    ASSERT_EQ(candidates.size(), 3u) << c.module << " px, " << c.angleDegrees << " deg";
    for (const Eigen::Vector2d& centre : centres) {
      int32 near = 0;
      for (const QRCodeFinderCandidate& candidate : candidates) {
        if (std::abs(candidate.mX - centre.x()) <= c.module &&
            std::abs(candidate.mY - centre.y()) <= c.module) {
          ++near;
        }
      }
      EXPECT_EQ(near, 1) << c.module << " px, " << c.angleDegrees << " deg at " << centre.transpose();
    }
  }
}

// Small finders at every offset against the rows looked at (every second; every fourth first):
// each is found once, wherever its centre square's few rows fall, also next to the image's top
// and bottom rows.
TEST(QRCodeFinderScanTest, SmallFindersAtEveryRowOffset) {
  for (double module : {1.5, 2.0, 2.5}) {
    for (int32 offset = 0; offset < 8; ++offset) {
      SCOPED_TRACE(::testing::Message() << module << " px modules, offset " << offset);
      const double top = 3.5 * module + 1.0 + offset * 0.5;
      const std::vector<Eigen::Vector2d> centres = {{40.0, top}, {120.0, 60.0 + offset}, {200.0, 119.0 - top}};
      const OKAVision::GrayImage image = FinderImage(240, 120, centres, module, 0.0, 0.0);
      std::vector<QRCodeFinderCandidate> candidates;
      ASSERT_TRUE(FindFinderCandidates(image, 10, 16, candidates));
      ASSERT_EQ(candidates.size(), 3u);
      for (const Eigen::Vector2d& centre : centres) {
        const auto near = std::count_if(candidates.begin(), candidates.end(), [&](const QRCodeFinderCandidate& c) {
          return std::abs(c.mX - centre.x()) <= 2 * module && std::abs(c.mY - centre.y()) <= 2 * module;
        });
        EXPECT_EQ(near, 1) << centre.transpose();
      }
    }
  }
}

// With the grey image, finders whose rings differ by at least the minimum contrast are found as
// before (also dim ones, and turned ones whose edges are mixed greys), finders of nearly one grey
// are not; a grey image of another size is not read.
TEST(QRCodeFinderScanTest, GreyContrastOfTheRowRuns) {
  const std::vector<Eigen::Vector2d> centres = {{60.0, 60.0}, {200.0, 70.0}, {90.0, 180.0}};
  struct Case {
    int dark;
    int light;
    double angleDegrees;
    std::size_t expected;
  };
  const Case cases[] = {{0, 255, 0.0, 3},  {60, 84, 0.0, 3},   {40, 90, 30.0, 3},
                        {150, 162, 0.0, 0}, {150, 168, 45.0, 0}, {200, 219, 0.0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dark << " / " << c.light << ", " << c.angleDegrees << " deg");
    const OKAVision::GrayImage drawn =
        FinderImage(280, 240, centres, 3.0, c.angleDegrees * kPi / 180.0, 0.0);
    OKAVision::GrayImage grey(drawn.width(), drawn.height(), OKAVision::PixelGray8{{0}});
    for (int32 y = 0; y < drawn.height(); ++y) {
      for (int32 x = 0; x < drawn.width(); ++x) {
        grey.at(x, y)[0] = static_cast<OKAVision::uint8>(drawn.at(x, y)[0] == 0 ? c.dark : c.light);
      }
    }
    OKAVision::GrayImage binary(drawn.width(), drawn.height(), OKAVision::PixelGray8{{0}});
    ASSERT_TRUE(OKAVision::Threshold(grey, binary, static_cast<OKAVision::uint8>((c.dark + c.light) / 2)));
    std::vector<QRCodeFinderCandidate> candidates;
    ASSERT_TRUE(FindFinderCandidates(binary, 10, 16, candidates));
    EXPECT_EQ(candidates.size(), 3u);  // the binary image alone cannot tell
    ASSERT_TRUE(FindFinderCandidates(binary, 10, 16, candidates, &grey, 20));
    EXPECT_EQ(candidates.size(), c.expected);
    const OKAVision::GrayImage smaller = grey.getROI(0, 0, 200, 200).clone();
    ASSERT_TRUE(FindFinderCandidates(binary, 10, 16, candidates, &smaller, 20));
    EXPECT_EQ(candidates.size(), 3u);
  }
}

TEST(QRCodeFinderScanTest, ShapesOtherThanFindersAndTheCandidateLimit) {
  // Plain squares, stripes and squares with a hole but no centre.
  OKAVision::GrayImage clutter(240, 160, OKAVision::PixelGray8{{255}});
  for (int32 y = 0; y < 160; ++y) {
    for (int32 x = 0; x < 240; ++x) {
      const bool square = x >= 10 && x < 50 && y >= 10 && y < 50;
      const bool stripes = x >= 70 && x < 150 && y >= 20 && y < 100 && (x / 8) % 2 == 0;
      const bool ring = x >= 170 && x < 220 && y >= 30 && y < 80 &&
                        !(x >= 180 && x < 210 && y >= 40 && y < 70);
      if (square || stripes || ring) clutter.at(x, y)[0] = 0;
    }
  }
  std::vector<QRCodeFinderCandidate> candidates;
  EXPECT_TRUE(FindFinderCandidates(clutter, 10, 16, candidates));
  EXPECT_TRUE(candidates.empty());

  // A finder's profile drawn only along a cross: its row and column are finder-like, its
  // diagonals leave the centre into light and cross no ring.
  for (double module : {3.0, 6.0}) {
    OKAVision::GrayImage cross(200, 200, OKAVision::PixelGray8{{255}});
    const auto ring = [module](double r) { return r < 1.5 * module || (r >= 2.5 * module && r < 3.5 * module); };
    for (int32 y = 0; y < 200; ++y) {
      for (int32 x = 0; x < 200; ++x) {
        const double dx = std::abs(x + 0.5 - 100.0);
        const double dy = std::abs(y + 0.5 - 100.0);
        if ((dy < 1.5 * module && ring(dx)) || (dx < 1.5 * module && ring(dy))) cross.at(x, y)[0] = 0;
      }
    }
    EXPECT_TRUE(FindFinderCandidates(cross, 10, 16, candidates));
    EXPECT_TRUE(candidates.empty()) << module;
  }
  EXPECT_TRUE(FindFinderCandidates(OKAVision::GrayImage(), 10, 16, candidates));
  EXPECT_TRUE(candidates.empty());

  // Four finders against a limit of three: the list is incomplete.
  const OKAVision::GrayImage four = FinderImage(
      300, 300, {{60.0, 60.0}, {220.0, 60.0}, {60.0, 220.0}, {220.0, 220.0}}, 4.0, 0.0, 0.0);
  EXPECT_FALSE(FindFinderCandidates(four, 10, 3, candidates));
  EXPECT_EQ(candidates.size(), 3u);
  EXPECT_TRUE(FindFinderCandidates(four, 10, 4, candidates));
  EXPECT_EQ(candidates.size(), 4u);
}

// The detector with and without the scan on realistic frames: the same codes, the same corners.
TEST(QRCodeFinderScanTest, DetectorFindsTheSameCodesWithAndWithoutTheScan) {
  const double coefficients[5] = {-0.02, 0.0, 0.0, 0.0, 0.0};
  const auto camera =
      std::make_shared<OKAVision::CameraD>(640, 480, 600.0, 600.0, 320.0, 240.0, coefficients);
  struct Case {
    double minPixelsPerModule;
    std::uint32_t firstSeed;
    int frames;
  };
  const Case cases[] = {{3.0, 100, 12}, {2.0, 200, 12}};
  int found = 0;
  for (const Case& c : cases) {
    for (int i = 0; i < c.frames; ++i) {
      const std::uint32_t seed = c.firstSeed + static_cast<std::uint32_t>(i);
      const okaapi_test::QRBits bits = okaapi_test::RandomQRCodeBits(seed);
      QRCodeTargetDetectableData data;
      data.mName = "A";
      data.mPhysicalSize = Eigen::Vector2d(0.1, 0.1);
      auto model = std::make_shared<QRCodeTargetVer2::QRCodeTarget>(
          "A", bits, 10.0, Eigen::Vector2d(1.0, 1.0), data.mPhysicalSize);
      data.mExpectedCrossRatio = QRCodeTargetVer2::MarkerCrossRatio(*model);
      data.mModel = model;
      const okaapi_test::QRCodePhotoCase photo = okaapi_test::RandomQRCodePhotoCase(
          *camera, bits, c.minPixelsPerModule, 60.0 * kPi / 180.0, seed);
      const bool withCode = i % 4 != 3;  // every fourth frame shows the background alone
      const OKAVision::GrayImage frame = okaapi_test::RenderQRCodePhoto(
          *camera, withCode ? std::vector<okaapi_test::QRCodeSheet>{photo.sheet}
                            : std::vector<okaapi_test::QRCodeSheet>{},
          photo.background, photo.effects, seed);
      std::array<bool, 2> recognised{};
      std::array<std::array<Eigen::Vector2d, 4>, 2> corners{};
      for (int scan = 0; scan < 2; ++scan) {
        QRCodeDetectorImpl detector;
        detector.setCamera(camera);
        detector.parameters().mBinaryThresholdVal = {127, 177, 77};
        detector.parameters().mSkipWithoutFinders = scan != 0;
        ASSERT_TRUE(detector.addTarget("A", &data));
        recognised[scan] = detector.detect(frame, {}, {"A"}, ElementID::Frame(i));
        if (recognised[scan]) corners[scan] = detector.results().at("A").mImageCorners;
      }
      ASSERT_EQ(recognised[0], recognised[1]) << "seed " << seed;
      if (!recognised[0]) continue;
      ++found;
      for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_LT((corners[0][k] - corners[1][k]).norm(), 1e-6) << "seed " << seed;
      }
    }
  }
  EXPECT_GT(found, 12);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
