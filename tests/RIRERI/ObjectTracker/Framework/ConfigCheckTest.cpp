/*
 * Checks that CheckFrameworkConfig reports the first unusable value in a FrameworkConfig, naming
 * its key and the broken rule together with the value found. Each row starts from a default
 * config, changes it through one lambda, and expects either no problem or a problem with a given
 * key and, when the row gives one, an exact rule text. The rows cover the pyramid level bounds 1
 * to 255, the down-scale factor range above 0 up to 1, non-finite factors, the order in which two
 * broken keys are reported, and a field the check leaves alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "RIRERI/ObjectTracker/Framework/ConfigCheck.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using TALVIQ::FrameworkConfig;

// One table row: set changes a fresh default config, and a null key means the config must be
// accepted.
struct Case {
  const char* what;
  std::function<void(FrameworkConfig&)> set;
  const char* key;      // null: accepted
  const char* message;  // the rule with the value found
};

TEST(ConfigCheckTest, NamesTheKeyAndTheBrokenRuleOfTheFirstUnusableValue) {
  // The NaN and infinity rows leave message null, so only their key is compared and the printed
  // form of these values is not pinned down.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"defaults", [](FrameworkConfig&) {}, nullptr, nullptr},
      {"one level", [](FrameworkConfig& c) { c.mTrackerImageTargetPyramidLevel.value = 1; },
       nullptr, nullptr},
      {"255 levels", [](FrameworkConfig& c) { c.mTrackerImageTargetPyramidLevel.value = 255; },
       nullptr, nullptr},
      {"no level", [](FrameworkConfig& c) { c.mTrackerImageTargetPyramidLevel.value = 0; },
       "Tracker.ImageTarget.PyramidLevel", "must be a whole number from 1 to 255 (is 0)"},
      {"negative levels", [](FrameworkConfig& c) { c.mTrackerImageTargetPyramidLevel.value = -3; },
       "Tracker.ImageTarget.PyramidLevel", "must be a whole number from 1 to 255 (is -3)"},
      {"too many levels",
       [](FrameworkConfig& c) { c.mTrackerImageTargetPyramidLevel.value = 256; },
       "Tracker.ImageTarget.PyramidLevel", "must be a whole number from 1 to 255 (is 256)"},
      {"factor 1", [](FrameworkConfig& c) { c.mTrackerImageTargetPyramidDownScale.value = 1.0; },
       nullptr, nullptr},
      {"factor 0.75", [](FrameworkConfig& c) { c.mTrackerImageTargetPyramidDownScale.value = 0.75; },
       nullptr, nullptr},
      {"factor 0", [](FrameworkConfig& c) { c.mTrackerImageTargetPyramidDownScale.value = 0.0; },
       "Tracker.ImageTarget.PyramidDownScale", "must be a number greater than 0 and at most 1 (is 0)"},
      {"negative factor",
       [](FrameworkConfig& c) { c.mTrackerImageTargetPyramidDownScale.value = -0.5; },
       "Tracker.ImageTarget.PyramidDownScale",
       "must be a number greater than 0 and at most 1 (is -0.5)"},
      {"growing factor",
       [](FrameworkConfig& c) { c.mTrackerImageTargetPyramidDownScale.value = 1.5; },
       "Tracker.ImageTarget.PyramidDownScale",
       "must be a number greater than 0 and at most 1 (is 1.5)"},
      {"NaN factor", [nan](FrameworkConfig& c) { c.mTrackerImageTargetPyramidDownScale.value = nan; },
       "Tracker.ImageTarget.PyramidDownScale", nullptr},
      {"infinite factor",
       [inf](FrameworkConfig& c) { c.mTrackerImageTargetPyramidDownScale.value = inf; },
       "Tracker.ImageTarget.PyramidDownScale", nullptr},
      {"levels before factor",
       [](FrameworkConfig& c) {
         // Both keys are broken here; the expected key is the level, so the level is checked first
         // and only that one problem comes back.
         c.mTrackerImageTargetPyramidLevel.value = 0;
         c.mTrackerImageTargetPyramidDownScale.value = 0.0;
       },
       "Tracker.ImageTarget.PyramidLevel", nullptr},
      {"FAST threshold is not used and any value is accepted",
       [](FrameworkConfig& c) { c.mDetectImageTargetFASTThreshold.value = -40; }, nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets its own default config, so one row's change cannot leak into the next.
    FrameworkConfig config;
    c.set(config);
    const std::optional<RIRERI::ConfigProblem> problem = RIRERI::CheckFrameworkConfig(config);
    if (c.key == nullptr) {
      // gtest evaluates the streamed message only when the expectation fails, that is when problem
      // holds a value, so the dereference never touches an empty optional.
      EXPECT_FALSE(problem.has_value()) << problem->mKey << ' ' << problem->mRule;
      continue;
    }
    // ASSERT returns from the whole test, so a missing problem ends the remaining rows instead of
    // reaching the dereferences below.
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->mKey, c.key);
    // A null message means the row fixes only the key, as in the NaN, infinity and two-key rows.
    if (c.message != nullptr) {
      EXPECT_EQ(problem->mRule, c.message);
    }
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
