#include <gtest/gtest.h>

#include <filesystem>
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

namespace TALVIQ {
namespace {
namespace OKAAPI_TEST_UNIT {

using Codes = std::vector<std::uint32_t>;

class MapTargetLoadingTest : public okaapi_test::InterfaceFixture {
 protected:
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
  for (const RIRERI::TargetLoadError& error : targets->loadErrors()) {
    ADD_FAILURE() << "unexpected load error: " << error.mReason;
  }
}

TEST_F(MapTargetLoadingTest, CorruptMapTargetFailsInitialisationWithItsCode) {
  ASSERT_TRUE(okaapi_test::WriteMapTargetFolder(mData, "loading_corrupt_map",
                                                *okaapi_test::SampleMap(8, "x")));
  const std::filesystem::path dataFile =
      mData / "TRACK_loading_corrupt_map" / RIRERI::TargetFiles::kMapDataFile;
  std::string bytes = okaapi_test::MapTargetDataBytes(*okaapi_test::SampleMap(8, "x"),
                                                      okaapi_test::ByteOrder::kLittle);
  ASSERT_TRUE(okaapi_test::WriteFileBytes(dataFile, bytes.substr(0, bytes.size() / 2)));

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
  const std::vector<std::string> tail(payloads.end() - 3, payloads.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "[I12003] [Initializing tracking framework]",
                      "[E12005] [Configuration Error: Target \"loading_corrupt_map\" could not be "
                      "loaded from \"" + dataFile.string() + "\": " + error.mReason + "]",
                      "[E12005] [Tracking framework could not be initialized - internal error]"}));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace TALVIQ
