// ctest-labels: opengl;threaded
#include "OKAVision/Tracking/EdgeTracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "support/CADTrackingScene.h"
#include "support/GLTestContext.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::EdgeTracker;
using OKAVision::GrayImage;
using OKAVision::SE3;
using Tracker = EdgeTracker<float>;
using okaapi_test::CADTrackingScene;

// The path is cut into fewer, larger steps in sanitizer builds, which check memory and threads
// rather than accuracy and run many times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSequenceFrames = 20;
#else
constexpr int kSequenceFrames = 60;
#endif

// What a webcam adds: sensor noise, a light level that swings by 20 %, JPEG compression.
CADTrackingScene::Look WebcamLook(bool occluder) { return {4.0, 0.2, 80, occluder}; }

std::size_t BestIndex(const Tracker& tracker) {
  const auto& particles = tracker.particles();
  std::size_t best = 0;
  for (std::size_t i = 1; i < particles.size(); ++i) {
    if (particles[i].mWeight > particles[best].mWeight) best = i;
  }
  return best;
}

SE3<double> BestPose(const Tracker& tracker) {
  return tracker.particles()[BestIndex(tracker)].mPose.cast<double>();
}

std::shared_ptr<const GrayImage> Frame(const CADTrackingScene& scene, std::size_t f,
                                       const CADTrackingScene::Look& look) {
  return std::make_shared<const GrayImage>(scene.render(f, look));
}

Tracker::Options SeededOptions(int threads) {
  Tracker::Options options;
  options.mNoiseSeed = 7;
  options.mResampleSeed = 8;
  options.mNumThreads = threads;
  return options;
}

struct SequenceCase {
  const char* name;
  okaapi_test::CADSolid (*solid)();
  bool occluder;
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

okaapi_test::CADSolid Box() { return okaapi_test::MakeBoxSolid(); }
okaapi_test::CADSolid LBlock() { return okaapi_test::MakeLBlockSolid(); }

class EdgeTrackerSequence : public ::testing::TestWithParam<SequenceCase> {};

// 640 x 480 webcam-like frames along a smooth path, started from the true first pose turned by
// 3 degrees and moved by 5 mm. A frame counts when the frame step succeeds and the best particle
// lies within 3 degrees and 2 % of the distance of the truth.
TEST_P(EdgeTrackerSequence, FollowsTheSolidAlongItsPath) {
  OKA_REQUIRE_GL_CONTEXT();
  const SequenceCase& c = GetParam();
  const CADTrackingScene scene = okaapi_test::MakeCADTrackingScene(c.solid(), kSequenceFrames);
  Tracker tracker(scene.trackerCamera(), *scene.mMesh, scene.mEdgeModel, SeededOptions(4));
  ASSERT_TRUE(tracker.ensureOcclusionTester());
  tracker.setInitialStates({okaapi_test::PerturbedPose(scene.mPoses[0], 3.0, 0.005).cast<float>()},
                           {1.0f});
  int good = 0;
  double worstRotation = 0.0;
  double worstTranslation = 0.0;
  for (std::size_t f = 0; f < scene.mPoses.size(); ++f) {
    tracker.setImage(Frame(scene, f, WebcamLook(c.occluder)), 3, 1.0);
    const bool ok = tracker.refinePose();
    const SE3<double> pose = BestPose(tracker);
    const double rotation = okaapi_test::RotationErrorDegrees(pose, scene.mPoses[f]);
    const double translation = okaapi_test::RelativeTranslationError(pose, scene.mPoses[f]);
    if (ok && rotation < 3.0 && translation < 0.02) {
      ++good;
      worstRotation = std::max(worstRotation, rotation);
      worstTranslation = std::max(worstTranslation, translation);
    }
  }
  RecordProperty("frames_tracked", good);
  RecordProperty("worst_rotation_deg_x100", static_cast<int>(100 * worstRotation));
  RecordProperty("worst_translation_permille", static_cast<int>(1000 * worstTranslation));
  EXPECT_GE(good, kSequenceFrames * 9 / 10) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Solids, EdgeTrackerSequence,
                         ::testing::Values(SequenceCase{"Box", &Box, false},
                                           SequenceCase{"LBlockWithOccluder", &LBlock, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Through a strongly distorting lens (barrel, k1 = -0.3) with the box seen 20 degrees off the
// optical axis, where the lens moves its edges by several pixels: with a narrow search (6 px)
// the search must start where the lens puts each model point, and the found edge pixels are
// undistorted for the refinement.
TEST(EdgeTracker, FollowsTheBoxThroughLensDistortion) {
  OKA_REQUIRE_GL_CONTEXT();
  const int frames = kSequenceFrames / 3;
  CADTrackingScene scene = okaapi_test::MakeCADTrackingScene(Box(), frames);
  const SE3<double> offAxis(
      Eigen::Quaterniond(Eigen::AngleAxisd(0.35, Eigen::Vector3d(1.0, -1.0, 0.0).normalized())),
      Eigen::Vector3d::Zero());
  for (SE3<double>& pose : scene.mPoses) pose = offAxis * pose;
  const double coefficients[5] = {-0.3, 0.08, 0.0, 0.0, 0.0};
  const OKAVision::CameraD lens(scene.mCamera.width, scene.mCamera.height, scene.mCamera.fx,
                                scene.mCamera.fy, scene.mCamera.cx, scene.mCamera.cy, coefficients);
  const float coefficientsF[5] = {-0.3f, 0.08f, 0.0f, 0.0f, 0.0f};
  const OKAVision::CameraF lensF(lens.width(), lens.height(), float(lens.mFocalLength.x()),
                                 float(lens.mFocalLength.y()), float(lens.mPrincipalPoint.x()),
                                 float(lens.mPrincipalPoint.y()), coefficientsF);
  Tracker::Options options = SeededOptions(4);
  options.mSearchRangeFromBoundingBox = false;
  options.mInitialSearchRange = 6;
  Tracker tracker(lensF, *scene.mMesh, scene.mEdgeModel, options);
  tracker.setInitialStates({scene.mPoses[0].cast<float>()}, {1.0f});
  int good = 0;
  for (std::size_t f = 0; f < scene.mPoses.size(); ++f) {
    const GrayImage pinhole = scene.render(f, WebcamLook(false));
    tracker.setImage(std::make_shared<const GrayImage>(okaapi_test::DistortedView(pinhole, lens)),
                     3, 1.0);
    const bool ok = tracker.refinePose();
    const SE3<double> pose = BestPose(tracker);
    if (ok && okaapi_test::RotationErrorDegrees(pose, scene.mPoses[f]) < 3.0 &&
        okaapi_test::RelativeTranslationError(pose, scene.mPoses[f]) < 0.02) {
      ++good;
    }
  }
  EXPECT_GE(good, frames * 9 / 10);
}

// A frame without the object (uniform grey, then noise only) ends tracking: no particle passes
// and every particle carries the failure weight.
TEST(EdgeTracker, BlankFrameLosesTheTarget) {
  OKA_REQUIRE_GL_CONTEXT();
  const CADTrackingScene scene = okaapi_test::MakeCADTrackingScene(Box(), 12);
  Tracker tracker(scene.trackerCamera(), *scene.mMesh, scene.mEdgeModel, SeededOptions(4));
  tracker.setInitialStates({scene.mPoses[0].cast<float>()}, {1.0f});
  for (std::size_t f = 0; f < 4; ++f) {
    tracker.setImage(Frame(scene, f, WebcamLook(false)), 3, 1.0);
    ASSERT_TRUE(tracker.refinePose()) << "frame " << f;
  }
  GrayImage blank(scene.mCamera.width, scene.mCamera.height, {{90}});
  tracker.setImage(std::make_shared<const GrayImage>(blank), 3, 1.0);
  EXPECT_FALSE(tracker.refinePose());
  for (const auto& particle : tracker.particles()) {
    EXPECT_EQ(particle.mWeight, Tracker::kFailedWeight);
    EXPECT_TRUE(particle.mVelocity.isZero());
  }
}

// Hypothesis fits on a webcam frame of the box: starts turned 4 .. 12 degrees off and 10 % too
// far or too near come back within 1.5 degrees and 1 % of the distance with most of their visible
// edge points supported, better than a start turned 60 degrees off; the particles are untouched;
// the measured poses are the given ones with 0 iterations; without an image there are no fits.
TEST(EdgeTracker, HypothesisFitsRefineCoarsePosesAndMeasureTheirSupport) {
  OKA_REQUIRE_GL_CONTEXT();
  const CADTrackingScene scene = okaapi_test::MakeCADTrackingScene(Box(), 1);
  Tracker tracker(scene.trackerCamera(), *scene.mMesh, scene.mEdgeModel, SeededOptions(4));
  EXPECT_TRUE(tracker.fitHypotheses({scene.mPoses[0].cast<float>()}, 2).empty());
  tracker.setInitialStates({scene.mPoses[0].cast<float>()}, {1.0f});
  const auto particlesBefore = tracker.particles();
  tracker.setImage(Frame(scene, 0, WebcamLook(false)), 3, 1.0);
  const SE3<double>& truth = scene.mPoses[0];
  struct Start {
    double degrees;
    double depth;
  };
  const std::vector<Start> starts = {{4.0, 1.1}, {8.0, 0.9}, {12.0, 1.0}, {60.0, 1.0}};
  std::vector<Tracker::Pose> poses;
  for (const Start& start : starts) {
    SE3<double> pose = okaapi_test::PerturbedPose(truth, start.degrees, 0.0);
    pose.mTranslation *= start.depth;
    poses.push_back(pose.cast<float>());
  }
  const auto fits = tracker.fitHypotheses(poses, 6);
  ASSERT_EQ(fits.size(), poses.size());
  for (std::size_t k = 0; k + 1 < fits.size(); ++k) {
    SCOPED_TRACE(k);
    const SE3<double> fitted = fits[k].mPose.cast<double>();
    EXPECT_TRUE(fits[k].mRefined);
    EXPECT_LT(okaapi_test::RotationErrorDegrees(fitted, truth), 1.5);
    EXPECT_LT(okaapi_test::RelativeTranslationError(fitted, truth), 0.01);
    EXPECT_GT(fits[k].support(), 0.5f);
    EXPECT_GT(fits[k].closeness(), fits.back().closeness());
    EXPECT_LE(fits[k].closeness(), fits[k].support());
  }
  ASSERT_EQ(tracker.particles().size(), particlesBefore.size());
  EXPECT_EQ(tracker.particles()[0].mPose.mTranslation, particlesBefore[0].mPose.mTranslation);

  const auto measured = tracker.fitHypotheses(poses, 0);
  ASSERT_EQ(measured.size(), poses.size());
  for (std::size_t k = 0; k < poses.size(); ++k) {
    EXPECT_EQ(measured[k].mPose.mTranslation, poses[k].mTranslation);
    EXPECT_GT(measured[k].mVisible, 0);
  }
}

// With one refinement thread and fixed seeds, a run repeats bit for bit on a fresh thread (the
// noise and resampling engines belong to the thread and are seeded at its first draw).
TEST(EdgeTracker, SeededRunRepeatsOnAFreshThread) {
  OKA_REQUIRE_GL_CONTEXT();
  const CADTrackingScene scene = okaapi_test::MakeCADTrackingScene(LBlock(), 8);
  std::vector<std::shared_ptr<const GrayImage>> frames;
  for (std::size_t f = 0; f < scene.mPoses.size(); ++f) frames.push_back(Frame(scene, f, WebcamLook(false)));

  const auto run = [&](Tracker::Options options) {
    std::vector<Tracker::Particle> particles;
    std::thread worker([&] {
      Tracker tracker(scene.trackerCamera(), *scene.mMesh, scene.mEdgeModel, options);
      tracker.setInitialStates(
          {okaapi_test::PerturbedPose(scene.mPoses[0], 2.0, 0.003).cast<float>()}, {1.0f});
      for (const auto& frame : frames) {
        tracker.setImage(frame, 3, 1.0);
        tracker.refinePose();
        particles.insert(particles.end(), tracker.particles().begin(), tracker.particles().end());
      }
    });
    worker.join();
    return particles;
  };
  const auto first = run(SeededOptions(1));
  const auto second = run(SeededOptions(1));
  ASSERT_EQ(first.size(), second.size());
  ASSERT_EQ(first.size(), 8u * 16u);
  for (std::size_t i = 0; i < first.size(); ++i) {
    ASSERT_EQ(0, std::memcmp(first[i].mPose.mRotation.coeffs().data(),
                             second[i].mPose.mRotation.coeffs().data(), 4 * sizeof(float)))
        << i;
    ASSERT_EQ(0, std::memcmp(first[i].mPose.mTranslation.data(),
                             second[i].mPose.mTranslation.data(), 3 * sizeof(float)))
        << i;
    ASSERT_EQ(first[i].mWeight, second[i].mWeight) << i;
    ASSERT_EQ(first[i].mVelocity, second[i].mVelocity) << i;
  }
  Tracker::Options other = SeededOptions(1);
  other.mNoiseSeed = 99;
  const auto third = run(other);
  bool differs = false;
  for (std::size_t i = 0; i < first.size(); ++i) {
    differs |= !first[i].mPose.mTranslation.isApprox(third[i].mPose.mTranslation, 0.0f);
  }
  EXPECT_TRUE(differs) << "another noise seed must give other particles";
}

// The initial set takes the first mNumParticles poses with their weights (1 where none is
// given) and fills up with identity particles of weight 0.
TEST(EdgeTracker, InitialStatesKeepTheFirstPosesAndFillWithIdentity) {
  OKA_REQUIRE_GL_CONTEXT();
  const CADTrackingScene scene = okaapi_test::MakeCADTrackingScene(Box(), 20);
  Tracker::Options options = SeededOptions(1);
  options.mNumParticles = 4;
  Tracker tracker(scene.trackerCamera(), *scene.mMesh, scene.mEdgeModel, options);
  std::vector<SE3<float>> poses;
  for (std::size_t f = 0; f < 6; ++f) poses.push_back(scene.mPoses[f].cast<float>());

  tracker.setInitialStates(poses, {0.5f, 2.0f});
  ASSERT_EQ(tracker.particles().size(), 4u);
  EXPECT_EQ(tracker.particles()[0].mWeight, 0.5f);
  EXPECT_EQ(tracker.particles()[1].mWeight, 2.0f);
  EXPECT_EQ(tracker.particles()[2].mWeight, 1.0f);
  EXPECT_TRUE(tracker.particles()[3].mPose.mTranslation.isApprox(poses[3].mTranslation));
  EXPECT_EQ(tracker.frameCounter(), 0);

  tracker.setInitialStates({poses[0]}, {});
  ASSERT_EQ(tracker.particles().size(), 4u);
  EXPECT_EQ(tracker.particles()[0].mWeight, 1.0f);
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(tracker.particles()[i].mWeight, 0.0f);
    EXPECT_TRUE(tracker.particles()[i].mPose.mTranslation.isZero());
  }
}

// Without poses every particle is the identity: the object centre then sits in the camera
// centre, behind the near plane, so every particle is rejected instead of being projected.
TEST(EdgeTracker, ParticlesBehindTheNearPlaneAreRejected) {
  OKA_REQUIRE_GL_CONTEXT();
  const CADTrackingScene scene = okaapi_test::MakeCADTrackingScene(Box(), 1);
  Tracker tracker(scene.trackerCamera(), *scene.mMesh, scene.mEdgeModel, SeededOptions(4));
  tracker.setImage(Frame(scene, 0, {}), 3, 1.0);
  tracker.setInitialStates({}, {});
  EXPECT_FALSE(tracker.refinePose());
  for (const auto& particle : tracker.particles()) EXPECT_EQ(particle.mWeight, Tracker::kFailedWeight);

  // Behind the camera altogether.
  SE3<float> behind = scene.mPoses[0].cast<float>();
  behind.mTranslation = -behind.mTranslation;
  tracker.setInitialStates({behind}, {1.0f});
  EXPECT_FALSE(tracker.refinePose());
}

// The frame step refuses to run without its inputs: before setInitialStates, without an image,
// with options that cannot be used, or without an edge model.
TEST(EdgeTracker, FrameStepRefusesMissingInputs) {
  OKA_REQUIRE_GL_CONTEXT();
  const CADTrackingScene scene = okaapi_test::MakeCADTrackingScene(Box(), 1);
  const auto image = Frame(scene, 0, {});
  {
    Tracker tracker(scene.trackerCamera(), *scene.mMesh, scene.mEdgeModel, SeededOptions(1));
    EXPECT_TRUE(tracker.ensureOcclusionTester());
    tracker.setImage(image, 3, 1.0);
    EXPECT_FALSE(tracker.refinePose()) << "before setInitialStates";
    tracker.setInitialStates({scene.mPoses[0].cast<float>()}, {1.0f});
    tracker.setImage(nullptr, 3, 1.0);
    EXPECT_FALSE(tracker.refinePose()) << "without an image";
    tracker.setImage(image, 3, 1.0);
    EXPECT_TRUE(tracker.refinePose());
  }
  for (const auto& broken : {+[](Tracker::Options& o) { o.mBatchSize = 17; },
                             +[](Tracker::Options& o) { o.mNumParticles = 0; },
                             +[](Tracker::Options& o) { o.mGridCellSize = 0; },
                             +[](Tracker::Options& o) { o.mNumIterations = 0; }}) {
    Tracker::Options options = SeededOptions(1);
    broken(options);
    EXPECT_FALSE(options.validate().empty());
    Tracker tracker(scene.trackerCamera(), *scene.mMesh, scene.mEdgeModel, options);
    EXPECT_FALSE(tracker.ensureOcclusionTester());
    tracker.setImage(image, 3, 1.0);
    tracker.setInitialStates({scene.mPoses[0].cast<float>()}, {1.0f});
    EXPECT_FALSE(tracker.refinePose());
  }
  Tracker withoutEdges(scene.trackerCamera(), *scene.mMesh, nullptr, SeededOptions(1));
  withoutEdges.setImage(image, 3, 1.0);
  withoutEdges.setInitialStates({scene.mPoses[0].cast<float>()}, {1.0f});
  EXPECT_FALSE(withoutEdges.refinePose());
}

// Kernel sizes 3, 5 and 7 give a blurred copy whose one-pixel frame is the source's; others
// share the caller's image.
TEST(EdgeTracker, SetImageBlursIntoANewImageOrSharesTheCallers) {
  OKA_REQUIRE_GL_CONTEXT();
  const CADTrackingScene scene = okaapi_test::MakeCADTrackingScene(Box(), 1, 64, 48);
  Tracker tracker(scene.trackerCamera(), *scene.mMesh, scene.mEdgeModel, SeededOptions(1));
  auto image = std::make_shared<GrayImage>(64, 48, OKAVision::PixelGray8{{77}});
  image->at(20, 20)[0] = 255;
  for (const int kernel : {1, 9}) {
    tracker.setImage(image, kernel, 1.0);
    EXPECT_EQ(tracker.image().get(), image.get()) << kernel;
  }
  for (const int kernel : {3, 5, 7}) {
    tracker.setImage(image, kernel, 1.0);
    ASSERT_NE(tracker.image().get(), image.get()) << kernel;
    EXPECT_EQ(tracker.image()->at(0, 0)[0], 77);
    EXPECT_EQ(tracker.image()->at(63, 30)[0], 77);
    EXPECT_EQ(tracker.image()->at(10, 47)[0], 77);
    EXPECT_LT(tracker.image()->at(20, 20)[0], 255) << kernel;
    EXPECT_GT(tracker.image()->at(21, 20)[0], 77) << kernel;
  }
}

// A tracker made on one thread runs its frame step on another: the occlusion tester takes the
// shared context under its lease wherever it is called.
TEST(EdgeTracker, FrameStepRunsOnAnotherThreadThanConstruction) {
  OKA_REQUIRE_GL_CONTEXT();
  const CADTrackingScene scene = okaapi_test::MakeCADTrackingScene(Box(), 4);
  Tracker tracker(scene.trackerCamera(), *scene.mMesh, scene.mEdgeModel, SeededOptions(4));
  tracker.setInitialStates({scene.mPoses[0].cast<float>()}, {1.0f});
  for (std::size_t f = 0; f < 4; ++f) {
    bool ok = false;
    std::thread worker([&] {
      ok = tracker.ensureOcclusionTester();
      tracker.setImage(Frame(scene, f, WebcamLook(false)), 3, 1.0);
      ok = ok && tracker.refinePose();
    });
    worker.join();
    ASSERT_TRUE(ok) << f;
    EXPECT_LT(okaapi_test::RotationErrorDegrees(BestPose(tracker), scene.mPoses[f]), 3.0) << f;
  }
}

// A single iteration scores the particles on its own (the duplicate filter never runs).
TEST(EdgeTracker, OneIterationPerFrameStillTracks) {
  OKA_REQUIRE_GL_CONTEXT();
  const CADTrackingScene scene = okaapi_test::MakeCADTrackingScene(LBlock(), 60);
  Tracker::Options options = SeededOptions(4);
  options.mNumIterations = 1;
  Tracker tracker(scene.trackerCamera(), *scene.mMesh, scene.mEdgeModel, options);
  tracker.setInitialStates({scene.mPoses[0].cast<float>()}, {1.0f});
  for (std::size_t f = 0; f < 6; ++f) {
    tracker.setImage(Frame(scene, f, WebcamLook(false)), 3, 1.0);
    ASSERT_TRUE(tracker.refinePose()) << f;
    const SE3<double> pose = BestPose(tracker);
    EXPECT_LT(okaapi_test::RotationErrorDegrees(pose, scene.mPoses[f]), 3.0) << f;
    EXPECT_LT(okaapi_test::RelativeTranslationError(pose, scene.mPoses[f]), 0.02) << f;
    EXPECT_GE(tracker.particles()[BestIndex(tracker)].mWeight, float(options.mMinInliers));
  }
  EXPECT_EQ(tracker.frameCounter(), 6);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
