// ctest-labels: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAAPI/Private/LogCatalogue.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "support/ImageTargetWriter.h"
#include "support/LogCapture.h"
#include "support/TestPaths.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
namespace Messages = TALVIQ::Messages;
using okaapi_test::ImageTargetFileRecord;
using InformationMap = std::unordered_map<std::string, TALVIQ::TargetInformation>;

// Each test writes image targets under a fresh temporary root and builds its own TargetManager
// from mConfig. Any config field a test needs is changed before the manager is constructed.
class TargetManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { mRoot = okaapi_test::MakeTempDir("manager"); }
  void TearDown() override { fs::remove_all(mRoot); }

  // Writes the sample target into folder "TRACK_" + folderName, configured as `configuredName`.
  ImageTargetFileRecord writeTarget(const std::string& folderName,
                                    const std::string& configuredName) {
    // Every target uses the same sample record, so folders differ only by folder and configured
    // name. The record is returned so tests can compare against its keypoints.
    ImageTargetFileRecord record = okaapi_test::SampleImageTargetRecord(11);
    record.name = configuredName;
    // EXPECT rather than ASSERT: a failed write is reported, and the test still continues.
    EXPECT_TRUE(okaapi_test::WriteImageTargetFiles(targetFolder(mRoot, folderName), record));
    return record;
  }

  // Returns the newest error's message. When there is none, it flags the failure and returns an
  // all-zero placeholder instead, because back() on an empty vector is undefined behaviour.
  TALVIQ::LogMessage lastErrorMessage(const TargetManager& manager) const {
    EXPECT_FALSE(manager.loadErrors().empty());
    return manager.loadErrors().empty() ? TALVIQ::LogMessage{0, 0, ""}
                                        : manager.loadErrors().back().mMessage;
  }

  fs::path mRoot;
  TALVIQ::FrameworkConfig mConfig;
};

TEST_F(TargetManagerTest, ImageTargetIsRegisteredUnderItsConfiguredName) {
  const ImageTargetFileRecord record = writeTarget("folder_name", "configured");
  TargetManager manager(mConfig);
  ASSERT_TRUE(manager.loadImageTarget("folder_name", mRoot));
  EXPECT_TRUE(manager.loadErrors().empty());

  for (const char* absent : {"folder_name"}) {
    EXPECT_EQ(manager.mImageDetectableData.count(absent), 0u);
    EXPECT_EQ(manager.mImageTrackableData.count(absent), 0u);
    EXPECT_EQ(manager.mTargetMetaInfo.count(absent), 0u);
  }
  ASSERT_EQ(manager.mImageDetectableData.count("configured"), 1u);
  ASSERT_EQ(manager.mImageTrackableData.count("configured"), 1u);
  const ImageTargetDetectableData& detectable = *manager.mImageDetectableData.at("configured");
  EXPECT_EQ(detectable.getType(), kTargetImage);
  EXPECT_EQ(detectable.mKeypoints.size(), record.keypoints.size());
  EXPECT_EQ(manager.mImageTrackableData.at("configured")->mName, "configured");

  const TargetMetaInfo& meta = manager.mTargetMetaInfo.at("configured");
  EXPECT_EQ(meta.mName, "configured");
  EXPECT_EQ(meta.mType, kTargetImage);
  // These half-extents are half the trackable size (0.2, 0.15) checked in the next test: ±0.1 by
  // ±0.075, flat in z.
  EXPECT_EQ(meta.mBoundingBoxMin, Eigen::Vector3f(-0.1f, -0.075f, 0.0f));
  EXPECT_EQ(meta.mBoundingBoxMax, Eigen::Vector3f(0.1f, 0.075f, 0.0f));
  // Image targets carry no meta points.
  EXPECT_TRUE(meta.mPoints.empty());
}

TEST_F(TargetManagerTest, TrackableDataFollowsTheConfiguredPyramid) {
  writeTarget("poster", "poster");
  // The pyramid settings are changed before the manager is constructed from mConfig.
  mConfig.mTrackerImageTargetPyramidLevel.value = 4;
  mConfig.mTrackerImageTargetPyramidDownScale.value = 0.5;
  TargetManager manager(mConfig);
  ASSERT_TRUE(manager.loadImageTarget("poster", mRoot));
  const ImageTargetDetectableData& detectable = *manager.mImageDetectableData.at("poster");
  const ImageTargetTrackableData& trackable = *manager.mImageTrackableData.at("poster");

  EXPECT_EQ(trackable.mType, kTargetImage);
  EXPECT_EQ(trackable.mNumLevels, 4);
  // Four levels at downscale 0.5 give 0.5 to the powers 0, 1, 2 and 3.
  EXPECT_EQ(trackable.mScales->mScales, (std::vector<double>{1.0, 0.5, 0.25, 0.125}));
  // 64 x 48 halves to 32 x 24, 16 x 12, 8 x 6.
  ASSERT_EQ(trackable.mTemplatePyramid.size(), 4u);
  EXPECT_EQ(trackable.mTemplatePyramid[3].width(), 8);
  // Equal data() pointers mean level 0 shares its pixel buffer with the detectable template rather
  // than holding a copy.
  EXPECT_EQ(trackable.mTemplatePyramid[0].data(), detectable.mTemplateImages[0].data());

  // The sample's fourth keypoint has level 2: four tracking points with ids 0..3.
  ASSERT_EQ(trackable.mTrackingPoints.size(), 4u);
  // Keypoint index 3 is dropped, so detectable indices 0, 1, 2 and 4 map in order to tracking ids
  // 0..3. The ids are renumbered, not taken from the keypoint index.
  const std::size_t kept[] = {0, 1, 2, 4};
  for (OKAVision::int64 id = 0; id < 4; ++id) {
    const TargetKeypoint& keypoint = detectable.mKeypoints[kept[id]];
    const auto it = trackable.mTrackingPoints.find(ElementID(id, 255));
    ASSERT_NE(it, trackable.mTrackingPoints.end()) << id;
    const TrackingPoint& point = it->second;
    EXPECT_EQ(point.mID, ElementID(id, 255));
    EXPECT_EQ(point.mObjPos, keypoint.mObjPos);
    EXPECT_EQ(point.mValue, static_cast<double>(keypoint.mValue));
    ASSERT_EQ(point.mLevelPositions.size(), 4u);
    EXPECT_EQ(point.mLevelPositions[0], keypoint.mPos);
    // Each level position is the level-0 position times that level's scale: divided by 2 at level
    // 1, by 8 at level 3.
    EXPECT_EQ(point.mLevelPositions[1], keypoint.mPos / 2.0);
    EXPECT_EQ(point.mLevelPositions[3], keypoint.mPos / 8.0);
  }

  EXPECT_EQ(trackable.mSize, Eigen::Vector2d(0.2, 0.15));
  EXPECT_EQ(trackable.mPlaneOffset, detectable.mPlaneOffset);
  EXPECT_EQ(trackable.mPlaneScale, detectable.mPlaneScale);
  EXPECT_EQ(trackable.mCamera.mIntrinsicMatrix, detectable.mCamera.mIntrinsicMatrix);
  EXPECT_EQ(trackable.mCamera.mDistortion.k1, detectable.mCamera.mDistortion.k1);
  EXPECT_EQ(trackable.mCamera.mInverseDistortion, detectable.mCamera.mInverseDistortion);
  // The inverse distortion must be filled in, not left at zero.
  EXPECT_NE(trackable.mCamera.mInverseDistortion.x(), 0.0);
}

// makePyramidScales(s, n) builds level i from s to the power i, with inverses and squares
// alongside; n = 0 yields empty tables.
TEST(PyramidScalesTest, TablesOfPowers) {
  const auto scales = makePyramidScales(0.8, 3);
  EXPECT_EQ(scales->mScales, (std::vector<double>{1.0, 0.8, 0.8 * 0.8}));
  EXPECT_EQ(scales->mInvScales, (std::vector<double>{1.0, 1.0 / 0.8, 1.0 / (0.8 * 0.8)}));
  EXPECT_EQ(scales->mSquaredScales[1], 0.8 * 0.8);
  EXPECT_TRUE(makePyramidScales(0.5, 0)->mScales.empty());
}

TEST_F(TargetManagerTest, FailedLoadsRegisterNothingAndCarryTheirCatalogueMessage) {
  writeTarget("good", "good");
  writeTarget("twin", "good");  // declares a name already loaded
  writeTarget("broken", "broken");
  // Overwriting the keypoint file with three bytes makes this target unreadable while its folder
  // still exists.
  okaapi_test::WriteFileBytes(targetFolder(mRoot, "broken") / TargetFiles::kImageKeypointFile,
                              std::string("\x01\xff\xff", 3));
  TargetManager manager(mConfig);
  ASSERT_TRUE(manager.loadImageTarget("good", mRoot));

  struct FailureCase {
    const char* name;
    fs::path path;
    TALVIQ::LogMessage message;
  };
  // Each case expects a distinct cause. A name clash or unreadable files give kTargetNotLoaded. A
  // missing folder or an empty root gives kTargetDoesNotExist. Names with separators or ".." give
  // kMapTargetNameInvalid, even for image targets.
  const FailureCase cases[] = {
      {"twin", mRoot, Messages::kTargetNotLoaded},
      {"broken", mRoot, Messages::kTargetNotLoaded},
      {"absent", mRoot, Messages::kTargetDoesNotExist},
      {"good", fs::path(), Messages::kTargetDoesNotExist},
      {"../TRACK_good", mRoot, Messages::kMapTargetNameInvalid},
      {"a\\b", mRoot, Messages::kMapTargetNameInvalid},
  };
  // Both code and text are compared. The recorded target name is the string exactly as passed,
  // path-like ones included.
  for (const FailureCase& c : cases) {
    EXPECT_FALSE(manager.loadImageTarget(c.name, c.path)) << c.name;
    EXPECT_EQ(lastErrorMessage(manager).code, c.message.code) << c.name;
    EXPECT_EQ(lastErrorMessage(manager).text, c.message.text) << c.name;
    EXPECT_EQ(manager.loadErrors().back().mTargetName, c.name);
    EXPECT_FALSE(manager.loadErrors().back().mReason.empty());
  }
  // One error for each failed call and none for the successful "good" load, so the six cases make
  // six entries.
  EXPECT_EQ(manager.loadErrors().size(), std::size(cases));
  EXPECT_EQ(manager.mImageDetectableData.size(), 1u);
  EXPECT_EQ(manager.mImageTrackableData.size(), 1u);
  EXPECT_EQ(manager.mTargetMetaInfo.size(), 1u);
  // The first target keeps its own data.
  EXPECT_EQ(manager.mImageDetectableData.at("good")->mName, "good");
}

// Missing CAD and map folders both report kTargetDoesNotExist and leave their tables empty.
TEST_F(TargetManagerTest, MissingCADTargetAndMapTargetsFailWithACode) {
  TargetManager manager(mConfig);
  EXPECT_FALSE(manager.loadCADTarget("cad", mRoot));
  EXPECT_EQ(lastErrorMessage(manager).code, Messages::kTargetDoesNotExist.code);
  EXPECT_FALSE(manager.loadMapTarget("map", mRoot));
  EXPECT_EQ(lastErrorMessage(manager).code, Messages::kTargetDoesNotExist.code)
      << "map targets load; this one has no files";
  EXPECT_TRUE(manager.mCADDetectableData.empty());
  EXPECT_TRUE(manager.mMapDetectableData.empty());
}

TEST_F(TargetManagerTest, LoadErrorsAreLoggedWithTheirArguments) {
  writeTarget("good", "good");
  writeTarget("twin", "good");
  TargetManager manager(mConfig);
  ASSERT_TRUE(manager.loadImageTarget("good", mRoot));
  ASSERT_FALSE(manager.loadImageTarget("absent", mRoot));
  ASSERT_FALSE(manager.loadImageTarget("../x", mRoot));
  ASSERT_FALSE(manager.loadImageTarget("twin", mRoot));
  // Capture begins only after the loads; the loop then replays the three recorded errors in the
  // order they were appended.
  okaapi_test::LogCapture capture;
  for (const TargetLoadError& error : manager.loadErrors()) logTargetLoadError(error);
  const std::vector<std::string> payloads = capture.payloads();
  ASSERT_EQ(payloads.size(), 3u);
  // Each payload is the bracketed code followed by the bracketed catalogue text with its arguments
  // filled in. The invalid-name message is expected as the catalogue text as it stands, with no
  // arguments added.
  EXPECT_EQ(payloads[0],
            "[E12103] [Configuration Error: Target \"absent\" does not exist in path \"" +
                mRoot.string() + "\"]");
  EXPECT_EQ(payloads[1], std::string("[E12303] [") +
                             std::string(Messages::kMapTargetNameInvalid.text) + "]");
  // The clash message names the requested folder "twin", the root, and the name already taken,
  // "good".
  EXPECT_EQ(payloads[2],
            "[E12005] [Configuration Error: Target \"twin\" could not be loaded from \"" +
                mRoot.string() + "\": another loaded target is already named \"good\"]");
}

TEST_F(TargetManagerTest, TargetInformationAndTheExcludedList) {
  writeTarget("a", "alpha");
  writeTarget("b", "beta");
  writeTarget("c", "gamma");
  TargetManager manager(mConfig);
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(manager.loadImageTarget(name, mRoot));

  InformationMap information = manager.getTargetInformation();
  ASSERT_EQ(information.size(), 3u);
  const TALVIQ::TargetInformation& alpha = information.at("alpha");
  EXPECT_EQ(alpha.targetName, "alpha");
  EXPECT_EQ(alpha.targetType, kTargetImage);
  // Image target boxes are flat: both z bounds are 0.
  EXPECT_EQ(alpha.minX, -0.1);
  EXPECT_EQ(alpha.minY, -0.075);
  EXPECT_EQ(alpha.minZ, 0.0);
  EXPECT_EQ(alpha.maxX, 0.1);
  EXPECT_EQ(alpha.maxY, 0.075);
  EXPECT_EQ(alpha.maxZ, 0.0);
  EXPECT_FALSE(alpha.listed);

  // List all three, twice: each is listed once, in the order given.
  for (const char* name : {"alpha", "beta", "gamma", "beta"}) {
    TALVIQ::TargetInformation entry = information.at(name);
    entry.listed = true;
    // Each call passes a one-entry map, and every update here returns true.
    EXPECT_TRUE(manager.setTargetInformation({{name, entry}}));
  }
  EXPECT_EQ(manager.excludedNames(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_TRUE(manager.getTargetInformation().at("beta").listed);

  // Unknown names, wrong kinds and unknown kinds change nothing.
  TALVIQ::TargetInformation stranger;
  stranger.targetType = kTargetImage;
  stranger.listed = true;
  TALVIQ::TargetInformation wrongKind = information.at("alpha");
  wrongKind.targetType = kTargetQRCode;
  wrongKind.listed = false;
  TALVIQ::TargetInformation noKind = information.at("beta");
  noKind.targetType = 9;
  noKind.listed = false;
  // All three entries are ignored, yet the call still returns true, so the return value does not
  // signal rejected entries.
  EXPECT_TRUE(manager.setTargetInformation(
      {{"stranger", stranger}, {"alpha", wrongKind}, {"beta", noKind}}));
  EXPECT_EQ(manager.excludedNames(), (std::vector<std::string>{"alpha", "beta", "gamma"}));

  // Taking one off keeps the order of the others.
  TALVIQ::TargetInformation beta = information.at("beta");
  beta.listed = false;
  EXPECT_TRUE(manager.setTargetInformation({{"beta", beta}}));
  EXPECT_EQ(manager.excludedNames(), (std::vector<std::string>{"alpha", "gamma"}));
  EXPECT_TRUE(manager.isExcluded("gamma"));
  EXPECT_FALSE(manager.isExcluded("beta"));
  EXPECT_FALSE(manager.getTargetInformation().at("beta").listed);

  // The whole record written back unchanged keeps the state.
  EXPECT_TRUE(manager.setTargetInformation(manager.getTargetInformation()));
  EXPECT_EQ(manager.excludedNames(), (std::vector<std::string>{"alpha", "gamma"}));
}

// A reader thread polls isExcluded and excludedNames while this thread toggles "alpha" 2000 times.
// With one loaded target, no snapshot may hold more than one name.
TEST_F(TargetManagerTest, ExcludedListIsSafeToReadWhileTheHostWritesIt) {
  writeTarget("a", "alpha");
  TargetManager manager(mConfig);
  ASSERT_TRUE(manager.loadImageTarget("a", mRoot));
  TALVIQ::TargetInformation on = manager.getTargetInformation().at("alpha");
  on.listed = true;
  TALVIQ::TargetInformation off = on;
  off.listed = false;

  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      manager.isExcluded("alpha");
      const std::vector<std::string> names = manager.excludedNames();
      EXPECT_LE(names.size(), 1u);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    manager.setTargetInformation({{"alpha", i % 2 == 0 ? on : off}});
  }
  // done is set only after all writes finish, and join() waits for the reader before the final
  // check.
  done = true;
  reader.join();
  // The last iteration, i = 1999, is odd and writes `off`, so alpha ends unlisted.
  EXPECT_FALSE(manager.isExcluded("alpha"));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
