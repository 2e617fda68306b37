#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "OKAVision/Image/CodecInputCheck.h"
#include "OKAVision/Image/ImageFile.h"
#include "support/TestPaths.h"

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

// A JPEG start, then one segment `marker` holding a table with `counts` code counts (sixteen
// lengths; the symbols are left out, the codec reads them as zeros).
std::vector<uint8> StreamWithTable(uint8 marker, const std::vector<uint8>& counts) {
  std::vector<uint8> bytes = {0xFF, 0xD8, 0xFF, marker};
  const std::size_t length = 2 + 1 + counts.size();
  bytes.push_back(static_cast<uint8>(length >> 8));
  bytes.push_back(static_cast<uint8>(length & 0xFF));
  bytes.push_back(0x00);  // class and slot
  bytes.insert(bytes.end(), counts.begin(), counts.end());
  bytes.push_back(0xFF);
  bytes.push_back(0xD9);
  return bytes;
}

TEST(CodecInputCheckTest, RejectsOnlyHuffmanTablesOfMoreThan256Codes) {
  std::vector<uint8> counts256(16, 16);  // 16 x 16 codes
  std::vector<uint8> counts257 = counts256;
  counts257[15] = 17;
  struct Case {
    const char* what;
    std::vector<uint8> bytes;
    bool fits;
  } cases[] = {
      {"256 codes", StreamWithTable(0xC4, counts256), true},
      {"257 codes", StreamWithTable(0xC4, counts257), false},
      {"257 counted in a comment", StreamWithTable(0xFE, counts257), true},
      {"257 counted in an application segment", StreamWithTable(0xE1, counts257), true},
      {"fill bytes before the marker",
       {0xFF, 0xD8, 0xFF, 0xFF, 0xC4, 0x00, 0x13, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       false},
      {"257 codes after a false marker inside a quantization segment",
       [&] {
         // A quantization segment of 6 bytes whose content looks like an application segment of
         // 0xFFFF.
         std::vector<uint8> bytes = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x06, 0xFF, 0xE0, 0xFF, 0xFF};
         const std::vector<uint8> table = StreamWithTable(0xC4, counts257);
         bytes.insert(bytes.end(), table.begin() + 2, table.end());
         return bytes;
       }(),
       false},
      {"not a JPEG",
       {0x89, 'P',  'N',  'G',  0xFF, 0xC4, 0x00, 0x13, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       true},
      {"empty", {}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JpegHuffmanTablesFit(c.bytes.data(), c.bytes.size()), c.fits) << c.what;
  }
}

TEST(CodecInputCheckTest, RejectsPnmHeadersTheCodecMishandles) {
  const struct {
    std::string header;
    bool fits;
  } cases[] = {
      {"P5\n8 6\n255\n", true},
      {"P6 # comment\n8 6 255\n", true},
      {"P5\n8 6\n256\n", false},  // 16-bit samples
      {"P6\n8 6\n65535\n", false},
      {"P5\n2147483647 6\n255\n", true},   // too large, but the codec refuses it itself
      {"P5\n2147483648 6\n255\n", false},  // overflows the codec's int
      {"P6\n8 6 #\n99999999999999999999\n", false},
      {"P3\n8 6\n65535\n", true},  // text PNM: not the codec's
      {"PNG", true},
  };
  for (const auto& c : cases) {
    const auto* bytes = reinterpret_cast<const uint8*>(c.header.data());
    EXPECT_EQ(PnmHeaderFits(bytes, c.header.size()), c.fits) << c.header;
    EXPECT_EQ(CodecInputFits(bytes, c.header.size()), c.fits) << c.header;
  }
}

TEST(CodecInputCheckTest, RejectsPngWhoseFirstDataChunkIsEmpty) {
  const std::vector<uint8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto chunk = [](uint8 length, const char* type) {
    std::vector<uint8> bytes = {
        0, 0, 0, length, uint8(type[0]), uint8(type[1]), uint8(type[2]), uint8(type[3])};
    bytes.resize(bytes.size() + length + 4, 0);  // data and CRC
    return bytes;
  };
  const auto stream = [&](std::initializer_list<std::vector<uint8>> chunks) {
    std::vector<uint8> bytes = signature;
    for (const auto& c : chunks) bytes.insert(bytes.end(), c.begin(), c.end());
    return bytes;
  };
  const std::vector<uint8> empty = stream({chunk(13, "IHDR"), chunk(0, "IDAT")});
  const std::vector<uint8> filled = stream({chunk(13, "IHDR"), chunk(5, "IDAT"), chunk(0, "IDAT")});
  EXPECT_FALSE(PngDataChunksFit(empty.data(), empty.size()));
  EXPECT_FALSE(CodecInputFits(empty.data(), empty.size()));
  EXPECT_TRUE(PngDataChunksFit(filled.data(), filled.size()));
}

TEST(CodecInputCheckTest, RejectsPngDataChunksLongerThanTheStream) {
  std::vector<uint8> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto append = [&bytes](std::uint32_t length, const char* type, std::size_t present) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8(length >> shift));
    bytes.insert(bytes.end(), type, type + 4);
    bytes.resize(bytes.size() + present, 0);
  };
  append(13, "IHDR", 13 + 4);
  const std::vector<uint8> header = bytes;

  append(5, "IDAT", 5 + 4);
  append(0, "IEND", 4);
  EXPECT_TRUE(PngDataChunksFit(bytes.data(), bytes.size()));
  // Bytes after the end chunk are never read by the codec.
  append(0x70000000u, "IDAT", 0);
  EXPECT_TRUE(PngDataChunksFit(bytes.data(), bytes.size()));

  for (const std::uint32_t length : {6u, 0x71000015u, 0xFFFFFFFFu}) {
    bytes = header;
    append(length, "IDAT", 5);
    EXPECT_FALSE(PngDataChunksFit(bytes.data(), bytes.size())) << length;
  }
  // A later data chunk is checked too.
  bytes = header;
  append(2, "IDAT", 2 + 4);
  append(0x40000000u, "IDAT", 16);
  EXPECT_FALSE(PngDataChunksFit(bytes.data(), bytes.size()));
}

// Found by the image-file fuzzer: a JPEG whose second Huffman table declares more than 256 codes
// overran the codec's table; a 16-bit greymap asked for as RGB overran the converted buffer; a
// header number of 30 digits overflowed the codec's int; a data chunk declaring 1.9 GB made the
// codec allocate it (seconds per file). The loaders now refuse them undecoded.
TEST(CodecInputCheckTest, FuzzedFilesGiveAnEmptyImage) {
  for (const char* name : {"huffman_table_overrun.jpg", "huffman_table_after_false_marker.jpg",
                           "pnm_16bit_overrun.pgm", "png_empty_first_idat.png", "tga_huge.tga",
                           "pnm_width_overflow.ppm",
                           "png_idat_longer_than_file.png"}) {
    const std::string path = (okaapi_test::TestDataDir() / "image_file" / name).string();
    EXPECT_TRUE(ReadImageFile<PixelRGB8>(path).empty()) << name;
    EXPECT_TRUE(ReadImageFile<PixelGray8>(path).empty()) << name;
    EXPECT_TRUE(LoadImage(path, false).empty()) << name;
  }
}

// Files of our own writer still load after the check.
TEST(CodecInputCheckTest, WrittenJpegStillLoads) {
  const std::filesystem::path dir = okaapi_test::MakeTempDir("jpeg_check");
  const std::string path = (dir / "written.jpg").string();
  ASSERT_TRUE(SaveImage(RGBImage(16, 8, PixelRGB8{{10, 200, 30}}), path, false, 80));
  const RGBImage image = ReadImageFile<PixelRGB8>(path);
  EXPECT_EQ(image.width(), 16);
  EXPECT_EQ(image.height(), 8);
  std::filesystem::remove_all(dir);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
