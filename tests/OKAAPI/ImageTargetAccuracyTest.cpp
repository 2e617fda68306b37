// Standing accuracy check of image-target tracking through the exported interface: a
// photograph-like target on a textured wall, seen through a webcam lens with soft optics, sensor
// noise, motion blur over half the frame time, JPEG and drifting exposure, along short camera
// motions. Each motion has its own thresholds; tools/tracking_accuracy prints the full table for
// longer sequences and larger frames.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/PhotoLikePicture.h"
#include "support/TrackingAccuracy.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

struct AccuracyCase {
  AccuracyMotion motion;
  int frames;
  bool smoothing;
  double minCorrect;  // share of the frames with the target at least half in view, within 5 px
  double maxMedian;   // pixels, over the tracked frames
};

// The image detector's RANSAC draws are fixed in these tests, so each figure is that of one
// reproducible run. With fresh draws a first detection now and then comes out a few pixels off,
// and the sweeps show it: about one run in twenty of the first picture's sweep loses its second
// crossing (9 of 16 frames right). The third picture's below is run over a table of draws.
constexpr std::uint32_t kRansacSeed = 4;

// Thresholds at 640 x 480 (half the pixel errors allowed at 1280 x 720): with the interface's pose
// smoothing the median stays under 1.25 px, the tracker alone under 0.5 px.
constexpr AccuracyCase kCases[] = {
    {AccuracyMotion::kStatic, 10, true, 0.95, 0.5},
    {AccuracyMotion::kSlowOrbit, 10, false, 0.95, 0.5},
    {AccuracyMotion::kSlowOrbit, 10, true, 0.95, 1.0},
    {AccuracyMotion::kOcclusion, 24, true, 0.95, 1.0},
    {AccuracyMotion::kLighting, 10, true, 0.95, 1.0},
    {AccuracyMotion::kZoom, 32, true, 0.9, 1.0},
    {AccuracyMotion::kFastPan, 8, true, 0.0, 2.5},
    // Crossing the view at 72-130 px per frame, smeared by half of that: three quarters of the
    // frames with half the target in view are tracked within 5 px (all 16 of this picture; a
    // quarter without the constant-acceleration prediction and the fast-motion check), none
    // 10 px or more off.
    {AccuracyMotion::kSweep, 24, true, 0.75, 1.0},
    {AccuracyMotion::kLeaveAndReenter, 24, true, 0.0, 2.0},
};

// Sanitizer builds render and track many times slower: there the first cases (a still and a
// moving camera) cover the same code paths.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kCaseCount = 2;
#else
constexpr std::size_t kCaseCount = sizeof(kCases) / sizeof(kCases[0]);
#endif

// One test over all motions: the target is authored once (a photograph-like picture as large as
// the target appears at the motions' viewing distance, half the frame, is one of the widths its
// keypoints describe).
TEST(ImageTargetAccuracyTest, EveryMotionMeetsItsThresholds) {
  AccuracyBench bench(MakePhotoLikePicture(640, 480, 7), 0.28);
  ASSERT_TRUE(bench.isValid()) << bench.error();
  for (std::size_t i = 0; i < kCaseCount; ++i) {
    const AccuracyCase& c = kCases[i];
    AccuracySetup setup;
    setup.width = 640;
    setup.height = 480;
    setup.supersampling = 1;
    setup.deskClutter = false;
    setup.frames = c.frames;
    setup.smoothing = c.smoothing;
    setup.ransacSeed = kRansacSeed;
    const std::vector<AccuracyFrame> frames = bench.run(c.motion, setup);
    ASSERT_FALSE(frames.empty()) << bench.error();
    const AccuracySummary s = Summarize(c.motion, frames);
    SCOPED_TRACE(testing::Message()
                 << s.name << (c.smoothing ? " (smoothed)" : " (raw)") << ": tracked " << s.tracked
                 << "/" << s.frames << ", correct " << s.correct << "/" << s.halfVisible
                 << ", median " << s.median << ", p90 " << s.p90 << ", >=10 px " << s.over10
                 << ", lost after " << s.lostDelay << ", re-acquired after " << s.reacquireDelay
                 << ", jitter " << s.jitter);

    // A tracked pose 10 px off misleads more than a lost target: none in these short sequences.
    EXPECT_EQ(s.over10, 0);
    EXPECT_GE(s.correctRate, c.minCorrect);
    EXPECT_LT(s.median, c.maxMedian);
    if (c.motion == AccuracyMotion::kStatic) {
      EXPECT_GE(s.jitter, 0.0);
      EXPECT_LT(s.jitter, 0.1);
    }
    if (c.motion == AccuracyMotion::kLeaveAndReenter) {
      EXPECT_GE(s.lostDelay, 0);
      EXPECT_LE(s.lostDelay, 2);
      EXPECT_GE(s.reacquireDelay, 0);
      EXPECT_LE(s.reacquireDelay, 10);
    }
  }
}

// The 24-frame sweep over the picture made with `picture` as its seed, through that seed's camera
// effects (the shutter open for `exposure` of the frame time), with the detector's RANSAC draws
// `ransacSeed`; empty when the bench fails.
std::vector<AccuracyFrame> RunSweep(AccuracyBench& bench, std::uint32_t picture,
                                    std::uint32_t ransacSeed, double exposure = 0.5) {
  AccuracySetup setup;
  setup.supersampling = 1;
  setup.deskClutter = false;
  setup.frames = 24;
  setup.effects = TypicalCameraEffects(picture);
  setup.effects.exposure = exposure;
  setup.ransacSeed = ransacSeed;
  return bench.run(AccuracyMotion::kSweep, setup);
}

// The sweep across other pictures, two fields and a harbour, each with its own camera noise: on
// each three quarters of the frames with half the target in view are tracked within 5 px, none
// 10 px or more off. The first two are tracked in every frame (37-62 % while the frame after a
// fast one started from the last motion alone). On the third (seed 1) the smeared crossings
// match few points on the finer levels: 81-88 % once a checked extrapolation needs fewer
// inliers there, 44 % while they needed as many as in a still frame (the track lost in mid
// crossing, and the detector finds nothing in the smeared frames until the turn).
// The first two pictures are tracked in every frame with each of 16 draws tried; the third
// picture's draws are tried in the next test.
TEST(ImageTargetAccuracyTest, ASweepIsFollowedAcrossOtherPictures) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "three more sequences are too slow under a sanitizer";
#endif
  for (const std::uint32_t seed : {13u, 10u, 1u}) {
    AccuracyBench bench(MakePhotoLikePicture(640, 480, seed), 0.28);
    ASSERT_TRUE(bench.isValid()) << bench.error();
    const std::vector<AccuracyFrame> frames = RunSweep(bench, seed, kRansacSeed);
    ASSERT_FALSE(frames.empty()) << bench.error();
    const AccuracySummary s = Summarize(AccuracyMotion::kSweep, frames);
    SCOPED_TRACE(testing::Message() << "picture " << seed << ": tracked " << s.tracked << "/"
                                    << s.frames << ", correct " << s.correct << "/"
                                    << s.halfVisible << ", p90 " << s.p90);
    EXPECT_EQ(s.over10, 0);
    EXPECT_GE(s.correctRate, 0.75);
  }
}

// The third picture's sweep (a field) over RANSAC draws: its first detection, at the first turn
// with a third of the target in view, rests on some 22 matches and came out up to 6 px off (its
// tilt and depth barely held by the part in view) with most draws. The hand-over's level passes
// kept it there, their patches warped by that pose matching best close to where it puts them
// (88 of 96 level-0 matches within 3 px, 5.4 px off); the next smeared frame then lost the track
// until the second turn: 31-38 % of the frames right with these draws, 31-81 % over 16. A wide
// search of level 0 refitting the hand-over now brings that pose within about 1 px with each of
// the 16 draws, and 12 or 13 of the 16 frames are right (the rest lost while the target leaves
// the view in mid crossing, or up to 9.3 px off in the fastest frame of the second crossing).
TEST(ImageTargetAccuracyTest, APartlyVisibleFirstDetectionIsHandedOverCloseWithAnyDraw) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "four more sequences are too slow under a sanitizer";
#endif
  const std::uint32_t picture = 1;
  AccuracyBench bench(MakePhotoLikePicture(640, 480, picture), 0.28);
  ASSERT_TRUE(bench.isValid()) << bench.error();
  for (const std::uint32_t ransacSeed : {0u, 2u, 11u, 15u}) {
    const std::vector<AccuracyFrame> frames = RunSweep(bench, picture, ransacSeed);
    ASSERT_FALSE(frames.empty()) << bench.error();
    const AccuracySummary s = Summarize(AccuracyMotion::kSweep, frames);
    SCOPED_TRACE(testing::Message() << "RANSAC seed " << ransacSeed << ": tracked " << s.tracked
                                    << "/" << s.frames << ", correct " << s.correct << "/"
                                    << s.halfVisible << ", p90 " << s.p90);
    EXPECT_EQ(s.over10, 0);
    EXPECT_GE(s.correctRate, 0.7);
  }
}

// Sweeps through a shutter open for three quarters or all of the frame time: each frame smears
// the target over 55-130 px, longer than the smear the tracker gives its templates. When the pass
// from the checked start fails, the second start (the last pose) can settle along the smear,
// where the frame holds a pose slid back nearly as well as the true one: 12 px and 26 px off on
// about a hundred level-0 inliers, reported as tracked. After a detection at a turn the second
// frame is predicted from one motion only, and the sweep speeding up outruns that prediction:
// with the whole frame time exposed the passes from it stopped 11-18 px short along the smear on
// three pictures (7, 13 and 5), reported as tracked. A pose the frame does not pin is not
// reported: none 10 px or more off.
TEST(ImageTargetAccuracyTest, ALongExposureSweepReportsNoPoseTheFrameDoesNotPin) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "five more sequences are too slow under a sanitizer";
#endif
  struct LongExposure {
    std::uint32_t picture;
    double exposure;
  };
  for (const LongExposure c : {LongExposure{10, 1.0}, LongExposure{5, 0.75}, LongExposure{7, 1.0},
                               LongExposure{13, 1.0}, LongExposure{5, 1.0}}) {
    AccuracyBench bench(MakePhotoLikePicture(640, 480, c.picture), 0.28);
    ASSERT_TRUE(bench.isValid()) << bench.error();
    const std::vector<AccuracyFrame> frames = RunSweep(bench, c.picture, kRansacSeed, c.exposure);
    ASSERT_FALSE(frames.empty()) << bench.error();
    const AccuracySummary s = Summarize(AccuracyMotion::kSweep, frames);
    SCOPED_TRACE(testing::Message() << "picture " << c.picture << ", exposure " << c.exposure
                                    << ": tracked " << s.tracked << "/" << s.frames
                                    << ", correct " << s.correct << "/" << s.halfVisible
                                    << ", p90 " << s.p90);
    EXPECT_GT(s.tracked, 0);
    EXPECT_EQ(s.over10, 0);
  }
}

// A corner-rich card slides 2 cm in front of a low-detail field picture (seed 5, a field under
// a wide sky) on a cluttered desk. With the card over half the target, the coarse check level's
// few matches sit on one side and its refinement could slide a right pose far enough that the
// finer levels followed it: 3 frames 10 px and more off, reported as tracked, in every run.
TEST(ImageTargetAccuracyTest, ACardSlidingOverALowDetailPictureDoesNotCarryThePoseAway) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "forty supersampled frames are too slow under a sanitizer";
#endif
  const std::uint32_t seed = 5;
  AccuracyBench bench(MakePhotoLikePicture(640, 480, seed), 0.28);
  ASSERT_TRUE(bench.isValid()) << bench.error();
  AccuracySetup setup;
  setup.effects = TypicalCameraEffects(seed);
  setup.ransacSeed = kRansacSeed;
  const std::vector<AccuracyFrame> frames = bench.run(AccuracyMotion::kOcclusion, setup);
  ASSERT_FALSE(frames.empty()) << bench.error();
  const AccuracySummary s = Summarize(AccuracyMotion::kOcclusion, frames);
  SCOPED_TRACE(testing::Message() << "tracked " << s.tracked << "/" << s.frames << ", correct "
                                  << s.correct << "/" << s.halfVisible << ", p90 " << s.p90);
  EXPECT_EQ(s.over10, 0);
  EXPECT_GE(s.correctRate, 0.95);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
