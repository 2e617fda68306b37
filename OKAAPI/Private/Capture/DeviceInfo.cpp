/*
 * Renders a fourcc code as four characters for log lines.
 */
#include "OKAAPI/Private/Capture/DeviceInfo.h"

namespace TALVIQ {
namespace Capture {

std::string FourccText(uint32 fourcc) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((fourcc >> (8 * i)) & 0xFFu);
    // Byte i holds character i, lowest byte first; bytes outside printable ASCII 32 to 126 print
    // as '.'.
    text[static_cast<std::size_t>(i)] = (c >= 32 && c < 127) ? c : '.';
  }
  return text;
}

}  // namespace Capture
}  // namespace TALVIQ
