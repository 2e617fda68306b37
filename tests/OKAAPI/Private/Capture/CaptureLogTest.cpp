/*
 * Tests captureLog, which writes to stderr. Critical and error messages get a prefix, warnings and
 * level 5 are printed bare, and higher levels are dropped. Arguments are formatted printf-style,
 * and the result is cut to 1016 characters.
 */
#include <gtest/gtest.h>

#include <string>

#include "OKAAPI/Private/Capture/CaptureLog.h"

namespace TALVIQ {
namespace Capture {
namespace {
namespace OKAAPI_TEST_UNIT {

// The text is passed as a "%s" argument, so characters like '%' in it are printed as they are and
// never read as format directives.
std::string Logged(int32 level, const char* text) {
  testing::internal::CaptureStderr();
  captureLog(level, "%s", text);
  return testing::internal::GetCapturedStderr();
}

TEST(CaptureLogTest, PrintsLevelsUpToFiveWithTheirPrefixAndDropsTheRest) {
  struct Case {
    int32 level;
    const char* expected;
  };
  // The named info, debug and verbose levels print nothing, while the literal level 5 still
  // prints, so the cutoff falls between them.
  const Case cases[] = {
      {kCaptureLogCritical, "[CRIT] line\n"},
      {kCaptureLogError, "[ERR ] line\n"},
      {kCaptureLogWarning, "line\n"},
      {5, "line\n"},
      {kCaptureLogInfo, ""},
      {kCaptureLogDebug, ""},
      {kCaptureLogVerbose, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Logged(c.level, "line\n"), c.expected) << "level " << c.level;
  }
}

TEST(CaptureLogTest, FormatsArgumentsWithoutAddingALineEnd) {
  testing::internal::CaptureStderr();
  // Line ends come only from the format string. The second call has none, so a following message
  // would continue on the same line.
  captureLog(kCaptureLogError, "Invalid format ID (got %d but max ID is %d)\n", 3, 3);
  captureLog(kCaptureLogError, "Device with ID %d not found", 7);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ERR ] Invalid format ID (got 3 but max ID is 3)\n[ERR ] Device with ID 7 not found");
}

// The limit applies to the formatted message and excludes the prefix: 1016 characters print whole,
// and 3000 are cut to 1016 whether a prefix is added or not.
TEST(CaptureLogTest, CutsMessagesLongerThan1016Characters) {
  const std::string fits(1016, 'a');
  const std::string tooLong(3000, 'b');
  EXPECT_EQ(Logged(kCaptureLogError, fits.c_str()), "[ERR ] " + fits);
  EXPECT_EQ(Logged(kCaptureLogError, tooLong.c_str()), "[ERR ] " + std::string(1016, 'b'));
  EXPECT_EQ(Logged(kCaptureLogWarning, tooLong.c_str()), std::string(1016, 'b'));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace Capture
}  // namespace TALVIQ
