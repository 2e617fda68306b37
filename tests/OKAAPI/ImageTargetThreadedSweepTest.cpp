// ctest-labels: threaded
// A fast sweep across an image target through the exported interface in its default mode, the
// detector on its own thread: a photograph-like target on a textured wall, through a webcam lens
// with noise, motion blur and JPEG, crossing the view at 60-130 px per frame. The frames are
// rendered first and then fed as a webcam delivers them (33 ms apart) or without any pause.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/PhotoLikePicture.h"
#include "support/TrackingAccuracy.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

struct FeedCase {
  const char* what;
  double interval;    // seconds between frames; 0 without pause
  double minCorrect;  // share of the frames with half the target in view tracked within 5 px
};

// At 33 ms the detector's result on a frame is there a frame or two later, the camera having
// moved on by 60-130 px: taken on the frame as it is, its pose was too far off to track from
// (1 frame of 24 tracked). Tracked through the frames since, three quarters of the frames with
// half the target in view are tracked within 5 px, as with the detector inline. Fed without
// pause the first result comes a dozen frames later, beyond reach: tried on the frame as it is
// and then dropped. Whatever the rate, no frame is reported 10 px or more off.
TEST(ImageTargetThreadedSweepTest, ASweepIsFollowedAtAWebcamRateAndNeverWronglyWithoutPause) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Many times slower: every result comes too late to catch up with; the paths still run.
  const std::vector<std::uint32_t> seeds = {13};
  const int frames = 12;
  const bool checkRate = false;
#else
  const std::vector<std::uint32_t> seeds = {13, 10};
  const int frames = 24;
  const bool checkRate = true;
#endif
  const FeedCase feeds[] = {{"33 ms apart", 0.033, 0.75}, {"without pause", 0.0, 0.0}};
  for (const std::uint32_t seed : seeds) {
    AccuracyBench bench(MakePhotoLikePicture(640, 480, seed), 0.28);
    ASSERT_TRUE(bench.isValid()) << bench.error();
    for (const FeedCase& feed : feeds) {
      AccuracySetup setup;
      setup.inlineDetector = false;
      setup.supersampling = 1;
      setup.deskClutter = false;
      setup.frames = frames;
      setup.effects = TypicalCameraEffects(seed);
      setup.feedInterval = feed.interval;
      const std::vector<AccuracyFrame> outcome = bench.run(AccuracyMotion::kSweep, setup);
      ASSERT_FALSE(outcome.empty()) << bench.error();
      const AccuracySummary s = Summarize(AccuracyMotion::kSweep, outcome);
      SCOPED_TRACE(testing::Message() << "picture " << seed << ", " << feed.what << ": tracked "
                                      << s.tracked << "/" << s.frames << ", correct " << s.correct
                                      << "/" << s.halfVisible << ", p90 " << s.p90);
      EXPECT_EQ(s.over10, 0);
      if (checkRate) {
        EXPECT_GE(s.correctRate, feed.minCorrect);
      }
    }
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
