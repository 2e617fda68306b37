#include "OKAVision/Common/TimeStamp.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <string>

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

// Splits "YYYYmmdd_HHMMSS" into a calendar time, checking the layout on the way.
bool ParseStamp(const std::string& stamp, std::tm& out) {
  if (stamp.size() != 15 || stamp[8] != '_') return false;
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    if (i != 8 && !std::isdigit(static_cast<unsigned char>(stamp[i]))) return false;
  }
  out = std::tm{};
  out.tm_year = std::stoi(stamp.substr(0, 4)) - 1900;
  out.tm_mon = std::stoi(stamp.substr(4, 2)) - 1;
  out.tm_mday = std::stoi(stamp.substr(6, 2));
  out.tm_hour = std::stoi(stamp.substr(9, 2));
  out.tm_min = std::stoi(stamp.substr(11, 2));
  out.tm_sec = std::stoi(stamp.substr(13, 2));
  out.tm_isdst = -1;
  return out.tm_mon < 12 && out.tm_mday >= 1 && out.tm_mday <= 31 && out.tm_hour < 24 &&
         out.tm_min < 60 && out.tm_sec <= 60;
}

TEST(TimeStampTest, FormatsTheCurrentLocalTime) {
  const std::time_t before = std::time(nullptr);
  const std::string stamp = MakeTimestampString();
  const std::time_t after = std::time(nullptr);

  std::tm parsed{};
  ASSERT_TRUE(ParseStamp(stamp, parsed)) << stamp;
  const std::time_t stampTime = std::mktime(&parsed);  // the stamp is local time
  EXPECT_GE(stampTime, before - 1);
  EXPECT_LE(stampTime, after + 1);
}

TEST(TimeStampTest, CallsWithinOneSecondGiveEqualStamps) {
  // Retry across a second boundary: two stamps taken in the same second are equal.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::time_t start = std::time(nullptr);
    const std::string first = MakeTimestampString();
    const std::string second = MakeTimestampString();
    if (std::time(nullptr) != start) continue;
    EXPECT_EQ(first, second);
    return;
  }
  FAIL() << "the clock crossed a second boundary three times in a row";
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
