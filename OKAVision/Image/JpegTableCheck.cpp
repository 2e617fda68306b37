#include "OKAVision/Image/JpegTableCheck.h"

namespace OKAVision {

namespace {

constexpr uint8 kMarkerPrefix = 0xFF;
constexpr uint8 kStartOfImage = 0xD8;
constexpr uint8 kDefineHuffmanTable = 0xC4;
constexpr std::size_t kMaxCodes = 256;
constexpr std::size_t kCodeLengths = 16;

bool IsApplicationOrComment(uint8 marker) {
  return (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

// Byte `i` of the stream; the codec reads zeros past the end.
uint8 ByteAt(const uint8* data, std::size_t size, std::size_t i) { return i < size ? data[i] : 0; }

// The tables of the segment whose length field starts at `at`, read as the codec reads them: while
// the segment's declared length is not used up, one class/slot byte, 16 code counts, then as many
// symbols as codes.
bool TablesFit(const uint8* data, std::size_t size, std::size_t at) {
  long remaining =
      (static_cast<long>(ByteAt(data, size, at)) << 8 | ByteAt(data, size, at + 1)) - 2;
  std::size_t i = at + 2;
  while (remaining > 0) {
    std::size_t codes = 0;
    for (std::size_t k = 0; k < kCodeLengths; ++k) codes += ByteAt(data, size, i + 1 + k);
    if (codes > kMaxCodes) return false;
    i += 1 + kCodeLengths + codes;
    remaining -= static_cast<long>(1 + kCodeLengths + codes);
  }
  return true;
}

}  // namespace

bool JpegHuffmanTablesFit(const uint8* data, std::size_t size) {
  std::size_t i = 0;
  while (i < size && data[i] == kMarkerPrefix) ++i;
  if (i == 0 || i >= size || data[i] != kStartOfImage) return true;  // not a JPEG stream
  while (i < size) {
    if (data[i] != kMarkerPrefix) {
      ++i;
      continue;
    }
    while (i < size && data[i] == kMarkerPrefix) ++i;
    if (i >= size) break;
    const uint8 marker = data[i++];
    if (marker == kDefineHuffmanTable) {
      if (!TablesFit(data, size, i)) return false;
    } else if (IsApplicationOrComment(marker) && i + 1 < size) {
      const std::size_t length = static_cast<std::size_t>(data[i]) << 8 | data[i + 1];
      i += length;  // the codec skips these payloads unread
    }
  }
  return true;
}

}  // namespace OKAVision
