/*
 * Checks TargetManager::loadQRCodeTarget against QR code folders written from a fixture picture
 * and a generated config. A successful load registers detectable data, trackable data and meta
 * info under the name from the config, not the folder name. The trackable side is expected to hold
 * the same model as the detectable side. A name clash, a missing folder, an empty root and a
 * path-like name each fail, and the registered count stays unchanged.
 */
#include <gtest/gtest.h>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAAPI/Private/LogCatalogue.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTargetTrackableData.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "support/QRCodeTargetWriter.h"
#include "support/QRCodeTestKit.h"
#include "support/TestPaths.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace Messages = TALVIQ::Messages;

class TargetManagerQRCodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mRoot = okaapi_test::MakeTempDir("manager_qr");
    // Every write() call reuses this picture, so targets in one test differ only in folder and
    // configured name.
    mPicture = okaapi_test::QRCodePicture(okaapi_test::LoadQRCodeFixture("A"), 10);
  }
  // The error_code overload of remove_all reports failure through `ignored` instead of throwing,
  // so cleanup cannot raise from TearDown.
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(mRoot, ignored);
  }
  void write(const std::string& folder, const std::string& configured) {
    // ASSERT inside a void helper returns only from the helper, not from the test, so callers
    // carry on even if writing failed.
    ASSERT_TRUE(okaapi_test::WriteQRCodeTargetFiles(
        mRoot, folder, okaapi_test::QRCodeConfigText(configured, "0.1", "0.2", "10"),
        mPicture));
  }

  std::filesystem::path mRoot;
  OKAVision::GrayImage mPicture;
  TALVIQ::FrameworkConfig mConfig;
};

TEST_F(TargetManagerQRCodeTest, RegisteredUnderItsConfiguredNameOnly) {
  write("folder_name", "configured");
  TargetManager manager(mConfig);
  ASSERT_TRUE(manager.loadQRCodeTarget("folder_name", mRoot));
  // The folder name must not appear as a key in any table; entries are keyed by the configured
  // name only.
  EXPECT_EQ(manager.mQRCodeDetectableData.count("folder_name"), 0u);
  EXPECT_EQ(manager.mTargetMetaInfo.count("folder_name"), 0u);
  ASSERT_EQ(manager.mQRCodeDetectableData.count("configured"), 1u);
  ASSERT_EQ(manager.mQRCodeTrackableData.count("configured"), 1u);
  ASSERT_EQ(manager.mTargetMetaInfo.count("configured"), 1u);

  const QRCodeTargetTrackableData& trackable = *manager.mQRCodeTrackableData.at("configured");
  const QRCodeTargetDetectableData& detectable = *manager.mQRCodeDetectableData.at("configured");
  EXPECT_EQ(trackable.mName, "configured");
  EXPECT_EQ(trackable.mType, kTargetQRCode);
  EXPECT_EQ(trackable.mModel, detectable.mModel);
  EXPECT_EQ(trackable.mPhysicalSize, Eigen::Vector2d(0.1, 0.2));
  EXPECT_EQ(trackable.mSize, Eigen::Vector2d(1.0, 1.0));
  EXPECT_EQ(trackable.mImageCenter, Eigen::Vector2d(125.0, 125.0));
  EXPECT_EQ(trackable.mCamera.mPrincipalPoint, Eigen::Vector2d(125.0, 125.0));
  ASSERT_GE(trackable.mTemplatePyramid.size(), 2u);
  // Level 1 is 125 pixels wide with a squared scale of 0.25, i.e. a scale of 0.5.
  EXPECT_EQ(trackable.mTemplatePyramid[1].width(), 125);
  ASSERT_TRUE(trackable.mScales);
  EXPECT_EQ(trackable.mScales->mSquaredScales[1], 0.25);

  // Meta box from the configured physical length; information box from the target's size.
  const TargetMetaInfo& meta = manager.mTargetMetaInfo.at("configured");
  EXPECT_EQ(meta.mType, kTargetQRCode);
  EXPECT_EQ(meta.mBoundingBoxMax, Eigen::Vector3f(0.5f, 0.5f, 0.0f));
  const auto information = manager.getTargetInformation();
  ASSERT_EQ(information.count("configured"), 1u);
  const TALVIQ::TargetInformation& info = information.at("configured");
  EXPECT_EQ(info.targetType, kTargetQRCode);
  // The information box is centred on the origin and taken from the physical size (0.1, 0.2).
  // Halving each side gives x from -0.05 and y up to 0.1.
  EXPECT_DOUBLE_EQ(info.minX, -0.05);
  EXPECT_DOUBLE_EQ(info.maxY, 0.1);
}

TEST_F(TargetManagerQRCodeTest, DuplicateAndMissingTargetsFail) {
  write("first", "twin");
  write("second", "twin");
  TargetManager manager(mConfig);
  ASSERT_TRUE(manager.loadQRCodeTarget("first", mRoot));
  // The second folder declares the same configured name "twin". It fails with kTargetNotLoaded and
  // leaves the first registration alone.
  EXPECT_FALSE(manager.loadQRCodeTarget("second", mRoot));
  ASSERT_FALSE(manager.loadErrors().empty());
  EXPECT_EQ(manager.loadErrors().back().mMessage.code, Messages::kTargetNotLoaded.code);
  EXPECT_EQ(manager.mQRCodeDetectableData.size(), 1u);

  EXPECT_FALSE(manager.loadQRCodeTarget("absent", mRoot));
  EXPECT_EQ(manager.loadErrors().back().mMessage.code, Messages::kTargetDoesNotExist.code);
  // This error code is not checked. The next assertion reads the error left by the "../first" call
  // that follows.
  EXPECT_FALSE(manager.loadQRCodeTarget("first", std::filesystem::path()));
  EXPECT_FALSE(manager.loadQRCodeTarget("../first", mRoot));
  EXPECT_EQ(manager.loadErrors().back().mMessage.code, Messages::kMapTargetNameInvalid.code);
  // After three more failures the trackable table still holds only "twin".
  EXPECT_EQ(manager.mQRCodeTrackableData.size(), 1u);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
