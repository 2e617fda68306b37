/*
 * Two name checks made by plain character tests: one for the names of new targets, and one for
 * names that will be joined into a target folder path.
 */
#include "RIRERI/ObjectTracker/Framework/TargetName.h"

namespace RIRERI {

bool isValidTargetName(const std::string& name) {
  if (name.empty() || name.size() > kMaxNewTargetNameLength) return false;
  // ^[a-zA-Z0-9_]+$ in ASCII, whatever the locale.
  for (const char c : name) {
    const bool letterOrDigit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit && c != '_') return false;
  }
  return true;
}

bool isSafeTargetName(const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos) return false;
  for (const char c : name) {
    // The cast keeps bytes from 0x80 up as large values, so only ASCII control bytes fall under
    // 0x20. With a signed char, every non-ASCII byte would be negative and the name refused.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace RIRERI
