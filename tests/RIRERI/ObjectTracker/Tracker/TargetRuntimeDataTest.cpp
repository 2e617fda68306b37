#include "RIRERI/ObjectTracker/Tracker/TargetRuntimeData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::uint64;
using Runtime = TargetRuntimeData<double>;

const std::string kName = "poster";
const Runtime::Camera kCamera;

// `perCell` keypoints in every cell of a 120 x 100 pixel target (cells of 10 x 10): keypoint k of
// cell (c, r) has id 1000 * (r * 12 + c) + k and score k (so the last is the best).
std::vector<GridKeypoint> KeypointsPerCell(int perCell) {
  std::vector<GridKeypoint> keypoints;
  // Two keypoints pin the extent to exactly 0 .. 120 x 0 .. 100.
  for (int k = 0; k < perCell; ++k) {
    for (int r = 0; r < 10; ++r) {
      for (int c = 0; c < 12; ++c) {
        const double x = c == 0 && r == 0 && k == 0 ? 0.0 : 10.0 * c + 1.0 + 0.1 * k;
        const double y = c == 11 && r == 9 && k == 0 ? 100.0 : 10.0 * r + 2.0 + 0.1 * k;
        keypoints.push_back({static_cast<uint64>(1000 * (r * 12 + c) + k), {x, y}, double(k)});
      }
    }
  }
  return keypoints;
}

TEST(KeypointGridTest, CellsFollowTheKeypointExtent) {
  const std::vector<GridKeypoint> keypoints = {
      {1, {0.0, 0.0}, 1.0}, {2, {12.0, 10.0}, 1.0}, {3, {5.5, 3.2}, 1.0}, {4, {11.99, 0.5}, 1.0}};
  const KeypointGrid grid(nullptr, &kCamera, keypoints);
  const KeypointGrid::Cells& cells = grid.cells();
  EXPECT_EQ(cells.origin, Eigen::Vector2d(0.0, 0.0));
  EXPECT_EQ(cells.extent, Eigen::Vector2d(12.0, 10.0));
  EXPECT_EQ(cells.scale, Eigen::Vector2d(1.0, 1.0));
  const auto cellOf = [&](std::size_t index) {
    for (std::size_t cell = 0; cell < cells.members.size(); ++cell) {
      for (std::size_t member : cells.members[cell]) {
        if (member == index) return static_cast<int>(cell);
      }
    }
    return -1;
  };
  EXPECT_EQ(cellOf(0), 0);
  EXPECT_EQ(cellOf(1), 9 * 12 + 11);  // the far corner is clamped into the last cell
  EXPECT_EQ(cellOf(2), 3 * 12 + 5);
  EXPECT_EQ(cellOf(3), 11);
  // Round robin in row-major cell order.
  EXPECT_EQ(grid.order(), (std::vector<uint64>{1, 4, 3, 2}));
}

TEST(KeypointGridTest, RoundRobinCoversEveryCellBeforeAnySecondKeypoint) {
  const std::vector<GridKeypoint> keypoints = KeypointsPerCell(3);
  const KeypointGrid grid(nullptr, &kCamera, keypoints);
  ASSERT_EQ(grid.order().size(), 360u);
  for (std::size_t i = 0; i < 360; ++i) {
    const uint64 cell = i % 120;
    const uint64 round = i / 120;
    // Highest score first: keypoint 2, then 1, then 0.
    EXPECT_EQ(grid.order()[i], 1000 * cell + (2 - round)) << i;
  }
}

TEST(KeypointGridTest, DegenerateTargetsDoNotDivideByZero) {
  // All on one vertical line: one column; all at one point: one cell; empty: no order.
  std::vector<GridKeypoint> line, point;
  for (uint64 i = 0; i < 30; ++i) {
    line.push_back({i, {5.0, double(i)}, double(i % 7)});
    point.push_back({i, {5.0, 5.0}, double(i % 7)});
  }
  const KeypointGrid lineGrid(nullptr, &kCamera, line);
  EXPECT_EQ(lineGrid.cells().scale.x(), 0.0);
  EXPECT_EQ(lineGrid.order().size(), 30u);
  for (std::size_t cell = 0; cell < lineGrid.cells().members.size(); ++cell) {
    if (cell % 12 != 0) {
      EXPECT_TRUE(lineGrid.cells().members[cell].empty()) << cell;
    }
  }
  const KeypointGrid pointGrid(nullptr, &kCamera, point);
  EXPECT_EQ(pointGrid.cells().members[0].size(), 30u);
  // One cell: ids by decreasing score, ties in input order.
  EXPECT_EQ(pointGrid.order()[0], 6u);
  EXPECT_EQ(pointGrid.order()[1], 13u);
  EXPECT_EQ(pointGrid.order()[2], 20u);
  EXPECT_EQ(pointGrid.order()[3], 27u);
  EXPECT_EQ(pointGrid.order()[4], 5u);
  EXPECT_TRUE(KeypointGrid(nullptr, &kCamera, {}).order().empty());
  // Non-finite positions and scores are listed, not dropped, and do not break the ordering.
  std::vector<GridKeypoint> broken = line;
  broken[3].position.x() = NAN;
  broken[4].score = NAN;
  broken[5].position.y() = INFINITY;
  const KeypointGrid brokenGrid(nullptr, &kCamera, broken);
  EXPECT_EQ(std::set<uint64>(brokenGrid.order().begin(), brokenGrid.order().end()).size(), 30u);
}

TEST(TargetRuntimeDataTest, ConstructionListsTheFirstThousandOfGridOrder) {
  const std::vector<GridKeypoint> keypoints = KeypointsPerCell(9);  // 1080 keypoints
  const Runtime runtime(&kName, nullptr, &kCamera, keypoints);
  const KeypointGrid reference(nullptr, &kCamera, keypoints);
  const std::vector<uint64> expected(reference.order().begin(), reference.order().begin() + 1000);
  for (std::size_t level = 0; level < 5; ++level) EXPECT_EQ(runtime.candidates(level), expected);
  EXPECT_EQ(runtime.trackableIds(), expected);
  ASSERT_EQ(runtime.mRecords.size(), 1000u);
  for (uint64 id : expected) {
    const KeypointTrackRecord& record = runtime.mRecords.at(id);
    EXPECT_EQ(record.mState[0], 0);
    EXPECT_EQ(record.mScore[4], -1.0);
  }
  EXPECT_EQ(runtime.mRecords.count(1000 * 119 + 0), 0u) << "the worst of the last cell is cut";
  EXPECT_EQ(runtime.mLastFrame, ElementID());
  EXPECT_EQ(runtime.mExternalFrame, ElementID());
  EXPECT_EQ(runtime.mPose.mTranslation, Eigen::Vector3d::Zero());
  EXPECT_EQ(runtime.name(), &kName);
}

TEST(TargetRuntimeDataTest, TargetWithoutKeypointsNeverGetsCandidates) {
  Runtime runtime(&kName, nullptr, &kCamera, {});
  runtime.prepare(4);
  runtime.getCandidates(0);
  for (std::size_t level = 0; level < 5; ++level) EXPECT_TRUE(runtime.candidates(level).empty());
  EXPECT_TRUE(runtime.mRecords.empty());
}

// After a pass a level's list starts with its inliers, then the untried keypoints, then the
// rejected ones, each group in grid order.
TEST(TargetRuntimeDataTest, CandidatesPutLastInliersFirst) {
  Runtime runtime(&kName, nullptr, &kCamera, KeypointsPerCell(2));
  const std::vector<uint64> grid = runtime.trackableIds();
  std::vector<uint64> inliers, untried, rejected;
  for (std::size_t i = 0; i < grid.size(); ++i) {
    const int state = i % 5 == 0 ? 4 : i % 5 == 1 ? 3 : i % 5 == 2 ? 1 : 0;
    runtime.mRecords.at(grid[i]).mState[2] = state;
    (state == 4 ? inliers : state == 0 ? untried : rejected).push_back(grid[i]);
  }
  runtime.getCandidates(2);
  std::vector<uint64> expected = inliers;
  expected.insert(expected.end(), untried.begin(), untried.end());
  expected.insert(expected.end(), rejected.begin(), rejected.end());
  EXPECT_EQ(runtime.candidates(2), expected);
  EXPECT_EQ(runtime.candidates(1), grid) << "other levels untouched";
  // Deterministic: a second target built from the same keypoints orders the same way.
  Runtime twin(&kName, nullptr, &kCamera, KeypointsPerCell(2));
  for (std::size_t i = 0; i < grid.size(); ++i) {
    twin.mRecords.at(grid[i]).mState[2] = runtime.mRecords.at(grid[i]).mState[2];
  }
  twin.getCandidates(2);
  EXPECT_EQ(twin.candidates(2), runtime.candidates(2));
}

TEST(TargetRuntimeDataTest, PrepareResetsRecordsTriedOnLevelZeroOnly) {
  Runtime runtime(&kName, nullptr, &kCamera, KeypointsPerCell(1));
  const std::vector<uint64> grid = runtime.trackableIds();
  KeypointTrackRecord& triedOnZero = runtime.mRecords.at(grid[0]);
  triedOnZero.mState[0] = 4;
  triedOnZero.mState[1] = 3;
  triedOnZero.mScore[1] = 0.9;
  KeypointTrackRecord& coarseOnly = runtime.mRecords.at(grid[1]);
  coarseOnly.mState[1] = 4;
  coarseOnly.mScore[1] = 0.8;
  runtime.mStatistics.mNumInliers[0] = 42;
  runtime.mStatistics.mCounters[0][2] = 5;

  runtime.prepare(2);
  // Reordering used the states before the reset: level 0 and 1 start with their inliers.
  EXPECT_EQ(runtime.candidates(0).front(), grid[0]);
  EXPECT_EQ(runtime.candidates(1).front(), grid[1]);
  EXPECT_EQ(runtime.candidates(3), grid) << "levels above the start level are not reordered";
  EXPECT_EQ(runtime.mRecords.at(grid[0]).mState[0], 0);
  EXPECT_EQ(runtime.mRecords.at(grid[0]).mState[1], 0);
  EXPECT_EQ(runtime.mRecords.at(grid[0]).mScore[1], -1.0);
  EXPECT_EQ(runtime.mRecords.at(grid[1]).mState[1], 4);
  EXPECT_EQ(runtime.mRecords.at(grid[1]).mScore[1], 0.8);
  EXPECT_EQ(runtime.mStatistics.mNumInliers[0], 0u);
  EXPECT_EQ(runtime.mStatistics.mCounters[0][2], 5u);
}

TEST(TargetRuntimeDataTest, MoveKeepsEverything) {
  Runtime source(&kName, nullptr, &kCamera, KeypointsPerCell(1));
  source.mPose.mTranslation = Eigen::Vector3d(1, 2, 3);
  source.mLastFrame = ElementID::Frame(9);
  source.mStatistics.mName = "stats";
  const std::vector<uint64> grid = source.trackableIds();
  Runtime moved(std::move(source));
  EXPECT_EQ(moved.name(), &kName);
  EXPECT_EQ(moved.mPose.mTranslation, Eigen::Vector3d(1, 2, 3));
  EXPECT_EQ(moved.mLastFrame, ElementID::Frame(9));
  EXPECT_EQ(moved.mStatistics.mName, "stats");
  EXPECT_EQ(moved.candidates(0), grid);
  EXPECT_EQ(moved.grid().order().size(), 120u);
  EXPECT_EQ(moved.mRecords.size(), 120u);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
