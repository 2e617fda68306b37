// ctest-labels: threaded
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "RIRERI/SLAM/Mapper/MapperNode.h"
#include "support/SLAMMappingSequence.h"

namespace RIRERI {
namespace SLAM {
namespace {
namespace OKAAPI_TEST_UNIT {

void Print(const char* what, const okaapi_test::MapperRunResult& run,
           const okaapi_test::MapDepthAccuracy& accuracy) {
  std::printf("%s: %zu keyframes, version %llu, %d new points (%d on depth edges), %d within 2 %%, "
              "%d within 5 %%\n",
              what, run.keyframeFrames.size(), static_cast<unsigned long long>(run.version),
              accuracy.newPoints, accuracy.onDepthEdges, accuracy.withinTwoPercent,
              accuracy.withinFivePercent);
}

// The mapper on its worker thread while the caller keeps storing frames and results, reading the
// map and proposing candidates: the map it builds is as good as the inline mapper's.
TEST(MapperNodeThreadedTest, ThreadedAndInlineMappersBuildMapsOfTheSameQuality) {
  const okaapi_test::SLAMMappingSequence sequence = okaapi_test::MakeSLAMMappingSequence(10, 2.0);
  okaapi_test::MapperRunOptions options;
  const okaapi_test::MapperRunResult inlineRun = okaapi_test::RunMapperOverSequence(sequence, options);
  options.threaded = true;
  const okaapi_test::MapperRunResult threadedRun = okaapi_test::RunMapperOverSequence(sequence, options);

  const okaapi_test::MapDepthAccuracy inlineAccuracy =
      okaapi_test::MeasureMapDepthAccuracy(sequence, *inlineRun.map);
  const okaapi_test::MapDepthAccuracy threadedAccuracy =
      okaapi_test::MeasureMapDepthAccuracy(sequence, *threadedRun.map);
  Print("inline", inlineRun, inlineAccuracy);
  Print("threaded", threadedRun, threadedAccuracy);

  EXPECT_EQ(inlineRun.keyframeFrames, (std::vector<int>{0, 3, 6, 9}));
  // The threaded mapper may miss frames while it works, so its keyframes can come later.
  ASSERT_GE(threadedRun.keyframeFrames.size(), 2u);
  EXPECT_EQ(threadedRun.keyframeFrames.front(), 0);
  for (std::size_t k = 1; k < threadedRun.keyframeFrames.size(); ++k) {
    EXPECT_GE(threadedRun.keyframeFrames[k] - threadedRun.keyframeFrames[k - 1], 3)
        << "keyframes only past the turn limit";
  }
  // Each keyframe counts once, each adjustment once.
  EXPECT_EQ(threadedRun.version, threadedRun.keyframeFrames.size() - 1 + threadedRun.adjustments);
  EXPECT_EQ(threadedRun.candidatesLeft, 0u);
  EXPECT_EQ(threadedRun.treeKeyframes, threadedRun.keyframeFrames.size());

  for (const okaapi_test::MapDepthAccuracy& accuracy : {inlineAccuracy, threadedAccuracy}) {
    const int measured = accuracy.newPoints - accuracy.onDepthEdges - accuracy.unknownReference;
    EXPECT_GT(accuracy.newPoints, 100);
    EXPECT_EQ(accuracy.unknownReference, 0);
    // As in the inline mapper test: whole-pixel two-view points, a few beyond 2 %.
    EXPECT_GE(accuracy.withinTwoPercent, 0.9 * measured);
    EXPECT_GE(accuracy.withinFivePercent, 0.95 * measured);
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace SLAM
}  // namespace RIRERI
