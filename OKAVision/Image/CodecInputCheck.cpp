#include "OKAVision/Image/CodecInputCheck.h"

#include <algorithm>
#include <climits>

namespace OKAVision {

namespace {

constexpr uint8 kMarkerPrefix = 0xFF;
constexpr uint8 kStartOfImage = 0xD8;
constexpr uint8 kDefineHuffmanTable = 0xC4;
constexpr std::size_t kMaxCodes = 256;
constexpr std::size_t kCodeLengths = 16;

// Markers without a length field (0x00 is stuffing inside entropy-coded data).
bool IsStandaloneMarker(uint8 marker) {
  return marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9);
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

bool IsPnmSpace(uint8 c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the PNM header's fields the way the codec does: skips white space and comment lines,
// then a run of decimal digits. Returns false when the digits exceed INT_MAX.
bool ReadPnmNumber(const uint8* data, std::size_t size, std::size_t& i, long long& value) {
  for (;;) {
    while (i < size && IsPnmSpace(data[i])) ++i;
    if (i >= size || data[i] != '#') break;
    while (i < size && data[i] != '\n' && data[i] != '\r') ++i;
  }
  value = 0;
  while (i < size && data[i] >= '0' && data[i] <= '9') {
    value = value * 10 + (data[i] - '0');
    if (value > INT_MAX) return false;
    ++i;
  }
  return true;
}

}  // namespace

bool PnmHeaderFits(const uint8* data, std::size_t size) {
  if (size < 2 || data[0] != 'P' || (data[1] != '5' && data[1] != '6')) return true;
  std::size_t i = 2;
  long long width = 0;
  long long height = 0;
  long long maxValue = 0;
  return ReadPnmNumber(data, size, i, width) && ReadPnmNumber(data, size, i, height) &&
         ReadPnmNumber(data, size, i, maxValue) && maxValue <= 255;
}

bool PngDataChunksFit(const uint8* data, std::size_t size) {
  static const uint8 kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size < 8 || !std::equal(kSignature, kSignature + 8, data)) return true;
  std::size_t i = 8;
  bool seenData = false;
  while (i + 8 <= size) {
    const std::size_t length = static_cast<std::size_t>(data[i]) << 24 |
                               static_cast<std::size_t>(data[i + 1]) << 16 |
                               static_cast<std::size_t>(data[i + 2]) << 8 | data[i + 3];
    if (std::equal(data + i + 4, data + i + 8, "IEND")) break;
    if (std::equal(data + i + 4, data + i + 8, "IDAT")) {
      if (!seenData && length == 0) return false;
      // The codec grows its buffer to the declared length before reading the bytes.
      if (length > size - (i + 8)) return false;
      seenData = true;
    }
    i += 12 + length;  // length, type, data, CRC
  }
  return true;
}

bool CodecInputFits(const uint8* data, std::size_t size) {
  return JpegHuffmanTablesFit(data, size) && PnmHeaderFits(data, size) &&
         PngDataChunksFit(data, size);
}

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
    if (IsStandaloneMarker(marker)) continue;
    if (marker == kDefineHuffmanTable && !TablesFit(data, size, i)) return false;
    // The codec goes on decoding only when a segment used exactly its declared length, so its
    // next marker lies past it; bytes inside the segment are never taken for markers.
    i += static_cast<std::size_t>(ByteAt(data, size, i)) << 8 | ByteAt(data, size, i + 1);
  }
  return true;
}

}  // namespace OKAVision
