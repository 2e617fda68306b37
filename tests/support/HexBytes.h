#pragma once

#include <string>

namespace okaapi_test {

// `bytes` as lower-case hexadecimal, two digits per byte, for comparing files with golden text.
inline std::string ToHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

}  // namespace okaapi_test
