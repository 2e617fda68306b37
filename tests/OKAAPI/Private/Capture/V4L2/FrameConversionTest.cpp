/*
 * Tests the V4L2 frame conversions into top-down RGB. YUYV uses limited-range BT.601, grey and
 * packed 24-bit formats honour a source row stride, and MJPEG is decoded from a JPEG written with
 * OKAVision. Short, malformed or unsupported input is refused. Each converter takes the source,
 * its byte size, the stride, the width, the height and the destination.
 */
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "OKAAPI/Private/Capture/V4L2/FrameConversion.h"
#include "OKAVision/Image/ImageFile.h"
#include "support/TestPaths.h"

namespace TALVIQ {
namespace Capture {
namespace {
namespace OKAAPI_TEST_UNIT {

// In limited range, Y 16 is black and Y 235 is white, with U and V at 128 giving grey. Each
// channel is allowed to differ by 1 from the expected value.
TEST(FrameConversionTest, YuyvUsesLimitedRangeBt601) {
  struct Case {
    uint8 y, u, v;
    uint8 r, g, b;
  };
  const Case cases[] = {
      {16, 128, 128, 0, 0, 0},         // black
      {235, 128, 128, 255, 255, 255},  // white
      {126, 128, 128, 128, 128, 128},  // grey
      {81, 90, 240, 255, 0, 0},        // red
      {145, 54, 34, 0, 255, 1},        // green
      {41, 240, 110, 0, 0, 255},       // blue
  };
  for (const Case& c : cases) {
    // Two pixels sharing U and V; the second is black.
    const std::vector<uint8> source = {c.y, c.u, 16, c.v};
    // Pre-filled with 77 so unwritten output would fail the checks.
    std::vector<uint8> rgb(6, 77);
    ASSERT_TRUE(ConvertYuyvToRgb(source.data(), source.size(), 4, 2, 1, rgb.data()));
    EXPECT_NEAR(rgb[0], c.r, 1) << int(c.y) << " " << int(c.u) << " " << int(c.v);
    EXPECT_NEAR(rgb[1], c.g, 1);
    EXPECT_NEAR(rgb[2], c.b, 1);
  }
}

TEST(FrameConversionTest, RowsHonourTheSourceStride) {
  // Two rows of 2 grey pixels, each row padded to 4 bytes.
  const std::vector<uint8> grey = {10, 20, 0xFF, 0xFF, 30, 40, 0xFF, 0xFF};
  std::vector<uint8> rgb(12);
  ASSERT_TRUE(ConvertGreyToRgb(grey.data(), grey.size(), 4, 2, 2, rgb.data()));
  EXPECT_EQ(rgb, (std::vector<uint8>{10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40}));

  // One pixel per row with one padding byte. BGR24 swaps the bytes while RGB24 copies them as they
  // are.
  const std::vector<uint8> bgr = {1, 2, 3, 9, 4, 5, 6, 9};
  std::vector<uint8> out(6);
  ASSERT_TRUE(ConvertFrameToRgb(V4L2_PIX_FMT_BGR24, bgr.data(), bgr.size(), 4, 1, 2, out.data()));
  EXPECT_EQ(out, (std::vector<uint8>{3, 2, 1, 6, 5, 4}));
  ASSERT_TRUE(ConvertFrameToRgb(V4L2_PIX_FMT_RGB24, bgr.data(), bgr.size(), 4, 1, 2, out.data()));
  EXPECT_EQ(out, (std::vector<uint8>{1, 2, 3, 4, 5, 6}));
}

TEST(FrameConversionTest, MotionJpegFramesAreDecodedAtTheirSizeOnly) {
  const std::filesystem::path folder = okaapi_test::MakeTempDir("mjpeg");
  const OKAVision::RGBImage image(16, 8, OKAVision::PixelRGB8{{200, 40, 90}});
  const std::string path = (folder / "frame.jpg").string();
  // The JPEG is written to a temporary folder and read back into memory. The folder is deleted
  // before conversion.
  ASSERT_TRUE(OKAVision::SaveImage(image, path, false, 95));
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8> jpeg((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  std::filesystem::remove_all(folder);

  std::vector<uint8> rgb(16 * 8 * 3);
  ASSERT_TRUE(
      ConvertFrameToRgb(V4L2_PIX_FMT_MJPEG, jpeg.data(), jpeg.size(), 0, 16, 8, rgb.data()));
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    EXPECT_NEAR(rgb[i], 200, 3);
    EXPECT_NEAR(rgb[i + 1], 40, 3);
    EXPECT_NEAR(rgb[i + 2], 90, 3);
  }
  // The decoded 16x8 image must match the requested size, so a width of 8 fails.
  EXPECT_FALSE(
      ConvertFrameToRgb(V4L2_PIX_FMT_MJPEG, jpeg.data(), jpeg.size(), 0, 8, 8, rgb.data()));
  // An eighth of the data cannot be decoded.
  EXPECT_FALSE(
      ConvertFrameToRgb(V4L2_PIX_FMT_MJPEG, jpeg.data(), jpeg.size() / 8, 0, 16, 8, rgb.data()));
  const std::vector<uint8> garbage(100, 0xFF);
  // Bytes that are not a JPEG and a null pointer are both refused.
  EXPECT_FALSE(DecodeMjpegToRgb(garbage.data(), garbage.size(), 16, 8, rgb.data()));
  EXPECT_FALSE(DecodeMjpegToRgb(nullptr, 10, 16, 8, rgb.data()));
}

TEST(FrameConversionTest, ShortOrMalformedSourcesAreRejected) {
  // 15 bytes, one short of two 8-byte rows.
  const std::vector<uint8> source(15, 0);
  std::vector<uint8> rgb(64);
  // Needs 2 rows of 8 bytes.
  EXPECT_FALSE(ConvertYuyvToRgb(source.data(), source.size(), 8, 4, 2, rgb.data()));
  // Odd width, stride shorter than a row, no rows, null source.
  EXPECT_FALSE(ConvertYuyvToRgb(source.data(), source.size(), 6, 3, 1, rgb.data()));
  // A stride of 2 is shorter than a row of 4 grey pixels.
  EXPECT_FALSE(ConvertGreyToRgb(source.data(), source.size(), 2, 4, 1, rgb.data()));
  // Zero rows are refused.
  EXPECT_FALSE(ConvertGreyToRgb(source.data(), source.size(), 4, 4, 0, rgb.data()));
  // A null source is refused even with a size given.
  EXPECT_FALSE(ConvertPacked24ToRgb(nullptr, 12, 12, 4, 1, false, rgb.data()));
  // NV12 is not among the handled formats.
  EXPECT_FALSE(
      ConvertFrameToRgb(V4L2_PIX_FMT_NV12, source.data(), source.size(), 4, 2, 2, rgb.data()));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace Capture
}  // namespace TALVIQ
