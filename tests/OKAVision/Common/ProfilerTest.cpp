/*
 * Checks that a profiled block registers its site once, together with its function and file, and
 * that its totals count only calls made while profiling is enabled.
 */
#include "OKAVision/Common/Profiler.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
namespace OKAAPI_TEST_UNIT {

// The OKA_PROFILE_BLOCK site here is the one the test finds by the name "ProfiledWork"; the loop
// only gives it work.
int ProfiledWork(int n) {
  OKA_PROFILE_BLOCK("ProfiledWork");
  int sum = 0;
  for (int i = 0; i < n; ++i) sum += i;
  return sum;
}

std::size_t FindBlock(const char* name) {
  const auto blocks = OKAVision::Profiler::RegisteredBlocks();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (std::strcmp(blocks[i].name, name) == 0) return i;
  }
  // When no block has the name, it returns blocks.size(), so callers compare the index against
  // that size before using it.
  return blocks.size();
}

TEST(ProfilerTest, RegistersEachSiteOnceAndRecordsOnlyWhenEnabled) {
  ProfiledWork(10);
  ProfiledWork(10);
  const auto blocks = OKAVision::Profiler::RegisteredBlocks();
  const std::size_t index = FindBlock("ProfiledWork");
  ASSERT_LT(index, blocks.size());
  int sites = 0;
  for (const auto& b : blocks) sites += std::strcmp(b.name, "ProfiledWork") == 0;
  EXPECT_EQ(sites, 1);
  EXPECT_NE(std::strstr(blocks[index].function, "ProfiledWork"), nullptr);
  EXPECT_NE(std::strstr(blocks[index].file, "ProfilerTest.cpp"), nullptr);
  // Two calls made while profiling is off register the site but leave its count at zero.
  EXPECT_EQ(OKAVision::Profiler::Totals(index).count, 0u);

  OKAVision::Profiler::SetEnabled(true);
  ProfiledWork(10);
  OKAVision::Profiler::SetEnabled(false);
  ProfiledWork(10);
  // Only the call made between enabling and disabling is counted.
  EXPECT_EQ(OKAVision::Profiler::Totals(index).count, 1u);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
