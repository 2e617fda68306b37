#pragma once

#include <random>

#include "OKAVision/Feature/BinaryDescriptor.h"

namespace okaapi_test {

// A descriptor of 256 independent random bits.
inline OKAVision::BinaryDescriptor RandomDescriptor(std::mt19937_64& engine) {
  OKAVision::BinaryDescriptor descriptor;
  for (auto& word : descriptor.words) word = engine();
  return descriptor;
}

// `descriptor` with its first `bits` bits flipped: that Hamming distance from it.
inline OKAVision::BinaryDescriptor Flipped(OKAVision::BinaryDescriptor descriptor, int bits) {
  for (int i = 0; i < bits; ++i) descriptor.setBit(i, !descriptor.bit(i));
  return descriptor;
}

}  // namespace okaapi_test
