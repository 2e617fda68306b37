#include "support/ProcessUsage.h"

#include <gtest/gtest.h>

#include <vector>

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

// Resident memory sampled every CycleUsage::kSampleInterval cycles of 200.
CycleUsage UsageOf(const std::vector<double>& samples) {
  CycleUsage usage;
  usage.mCycles = 200;
  usage.mResidentSamples = samples;
  return usage;
}

TEST(ProcessUsageTest, SteadyGrowthCountsMemoryKeptPerCycleNotPoolSteps) {
  std::vector<double> flat(21, 130.0);
  std::vector<double> leak;  // 60 kB kept per cycle
  std::vector<double> steps = flat;  // two pool steps of 10 MB, one in each half
  for (int i = 0; i <= 20; ++i) leak.push_back(130.0 + 0.6 * i);
  for (int i = 5; i <= 20; ++i) steps[i] += 10.0;
  for (int i = 14; i <= 20; ++i) steps[i] += 10.0;
  EXPECT_NEAR(UsageOf(flat).steadyGrowth(), 0.0, 1e-9);
  EXPECT_NEAR(UsageOf(leak).steadyGrowth(), 6.0, 1e-6);
  EXPECT_NEAR(UsageOf(steps).steadyGrowth(), 0.0, 1e-9);
  EXPECT_EQ(UsageOf({}).steadyGrowth(), 0.0);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
