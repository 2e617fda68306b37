#pragma once

#include <cstdint>
#include <cstring>

#include "OKAVision/Common/Types.h"

namespace OKAVision {

// Eight bytes from `p` as one word: byte i of the memory is bits 8 i .. 8 i + 7 (every host we
// build for, x86-64, is little-endian). `p` need not be aligned.
inline std::uint64_t load8(const uint8* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof(word));
  return word;
}

// Writes `word` to the eight bytes at `p`, the inverse of load8.
inline void store8(uint8* p, std::uint64_t word) { std::memcpy(p, &word, sizeof(word)); }

}  // namespace OKAVision
