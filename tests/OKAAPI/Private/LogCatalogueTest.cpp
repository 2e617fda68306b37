/*
 * Checks the log message catalogue against fixed expectations. Each named message must render as
 * "[<letter><code>] [text]", where the letters I, W and E go with levels 1, 2 and 3. The catalogue
 * must hold 62 distinct texts under 61 codes, with 12005 as the one code used twice. Each entry's
 * level must match a table in which unlisted codes default to 3.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "OKAAPI/Private/LogCatalogue.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using TALVIQ::formatLogMessage;
using TALVIQ::LogMessage;
namespace Messages = TALVIQ::Messages;

TEST(LogCatalogueTest, EntriesRenderExactly) {
  struct Case {
    LogMessage message;
    const char* rendered;
  };
  // formatLogMessage is given the message alone, so every "{}" placeholder must appear literally
  // in the rendering.
  const Case cases[] = {
      {Messages::kNoLogMessageAvailable, "[I10000] [No log message available yet]"},
      {Messages::kFrameworkNotInstantiated, "[E10001] [Framework is not instantiated]"},
      {Messages::kInitializing, "[I12003] [Initializing tracking framework]"},
      {Messages::kInitializationInternalError,
       "[E12005] [Tracking framework could not be initialized - internal error]"},
      {Messages::kCADOnlyOneTarget, "[E12005] [CAD only supports one target]"},
      {Messages::kTargetNotLoaded,
       "[E12005] [Configuration Error: Target \"{}\" could not be loaded from \"{}\": {}]"},
      {Messages::kTargetDataPathInvalid,
       "[E12101] [Configuration Error: The target data path \"{}\" is no valid directory]"},
      {Messages::kCalibrationResolutionUnsupported,
       "[E12201] [Calibration Error: The calibration resolution {}x{} is not supported! Supported "
       "resolutions are: {}]"},
      {Messages::kMapTargetNameInvalid,
       "[E12303] [Configuration Error: Target name for new map target is invalid. Allowed "
       "characters "
       "are: 'a-z', 'A-Z', '0-9', '_'. Maximum length: 26]"},
      {Messages::kNoImageSource,
       "[E21100] [No Image Source set. Please provide a RGB image as parameter or set a image "
       "source "
       "with TOOLS::activateImageSourceUSBCamera() or TOOLS::activateImageSourceFileSequence()]"},
      {Messages::kImageSourceFinished,
       "[W29001] [Received empty image from image source. Tracking finished]"},
      {Messages::kDestructingImageSource, "[I30001] [Destructing image source]"},
      {Messages::kLoadingCalibrationFile, "[I41000] [Loading calibration file from \"{}\"]"},
      {Messages::kCalibrationFileUnreadable,
       "[E41002] [Could not read calibration file \"{}\". Please check JSON format]"},
      {Messages::kUSBCameraAutoControlRefused,
       "[E42210] [Could not set USB camera auto control value. Image source already initialized.]"},
      {Messages::kRecordingRootFolderCreated,
       "[W45107] [Root folder does not exist, \"{}\" will be created.]"},
      {Messages::kBenchmarkProfilingEnabled,
       "[I19001] [BENCHMARK: Profiling enabled. Loaded: {} Output path: {}]"},
      {Messages::kRecordingStopFailed, "[E45104] [Recording could not be stopped. Unknown error.]"},
  };
  for (const Case& c : cases) {
    // The code is streamed on failure so that a mismatch names its entry.
    EXPECT_EQ(formatLogMessage(c.message), c.rendered) << c.message.code;
  }
}

TEST(LogCatalogueTest, HoldsSixtyTwoEntriesWithUniqueCodesExcept12005) {
  const auto& catalogue = Messages::LogCatalogue();
  std::map<std::uint32_t, int> occurrences;
  std::set<std::string_view> texts;
  // Every entry must have a level from 1 to 3 and non-empty text; codes are counted and texts
  // collected so that duplicates show up as missing counts.
  for (const LogMessage& message : catalogue) {
    EXPECT_GE(message.level, 1) << message.code;
    EXPECT_LE(message.level, 3) << message.code;
    EXPECT_FALSE(message.text.empty()) << message.code;
    ++occurrences[message.code];
    texts.insert(message.text);
  }
  // 62 texts but 61 codes means exactly one code is shared, and the next check pins it as 12005
  // with two entries.
  EXPECT_EQ(texts.size(), 62u);
  EXPECT_EQ(occurrences.size(), 61u);
  EXPECT_EQ(occurrences[12005], 2);
  // The settings check's own 12005 text is not a catalogue entry.
  EXPECT_EQ(texts.count(Messages::kCADOnlyOneTarget.text), 0u);
  // So the two catalogue entries under 12005 are texts other than these two settings messages.
  EXPECT_EQ(texts.count(Messages::kTargetNotLoaded.text), 0u);
}

TEST(LogCatalogueTest, LevelsFollowTheCatalogue) {
  const std::map<std::uint32_t, std::int32_t> expected = {
      {10000, 1}, {12003, 1}, {12004, 1}, {20000, 1}, {29000, 1}, {29001, 2},
      {30000, 1}, {30001, 1}, {41000, 1}, {42102, 1}, {42104, 1}, {42202, 1},
      {45101, 1}, {45102, 1}, {45107, 2}, {19001, 1}};
  for (const LogMessage& message : Messages::LogCatalogue()) {
    const auto it = expected.find(message.code);
    // Codes missing from the map are expected at level 3, so the map lists only the level 1 and 2
    // entries; for example 29001 gives 2 and 12005 gives 3.
    const std::int32_t level = it == expected.end() ? 3 : it->second;
    EXPECT_EQ(message.level, level) << message.code;
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
