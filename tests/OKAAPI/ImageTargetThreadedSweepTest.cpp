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
#include "support/SanitizerWorkload.h"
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
// and then dropped. Whatever the rate, no frame is reported 10 px or more off. Both feeds take
// the same frames.
TEST(ImageTargetThreadedSweepTest, ASweepIsFollowedAtAWebcamRateAndNeverWronglyWithoutPause) {
  // Sanitizer builds (ReducedWorkload) are many times slower: every result comes too late to
  // catch up with, so the rate is not checked there; one picture, half the frames, and a target
  // authored without simulated views (its authoring took most of the time there) still run the
  // same paths.
  const bool reduced = ReducedWorkload();
  const std::vector<std::uint32_t> seeds =
      reduced ? std::vector<std::uint32_t>{13} : std::vector<std::uint32_t>{13, 10};
  const int frames = reduced ? 12 : 24;
  const bool checkRate = !reduced;
  const FeedCase feeds[] = {{"33 ms apart", 0.033, 0.75}, {"without pause", 0.0, 0.0}};
  for (const std::uint32_t seed : seeds) {
    AccuracyBench bench(MakePhotoLikePicture(640, 480, seed), 0.28, reduced ? 0 : 2);
    ASSERT_TRUE(bench.isValid()) << bench.error();
    AccuracySetup setup;
    setup.inlineDetector = false;
    setup.supersampling = 1;
    setup.deskClutter = false;
    setup.frames = frames;
    setup.effects = TypicalCameraEffects(seed);
    const std::vector<OKAVision::GrayImage> rendered = bench.render(AccuracyMotion::kSweep, setup);
    ASSERT_FALSE(rendered.empty()) << bench.error();
    for (const FeedCase& feed : feeds) {
      setup.feedInterval = feed.interval;
      const std::vector<AccuracyFrame> outcome =
          bench.run(AccuracyMotion::kSweep, setup, rendered);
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
