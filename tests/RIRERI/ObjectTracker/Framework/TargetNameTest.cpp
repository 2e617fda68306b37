/*
 * Table-drives two name predicates. In these cases isValidTargetName accepts only non-empty names
 * of up to 26 letters, digits or underscores. isSafeTargetName accepts non-empty names without a
 * slash, backslash, "..", colon or control character, so hyphens, spaces, UTF-8 bytes and a
 * leading dot pass it. Every valid name in the table is also safe.
 */
#include <gtest/gtest.h>

#include <string>

#include "RIRERI/ObjectTracker/Framework/TargetName.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

struct NameCase {
  std::string name;
  bool valid;  // isValidTargetName
  bool safe;   // isSafeTargetName
};

TEST(TargetNameTest, ValidAndSafeNamesFollowTheirRules) {
  // Lengths 26 and 27 bracket the valid limit. The NUL case is built with an explicit length so
  // the embedded zero stays in the string.
  const NameCase cases[] = {
      {"", false, false},
      {"_", true, true},
      {"Poster_01", true, true},
      {std::string(26, 'a'), true, true},
      {std::string(27, 'a'), false, true},
      {"my-target", false, true},
      {"with blank", false, true},
      {"caf\xc3\xa9", false, true},
      {"a/b", false, false},
      {"a\\b", false, false},
      {"..", false, false},
      {"a..b", false, false},
      {"C:target", false, false},
      {std::string("nul\0x", 5), false, false},
      {"tab\there", false, false},
      {"line\n", false, false},
      {"del\x7f", false, false},
      {".hidden", false, true},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(isValidTargetName(c.name), c.valid) << "valid: \"" << c.name << "\"";
    EXPECT_EQ(isSafeTargetName(c.name), c.safe) << "safe: \"" << c.name << "\"";
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
