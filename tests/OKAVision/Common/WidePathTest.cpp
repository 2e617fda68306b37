#include "OKAVision/Common/WidePath.h"

#include <gtest/gtest.h>

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::Utf8FromWide;
using OKAVision::WideFromUtf8;

TEST(WidePathTest, Utf8AndWideNamesMapBothWays) {
  const struct {
    const char* utf8;
    std::wstring wide;
  } cases[] = {
      {"plain/ascii.obj", L"plain/ascii.obj"},
      {"caf\xc3\xa9", L"caf\u00e9"},
      {"\xe6\xa8\xa1\xe5\x9e\x8b", L"\u6a21\u578b"},
      {"\xf0\x9f\x93\xa6", std::wstring(1, static_cast<wchar_t>(0x1F4E6))},
      {"", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WideFromUtf8(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(Utf8FromWide(c.wide), c.utf8) << c.utf8;
  }
}

// Names that are not UTF-8 (any bytes a Linux file name may hold) survive a round trip.
TEST(WidePathTest, InvalidBytesRoundTrip) {
  const std::string names[] = {std::string("\xff\xfe", 2), "a\x80" "b", "\xc3", "\xe6\xa8",
                               "\xed\xa0\x80",  // an encoded surrogate is not UTF-8
                               "\xc0\xaf",      // overlong '/'
                               std::string("x\0y", 3)};
  for (const std::string& name : names) {
    const std::wstring wide = WideFromUtf8(name);
    EXPECT_EQ(Utf8FromWide(wide), name);
  }
  EXPECT_EQ(WideFromUtf8("\xff"), std::wstring(1, static_cast<wchar_t>(0xDCFF)));
  // Code points that are not characters become U+FFFD.
  EXPECT_EQ(Utf8FromWide(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xef\xbf\xbd");
  EXPECT_EQ(Utf8FromWide(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xef\xbf\xbd");
}

TEST(WidePathTest, PathsConvertWithoutTheLocale) {
  const std::filesystem::path path("/tmp/caf\xc3\xa9/x.obj");
  EXPECT_EQ(OKAVision::WideFromPath(path), L"/tmp/caf\u00e9/x.obj");
  EXPECT_EQ(OKAVision::PathFromWide(L"/tmp/caf\u00e9/x.obj"), path);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
