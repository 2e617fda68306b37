/*
 * Tests PoseSinkNode and DetectorSinkNode, which record data from a shared TargetFrameState on
 * each visit() and write it to a CSV file in saveData(). The fixture starts a fresh state before
 * its first frame and creates a temporary folder that it removes after each test. The cases cover
 * one record per frame, the column layout, output that ignores the process locale, a detection
 * repeated on later frames, a folder that does not exist and the default record.
 */
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RIRERI/ObjectTracker/Framework/TargetFrameState.h"
#include "RIRERI/ObjectTracker/Node/DetectorSinkNode.h"
#include "RIRERI/ObjectTracker/Node/PoseSinkNode.h"
#include "support/TestPaths.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

// Returns every line without its newline; a file that cannot be opened gives an empty vector.
std::vector<std::string> ReadLines(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// A found result with fixed y, z and identity orientation; the extra-data entry under key 7 lets a
// test show that the pose sink does not keep it.
TrackingResult Tracked(double x, OKAVision::uint64 inliers, double rmse) {
  TrackingResult result;
  result.mPosition = Eigen::Vector3d(x, 0.5, -0.25);
  result.mOrientation = Eigen::Quaterniond(1.0, 0.0, 0.0, 0.0);
  result.mNumInliers = inliers;
  result.mRMSE = rmse;
  result.mStatus = kTargetFound;
  result.mExtraData[7] = KeypointTrackRecord();
  return result;
}

// Decimal comma, to show that the files do not follow the process locale.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

class SinkNodesTest : public testing::Test {
 protected:
  void SetUp() override {
    // Starting before the first frame makes the first pushFrame() return frame 0.
    mState.setCurrentFrameID(TargetFrameState::kBeforeFirstFrame);
    mFolder = okaapi_test::MakeTempDir("sinks");
  }
  void TearDown() override { std::filesystem::remove_all(mFolder); }

  OKAVision::int64 pushFrame() { return mState.pushFrame(InputFrame()); }

  TargetFrameState mState;
  std::filesystem::path mFolder;
};

TEST_F(SinkNodesTest, PoseSinkWritesTargetsByNameOncePerFrame) {
  PoseSinkNode sink("PoseSinkNode", (mFolder / "pose_sink_data.csv").string());
  sink.setState(&mState);
  pushFrame();  // frame 0: no tracker data yet -> a record without lines
  sink.visit();
  const ElementID frame1 = ElementID::Frame(pushFrame());
  TrackerNodeData data;
  data.mFrameID = frame1;
  data.mResults["poster"] = Tracked(0.012345678, 87, 1.25);
  data.mResults["Alpha"] = Tracked(-1.0, 3, 0.5);
  mState.mTrackerNodeData.store(frame1, data);
  sink.visit();
  // A second visit on an unchanged current frame adds no record, so two remain: frame 0 and frame
  // 1.
  sink.visit();  // same frame: nothing recorded
  ASSERT_EQ(sink.data().size(), 2u);
  // The stored copy has dropped the extra data that Tracked() set.
  EXPECT_TRUE(sink.data().back().mResults.at("poster").mExtraData.empty());

  std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  const bool saved = sink.saveData();
  std::locale::global(std::locale::classic());
  ASSERT_TRUE(saved);
  const std::vector<std::string> lines = ReadLines(mFolder / "pose_sink_data.csv");
  // A header plus one line for each target of frame 1; the frame-0 record adds no lines.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "mID,target,tx,ty,tz,qw,qx,qy,qz,Inliers,RMSE,Status");
  // "Alpha" comes before "poster" because rows follow the target name and uppercase sorts first by
  // byte; values have nine decimals and the status column holds kTargetFound as 3.
  EXPECT_EQ(lines[1],
            "1,Alpha,-1.000000000,0.500000000,-0.250000000,1.000000000,0.000000000,0.000000000,"
            "0.000000000,3,0.500000000,3");
  EXPECT_EQ(lines[2].rfind("1,poster,0.012345678,", 0), 0u);
  EXPECT_NE(lines[2].find(",87,1.250000000,3"), std::string::npos);
}

// One detection, stored for frame 0, is visited on frames 0, 1 and 2; each visit records it again.
TEST_F(SinkNodesTest, DetectorSinkRecordsNewestDetectionAgainForEachFrame) {
  DetectorSinkNode sink("DetectorSinkNode", (mFolder / "detector_sink_data.csv").string());
  sink.setState(&mState);
  const ElementID frame0 = ElementID::Frame(pushFrame());
  DetectorNodeData detection;
  detection.mFrameID = frame0;
  detection.mResults["poster"].mStatus = kTargetFound;
  mState.mDetectorNodeData.store(frame0, detection);
  for (int i = 0; i < 3; ++i) {
    if (i > 0) pushFrame();
    sink.visit();
  }
  ASSERT_TRUE(sink.saveData());
  const std::vector<std::string> lines = ReadLines(mFolder / "detector_sink_data.csv");
  // The header plus three identical lines, each starting with the detection's frame 0 rather than
  // the frame it was visited on.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], lines[2]);
  EXPECT_EQ(lines[2], lines[3]);
  EXPECT_EQ(lines[1].rfind("0,poster,", 0), 0u);
}

// The parent folder does not exist, so saving fails and no file is created.
TEST_F(SinkNodesTest, MissingFolderWritesNothing) {
  const std::filesystem::path path = mFolder / "absent" / "pose_sink_data.csv";
  PoseSinkNode sink("PoseSinkNode", path.string());
  sink.setState(&mState);
  pushFrame();
  sink.visit();
  EXPECT_FALSE(sink.saveData());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SinkNodesTest, DefaultRecordCarriesInvalidFrameID) {
  PoseSinkNode sink("PoseSinkNode", (mFolder / "p.csv").string());
  sink.setState(&mState);
  pushFrame();
  sink.visit();
  ASSERT_EQ(sink.data().size(), 1u);
  // Frame 0 has no tracker data, so its record is default-built and its frame ID is not valid.
  EXPECT_FALSE(sink.data().front().mFrameID.isValid());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
