// ctest-labels: threaded
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OKAAPI/Log.h"
#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAAPI/Private/InterfaceContext.h"
#include "OKAAPI/Private/ResultConversion.h"
#include "OKAAPI/Tools.h"
#include "OKAAPI/TrackingFramework.h"
#include "OKAVision/Image/ImageFile.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetMetaInfo.h"
#include "RIRERI/ObjectTracker/Framework/TargetTypeDetection.h"
#include "support/ImageTargetWriter.h"
#include "support/InterfaceFixture.h"
#include "support/TrackingTestTargets.h"

namespace TALVIQ {
namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::UniformImage;
using Codes = std::vector<std::uint32_t>;

// Adds nothing to the shared fixture; mTracking, mData, mLog, NewCodes, mSeen and Initialize used
// below all come from it.
class TrackingFrameworkTest : public okaapi_test::InterfaceFixture {};

// Every operation that needs the framework, with what it returns when refused.
struct Refusal {
  // Printed with each failed expectation so the loop shows which operation misbehaved.
  const char* name;
  std::function<bool(TrackingFramework&)> refusedResult;  // true when the empty result came back
};

// Each entry calls one operation and returns true when the refused value came back.
// getCameraCalibration counts as refused when the width is 640, the width it returns before any
// initialisation (see CalibrationComesFromTheLastInitialization). stop returns nothing, so only
// its logged code is checked. The recorder entries ignore the framework argument and call the
// TOOLS::RECORDER functions directly.
std::vector<Refusal> FrameworkRefusals() {
  return {
      {"getCameraCalibration",
       [](TrackingFramework& t) { return t.getCameraCalibration().width == 640; }},
      {"process(Image<3>)", [](TrackingFramework& t) { return !t.process(UniformImage<3>(64, 48, 1)); }},
      {"process(Image<4>)", [](TrackingFramework& t) { return !t.process(UniformImage<4>(64, 48, 1)); }},
      {"process()", [](TrackingFramework& t) { return !t.process(); }},
      {"getTrackingResult", [](TrackingFramework& t) { return t.getTrackingResult().empty(); }},
      {"getLastProcessedImage",
       [](TrackingFramework& t) {
         // A refused image is empty but still reports three channels, so all four fields are
         // compared rather than data alone.
         const Image<3> image = t.getLastProcessedImage();
         return image.data.empty() && image.width == 0 && image.channels == 3 && image.step == 0;
       }},
      {"getTargetInformation", [](TrackingFramework& t) { return t.getTargetInformation().empty(); }},
      {"setTargetInformation", [](TrackingFramework& t) { return !t.setTargetInformation({}); }},
      {"getMapPoints", [](TrackingFramework& t) { return t.getMapPoints("poster").empty(); }},
      {"getMapVersion", [](TrackingFramework& t) { return t.getMapVersion("poster") == 0; }},
      {"getCADModel", [](TrackingFramework& t) { return t.getCADModel().vertices.empty(); }},
      {"stop", [](TrackingFramework& t) { t.stop(); return true; }},
      {"RECORDER::startRecording", [](TrackingFramework&) { return !TOOLS::RECORDER::startRecording(".", true); }},
      {"RECORDER::stopRecording", [](TrackingFramework&) { return !TOOLS::RECORDER::stopRecording(); }},
      {"RECORDER::isRecording", [](TrackingFramework&) { return !TOOLS::RECORDER::isRecording(); }},
  };
}

TEST_F(TrackingFrameworkTest, OperationsRefuseWithoutFramework) {
  // The loop checks every operation separately, and each one must log exactly the one code.
  for (const Refusal& refusal : FrameworkRefusals()) {
    EXPECT_TRUE(refusal.refusedResult(*mTracking)) << refusal.name;
    EXPECT_EQ(NewCodes(), Codes{10001}) << refusal.name;
  }
  // The state query is answered without a code. saveMapTarget is refused with 25000 rather than
  // 10001, the same code it gives after a successful initialisation in
  // MapAndCADRequestsWithImageTargets.
  EXPECT_EQ(mTracking->getFrameworkState(), 0);
  EXPECT_FALSE(mTracking->saveMapTarget());
  EXPECT_EQ(NewCodes(), Codes{25000});
  // Both version strings are available before any framework exists and log nothing.
  EXPECT_EQ(mTracking->getVersion(), "1.3.0");
  EXPECT_EQ(mTracking->getSupportedTargetVersion(), "0.0");
}

// Cuts the keypoint file of the image target `name` short: the target passes the settings check
// but cannot be loaded, so the framework's own set-up fails.
void BreakImageTarget(const std::filesystem::path& data, const std::string& name) {
  // Opening with trunc and writing "x" leaves a one-byte file, which is enough to break loading
  // while the folder and file still exist for the settings check.
  std::ofstream(data / ("TRACK_" + name) / "TRACK_IMG_TARGET_KPT.dat",
                std::ios::binary | std::ios::trunc)
      << "x";
}

// Each refusal gives 10002 here, not the 10001 of the previous test, so a failed set-up is
// reported differently from no set-up at all.
TEST_F(TrackingFrameworkTest, OperationsRefuseWithFailedFramework) {
  // A target that cannot be loaded leaves a framework that is not initialised.
  const std::filesystem::path out = mData / "maps";
  // The output folder must exist, or initialisation would stop earlier with 12304 (the "map
  // folder" case below) instead of reaching the broken target.
  std::filesystem::create_directories(out);
  BreakImageTarget(mData, "poster");
  ASSERT_TRUE(mTracking->enableMapTargetGeneration(true, "new_map", out.string()));
  EXPECT_FALSE(Initialize({"poster"}));
  for (const Refusal& refusal : FrameworkRefusals()) {
    EXPECT_TRUE(refusal.refusedResult(*mTracking)) << refusal.name;
    EXPECT_EQ(NewCodes(), Codes{10002}) << refusal.name;
  }
  EXPECT_EQ(mTracking->getFrameworkState(), 0);
}

// setTargetDataPath refuses a regular file with 12101. An empty name list is accepted by the
// setter; only initialize refuses it, with 12102.
TEST_F(TrackingFrameworkTest, SettingsSettersRefuseBadValues) {
  const std::string file = (mData / "file.txt").string();
  std::ofstream(file) << "x";
  EXPECT_FALSE(mTracking->setTargetDataPath(file));
  EXPECT_EQ(NewCodes(), Codes{12101});
  EXPECT_TRUE(mTracking->setTargetNames({}));

  struct CalibrationCase {
    int width, height;
    double fx, cx;
    Codes codes;
  };
  // Each case breaks one field. The first code depends on the field: 800x600 gives 12201, cx of
  // 640 or 0 at width 640 gives 12202, and fx of 0, NaN or infinity gives 12203. Every refusal
  // ends with 12204.
  const CalibrationCase cases[] = {{800, 600, 600, 320, {12201, 12204}},
                                   {640, 480, 600, 640, {12202, 12204}},
                                   {640, 480, 600, 0, {12202, 12204}},
                                   {640, 480, 0, 320, {12203, 12204}},
                                   {640, 480, std::nan(""), 320, {12203, 12204}},
                                   {640, 480, HUGE_VAL, 320, {12203, 12204}}};
  for (const CalibrationCase& c : cases) {
    CameraCalibration calibration;
    calibration.width = c.width;
    calibration.height = c.height;
    calibration.fx = c.fx;
    calibration.cx = c.cx;
    EXPECT_FALSE(mTracking->setCameraCalibration(calibration));
    EXPECT_EQ(NewCodes(), c.codes) << c.width << " " << c.fx << " " << c.cx;
  }
  const std::vector<std::string> payloads = mLog.payloads();
  // payloads[1] is the second line logged in this test: after the 12101 line comes the 12201 line
  // for 800x600, which must list the accepted sizes ending with " ]".
  EXPECT_NE(payloads[1].find("[640x360] [1280x720] [640x480] [1280x960] ]"), std::string::npos);
  CameraCalibration infiniteDistortion;
  // Only the third distortion coefficient is infinite; it gives 12206, again followed by 12204.
  infiniteDistortion.distortion = {0.0, 0.0, HUGE_VAL, 0.0, 0.0};
  EXPECT_FALSE(mTracking->setCameraCalibration(infiniteDistortion));
  EXPECT_EQ(NewCodes(), (Codes{12206, 12204}));
  CameraCalibration negativeDistortion;
  negativeDistortion.distortion = {-0.3, -0.1, -0.01, -0.01, -0.2};
  // Negative finite coefficients are accepted and stored unchanged in the shared InterfaceContext
  // settings.
  EXPECT_TRUE(mTracking->setCameraCalibration(negativeDistortion));
  EXPECT_EQ(InterfaceContext::instance().settings.calibration.distortion[0], -0.3);
}

// Every refused initialize logs 12003, then the code of the first broken setting, then 12002. Each
// case uses a valid calibration centred on its own size, so only the listed setting is wrong.
TEST_F(TrackingFrameworkTest, InitializeReportsTheFirstBrokenSetting) {
  const std::filesystem::path out = mData / "maps";
  std::filesystem::create_directories(out);
  struct Case {
    const char* what;
    std::vector<std::string> names;
    int width, height;
    bool generation;
    std::string mapName;
    std::string outPath;
    Codes codes;
  };
  // 101 copies of a valid name exceed the limit of 100 that the 12104 message must quote.
  std::vector<std::string> tooMany(101, "poster");
  const Case cases[] = {
      {"no names", {}, 640, 480, false, "", "", {12003, 12102, 12002}},
      {"101 names", tooMany, 640, 480, false, "", "", {12003, 12104, 12002}},
      {"unknown target", {"poster", "nothing", "cover"}, 640, 480, false, "", "", {12003, 12103, 12002}},
      {"map at 720p", {"poster"}, 1280, 720, true, "m", out.string(), {12003, 12301, 12002}},
      {"map with two", {"poster", "cover"}, 640, 480, true, "m", out.string(), {12003, 12302, 12002}},
      {"map name 27", {"poster"}, 640, 480, true, std::string(27, 'a'), out.string(), {12003, 12303, 12002}},
      {"map name blank", {"poster"}, 640, 480, true, "a b", out.string(), {12003, 12303, 12002}},
      {"map name hyphen", {"poster"}, 640, 480, true, "a-b", out.string(), {12003, 12303, 12002}},
      {"map folder", {"poster"}, 640, 480, true, "m", (mData / "absent").string(), {12003, 12304, 12002}},
  };
  // The data path is set once for all cases; only names, calibration and map settings change per
  // case.
  ASSERT_TRUE(mTracking->setTargetDataPath(mData.string()));
  for (const Case& c : cases) {
    CameraCalibration calibration;
    calibration.width = c.width;
    calibration.height = c.height;
    calibration.cx = c.width / 2.0;
    calibration.cy = c.height / 2.0;
    ASSERT_TRUE(mTracking->setCameraCalibration(calibration));
    // The setters' own codes are drained by the NewCodes call that follows, so only initialize's
    // codes are compared.
    mTracking->setTargetNames(c.names);
    mTracking->enableMapTargetGeneration(c.generation, c.mapName, c.outPath);
    NewCodes();
    EXPECT_FALSE(mTracking->initialize()) << c.what;
    EXPECT_EQ(NewCodes(), c.codes) << c.what;
  }
  const std::vector<std::string> payloads = mLog.payloads();
  bool sawLimit = false, sawName = false;
  for (const std::string& payload : payloads) {
    // find(...) == 0 demands that the line starts with the code tag; the detail (the limit, the
    // quoted unknown name) may appear anywhere after it.
    sawLimit |= payload.find("[E12104]") == 0 && payload.find("100") != std::string::npos;
    sawName |= payload.find("[E12103]") == 0 && payload.find("\"nothing\"") != std::string::npos;
  }
  EXPECT_TRUE(sawLimit);
  EXPECT_TRUE(sawName);
}

// After a successful Initialize the configuration holds the listed values. The state stays 0 until
// the first frame. A second initialize is refused with 12001, yet the existing framework still
// processes frames.
TEST_F(TrackingFrameworkTest, InitializeWritesForcedKeysAndRefusesSecondCall) {
  FrameworkConfig& config = InterfaceContext::instance().config;
  ASSERT_TRUE(Initialize());
  EXPECT_TRUE(config.mTrackerPoseSmootherEnabled.value);
  EXPECT_TRUE(config.mDetectThreadedMode.value);
  EXPECT_FALSE(config.mDetectSinkNodeEnabled.value);
  EXPECT_FALSE(config.mTrackerSinkNodeEnabled.value);
  EXPECT_TRUE(config.mDetectImageTargetEnabled.value);
  EXPECT_FALSE(config.mDetectQRCodeEnabled.value);
  EXPECT_EQ(mTracking->getFrameworkState(), 0);
  EXPECT_FALSE(mTracking->initialize());
  EXPECT_EQ(NewCodes(), Codes{12001});
  EXPECT_TRUE(mTracking->process(UniformImage<3>(64, 48, 9)));
}

// A failed set-up with map generation leaves the recorder and extended-tracker keys on and the
// pose smoother off. After generation is disabled and a loadable target is chosen, the retry
// succeeds and the recorder key is off again, so nothing carries over from the failed attempt.
TEST_F(TrackingFrameworkTest, FailedFrameworkSetUpCanBeRetriedWithoutLeakingRecorderKey) {
  FrameworkConfig& config = InterfaceContext::instance().config;
  const std::filesystem::path out = mData / "maps";
  std::filesystem::create_directories(out);
  mTracking->enableMapTargetGeneration(true, "new_map", out.string());
  BreakImageTarget(mData, "cover");
  EXPECT_FALSE(Initialize({"cover"}));
  EXPECT_TRUE(config.mConfigMapTargetRecorderEnabled.value);
  EXPECT_TRUE(config.mConfigExtendedTrackerEnabled.value);
  EXPECT_FALSE(config.mTrackerPoseSmootherEnabled.value);
  const std::vector<std::string> payloads = mLog.payloads();
  ASSERT_GE(payloads.size(), 2u);
  // rfind(prefix, 0) == 0 checks that the line starts with the prefix, because the load reason
  // that follows is not fixed.
  EXPECT_EQ(payloads[payloads.size() - 2].rfind(
                "[E12005] [Configuration Error: Target \"cover\" could not be loaded from \"" +
                    (mData / "TRACK_cover" / RIRERI::TargetFiles::kImageKeypointFile).string() +
                    "\": ",
                0),
            0u)
      << payloads[payloads.size() - 2];
  EXPECT_EQ(payloads.back(), "[E12005] [Tracking framework could not be initialized - internal error]");
  mTracking->enableMapTargetGeneration(false, "", "");
  mTracking->setTargetNames({"poster"});
  EXPECT_TRUE(mTracking->initialize());
  EXPECT_FALSE(config.mConfigMapTargetRecorderEnabled.value);
  EXPECT_EQ(mTracking->getFrameworkState(), 0);
}

// Targets that pass the settings check but cannot be loaded are each named, in list order and
// with the reason, before 12005 reports the failed set-up; a later failure of another kind does
// not repeat them.
TEST_F(TrackingFrameworkTest, TargetsThatCannotBeLoadedAreNamedBeforeTheSetUpFailure) {
  namespace fs = std::filesystem;
  // "twin" declares the name "poster" in its configuration file.
  okaapi_test::ImageTargetFileRecord twin = okaapi_test::SampleImageTargetRecord(3);
  // Renaming the record makes "twin" collide with the real "poster" target once both are loaded.
  twin.name = "poster";
  ASSERT_TRUE(okaapi_test::WriteImageTargetFiles(mData / "TRACK_twin", twin));
  // The kind of "gone" is found (and remembered) while its files are complete; then one goes.
  ASSERT_TRUE(okaapi_test::WriteSampleImageTarget(mData, "gone", 4));
  // getTargetType runs while every file of "gone" is still present.
  ASSERT_EQ(RIRERI::getTargetType(mData, "gone"), RIRERI::kTargetImage);
  ASSERT_TRUE(fs::remove(mData / "TRACK_gone" / RIRERI::TargetFiles::kImageKeypointFile));
  BreakImageTarget(mData, "cover");

  ASSERT_TRUE(mTracking->setTargetDataPath(mData.string()));
  ASSERT_TRUE(mTracking->setTargetNames({"poster", "gone", "cover", "twin"}));
  NewCodes();
  EXPECT_FALSE(mTracking->initialize());
  // poster loads. "gone" logs 12103, "cover" and "twin" each log 12005 in list order, and the
  // closing set-up failure is one more 12005.
  EXPECT_EQ(NewCodes(), (Codes{12003, 12103, 12005, 12005, 12005}));
  const std::vector<std::string> payloads = mLog.payloads();
  ASSERT_GE(payloads.size(), 4u);
  const std::string data = mData.string();
  // lines points at the last four payloads, one per failing entry plus the closing failure.
  const std::string* lines = &payloads[payloads.size() - 4];
  EXPECT_EQ(lines[0], "[E12103] [Configuration Error: Target \"gone\" does not exist in path \"" +
                          data + "\"]");
  const std::string brokenFile =
      (mData / "TRACK_cover" / RIRERI::TargetFiles::kImageKeypointFile).string();
  const std::string brokenStart =
      "[E12005] [Configuration Error: Target \"cover\" could not be loaded from \"" + brokenFile +
      "\": ";
  EXPECT_EQ(lines[1].rfind(brokenStart, 0), 0u) << lines[1];
  // At least two more characters than the prefix means a reason appears before the closing
  // bracket.
  EXPECT_GT(lines[1].size(), brokenStart.size() + 1) << "the reason is given";
  // A name clash reports the data folder rather than a file, followed by the clashing name.
  EXPECT_EQ(lines[2], "[E12005] [Configuration Error: Target \"twin\" could not be loaded from \"" +
                          data + "\": another loaded target is already named \"poster\"]");
  EXPECT_EQ(lines[3], "[E12005] [Tracking framework could not be initialized - internal error]");

  // A configuration problem on the next attempt is reported alone.
  FrameworkConfig& config = InterfaceContext::instance().config;
  // With the same four names still set, a pyramid level of 0 yields only 12003 and two 12005
  // lines, and neither 12103 nor any target line is repeated.
  config.mTrackerImageTargetPyramidLevel.value = 0;
  EXPECT_FALSE(mTracking->initialize());
  EXPECT_EQ(NewCodes(), (Codes{12003, 12005, 12005}));
  // Restores the value that UnusableConfigurationValueIsNamedBeforeTheSetUpFailure also uses as a
  // working level.
  config.mTrackerImageTargetPyramidLevel.value = 4;
  // Without the unloadable targets the same framework initialises.
  ASSERT_TRUE(mTracking->setTargetNames({"poster"}));
  EXPECT_TRUE(mTracking->initialize());
  // A successful initialisation logs 12003 followed by 12004.
  EXPECT_EQ(NewCodes(), (Codes{12003, 12004}));
}

// States seen: 0 before any frame, 1 after the first frame (logged once as 20000), and 3 after
// stop (29000). Map generation can be changed only before frames; once running it is refused with
// 12100. A frame after stop logs 20000 again and returns to state 1.
TEST_F(TrackingFrameworkTest, StateMovesIdleRunningStoppedRunning) {
  ASSERT_TRUE(Initialize());
  EXPECT_TRUE(mTracking->enableMapTargetGeneration(false, "", ""));  // allowed before frames
  EXPECT_TRUE(mTracking->process(UniformImage<3>(640, 480, 9)));
  EXPECT_EQ(NewCodes(), Codes{20000});
  EXPECT_TRUE(mTracking->process(UniformImage<3>(640, 480, 9)));
  EXPECT_EQ(NewCodes(), Codes{});
  EXPECT_EQ(mTracking->getFrameworkState(), 1);
  EXPECT_FALSE(mTracking->enableMapTargetGeneration(false, "", ""));
  EXPECT_EQ(NewCodes(), Codes{12100});
  mTracking->stop();
  EXPECT_EQ(NewCodes(), Codes{29000});
  EXPECT_EQ(mTracking->getFrameworkState(), 3);
  EXPECT_TRUE(mTracking->process(UniformImage<3>(640, 480, 9)));
  EXPECT_EQ(NewCodes(), Codes{20000});
  EXPECT_EQ(mTracking->getFrameworkState(), 1);
}

// The fixture's Initialize loads "poster" and "cover", so there is one result per target. Before
// any frame each result has type 1, state 0, frameId -1 and the identity rotation. Frame ids count
// from 0, so after three frames both report 2.
TEST_F(TrackingFrameworkTest, ResultsListEveryLoadedTarget) {
  ASSERT_TRUE(Initialize());
  auto results = mTracking->getTrackingResult();
  ASSERT_EQ(results.size(), 2u);
  for (const auto& [name, result] : results) {
    EXPECT_EQ(result.targetName, name);
    EXPECT_EQ(result.targetType, 1);
    EXPECT_EQ(result.trackingState, 0);
    EXPECT_EQ(result.frameId, -1);
    EXPECT_EQ(result.rotation, (std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  }
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(mTracking->process(UniformImage<3>(64, 48, 9)));
  results = mTracking->getTrackingResult();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results["poster"].frameId, 2);
  EXPECT_EQ(results["cover"].frameId, 2);
  // Both the count 5 and the count 0 give an empty map here.
  EXPECT_TRUE(mTracking->getConcurrentTrackingResult(5).empty());
  EXPECT_TRUE(mTracking->getConcurrentTrackingResult(0).empty());
}

// convertTrackingResult negates y and z of the position, so (1,2,3) becomes (1,-2,-3). A found
// image target with the default orientation keeps the identity rotation, while a CAD target gets
// diag(1,-1,-1). A found status maps to 1, a not-found status to 0, and the frame id is copied.
TEST(ResultConversionTest, FlipsYAndZAndKeepsCADRotationUnflippedOnTheRight) {
  RIRERI::TargetResult result;
  result.mPosition = Eigen::Vector3d(1, 2, 3);
  result.mStatus = RIRERI::kTargetFound;
  result.mTargetType = RIRERI::kTargetImage;
  result.mFrameID = RIRERI::ElementID::Frame(7);
  ObjectTrackResult out = convertTrackingResult("poster", result);
  EXPECT_EQ(out.translation, (std::array<double, 3>{1, -2, -3}));
  EXPECT_EQ(out.rotation, (std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(out.trackingState, 1);
  EXPECT_EQ(out.frameId, 7);
  result.mTargetType = RIRERI::kTargetCAD;
  out = convertTrackingResult("cad", result);
  EXPECT_EQ(out.rotation, (std::array<double, 9>{1, 0, 0, 0, -1, 0, 0, 0, -1}));
  // A general rotation: F R F negates the off-diagonal entries that pair x with y or z.
  result.mTargetType = RIRERI::kTargetQRCode;
  result.mOrientation = Eigen::Quaterniond(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()));
  const Eigen::Matrix3d r = result.mOrientation.toRotationMatrix();
  out = convertTrackingResult("qr", result);
  // The pattern is F R F with F = diag(1,-1,-1): entries (0,1), (0,2), (1,0) and (2,0) change
  // sign, while the diagonal and (1,2), (2,1) keep theirs.
  const double sign[9] = {1, -1, -1, -1, 1, 1, -1, 1, 1};
  // i / 3 is the row and i % 3 the column, so out.rotation is row-major; 1e-15 leaves room only
  // for rounding.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(out.rotation[i], sign[i] * r(i / 3, i % 3), 1e-15) << i;
  result.mStatus = RIRERI::kTargetNotFound;
  EXPECT_EQ(convertTrackingResult("qr", result).trackingState, 0);
  const Vec3<double> point = convertMapPoint(Eigen::Vector3d(1, 2, 3));
  EXPECT_EQ(point.y, -2.0);
  EXPECT_EQ(point.z, -3.0);
}

// For every target kind, a record that is not found reports state 0 and the identity rotation,
// even when it still holds an orientation from an earlier frame. A default record also reports a
// zero translation.
TEST(ResultConversionTest, UntrackedRecordsOfEveryKindReportTheIdentityRotation) {
  const std::array<double, 9> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
  const RIRERI::TargetType kinds[] = {RIRERI::kTargetUnknown, RIRERI::kTargetImage,
                                      RIRERI::kTargetQRCode, RIRERI::kTargetCAD,
                                      RIRERI::kTargetMap};
  for (const RIRERI::TargetType kind : kinds) {
    // A default record, and one that keeps an orientation from an earlier frame.
    RIRERI::TargetResult fresh;
    fresh.mTargetType = kind;
    RIRERI::TargetResult stale = fresh;
    stale.mOrientation =
        Eigen::Quaterniond(Eigen::AngleAxisd(0.4, Eigen::Vector3d(0, 1, 1).normalized()));
    for (const RIRERI::TargetResult& record : {fresh, stale}) {
      const ObjectTrackResult out = convertTrackingResult("target", record);
      EXPECT_EQ(out.trackingState, 0) << kind;
      EXPECT_EQ(out.rotation, identity) << kind;
    }
    EXPECT_EQ(convertTrackingResult("target", fresh).translation,
              (std::array<double, 3>{0, 0, 0}))
        << kind;
  }
}

// Before any frame, getLastProcessedImage returns an empty image with 26100. An empty image, a
// zero step, data one byte short, and an RGBA image claiming 49 rows over 48 rows of data are each
// refused with 21200. None of them reaches the framework, so the state stays 0.
TEST_F(TrackingFrameworkTest, ImagesAreCheckedConvertedAndKeptAsLastImage) {
  ASSERT_TRUE(Initialize());
  EXPECT_TRUE(mTracking->getLastProcessedImage().data.empty());
  EXPECT_EQ(NewCodes(), Codes{26100});
  Image<3> noStep = UniformImage<3>(64, 48, 1);
  noStep.step = 0;
  Image<3> shortData = UniformImage<3>(64, 48, 1);
  shortData.data.resize(shortData.data.size() - 1);
  Image<4> shortRGBA = UniformImage<4>(64, 48, 1);
  shortRGBA.height = 49;
  EXPECT_FALSE(mTracking->process(Image<3>()));
  EXPECT_FALSE(mTracking->process(noStep));
  EXPECT_FALSE(mTracking->process(shortData));
  EXPECT_FALSE(mTracking->process(shortRGBA));
  EXPECT_EQ(NewCodes(), (Codes{21200, 21200, 21200, 21200}));
  EXPECT_EQ(mTracking->getFrameworkState(), 0);  // nothing pushed

  // RGB keeps its own size.
  ASSERT_TRUE(mTracking->process(UniformImage<3>(100, 50, 7)));
  Image<3> last = mTracking->getLastProcessedImage();
  EXPECT_EQ(last.width, 100);
  // The step is 100 pixels × 3 bytes = 300.
  EXPECT_EQ(last.step, 300);
  // RGBA is resized to the calibration and loses its alpha.
  Image<4> rgba = UniformImage<4>(1280, 720, 0);
  // Every pixel is (10,20,30,40), so resizing cannot mix values and any change shows the channel
  // handling alone.
  for (std::size_t i = 0; i < rgba.data.size(); i += 4) {
    rgba.data[i] = 10;
    rgba.data[i + 1] = 20;
    rgba.data[i + 2] = 30;
    rgba.data[i + 3] = 40;
  }
  ASSERT_TRUE(mTracking->process(rgba));
  last = mTracking->getLastProcessedImage();
  EXPECT_EQ(last.width, 640);
  EXPECT_EQ(last.height, 480);
  EXPECT_EQ(last.channels, 3);
  // The step is 640 × 3 = 1920 and the size is 640 × 480 × 3 = 921600 bytes. data[3] being 10
  // shows that the second pixel starts right after three bytes, so alpha 40 was dropped.
  EXPECT_EQ(last.step, 1920);
  ASSERT_EQ(last.data.size(), 640u * 480u * 3u);
  EXPECT_EQ(last.data[0], 10);
  EXPECT_EQ(last.data[1], 20);
  EXPECT_EQ(last.data[2], 30);
  EXPECT_EQ(last.data[3], 10);
}

// A frame of another size than the calibration's is processed, with one warning per
// initialisation that names both sizes and, when the calibration came from a file, the file.
TEST_F(TrackingFrameworkTest, FrameOfAnotherSizeThanTheCalibrationWarnsOncePerInitialization) {
  const std::string file = (mData / "calibration.json").string();
  std::ofstream(file) << R"({"Resolution": [640, 480], "FocalLength": [600.0, 600.0],)"
                      << R"( "PrincipalPoint": [320.0, 240.0], "Distortion": [0, 0, 0, 0, 0]})";
  const std::string kWarning =
      "[W21201] [Frame of 1280x960 pixels differs from the calibration's 640x480";
  const std::string kTail = ": frames of another size are processed but not tracked]";
  // The warnings logged since `mark` lines of the log.
  const auto warningsSince = [&](std::size_t mark) {
    std::vector<std::string> found;
    const std::vector<std::string> payloads = mLog.payloads();
    for (std::size_t i = mark; i < payloads.size(); ++i) {
      if (payloads[i].rfind("[W21201]", 0) == 0) found.push_back(payloads[i]);
    }
    return found;
  };
  struct Case {
    const char* what;
    bool fromFile;
  };
  for (const Case c : {Case{"calibration from a file", true}, Case{"calibration set", false}}) {
    SCOPED_TRACE(c.what);
    CameraCalibration calibration;  // 640 x 480
    if (c.fromFile) {
      ASSERT_TRUE(TOOLS::readCalibrationFile(file, calibration));
    } else {
      // fx differs from the file's 600, so this calibration does not match the file, and the
      // expected warning names no file.
      calibration.fx = 610.0;  // not the file's
    }
    const std::string expected =
        kWarning + (c.fromFile ? " from \"" + file + "\"" : "") + kTail;
    for (int initialization = 0; initialization < 2; ++initialization) {
      // A fresh framework for each initialisation shows that the once-only warning is given again
      // after each set-up.
      mTracking.reset();  // tears the context down
      mTracking = std::make_unique<TrackingFramework>();
      ASSERT_TRUE(mTracking->setCameraCalibration(calibration));
      ASSERT_TRUE(Initialize());
      const std::size_t mark = mLog.payloads().size();
      // A frame of the calibration's size, given first, logs no warning.
      ASSERT_TRUE(mTracking->process(UniformImage<3>(640, 480, 90)));
      EXPECT_TRUE(warningsSince(mark).empty());
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(mTracking->process(UniformImage<3>(1280, 960, 90)));
      // Three oversized frames give exactly one warning.
      EXPECT_EQ(warningsSince(mark), std::vector<std::string>{expected});
      // RGB frames keep their own size, so the last image is 1280 wide even though it is not
      // tracked.
      EXPECT_EQ(mTracking->getLastProcessedImage().width, 1280);
    }
  }
}

// Every pixel format the interface takes gives the frame-size warning: a 16:9 frame against the
// 4:3 calibration, fed two times, warns once per initialisation with the frame's own size and
// what becomes of it (RGBA frames are stretched to the calibration's size, the others kept at
// theirs); a frame of the calibration's size afterwards adds nothing.
TEST_F(TrackingFrameworkTest, FrameOfAnotherSizeWarnsForEveryPixelFormat) {
  // Four file sequences are written in greyscale and RGB, as BMP, JPEG and PGM, all 1920x1080.
  // Each case is fed twice on a fresh framework, followed by one 640x480 frame, and exactly one
  // warning must result. RGBA frames are the only ones whose warning ends with the stretched tail.
  const std::string kKept = ": frames of another size are processed but not tracked]";
  const std::string kStretched =
      ": RGBA frames of another size are resized to the calibration's, stretched where the "
      "aspect ratio differs]";
  // Writes a one-frame sequence folder of `image` saved as `file`.
  const auto writeSequence = [&](const std::string& folder, const std::string& file,
                                 const auto& image) {
    std::filesystem::create_directories(mData / folder);
    // The image is saved at quality 95 to the folder's single file.
    return OKAVision::SaveImage(image, (mData / folder / file).string(), false, 95);
  };
  const OKAVision::GrayImage grey(1920, 1080, OKAVision::PixelGray8{90});
  const OKAVision::RGBImage rgb(1920, 1080, OKAVision::PixelRGB8{{90, 60, 30}});
  ASSERT_TRUE(writeSequence("grey_bmp", "000000.bmp", grey));
  ASSERT_TRUE(writeSequence("rgb_bmp", "000000.bmp", rgb));
  ASSERT_TRUE(writeSequence("rgb_jpg", "000000.jpg", rgb));
  ASSERT_TRUE(writeSequence("grey_pgm", "000000.pgm", grey));
  struct Case {
    const char* format;
    std::function<bool(TrackingFramework&)> feed;
    std::string tail;
  };
  const auto fromFolder = [&](const char* folder) {
    // The file-sequence source is activated again on every feed, and process() with no image then
    // reads the next frame from it.
    return [this, folder](TrackingFramework& tracking) {
      return TOOLS::activateImageSourceFileSequence((mData / folder).string(), false) &&
             tracking.process();
    };
  };
  const std::vector<Case> cases = {
      {"RGB", [](TrackingFramework& t) { return t.process(UniformImage<3>(1920, 1080, 90)); },
       kKept},
      {"RGBA", [](TrackingFramework& t) { return t.process(UniformImage<4>(1920, 1080, 90)); },
       kStretched},
      {"grey BMP file", fromFolder("grey_bmp"), kKept},
      {"RGB BMP file", fromFolder("rgb_bmp"), kKept},
      {"RGB JPEG file", fromFolder("rgb_jpg"), kKept},
      {"grey PGM file", fromFolder("grey_pgm"), kKept},
  };
  const std::string expectedHead =
      "[W21201] [Frame of 1920x1080 pixels differs from the calibration's 640x480";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    for (int initialization = 0; initialization < 2; ++initialization) {
      mTracking.reset();
      mTracking = std::make_unique<TrackingFramework>();
      ASSERT_TRUE(Initialize());
      const std::size_t mark = mLog.payloads().size();
      ASSERT_TRUE(c.feed(*mTracking));
      ASSERT_TRUE(c.feed(*mTracking));
      ASSERT_TRUE(mTracking->process(UniformImage<3>(640, 480, 90)));
      std::vector<std::string> warnings;
      const std::vector<std::string> payloads = mLog.payloads();
      for (std::size_t i = mark; i < payloads.size(); ++i) {
        if (payloads[i].rfind("[W21201]", 0) == 0) warnings.push_back(payloads[i]);
      }
      EXPECT_EQ(warnings, std::vector<std::string>{expectedHead + c.tail});
    }
  }
}

// Without an activated image source, process() is refused with 21100.
TEST_F(TrackingFrameworkTest, ProcessWithoutImageSourceIsRefused) {
  ASSERT_TRUE(Initialize());
  EXPECT_FALSE(mTracking->process());
  EXPECT_EQ(NewCodes(), Codes{21100});
}

// Target information is checked in full before any entry applies. Setting "poster" to listed
// alongside a box for "cover" whose minY exceeds maxY is refused with 24100, and "poster" stays
// unlisted. An entry whose targetName differs from its key is refused with 24000, and the log
// names both names. A valid change then applies.
TEST_F(TrackingFrameworkTest, TargetInformationIsCheckedBeforeAnyEntryApplies) {
  ASSERT_TRUE(Initialize());
  auto information = mTracking->getTargetInformation();
  ASSERT_EQ(information.size(), 2u);
  EXPECT_EQ(information["poster"].targetType, 1);
  EXPECT_FALSE(information["poster"].listed);

  auto badBox = information;
  badBox["poster"].listed = true;
  badBox["cover"].minY = badBox["cover"].maxY + 1.0;
  EXPECT_FALSE(mTracking->setTargetInformation(badBox));
  EXPECT_EQ(NewCodes(), Codes{24100});
  EXPECT_FALSE(mTracking->getTargetInformation()["poster"].listed);

  auto badKey = information;
  badKey["poster"].targetName = "other";
  EXPECT_FALSE(mTracking->setTargetInformation(badKey));
  EXPECT_EQ(NewCodes(), Codes{24000});
  EXPECT_NE(mLog.payloads().back().find("poster does not match entity target name other"),
            std::string::npos);

  information["poster"].listed = true;
  EXPECT_TRUE(mTracking->setTargetInformation(information));
  EXPECT_TRUE(mTracking->getTargetInformation()["poster"].listed);
}

// With only image targets, getCADModel returns an empty model with 24500. Map points and the map
// version for "" come back empty and 0 without a code of their own. saveMapTarget gives 25000
// before frames and 25001 after the first frame.
TEST_F(TrackingFrameworkTest, MapAndCADRequestsWithImageTargets) {
  ASSERT_TRUE(Initialize());
  EXPECT_TRUE(mTracking->getCADModel().vertices.empty());
  EXPECT_EQ(NewCodes(), Codes{24500});
  EXPECT_TRUE(mTracking->getMapPoints("").empty());
  EXPECT_EQ(mTracking->getMapVersion(""), 0u);
  EXPECT_FALSE(mTracking->saveMapTarget());
  EXPECT_EQ(NewCodes(), Codes{25000});
  ASSERT_TRUE(mTracking->process(UniformImage<3>(64, 48, 9)));
  // Drains the 20000 logged by the first frame.
  NewCodes();
  EXPECT_FALSE(mTracking->saveMapTarget());
  EXPECT_EQ(NewCodes(), Codes{25001});
}

// setCameraCalibration is accepted before initialisation, but getCameraCalibration keeps returning
// width 640 with 10001 until Initialize. After Initialize it returns the stored values, distortion
// included.
TEST_F(TrackingFrameworkTest, CalibrationComesFromTheLastInitialization) {
  CameraCalibration calibration;
  calibration.width = 1280;
  calibration.height = 720;
  calibration.fx = 900;
  calibration.cx = 640;
  calibration.cy = 360;
  calibration.distortion = {0.1, 0.2, 0.3, 0.4, 0.5};
  ASSERT_TRUE(mTracking->setCameraCalibration(calibration));
  EXPECT_EQ(mTracking->getCameraCalibration().width, 640);
  EXPECT_EQ(NewCodes(), Codes{10001});
  ASSERT_TRUE(Initialize());
  const CameraCalibration got = mTracking->getCameraCalibration();
  EXPECT_EQ(got.width, 1280);
  EXPECT_EQ(got.fx, 900);
  EXPECT_EQ(got.distortion, calibration.distortion);
}

// Destroying any TrackingFramework, here a temporary, tears down the shared framework used by
// mTracking. Afterwards the state is 0, results are empty, the code ring holds only the 10001 of
// that query, and the stored target names and last frame id are reset. Three cycles show that
// initialisation works again each time.
TEST_F(TrackingFrameworkTest, AnyHandleTearsDownAndInitializationCycles) {
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_TRUE(Initialize()) << cycle;
    ASSERT_TRUE(mTracking->process(UniformImage<3>(64, 48, 9)));
    EXPECT_EQ(mTracking->getFrameworkState(), 1);
    { TrackingFramework temporary; }
    EXPECT_EQ(mTracking->getFrameworkState(), 0);
    EXPECT_TRUE(mTracking->getTrackingResult().empty());
    EXPECT_EQ(mLog.codes(), Codes{10001});  // the ring was emptied by the teardown
    // mSeen is reset to 0 because the ring was emptied, so the following NewCodes call starts from
    // the ring's new first entry.
    mSeen = 0;
    NewCodes();
    EXPECT_EQ(InterfaceContext::instance().settings.targetNames.size(), 0u);
    EXPECT_EQ(InterfaceContext::instance().lastFrameId, -1);
  }
}

// Filled by the log callback; the test clears it before registering.
std::vector<std::string> gCallbackLines;
// Stores each line whole and ignores the level.
void CollectLine(const std::string& line, LOG::LogLevel) { gCallbackLines.push_back(line); }

// The first stored message is the start line from the first frame. The temporary's teardown sends
// two lines, with the "[TRACK] [info]" prefix and a CRLF ending, to the callback, but they are not
// kept in the ring. The last message then falls back to the 10000 placeholder.
TEST_F(TrackingFrameworkTest, TeardownLinesReachCallbackButNotRing) {
  ASSERT_TRUE(Initialize());
  ASSERT_TRUE(mTracking->process(UniformImage<3>(64, 48, 9)));
  const std::vector<std::string> all = LOG::getAllLogMessages();
  ASSERT_FALSE(all.empty());
  EXPECT_NE(all.front().find("[I20000] [Tracking framework started]"), std::string::npos);
  gCallbackLines.clear();
  LOG::registerLogCallbackFunction(&CollectLine);
  { TrackingFramework temporary; }
  // Unregistering before the checks stops later log lines from being appended to gCallbackLines.
  LOG::registerLogCallbackFunction(nullptr);
  ASSERT_EQ(gCallbackLines.size(), 2u);
  EXPECT_EQ(gCallbackLines[0], "[TRACK] [info] [I30000] [Destructing tracking framework]\r\n");
  EXPECT_EQ(gCallbackLines[1], "[TRACK] [info] [I30001] [Destructing image source]\r\n");
  EXPECT_EQ(LOG::getLastLogMessage(), "[I10000] [No log message available yet]");
}

// A pyramid level of 0 is named in its own 12005 line, which gives the accepted range 1 to 255,
// just before the closing 12005 set-up failure. Restoring 4 lets Initialize succeed.
TEST_F(TrackingFrameworkTest, UnusableConfigurationValueIsNamedBeforeTheSetUpFailure) {
  FrameworkConfig& config = InterfaceContext::instance().config;
  config.mTrackerImageTargetPyramidLevel.value = 0;
  EXPECT_FALSE(Initialize());
  const std::vector<std::string> payloads = mLog.payloads();
  ASSERT_GE(payloads.size(), 2u);
  EXPECT_EQ(payloads[payloads.size() - 2],
            "[E12005] [Configuration Error: \"Tracker.ImageTarget.PyramidLevel\" must be a whole "
            "number from 1 to 255 (is 0)]");
  EXPECT_EQ(payloads.back(), "[E12005] [Tracking framework could not be initialized - internal error]");
  config.mTrackerImageTargetPyramidLevel.value = 4;
  EXPECT_TRUE(Initialize());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace TALVIQ
