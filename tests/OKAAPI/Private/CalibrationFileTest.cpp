/*
 * Tests for reading and writing camera calibration JSON. formatCalibrationJson produces the nested
 * "Intrinsic" text, and writeCalibrationJson stores it in a file. TOOLS::readCalibrationFile
 * parses either a flat or a nested layout, validates it and logs numbered messages, while
 * readCalibrationJson only loads the file. The fixture gives each test a fresh temporary folder
 * that TearDown deletes. The Sentinel value, whose fx is 123, shows whether a failed read left its
 * output untouched. Further tests check that comma-decimal host locales do not leak into the text,
 * and that the fuzzer seed files match what the writer produces.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>
#include <string>
#include <vector>

#include "OKAAPI/Private/CalibrationFile.h"
#include "OKAAPI/Tools.h"
#include "support/LogCapture.h"
#include "support/TestPaths.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using TALVIQ::CameraCalibration;

// Compares with exact floating equality. This works because six-decimal text reproduces each
// reference value: 912.125 is exact in binary, and "0.001000" reads back as the same double as the
// literal 0.001.
bool SameCalibration(const CameraCalibration& a, const CameraCalibration& b) {
  return a.width == b.width && a.height == b.height && a.fx == b.fx && a.fy == b.fy &&
         a.cx == b.cx && a.cy == b.cy && a.distortion == b.distortion;
}

// Reference 1280x720 calibration. Every value has at most four decimals, so the writer's
// six-decimal output round-trips it exactly.
CameraCalibration HdCalibration() {
  CameraCalibration calibration;
  calibration.width = 1280;
  calibration.height = 720;
  calibration.fx = 912.125;
  calibration.fy = 910.5;
  calibration.cx = 641.25;
  calibration.cy = 359.75;
  calibration.distortion = {0.125, -0.25, 0.001, -0.002, 0.0625};
  return calibration;
}

// Differs from a default calibration only in fx. A rejected read must leave it equal to
// Sentinel(), while a successful read replaces all fields.
CameraCalibration Sentinel() {
  CameraCalibration calibration;
  calibration.fx = 123.0;
  return calibration;
}

class CalibrationFileTest : public ::testing::Test {
 protected:
  // Each test gets its own folder, so file names can repeat across tests without clashing.
  void SetUp() override { mDir = okaapi_test::MakeTempDir("calibration"); }
  void TearDown() override { std::filesystem::remove_all(mDir); }

  // The counter makes each call produce a new name (calibration0.json, calibration1.json, ...), so
  // one test can keep many documents at once. The path is returned as a string because
  // readCalibrationFile takes one.
  std::string write(const std::string& text) {
    const std::filesystem::path path = mDir / ("calibration" + std::to_string(mFiles++) + ".json");
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the path is returned. Binary mode writes the text byte for byte.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  std::filesystem::path mDir;
  int mFiles = 0;
};

// Pins the exact layout: two-space indentation, " : " inside Intrinsic, six decimals per number,
// and no trailing newline.
TEST_F(CalibrationFileTest, WrittenFileHasTheRecordingLayout) {
  EXPECT_EQ(TALVIQ::formatCalibrationJson(HdCalibration()),
            "{\n  \"Intrinsic\": {\n    \"Resolution\" : [ 1280, 720 ],\n"
            "    \"FocalLength\" : [ 912.125000, 910.500000 ],\n"
            "    \"PrincipalPoint\" : [ 641.250000, 359.750000 ],\n"
            "    \"Distortion\" : [ 0.125000, -0.250000, 0.001000, -0.002000, 0.062500 ]\n  }\n}");
}

TEST_F(CalibrationFileTest, RoundTripsThroughTheFile) {
  // Collects every log message emitted while it lives, so the only message expected below is the
  // loading notice.
  okaapi_test::LogCapture capture;
  const std::filesystem::path path = mDir / "calibration.json";
  ASSERT_TRUE(TALVIQ::writeCalibrationJson(path, HdCalibration()));
  CameraCalibration read = Sentinel();
  ASSERT_TRUE(TALVIQ::TOOLS::readCalibrationFile(path.string(), read));
  EXPECT_TRUE(SameCalibration(read, HdCalibration()));
  // A successful load logs just the 41000 notice, with the path in double quotes.
  EXPECT_EQ(capture.payloads(),
            std::vector<std::string>{"[I41000] [Loading calibration file from \"" + path.string() +
                                     "\"]"});
  // The writer returns false when the parent folders do not exist, rather than creating them.
  EXPECT_FALSE(TALVIQ::writeCalibrationJson(mDir / "no" / "such" / "folder.json", HdCalibration()));
}

TEST_F(CalibrationFileTest, FlatAndNestedLayoutsReadAlike) {
  // Top-level keys read the same as keys under "Intrinsic". The sixth Distortion value (9) is
  // ignored, because the result still equals the five-coefficient reference.
  const std::string flat = write(R"({"Resolution": [1280, 720], "FocalLength": [912.125, 910.5],
      "PrincipalPoint": [641.25, 359.75], "Distortion": [0.125, -0.25, 0.001, -0.002, 0.0625, 9]})");
  const std::string nested = write(TALVIQ::formatCalibrationJson(HdCalibration()));
  CameraCalibration fromFlat;
  CameraCalibration fromNested;
  ASSERT_TRUE(TALVIQ::TOOLS::readCalibrationFile(flat, fromFlat));
  ASSERT_TRUE(TALVIQ::TOOLS::readCalibrationFile(nested, fromNested));
  EXPECT_TRUE(SameCalibration(fromFlat, fromNested));
  EXPECT_TRUE(SameCalibration(fromFlat, HdCalibration()));
}

TEST_F(CalibrationFileTest, TruncatesResolutionAndDefaultsNonArrayDistortion) {
  // 640.9 and 480.2 are cut to 640 and 480, not rounded. A plain number for Distortion is accepted
  // and zeroes all five coefficients, whereas a string (see the rejection cases) refuses the
  // document.
  const std::string path = write(R"({"Resolution": [640.9, 480.2], "FocalLength": [600, 601],
      "PrincipalPoint": [320, 240], "Distortion": 0.5})");
  CameraCalibration read;
  // Ones are pre-filled so the check below proves the reader overwrote them with zeros.
  read.distortion = {1, 1, 1, 1, 1};
  ASSERT_TRUE(TALVIQ::TOOLS::readCalibrationFile(path, read));
  EXPECT_EQ(read.width, 640);
  EXPECT_EQ(read.height, 480);
  EXPECT_EQ(read.fy, 601.0);
  EXPECT_EQ(read.distortion, (std::array<double, 5>{0, 0, 0, 0, 0}));
}

TEST_F(CalibrationFileTest, EachRejectionLogsItsMessageAndLeavesTheCalibration) {
  // A valid focal-length and principal-point fragment spliced into most cases, so each document
  // differs from an accepted one in a single field.
  const std::string good = R"("FocalLength": [600, 600], "PrincipalPoint": [320, 240])";
  struct Case {
    std::string path;
    std::uint32_t code;
  };
  // The codes as these cases show them. 41001 covers a path that cannot be opened: missing, a
  // folder, or empty. 41002 covers text that cannot be used: empty, wrongly typed, a nested second
  // Resolution, arrays of the wrong length, an unclosed brace, a resolution too large for an
  // integer, or overflowing numbers. 12201 covers a top-level array and the 800x600 resolution.
  // 12202 is a principal point at x 640 on a 640-wide image, and 12203 is a zero focal length.
  const std::vector<Case> cases = {
      {(mDir / "missing.json").string(), 41001},
      {mDir.string(), 41001},  // a folder
      {"", 41001},
      {write(""), 41002},
      {write("{\"Resolution\": [640, 480], " + good + ", \"Distortion\": \"none\"}"), 41002},
      {write("{\"Resolution\": [640, 480], " + good + ", \"x\": {\"Resolution\": [640, 480]}}"),
       41002},
      {write("{\"Resolution\": [640], " + good + "}"), 41002},
      {write(
           "{\"Resolution\": [640, 480], \"FocalLength\": [600], \"PrincipalPoint\": [320, 240]}"),
       41002},
      {write("{\"Resolution\": [640, 480], " + good + ", \"Distortion\": [0, 0, 0, 0]}"), 41002},
      {write("{\"Resolution\": [640, 480], " + good + ", \"Distortion\": [0, 0, 0, 0, 0]"), 41002},
      {write("{\"Resolution\": [1e10, 480], " + good + "}"), 41002},
      {write("[1, 2, 3]"), 12201},
      {write("{\"Resolution\": [800, 600], " + good + "}"), 12201},
      {write("{\"Resolution\": [640, 480], \"FocalLength\": [600, 600], \"PrincipalPoint\": [640, "
             "240]}"),
       12202},
      {write("{\"Resolution\": [640, 480], \"FocalLength\": [0, 600], \"PrincipalPoint\": [320, "
             "240]}"),
       12203},
      // Numbers beyond double range would be infinite: the document is refused.
      {write("{\"Resolution\": [640, 480], \"FocalLength\": [1e999, 600], \"PrincipalPoint\": "
             "[320, 240]}"),
       41002},
      {write("{\"Resolution\": [640, 480], " + good + ", \"Distortion\": [0, -1e999, 0, 0, 0]}"),
       41002},
  };
  // Each case starts with a fresh capture and a fresh Sentinel, so messages and partial writes
  // cannot carry over between cases.
  for (const Case& c : cases) {
    okaapi_test::LogCapture capture;
    CameraCalibration calibration = Sentinel();
    EXPECT_FALSE(TALVIQ::TOOLS::readCalibrationFile(c.path, calibration)) << c.path;
    EXPECT_TRUE(SameCalibration(calibration, Sentinel())) << c.path;
    // Every rejection logs exactly two messages: the 41000 loading notice, then the case's own
    // code.
    EXPECT_EQ(capture.codes(), (std::vector<std::uint32_t>{41000, c.code})) << c.path;
    // Only open and parse failures are checked for the quoted path in their last message; the
    // validation codes are not.
    if (c.code == 41001 || c.code == 41002) {
      EXPECT_NE(capture.payloads().back().find("\"" + c.path + "\""), std::string::npos);
    }
  }
}

// Switches the C numeric locale to one with a decimal comma: an installed German locale, else the
// committed test locale. False when neither can be loaded.
bool UseDecimalCommaCLocale() {
  // setlocale returns null when the named locale is not installed, and the fallback is then tried.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return true;
  // glibc looks up locale names under LOCPATH when it is set, so the test locale folder makes
  // "comma.UTF-8" resolvable. The third argument of 1 overwrites any existing value.
  const std::string localePath = (okaapi_test::TestDataDir() / "locale").string();
  ::setenv("LOCPATH", localePath.c_str(), 1);
  return std::setlocale(LC_NUMERIC, "comma.UTF-8") != nullptr;
}

// Decimal comma in the C++ global locale.
struct CommaDecimal : std::numpunct<char> {
  // With this facet in the global C++ locale, streams that use it print 912.125 as "912,125", and
  // grouping by three with '.' would insert separators into the integer part.
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

// Both locales are switched before writing and reading, and restored before any assertion. A
// failing ASSERT therefore returns early only after the process is back in the "C" and previous
// locales, so later tests are unaffected.
TEST_F(CalibrationFileTest, RoundTripIgnoresTheHostLocale) {
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  const bool commaCLocale = UseDecimalCommaCLocale();
  // The C decimal point is captured while the locale is active, so the final check can confirm the
  // switch really took effect.
  const std::string cDecimalPoint = std::localeconv()->decimal_point;
  const std::filesystem::path path = mDir / "calibration.json";
  const bool written = TALVIQ::writeCalibrationJson(path, HdCalibration());
  CameraCalibration read;
  const bool ok = TALVIQ::TOOLS::readCalibrationFile(path.string(), read);
  const std::string text = TALVIQ::formatCalibrationJson(HdCalibration());
  // Restores the C numeric locale and then the C++ global locale, before any result is checked.
  std::setlocale(LC_NUMERIC, "C");
  std::locale::global(previous);

  ASSERT_TRUE(written);
  EXPECT_NE(text.find("[ 912.125000, 910.500000 ]"), std::string::npos);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(SameCalibration(read, HdCalibration()));
  // Without a comma C locale, only the C++ locale half was exercised. The round trip is still
  // checked above, and then the test is reported as skipped.
  if (!commaCLocale) {
    GTEST_SKIP() << "no decimal-comma C locale available; checked the C++ locale";
  }
  EXPECT_EQ(cDecimalPoint, ",");
}

// The calibration fuzzer's seeds are files of writeCalibrationJson: two that pass the check and
// one of an unsupported resolution that loads but fails it. Regenerated with
// OKAAPI_REGENERATE_GOLDEN=1.
TEST(CalibrationFuzzSeedTest, SeedsAreWriterFiles) {
  // The corpus lies two levels above the test data folder, under fuzz/corpus/CalibrationFile.
  const std::filesystem::path corpus =
      okaapi_test::TestDataDir() / ".." / ".." / "fuzz" / "corpus" / "CalibrationFile";
  // 640x480 with its principal point inside the image and zero distortion, so it passes validation
  // like the HD seed.
  CameraCalibration vga = HdCalibration();
  vga.width = 640;
  vga.height = 480;
  vga.cx = 320.5;
  vga.cy = 240.25;
  vga.distortion = {0.0, 0.0, 0.0, 0.0, 0.0};
  // Keeps the HD intrinsics but uses 800x600, a resolution the validating reader refuses with
  // 12201.
  CameraCalibration unsupported = HdCalibration();
  unsupported.width = 800;
  unsupported.height = 600;
  const struct {
    const char* name;
    CameraCalibration calibration;
    bool passes;
  } seeds[] = {{"hd_1280x720.json", HdCalibration(), true},
               {"vga_640x480.json", vga, true},
               {"unsupported_800x600.json", unsupported, false}};
  // Only when this variable is set are the committed seeds rewritten, with the folder created
  // first. Otherwise the files already on disk are checked as they are.
  if (std::getenv("OKAAPI_REGENERATE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(corpus);
    for (const auto& seed : seeds) {
      ASSERT_TRUE(TALVIQ::writeCalibrationJson(corpus / seed.name, seed.calibration));
    }
  }
  okaapi_test::LogCapture capture;
  for (const auto& seed : seeds) {
    const std::filesystem::path path = corpus / seed.name;
    CameraCalibration read;
    // readCalibrationJson only loads the file, so all three seeds, the unsupported one included,
    // must load and equal their source calibration.
    ASSERT_TRUE(TALVIQ::readCalibrationJson(path, read)) << path;
    EXPECT_TRUE(SameCalibration(read, seed.calibration)) << path;
    CameraCalibration checked = Sentinel();
    // The validating reader applies the resolution check, so only the 800x600 seed returns false.
    EXPECT_EQ(TALVIQ::TOOLS::readCalibrationFile(path.string(), checked), seed.passes) << path;
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
