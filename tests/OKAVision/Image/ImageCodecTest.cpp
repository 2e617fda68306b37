/*
 * Checks ImageCodec's JPEG encoding: the in-memory encoder must give exactly the bytes the file
 * encoder writes, and those bytes must decode back to the source shape with small pixel errors.
 * Null pixels, a zero width or a channel count of 5 must give an empty buffer.
 */
#include "OKAVision/Image/ImageCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/TestPaths.h"

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

// Row-major grey pixels 10 + 3x + 2y. At 40x30 the largest is 10 + 117 + 58 = 185, so the cast
// never wraps and the image stays smooth.
std::vector<uint8> Gradient(int32 width, int32 height) {
  std::vector<uint8> pixels(static_cast<std::size_t>(width) * height);
  for (int32 y = 0; y < height; ++y) {
    for (int32 x = 0; x < width; ++x) {
      pixels[static_cast<std::size_t>(y) * width + x] = static_cast<uint8>(10 + 3 * x + 2 * y);
    }
  }
  return pixels;
}

TEST(ImageCodec, JpegInMemoryHoldsTheFileBytesAndDecodesBack) {
  const std::vector<uint8> pixels = Gradient(40, 30);
  const std::vector<uint8> bytes = ImageCodec::EncodeJpegToMemory(40, 30, 1, pixels.data(), 80);
  ASSERT_FALSE(bytes.empty());

  const auto path = okaapi_test::MakeTempDir("image_codec") / "gradient.jpg";
  ASSERT_TRUE(ImageCodec::EncodeJpeg(path.string(), 40, 30, 1, pixels.data(), 80));
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8> written((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  // Same pixels and quality 80 must give identical bytes in memory and on disk.
  EXPECT_EQ(bytes, written);
  file.close();
  // The temporary folder is removed before decoding, which reads only the in-memory bytes.
  std::filesystem::remove_all(path.parent_path());

  const ImageCodec::DecodedPixels decoded =
      ImageCodec::DecodeMemory(bytes.data(), bytes.size(), 1);
  ASSERT_NE(decoded.pixels, nullptr);
  ASSERT_EQ(decoded.width, 40);
  ASSERT_EQ(decoded.height, 30);
  int worst = 0;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    worst = std::max(worst, std::abs(int(decoded.pixels.get()[i]) - int(pixels[i])));
  }
  // JPEG at quality 80 is lossy, so each pixel may differ from the gradient by up to 6.
  EXPECT_LE(worst, 6);
}

TEST(ImageCodec, JpegInMemoryRefusesBadShapes) {
  const std::vector<uint8> pixels = Gradient(8, 8);
  // Each call breaks one input: no pixel data, a zero width, or 5 channels.
  EXPECT_TRUE(ImageCodec::EncodeJpegToMemory(8, 8, 1, nullptr, 80).empty());
  EXPECT_TRUE(ImageCodec::EncodeJpegToMemory(0, 8, 1, pixels.data(), 80).empty());
  EXPECT_TRUE(ImageCodec::EncodeJpegToMemory(8, 8, 5, pixels.data(), 80).empty());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
