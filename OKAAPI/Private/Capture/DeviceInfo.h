#pragma once

#include <string>
#include <vector>

#include "OKAVision/Common/Types.h"

namespace TALVIQ {
namespace Capture {

using OKAVision::int32;
using OKAVision::uint32;

// One video format a capture device offers. `fourcc` is the backend's pixel-format code with its
// first character in the lowest byte; `fps` is 0 when the device does not report a frame rate.
struct CaptureFormat {
  uint32 width = 0;
  uint32 height = 0;
  uint32 fourcc = 0;
  uint32 fps = 0;
  uint32 bpp = 0;
};

// Builds a fourcc code from its four characters, the first in the lowest byte.
constexpr uint32 MakeFourcc(char a, char b, char c, char d) {
  return static_cast<uint32>(static_cast<unsigned char>(a)) |
         (static_cast<uint32>(static_cast<unsigned char>(b)) << 8) |
         (static_cast<uint32>(static_cast<unsigned char>(c)) << 16) |
         (static_cast<uint32>(static_cast<unsigned char>(d)) << 24);
}

// The four characters of a fourcc code, lowest byte first, for log lines.
std::string FourccText(uint32 fourcc);

// A capture device as enumerated by a context: its display name, the name with the device path
// appended, and the formats in the order the device reports them. Backends derive their own
// record holding what they need to open the device.
class deviceInfo {
 public:
  virtual ~deviceInfo() = default;

  std::string name;
  std::string fullName;
  std::vector<CaptureFormat> formats;
};

}  // namespace Capture
}  // namespace TALVIQ
