#include "support/MersenneTwister.h"

#include <gtest/gtest.h>

#include <random>

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

// The same numbers as std::mt19937 for seeds at the range's ends and between, over several
// refills of the state (the first, later ones, and past the standard's 10000th number).
TEST(MersenneTwister, GivesTheStandardEnginesNumbers) {
  for (const std::uint32_t seed : {0u, 1u, 5489u, 2654435761u, 4294967295u}) {
    std::mt19937 standard(seed);
    MersenneTwister ours(seed);
    for (int i = 0; i < 10 * 624 + 17; ++i) {
      ASSERT_EQ(static_cast<std::uint32_t>(standard()), ours()) << "seed " << seed << " #" << i;
    }
  }
  // The standard fixes the 10000th number of the default seed.
  MersenneTwister defaultSeed(5489u);
  std::uint32_t last = 0;
  for (int i = 0; i < 10000; ++i) last = defaultSeed();
  EXPECT_EQ(last, 4123659995u);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
