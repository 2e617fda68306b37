#pragma once

#include <array>
#include <cstdint>

namespace okaapi_test {

// The 32-bit Mersenne Twister: the same numbers as std::mt19937 for the same seed (the standard
// fixes them), its state refilled by plain loops over 32-bit words that the compiler vectorises
// (the standard library's refill runs one word at a time). Not thread-safe; one per user.
class MersenneTwister {
 public:
  explicit MersenneTwister(std::uint32_t seed) {
    mState[0] = seed;
    for (std::uint32_t i = 1; i < kWords; ++i) {
      const std::uint32_t previous = mState[i - 1];
      mState[i] = 1812433253u * (previous ^ (previous >> 30)) + i;
    }
  }

  // The next number, 0 .. 2^32 - 1.
  std::uint32_t operator()() {
    if (mNext == kWords) refill();
    std::uint32_t y = mState[mNext++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
  }

 private:
  static constexpr std::uint32_t kWords = 624;
  static constexpr std::uint32_t kShift = 397;

  static std::uint32_t Twist(std::uint32_t word, std::uint32_t next, std::uint32_t far) {
    const std::uint32_t y = (word & 0x80000000u) | (next & 0x7fffffffu);
    return far ^ (y >> 1) ^ ((0u - (y & 1u)) & 0x9908b0dfu);
  }

  // Word k becomes Twist(k, k + 1, k + 397 mod 624): the first 227 read words not yet renewed,
  // the rest words renewed 227 places before, so each loop runs in any grouping of its words.
  void refill() {
    std::uint32_t* s = mState.data();
    for (std::uint32_t k = 0; k < kWords - kShift; ++k) s[k] = Twist(s[k], s[k + 1], s[k + kShift]);
    for (std::uint32_t k = kWords - kShift; k < kWords - 1; ++k) {
      s[k] = Twist(s[k], s[k + 1], s[k + kShift - kWords]);
    }
    s[kWords - 1] = Twist(s[kWords - 1], s[0], s[kShift - 1]);
    mNext = 0;
  }

  std::array<std::uint32_t, kWords> mState{};
  std::uint32_t mNext = kWords;
};

}  // namespace okaapi_test
