/*
 * Checks that a SLAMNode still initializes when its extended tracker configuration file is
 * missing, holds malformed JSON or is a valid empty object. Only the two files that cannot be
 * loaded produce a log entry, exactly one each, with code 12008 and a payload naming the file and
 * its reason.
 */
#include "RIRERI/ObjectTracker/Node/SLAMNode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "RIRERI/ObjectTracker/Framework/TargetFrameState.h"
#include "support/LogCapture.h"
#include "support/TestPaths.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;

TEST(SLAMNodeTest, ASLAMConfigurationThatCannotBeLoadedIsLoggedWithItsFileAndReason) {
  const fs::path folder = okaapi_test::MakeTempDir("slam_node_config");
  // The JSON text stops after the key's colon, so the file exists but cannot be parsed.
  std::ofstream(folder / "broken.json") << "{ \"Config.Mapper.CreateKeyframe.Enabled\": ";
  // An empty object parses, so this file loads and nothing is logged.
  std::ofstream(folder / "good.json") << "{ }";
  struct Case {
    std::string file;
    const char* reason;  // part of the logged reason; null when nothing is logged
  };
  const Case cases[] = {
      {(folder / "missing.json").string(), "missing"},
      {(folder / "broken.json").string(), "not valid JSON"},
      {(folder / "good.json").string(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TALVIQ::FrameworkConfig config;
    config.mConfigExtendedTrackerConfigFile.value = c.file;
    TargetFrameState state;
    state.mCamera = std::make_shared<OKAVision::CameraD>();
    state.mCamera->setIntrinsics(640, 480, 600.0, 600.0, 320.0, 240.0);
    SLAMNode node("SLAMNode", &config);
    node.setState(&state);
    // Capture starts after construction, so the checks below see only what initialize() logs.
    const okaapi_test::LogCapture log;
    // initialize(true) succeeds in all three cases; a file that fails to load is reported but does
    // not stop set-up.
    ASSERT_TRUE(node.initialize(true)) << "the defaults are used";
    const auto payloads = log.payloads();
    if (c.reason == nullptr) {
      EXPECT_TRUE(payloads.empty());
      continue;
    }
    ASSERT_EQ(log.codes().size(), 1u);
    // Each failing file gives a single entry with this code, and its payload holds both the path
    // and part of the reason.
    EXPECT_EQ(log.codes().front(), 12008u);
    EXPECT_NE(payloads.front().find(c.file), std::string::npos) << payloads.front();
    EXPECT_NE(payloads.front().find(c.reason), std::string::npos) << payloads.front();
    node.stopSLAM();
  }
  // The folder and both written files are removed after all cases have run.
  fs::remove_all(folder);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
