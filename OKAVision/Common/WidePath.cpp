/*
 * Converts between UTF-8 byte strings and UTF-32 wide strings without losing bytes. A byte that
 * does not begin a valid UTF-8 sequence becomes U+DC00 plus the byte, and the reverse direction
 * turns those code points back into the raw byte. Valid UTF-8 never decodes to U+DC80..U+DCFF,
 * since surrogates are rejected, so the escapes cannot clash with real text. The path helpers go
 * through these two functions.
 */
#include "OKAVision/Common/WidePath.h"

#include <cstdint>

namespace OKAVision {

static_assert(sizeof(wchar_t) == 4, "wide strings hold UTF-32 code points");

namespace {

constexpr std::uint32_t kEscapeBase = 0xDC00;  // raw byte b becomes U+DC00 + b (b >= 0x80)

// Length of the valid UTF-8 sequence starting at `text[i]` and its code point; 0 when invalid.
std::size_t DecodeOne(const std::string& text, std::size_t i, std::uint32_t& codePoint) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  std::uint32_t minimum = 0;
  // Lead byte patterns: 110xxxxx starts two bytes, 1110xxxx three and 11110xxx four; continuation
  // bytes and bytes from 0xF8 up are invalid as leads.
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, codePoint = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, codePoint = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, codePoint = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
  }
  // Rejects overlong forms, values beyond Unicode and surrogates; for example, C0 80 decodes to 0,
  // which is below the 0x80 minimum.
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return 0;
  }
  return length;
}

void EncodeOne(std::uint32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::wstring WideFromUtf8(const std::string& utf8) {
  std::wstring wide;
  wide.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    std::uint32_t codePoint = 0;
    const std::size_t length = DecodeOne(utf8, i, codePoint);
    if (length == 0) {
      // Only bytes from 0x80 up reach here, since ASCII always decodes, so the escape falls in
      // U+DC80..U+DCFF; decoding resumes at the next byte.
      wide += static_cast<wchar_t>(kEscapeBase + static_cast<unsigned char>(utf8[i]));
      ++i;
    } else {
      wide += static_cast<wchar_t>(codePoint);
      i += length;
    }
  }
  return wide;
}

std::string Utf8FromWide(const std::wstring& wide) {
  std::string utf8;
  utf8.reserve(wide.size());
  for (wchar_t w : wide) {
    const auto c = static_cast<std::uint32_t>(w);
    if (c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF) {
      utf8 += static_cast<char>(c - kEscapeBase);  // an escaped raw byte
    } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      EncodeOne(0xFFFD, utf8);  // not a character
    } else {
      EncodeOne(c, utf8);
    }
  }
  return utf8;
}

std::filesystem::path PathFromWide(const std::wstring& wide) {
  return std::filesystem::path(Utf8FromWide(wide));
}

std::wstring WideFromPath(const std::filesystem::path& path) { return WideFromUtf8(path.string()); }

}  // namespace OKAVision
