/*
 * Checks SLAMConfig's six boolean parameters: each is registered under a dotted key with default
 * true and a fixed description. The JSON loader fills them from a file. A copied config rebinds
 * its registry to its own members, so an edit to one copy does not reach the other.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "OKAAPI/Private/JsonConfigurationLoader.h"
#include "RIRERI/SLAM/Framework/SLAMConfig.h"
#include "support/ImageTargetWriter.h"
#include "support/TestPaths.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

TEST(SLAMConfigTest, RegistersSixSwitchesWithTheirDefaultsAndTexts) {
  const SLAMConfig config;
  const struct {
    const char* key;
    const char* description;
  } expected[] = {
      {"Config.Enabled", "Enable/Disable the SLAM"},
      {"Track.Enabled", "Enalbe/Disable the Track Node"},
      {"Config.InitializeMapFromTarget", "Initializes SLAM map from an object target"},
      {"Config.Mapper.RunOnBackground", "All mapper tasks run on the background thread."},
      {"Config.Mapper.CreateKeyframe.Enabled", "Enable/Disable adding new keyframe"},
      {"Config.Relocalizer.RunOnBackground", "All relocalizer tasks run on the background thread."},
  };
  // The registry size is compared exactly, so registering another parameter requires updating this
  // count and the table above.
  EXPECT_EQ(config.registry().size(), 6u);
  for (const auto& entry : expected) {
    const TALVIQ::Parameter<bool>* parameter = config.find<bool>(entry.key);
    ASSERT_NE(parameter, nullptr) << entry.key;
    EXPECT_TRUE(parameter->value) << entry.key;
    EXPECT_TRUE(parameter->defaultValue) << entry.key;
    EXPECT_EQ(parameter->description, entry.description);
  }
}

TEST(SLAMConfigTest, CopiesAreIndependentAndTheLoaderFillsThem) {
  const std::filesystem::path folder = okaapi_test::MakeTempDir("slam_config");
  const std::filesystem::path file = folder / "extended.json";
  // The file sets Mapper.RunOnBackground twice, as true nested under "Config" and as false under
  // the flat dotted key. The expected false shows that the flat entry decides here.
  ASSERT_TRUE(okaapi_test::WriteFileBytes(
      file, "{\"Config\": {\"Mapper.RunOnBackground\": true}, \"Config.Mapper.RunOnBackground\": false,"
            " \"Track.Enabled\": false}"));
  SLAMConfig config;
  ASSERT_TRUE(TALVIQ::loadJsonConfiguration(config, file));
  EXPECT_FALSE(config.mMapperRunOnBackground.value);
  EXPECT_FALSE(config.mTrackEnabled.value);
  // Keys absent from the file keep their default value of true.
  EXPECT_TRUE(config.mRelocalizerRunOnBackground.value);

  SLAMConfig copy = config;
  copy.mMapperCreateKeyframeEnabled.value = false;
  EXPECT_TRUE(config.mMapperCreateKeyframeEnabled.value);
  EXPECT_FALSE(copy.find<bool>("Config.Mapper.CreateKeyframe.Enabled")->value)
      << "the copy's registry names the copy's own members";
  std::filesystem::remove_all(folder);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
