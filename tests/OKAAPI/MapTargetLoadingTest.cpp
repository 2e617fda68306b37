/*
 * Map targets are loaded through the interface, and the tests check both what the target manager
 * ends up holding and the log lines that explain the outcome. The fixture gives its handle a 640 x
 * 480 calibration before each test, and manager() reaches into the shared InterfaceContext to
 * inspect the loaded targets directly. The tests cover four cases: a well-formed folder, a
 * truncated data file that fails initialisation with code 12005, a warning that names non-map
 * targets set beside map targets, and periodic not-found reports from the relocaliser.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "OKAAPI/Private/InterfaceContext.h"
#include "OKAAPI/TrackingFramework.h"
#include "RIRERI/ObjectTracker/Framework/MapTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/ObjectTrackerFramework.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "support/InterfaceFixture.h"
#include "support/MapTargetAuthoring.h"
#include "support/MapTargetRun.h"

namespace TALVIQ {
namespace {
namespace OKAAPI_TEST_UNIT {

using Codes = std::vector<std::uint32_t>;

class MapTargetLoadingTest : public okaapi_test::InterfaceFixture {
 protected:
  // The calibration has to be in place before Initialize runs, and 640 x 480 is the size the
  // map-target tests use throughout.
  void SetUp() override {
    InterfaceFixture::SetUp();
    CameraCalibration calibration;
    calibration.width = 640;
    calibration.height = 480;
    calibration.fx = calibration.fy = 500.0;
    calibration.cx = 320.0;
    calibration.cy = 240.0;
    ASSERT_TRUE(mTracking->setCameraCalibration(calibration));
  }

  // Returns null when the shared context holds no framework, which is why every caller asserts on
  // the pointer before using it.
  const RIRERI::TargetManager* manager() const {
    const RIRERI::ObjectTrackerFramework* framework = InterfaceContext::instance().framework;
    return framework != nullptr ? framework->frameState()->mTargetManager.get() : nullptr;
  }
};

TEST_F(MapTargetLoadingTest, MapTargetFolderLoadsDuringInitialisation) {
  ASSERT_TRUE(okaapi_test::WriteMapTargetFolder(mData, "loading_good_map",
                                                *okaapi_test::SampleMap(8, "loading_good_map")));
  Initialize({"loading_good_map"});
  const RIRERI::TargetManager* targets = manager();
  ASSERT_NE(targets, nullptr);
  ASSERT_EQ(targets->mMapDetectableData.count("loading_good_map"), 1u);
  const auto information = targets->getTargetInformation();
  ASSERT_EQ(information.count("loading_good_map"), 1u);
  EXPECT_EQ(information.at("loading_good_map").targetType, RIRERI::kTargetMap);
  // Any recorded load error fails the test, so the loop passes only when the error list is empty.
  for (const RIRERI::TargetLoadError& error : targets->loadErrors()) {
    ADD_FAILURE() << "unexpected load error: " << error.mReason;
  }
}

TEST_F(MapTargetLoadingTest, CorruptMapTargetFailsInitialisationWithItsCode) {
  // The folder is written under the target's name, but its data file is replaced just below.
  ASSERT_TRUE(okaapi_test::WriteMapTargetFolder(mData, "loading_corrupt_map",
                                                *okaapi_test::SampleMap(8, "x")));
  const std::filesystem::path dataFile =
      mData / "TRACK_loading_corrupt_map" / RIRERI::TargetFiles::kMapDataFile;
  // The data file is overwritten with only the first half of the serialised little-endian bytes,
  // so loading finds a truncated map.
  std::string bytes = okaapi_test::MapTargetDataBytes(*okaapi_test::SampleMap(8, "x"),
                                                      okaapi_test::ByteOrder::kLittle);
  ASSERT_TRUE(okaapi_test::WriteFileBytes(dataFile, bytes.substr(0, bytes.size() / 2)));

  // Even though initialisation fails, the test expects the manager to remain reachable and to hold
  // exactly one load error.
  EXPECT_FALSE(Initialize({"loading_corrupt_map"}));
  const RIRERI::TargetManager* targets = manager();
  ASSERT_NE(targets, nullptr);
  EXPECT_TRUE(targets->mMapDetectableData.empty());
  ASSERT_EQ(targets->loadErrors().size(), 1u);
  const RIRERI::TargetLoadError& error = targets->loadErrors().back();
  EXPECT_EQ(error.mMessage.code, 12005u);
  EXPECT_EQ(error.mPath, dataFile);
  ASSERT_FALSE(error.mReason.empty());

  // The log names the target, its file and the reason before the set-up failure.
  const std::vector<std::string> payloads = mLog.payloads();
  ASSERT_GE(payloads.size(), 3u);
  // Only the last three payloads are compared, so earlier lines logged during set-up do not affect
  // the result.
  const std::vector<std::string> tail(payloads.end() - 3, payloads.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "[I12003] [Initializing tracking framework]",
                      "[E12005] [Configuration Error: Target \"loading_corrupt_map\" could not be "
                      "loaded from \"" + dataFile.string() + "\": " + error.mReason + "]",
                      "[E12005] [Tracking framework could not be initialized - internal error]"}));
}

TEST_F(MapTargetLoadingTest, TargetsSetBesideMapTargetsAreNamedAsNotTracked) {
  ASSERT_TRUE(okaapi_test::WriteMapTargetFolder(mData, "loading_map",
                                                *okaapi_test::SampleMap(8, "loading_map")));
  ASSERT_TRUE(okaapi_test::WriteMapTargetFolder(mData, "loading_other_map",
                                                *okaapi_test::SampleMap(9, "loading_other_map")));
  // A warning lists the non-map names in the order they were set, quoted and comma-separated. Sets
  // made only of map targets, or with no map target at all, log nothing.
  struct Case {
    std::vector<std::string> names;
    std::string warning;  // the payload of the warning; empty when none is logged
  };
  const Case cases[] = {
      {{"loading_map", "poster", "cover"},
       "[W25003] [Targets \"poster\", \"cover\" are not tracked: they are set together with map "
       "targets, and while map targets are loaded only map targets are tracked]"},
      {{"poster", "loading_map"},
       "[W25003] [Targets \"poster\" are not tracked: they are set together with map targets, "
       "and while map targets are loaded only map targets are tracked]"},
      {{"loading_map", "loading_other_map"}, ""},
      {{"poster", "cover"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.front() + ", " + c.names.back());
    // The handle before goes first: destroying it tears the shared context down.
    mTracking.reset();
    mTracking = std::make_unique<TrackingFramework>();
    // Each fresh handle needs its own calibration, because the fixture's SetUp configured only the
    // first one.
    CameraCalibration calibration;
    calibration.width = 640;
    calibration.height = 480;
    calibration.fx = calibration.fy = 500.0;
    calibration.cx = 320.0;
    calibration.cy = 240.0;
    ASSERT_TRUE(mTracking->setCameraCalibration(calibration));
    const okaapi_test::LogCapture log;
    ASSERT_TRUE(Initialize(c.names));
    std::vector<std::string> warnings;
    for (const std::string& payload : log.payloads()) {
      // Calling rfind with position 0 is a prefix test: it matches only payloads that begin with
      // the code.
      if (payload.rfind("[W25003]", 0) == 0) warnings.push_back(payload);
    }
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty());
    } else {
      EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
    }
  }
}

TEST_F(MapTargetLoadingTest, AMapTargetNotFoundIsReportedAtALowRateWithWhatTheRelocaliserSaw) {
  ASSERT_TRUE(okaapi_test::WriteMapTargetFolder(mData, "loading_map",
                                                *okaapi_test::SampleMap(8, "loading_map")));
  ASSERT_TRUE(Initialize({"loading_map"}));
  // The relocaliser on the calling thread: its last search is the frame's own.
  ASSERT_TRUE(okaapi_test::RunSLAMInline(mData));
  const okaapi_test::LogCapture log;
  // The loop runs two and a half report periods. If every were 100, the 250 frames would log
  // reports at frames 100 and 200, and the extra half period keeps the count away from a period
  // boundary.
  const std::int64_t every = InterfaceContext::kMapSearchReportFrames;
  const Image<3> blank = okaapi_test::UniformImage<3>(640, 480, 90);
  for (std::int64_t frame = 0; frame < 2 * every + every / 2; ++frame) {
    ASSERT_TRUE(mTracking->process(blank));
  }
  std::vector<std::string> reports;
  for (const std::string& payload : log.payloads()) {
    if (payload.rfind("[I25004]", 0) == 0) reports.push_back(payload);
  }
  ASSERT_EQ(reports.size(), 2u);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    // Report i states the running count (i + 1) * every, so the first report gives every and the
    // second gives twice every.
    const std::string frames = std::to_string((i + 1) * static_cast<std::size_t>(every));
    EXPECT_EQ(reports[i].rfind("[I25004] [Map target \"loading_map\" not found for " + frames +
                                   " frames; the relocaliser's last search (frame ",
                               0),
              0u)
        << reports[i];
    // A uniform grey frame has no corners, so the relocaliser's last search reports zero matches
    // and zero inliers.
    EXPECT_NE(reports[i].find(") found 0 matches and 0 inliers: the frame showed no corners]"),
              std::string::npos)
        << reports[i];
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace TALVIQ
