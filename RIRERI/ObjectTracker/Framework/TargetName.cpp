#include "RIRERI/ObjectTracker/Framework/TargetName.h"

#include <regex>

namespace RIRERI {

bool isValidTargetName(const std::string& name) {
  if (name.empty() || name.size() > kMaxNewTargetNameLength) return false;
  static const std::regex kPattern("^[a-zA-Z0-9_]+$", std::regex::ECMAScript);
  return std::regex_match(name, kPattern);
}

bool isSafeTargetName(const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos) return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace RIRERI
