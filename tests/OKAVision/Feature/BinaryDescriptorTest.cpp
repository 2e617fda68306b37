/*
 * Checks that a BinaryDescriptor keeps bit i in word i/64 at position i%64, that its byte form
 * follows those words in little-endian order, and that HammingDistance agrees with identity,
 * complement, known flips and a bit-by-bit count.
 */
#include "OKAVision/Feature/BinaryDescriptor.h"

#include <gtest/gtest.h>

#include <random>

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

// Fills all four words from the engine, so all 256 bits are random; a fixed seed repeats the same
// descriptors each run.
BinaryDescriptor RandomDescriptor(std::mt19937_64& engine) {
  BinaryDescriptor d;
  for (auto& w : d.words) w = engine();
  return d;
}

TEST(BinaryDescriptorTest, BitLayoutMatchesBytesInMemoryOrder) {
  BinaryDescriptor d;
  d.setBit(0, true);    // byte 0 bit 0
  d.setBit(13, true);   // byte 1 bit 5
  d.setBit(64, true);   // byte 8 bit 0
  d.setBit(255, true);  // byte 31 bit 7
  const auto bytes = d.toBytes();
  EXPECT_EQ(bytes[0], 0x01);
  EXPECT_EQ(bytes[1], 0x20);
  EXPECT_EQ(bytes[8], 0x01);
  EXPECT_EQ(bytes[31], 0x80);
  // Bits 0 and 13 both lie in word 0, which therefore holds 8192 + 1 = 8193.
  EXPECT_EQ(d.words[0], (uint64{1} << 13) | 1u);
  // The in-memory bytes are the same 32 bytes on this (little-endian) platform.
  EXPECT_EQ(std::memcmp(&d, bytes.data(), 32), 0);
  EXPECT_EQ(BinaryDescriptor::fromBytes(bytes.data()), d);
  EXPECT_TRUE(d.bit(13));
  EXPECT_FALSE(d.bit(12));
  d.setBit(13, false);
  EXPECT_FALSE(d.bit(13));
}

TEST(BinaryDescriptorTest, HammingDistanceKnownAnswers) {
  std::mt19937_64 engine(7);
  for (int trial = 0; trial < 20; ++trial) {
    const BinaryDescriptor a = RandomDescriptor(engine);
    BinaryDescriptor complement;
    for (int w = 0; w < 4; ++w) complement.words[w] = ~a.words[w];
    EXPECT_EQ(HammingDistance(a, a), 0u);
    // The complement differs in every bit: 4 words × 64 = 256.
    EXPECT_EQ(HammingDistance(a, complement), 256u);
    BinaryDescriptor flipped = a;
    // Five distinct bits, each toggled once, give distance 5; they span all four words.
    for (int i : {3, 64, 100, 200, 255}) flipped.setBit(i, !a.bit(i));
    EXPECT_EQ(HammingDistance(a, flipped), 5u);
    const BinaryDescriptor b = RandomDescriptor(engine);
    uint64 expected = 0;
    // Counts differing bits one at a time, apart from any word-wide count.
    for (int i = 0; i < 256; ++i) expected += a.bit(i) != b.bit(i) ? 1 : 0;
    EXPECT_EQ(HammingDistance(a, b), expected);
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
