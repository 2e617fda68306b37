/*
 * Checks how QRCodeTarget lays out a 25×25-module code, both in image pixels and in model units
 * centred on the origin. A default model holds only the finder and alignment pattern bit masks. A
 * model built from module bits and a block size derives image size, module centres and corners,
 * finder and alignment rings and a cross ratio. Block size 10 gives round pixel numbers, and block
 * size 1 shows modules shrinking to single pixels.
 */
#include "RIRERI/ObjectTracker/Framework/QRCodeTarget.h"

#include <gtest/gtest.h>

namespace RIRERI {
namespace QRCodeTargetVer2 {
namespace {
namespace OKAAPI_TEST_UNIT {

// The tests below expect model corners at ±0.5 and a physical size equal to the last argument,
// (0.2, 0.3).
QRCodeTarget MakeModel(double blockSize) {
  ModuleBits bits;
  bits.set(1);  // module (1, 0) light, all others dark
  return QRCodeTarget("code", bits, blockSize, Eigen::Vector2d(1.0, 1.0),
                      Eigen::Vector2d(0.2, 0.3));
}

TEST(QRCodeTargetTest, DefaultModelHoldsPatternsOnly) {
  const QRCodeTarget model;
  EXPECT_EQ(model.mName, "Default");
  // All 625 = 25×25 module records exist, but they are left unplaced, with column -1.
  ASSERT_EQ(model.mModules.size(), 625u);
  EXPECT_EQ(model.mModules[3].mColumn, -1);
  ASSERT_EQ(model.mFinderPatterns.size(), 3u);
  // Bit i is character i of the pattern string.
  for (std::size_t i = 0; i < 49; ++i) {
    EXPECT_EQ(model.mFinderPatterns[2].mBits.test(i), kFinderPatternBits[i] == '1') << i;
  }
  for (std::size_t i = 0; i < 25; ++i) {
    EXPECT_EQ(model.mAlignmentPattern.mBits.test(i), kAlignmentPatternBits[i] == '1') << i;
  }
}

TEST(QRCodeTargetTest, GeometryInImageAndModelUnits) {
  const QRCodeTarget model = MakeModel(10.0);
  // 250 = 25 modules × block size 10; the centre is half of that.
  EXPECT_EQ(model.mImageSize, Eigen::Vector2d(250.0, 250.0));
  EXPECT_EQ(model.mImageCenter, Eigen::Vector2d(125.0, 125.0));
  EXPECT_EQ(model.mCenter, Eigen::Vector3d::Zero());
  EXPECT_EQ(model.mCorners[0], Eigen::Vector3d(-0.5, -0.5, 0.0));
  EXPECT_EQ(model.mCorners[2], Eigen::Vector3d(0.5, 0.5, 0.0));
  EXPECT_EQ(model.mPhysicalSize, Eigen::Vector2d(0.2, 0.3));

  // Module (0, 0): centre half a pixel before the block's geometric centre.
  EXPECT_NEAR(model.mModules[0].mCenter.x(), -0.482, 1e-12);
  // Module 0's centre is pixel 4.5, so 4.5 / 250 = 0.018, and -0.5 + 0.018 = -0.482.
  EXPECT_NEAR(model.mModules[0].mCenter.y(), -0.482, 1e-12);
  // Bit 0 is clear and bit 1 is set, so a set bit marks a light module.
  EXPECT_EQ(model.mModules[0].mIsDark, 1);
  EXPECT_EQ(model.mModules[1].mIsDark, 0);
  const QRCodeModule& m = model.module(3, 2);
  EXPECT_EQ(m.mColumn, 3);
  EXPECT_EQ(m.mRow, 2);
  // Column 3 covers pixels 30 to 39 and row 2 covers pixels 20 to 29; corner 2 is the last pixel
  // of each.
  EXPECT_EQ(m.mImageCorners[2], Eigen::Vector2d(39.0, 29.0));

  // Finder rings start at the corner facing the code centre.
  const FinderPattern& f0 = model.mFinderPatterns[0];
  // Pixel 70 = 7 modules × 10; 70 / 250 = 0.28, and -0.5 + 0.28 = -0.22.
  EXPECT_NEAR(f0.mRings[0][0].x(), -0.22, 1e-12);
  EXPECT_NEAR(f0.mRings[0][0].y(), -0.22, 1e-12);
  EXPECT_EQ(f0.mImageRings[0][1], Eigen::Vector2d(0.0, 70.0));   // then bottom-left
  EXPECT_EQ(model.mFinderPatterns[1].mImageRings[0][0], Eigen::Vector2d(180.0, 70.0));
  EXPECT_EQ(model.mFinderPatterns[2].mImageRings[0][0], Eigen::Vector2d(70.0, 180.0));
  EXPECT_EQ(model.mFinderPatterns[1].mImageRings[2][0], Eigen::Vector2d(200.0, 50.0));
  EXPECT_EQ(model.mAlignmentPattern.mImageRings[0][0], Eigen::Vector2d(160.0, 160.0));
  EXPECT_EQ(model.mAlignmentPattern.mImageCenter, Eigen::Vector2d(185.0, 185.0));
  // Finder 2 starts at module (0, 18), and entry 8 of its 7×7 list is row 1, column 1, giving (1,
  // 19).
  EXPECT_EQ(model.mFinderPatterns[2].mModules[8][0], 1);   // (ox + 1, oy + 1)
  EXPECT_EQ(model.mFinderPatterns[2].mModules[8][1], 19);
  EXPECT_NEAR(MarkerCrossRatio(model), 18.0 * 18.0 * 18.0 * 18.0 / (11.0 * 11.0 * 25.0 * 25.0),
              1e-12);
}

TEST(QRCodeTargetTest, BlockSizeOneCollapsesModuleCorners) {
  const QRCodeTarget model = MakeModel(1.0);
  const QRCodeModule& m = model.module(24, 24);
  for (const Eigen::Vector2d& corner : m.mImageCorners) EXPECT_EQ(corner, m.mImageCenter);
  EXPECT_EQ(model.mCenter, Eigen::Vector3d::Zero());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace QRCodeTargetVer2
}  // namespace RIRERI
