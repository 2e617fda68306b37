#pragma once

#include <array>
#include <cstring>

#include "OKAVision/Common/Types.h"

namespace OKAVision {

// A 256-bit binary descriptor: four 64-bit words, word w holding bytes 8w .. 8w + 7 in
// little-endian order. Test i is bit i % 64 of word i / 64, i.e. bit i % 8 of byte i / 8. A set bit
// means the first point of pair i is darker than the second. A plain value type.
struct BinaryDescriptor {
  static constexpr int32 kBits = 256;
  static constexpr int32 kWords = 4;
  static constexpr int32 kBytes = 32;

  std::array<uint64, kWords> words{};

  // Test i (0 <= i < 256; not checked).
  bool bit(int32 i) const { return ((words[i >> 6] >> (i & 63)) & 1u) != 0; }
  void setBit(int32 i, bool value) {
    const uint64 mask = uint64{1} << (i & 63);
    if (value) {
      words[i >> 6] |= mask;
    } else {
      words[i >> 6] &= ~mask;
    }
  }

  // The 32 bytes in memory order (byte b is bits 8b .. 8b + 7). Written as 32 bytes on x86-64.
  std::array<uint8, kBytes> toBytes() const {
    std::array<uint8, kBytes> bytes{};
    for (int32 b = 0; b < kBytes; ++b) {
      bytes[b] = static_cast<uint8>(words[b >> 3] >> (8 * (b & 7)));
    }
    return bytes;
  }
  static BinaryDescriptor fromBytes(const uint8* bytes) {
    BinaryDescriptor d;
    for (int32 b = 0; b < kBytes; ++b) {
      d.words[b >> 3] |= static_cast<uint64>(bytes[b]) << (8 * (b & 7));
    }
    return d;
  }

  bool operator==(const BinaryDescriptor& other) const { return words == other.words; }
  bool operator!=(const BinaryDescriptor& other) const { return words != other.words; }
};

static_assert(sizeof(BinaryDescriptor) == 32, "a descriptor is exactly 32 bytes");

// Number of differing bits, 0 to 256: the population counts of the four exclusive-or words.
inline uint64 HammingDistance(const BinaryDescriptor& a, const BinaryDescriptor& b) {
  uint64 count = 0;
  for (int32 w = 0; w < BinaryDescriptor::kWords; ++w) {
    count += static_cast<uint64>(__builtin_popcountll(a.words[w] ^ b.words[w]));
  }
  return count;
}

}  // namespace OKAVision
