/*
 * Tests the binary greymap (P5) reader and writer: the exact bytes written for a small image,
 * region views written through their own stride, the header variants the reader accepts, the
 * malformed headers and short bodies it turns into an empty image, and failure by return value on
 * bad paths. ParsePgm feeds bytes through an in-memory stream, so header cases need no files.
 */
#include "OKAVision/Image/PgmFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "support/TestPaths.h"

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

// Binary mode keeps every byte, including newlines, unchanged.
std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

GrayImage ParsePgm(const std::string& bytes) {
  std::istringstream stream(bytes, std::ios::binary);
  return ReadPGM(stream);
}

// 17 * y + 3 * x + 1 makes neighbouring pixels and rows differ, so a row or column shift in a
// written view shows as a mismatch.
GrayImage MakeRamp(int32 width, int32 height) {
  GrayImage image;
  image.allocate(width, height);
  for (int32 y = 0; y < height; ++y) {
    for (int32 x = 0; x < width; ++x) image.at(x, y)[0] = static_cast<uint8>(17 * y + 3 * x + 1);
  }
  return image;
}

// Sizes are asserted first so the pixel loop never reads outside either image; a fatal assertion
// here returns from this helper only.
void ExpectSamePixels(const GrayImage& actual, const GrayImage& expected) {
  ASSERT_EQ(actual.width(), expected.width());
  ASSERT_EQ(actual.height(), expected.height());
  for (int32 y = 0; y < expected.height(); ++y) {
    for (int32 x = 0; x < expected.width(); ++x) {
      ASSERT_EQ(actual.at(x, y)[0], expected.at(x, y)[0]) << "at " << x << "," << y;
    }
  }
}

TEST(PgmFileTest, WritesExactLayoutAndReadsItBack) {
  const auto dir = okaapi_test::MakeTempDir("pgm");
  const GrayImage image = MakeRamp(3, 2);
  const std::string path = (dir / "small.pgm").string();
  ASSERT_TRUE(WritePGM(image, path));

  const std::string bytes = ReadBytes(path);
  // For 3 x 2 the header "P5\n3 2\n255\n" is 11 bytes, followed by the 6 pixels row by row with no
  // padding.
  ASSERT_EQ(bytes.size(), 11u + 6u);
  EXPECT_EQ(bytes.substr(0, 11), "P5\n3 2\n255\n");
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(static_cast<uint8>(bytes[11 + i]), image.data()[i][0]);
  }
  ExpectSamePixels(ReadPGM(path), image);
}

TEST(PgmFileTest, WritesRegionViewsWithTheirOwnPixels) {
  const auto dir = okaapi_test::MakeTempDir("pgm");
  const GrayImage parent = MakeRamp(9, 7);
  const GrayImage view = parent.getROI(2, 3, 4, 3);
  const std::string path = (dir / "view.pgm").string();
  // The view has width 4 but stride 9, so the writer must step by stride and write only 4 bytes
  // per row for the read-back to match.
  ASSERT_TRUE(WritePGM(view, path));
  ExpectSamePixels(ReadPGM(path), view);
}

TEST(PgmFileTest, AcceptsTheWiderHeaderForms) {
  const std::string body16x8(16 * 8, '\x2a');
  struct Case {
    const char* name;
    std::string header;
    int32 width;
    int32 height;
  };
  // Sizes take base prefixes (0x10 and 020 both give 16), comment lines, CR LF endings and text
  // after the magic are skipped, and a max value of 15 is accepted with the 0x2a samples read
  // unscaled.
  const Case cases[] = {
      {"hex width", "P5\n0x10 8\n255\n", 16, 8},
      {"octal width", "P5\n020 8\n255\n", 16, 8},
      {"comments before size", "P5\n# made by hand\n#another\n16 8\n255\n", 16, 8},
      {"carriage returns", "P5\r\n16 8\r\n255\r\n", 16, 8},
      {"text after magic", "P5 binary\n16 8\n255\n", 16, 8},
      {"small max value", "P5\n16 8\n15\n", 16, 8},
  };
  for (const Case& c : cases) {
    // Bytes past width x height are not read, so trailing data does not fail the parse.
    const GrayImage image = ParsePgm(c.header + body16x8 + "trailing bytes are ignored");
    EXPECT_EQ(image.width(), c.width) << c.name;
    EXPECT_EQ(image.height(), c.height) << c.name;
    if (!image.empty()) {
      EXPECT_EQ(image.at(15, 7)[0], 0x2a) << c.name;
    }
  }
}

TEST(PgmFileTest, RejectsBadHeadersAndShortBodiesWithEmptyImage) {
  const std::string body(6, '\x01');
  const std::string longLine(300, '#');
  // Each input must give an empty image rather than a throw or a partial image: only P5 is read,
  // sizes must be positive integers that fit, a zero, 16-bit or unparsable max value is refused,
  // and the body must hold width x height bytes.
  const std::string cases[] = {
      "",                                          // empty file
      "P2\n3 2\n255\n1 2 3 4 5 6\n",               // text greymap
      "P6\n3 2\n255\n" + body + body + body,       // colour pixmap
      "P5\n3 2\n255\n\x01\x02",                    // body shorter than width x height
      "P5\n3 2\n255\n",                            // no body at all
      "P5\n3 2\n",                                 // no max value line
      "P5\n3\n255\n" + body,                       // no height
      "P5\nabc 2\n255\n" + body,                   // no width
      "P5\n-3 2\n255\n" + body,                    // negative width
      "P5\n3 -2\n255\n" + body,                    // negative height
      "P5\n0 2\n255\n" + body,                     // zero width
      "P5\n3 2\n65535\n" + body + body,            // 16-bit samples
      "P5\n3 2\n0\n" + body,                       // zero max value
      "P5\n3 2\nxyz\n" + body,                     // unparsable max value
      "P5\n" + longLine + "\n3 2\n255\n" + body,   // header line over 254 characters
      "P5\n99999999999999999999 2\n255\n" + body,  // width beyond any integer
      "P5\n2147483647 2147483647\n255\n" + body,   // huge size, short file: no allocation
  };
  for (const std::string& bytes : cases) {
    EXPECT_TRUE(ParsePgm(bytes).empty()) << "header: " << bytes.substr(0, 40);
  }
}

TEST(PgmFileTest, FailsWithoutThrowingOnMissingOrUnwritablePaths) {
  const auto dir = okaapi_test::MakeTempDir("pgm");
  // Failures come back as an empty image or false; an empty image is refused before any file is
  // created.
  EXPECT_TRUE(ReadPGM((dir / "missing.pgm").string()).empty());
  EXPECT_FALSE(WritePGM(MakeRamp(3, 2), (dir / "no_such_folder" / "a.pgm").string()));
  EXPECT_FALSE(WritePGM(GrayImage(), (dir / "empty.pgm").string()));
  EXPECT_FALSE(std::filesystem::exists(dir / "empty.pgm"));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
