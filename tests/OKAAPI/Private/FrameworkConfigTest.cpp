/*
 * Tests FrameworkConfig, whose registry maps dotted keys to entries with a ParameterType, and
 * whose find<T> returns the matching Parameter<T> member or null when the key or the type does not
 * match. The helpers below walk the registry and check that every typed lookup lands inside the
 * config object it was called on. That check is run on a fresh object, on a copy and after
 * reassignment, so no registry can keep pointing into another instance. Other tests pin the key
 * count, chosen key types, the enum's numbers, defaults, descriptions, and writes made through
 * find.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "OKAAPI/Private/FrameworkConfig.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using TALVIQ::FrameworkConfig;
using TALVIQ::Parameter;
using TALVIQ::ParameterType;

// Looks the key up as type T, then checks three things: the result is non-null, it carries the
// same key, and its bytes lie inside this config object. A parameter reached through a copy's
// source would fail the last check. The ASSERT only returns from this helper, so the caller's loop
// goes on to the next key.
template <class T>
void ExpectOwnMember(const FrameworkConfig& config, const std::string& key) {
  const Parameter<T>* parameter = config.find<T>(key);
  ASSERT_NE(parameter, nullptr) << key;
  EXPECT_EQ(parameter->key, key);
  // Compares char pointers so the range is in bytes: a member at offset 40 of a 2000-byte object
  // passes, while one in a different instance falls outside [begin, begin + sizeof).
  const auto* begin = reinterpret_cast<const char*>(&config);
  const auto* address = reinterpret_cast<const char*>(parameter);
  EXPECT_TRUE(address >= begin && address < begin + sizeof(FrameworkConfig)) << key;
}

// Dispatches on each entry's stored type to the matching ExpectOwnMember. If an entry's type code
// disagreed with its member's real type, find<T> would return null and the assert would fail.
void ExpectRegistryPointsIntoItself(const FrameworkConfig& config) {
  for (const auto& [key, entry] : config.registry()) {
    switch (entry.type) {
      case ParameterType::Bool:
        ExpectOwnMember<bool>(config, key);
        break;
      case ParameterType::Int:
        ExpectOwnMember<std::int32_t>(config, key);
        break;
      case ParameterType::Double:
        ExpectOwnMember<double>(config, key);
        break;
      case ParameterType::String:
        ExpectOwnMember<std::string>(config, key);
        break;
      case ParameterType::IntList:
        ExpectOwnMember<std::vector<std::int32_t>>(config, key);
        break;
      case ParameterType::DoubleList:
        ExpectOwnMember<std::vector<double>>(config, key);
        break;
      case ParameterType::StringList:
        ExpectOwnMember<std::vector<std::string>>(config, key);
        break;
    }
  }
}

TEST(FrameworkConfigTest, RegistersEveryKeyOnceWithItsTypeCode) {
  const FrameworkConfig config;
  // Pins the total number of registered parameters, so adding or removing one must update this
  // count.
  EXPECT_EQ(config.registry().size(), 86u);
  struct Case {
    const char* key;
    ParameterType type;
  };
  const Case cases[] = {
      {"Config.Target.Path", ParameterType::String},
      {"Config.Target.Names", ParameterType::StringList},
      {"Recorder.FixedFrameRate", ParameterType::Double},
      {"USBCamera.Exposure", ParameterType::Int},
      {"Recorder.SaveCSV", ParameterType::Bool},
      {"Detect.ImageTarget.FASTGridBinSize", ParameterType::IntList},
      {"Tracker.PoseSmoother.RotCoeffs", ParameterType::DoubleList},
      {"Config.MapTargetTracker.Enabled", ParameterType::Bool},
      {"Tracker.CADTarget.NoiseSeed", ParameterType::Int},
  };
  for (const Case& c : cases) {
    const auto it = config.registry().find(c.key);
    ASSERT_NE(it, config.registry().end()) << c.key;
    EXPECT_EQ(it->second.type, c.type) << c.key;
  }
  // Pins the enum's underlying numbers (StringList 6, Double 2, Int 1), so reordering the
  // enumerators fails here.
  EXPECT_EQ(static_cast<int>(ParameterType::StringList), 6);
  EXPECT_EQ(static_cast<int>(ParameterType::Double), 2);
  EXPECT_EQ(static_cast<int>(ParameterType::Int), 1);
}

TEST(FrameworkConfigTest, EveryEntryPointsToAMemberOfItsOwnTypeAndKey) {
  const FrameworkConfig config;
  ExpectRegistryPointsIntoItself(config);
  // A copy must build its own registry. If it kept the source's pointers, the address check would
  // fail for every key.
  const FrameworkConfig copy(config);
  ExpectRegistryPointsIntoItself(copy);
}

TEST(FrameworkConfigTest, DefaultsAndDescriptions) {
  const FrameworkConfig config;
  EXPECT_EQ(config.mConfigTargetNames.value, std::vector<std::string>{""});
  EXPECT_EQ(config.mCalibrationPath.value, "");
  EXPECT_EQ(config.mUSBCameraExposure.value, -7);
  EXPECT_EQ(config.mRecorderFixedFrameRate.value, 30.0);
  EXPECT_EQ(config.mDetectQRCodePhysicalLength.value, 1.0);
  EXPECT_EQ(config.find<double>("Detect.QRCode.PhysicalLength"),
            &config.mDetectQRCodePhysicalLength);
  // The default is the float literal 0.61f widened to double, which is not equal to the double
  // 0.61; together with the next line this pins that exact value.
  EXPECT_EQ(config.mDetectQRCodeLineSlopeThresholdRad.value, static_cast<double>(0.61f));
  EXPECT_NE(config.mDetectQRCodeLineSlopeThresholdRad.value, 0.61);
  EXPECT_EQ(config.mDetectQRCodeBinaryThresholdVal.value,
            (std::vector<std::int32_t>{127, 177, 77}));
  EXPECT_EQ(config.mDetectorCADTargetDefaultPose.value,
            (std::vector<double>{0.382, 0.822, -0.404, 0.12, 0.075, 0.142, 0.482}));
  EXPECT_EQ(config.mTrackerImageTargetMaxPointsToTrack.value,
            (std::vector<std::int32_t>{200, 50, 25, 25}));
  EXPECT_EQ(config.mConfigMapTargetRecorderOutputPath.value, "../");
  EXPECT_EQ(config.mConfigMapTargetRecorderBenchmarkRecordingStopTrigger.value, -1);
  EXPECT_EQ(config.mConfigDebugEnabled.description, "Enable debug output (drawing) ");
  // Both sink-node flags share one description text.
  EXPECT_EQ(config.mTrackerSinkNodeEnabled.description, config.mDetectSinkNodeEnabled.description);
  EXPECT_EQ(config.mDetectorCADTargetSampleCubeSize.description,
            "Cube sample size in meter, (width, height, depth) ");
}

TEST(FrameworkConfigTest, TypedLookupRefusesWrongTypeAndUnknownKey) {
  FrameworkConfig config;
  // Lookup checks the type as well as the key: an Int key asked for as double gives null, as does
  // an unknown key.
  EXPECT_EQ(config.find<double>("USBCamera.Exposure"), nullptr);
  EXPECT_EQ(config.find<std::vector<std::int32_t>>("Tracker.PoseSmoother.RotCoeffs"), nullptr);
  EXPECT_EQ(config.find<bool>("No.Such.Key"), nullptr);
  Parameter<std::int32_t>* exposure = config.find<std::int32_t>("USBCamera.Exposure");
  ASSERT_EQ(exposure, &config.mUSBCameraExposure);
  // The pointer from find is the member itself, so writing through it changes value while
  // defaultValue stays at -7.
  exposure->value = -3;
  EXPECT_EQ(config.mUSBCameraExposure.value, -3);
  EXPECT_EQ(config.mUSBCameraExposure.defaultValue, -7);
}

TEST(FrameworkConfigTest, CopiesAndResetsKeepTheirOwnRegistry) {
  FrameworkConfig config;
  config.mDetectThreadedMode.value = true;
  config.mConfigTargetNames.value = {"a", "b"};

  FrameworkConfig copy(config);
  EXPECT_TRUE(copy.mDetectThreadedMode.value);
  EXPECT_EQ(copy.find<bool>("Detect.ThreadedMode"), &copy.mDetectThreadedMode);
  copy.find<std::vector<std::string>>("Config.Target.Names")->value = {"c"};
  EXPECT_EQ(copy.mConfigTargetNames.value, std::vector<std::string>{"c"});
  EXPECT_EQ(config.mConfigTargetNames.value, (std::vector<std::string>{"a", "b"}));

  // Assigning a temporary, which is destroyed at the end of the statement, must reset the values
  // and leave the registry pointing into config rather than into the temporary. The following
  // checks and ExpectRegistryPointsIntoItself confirm both.
  config = FrameworkConfig();
  EXPECT_FALSE(config.mDetectThreadedMode.value);
  EXPECT_EQ(config.mConfigTargetNames.value, std::vector<std::string>{""});
  EXPECT_EQ(config.registry().size(), 86u);
  EXPECT_EQ(config.find<bool>("Detect.ThreadedMode"), &config.mDetectThreadedMode);
  EXPECT_EQ(config.find<std::string>("Config.Target.Path")->value, "../target/");
  ExpectRegistryPointsIntoItself(config);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
