// ctest-labels: opengl;threaded
#include "OKAVision/Tracking/EdgeTracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "OKAVision/Renderer/EdgeModelGenerator.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "support/CADMeshLoading.h"
#include "support/CADRayCaster.h"
#include "support/CADSceneFrame.h"
#include "support/CADSolids.h"
#include "support/CADTrackingScene.h"
#include "support/CameraEffects.h"
#include "support/GLTestContext.h"
#include "support/PhotoLikePicture.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::EdgeTracker;
using OKAVision::GrayImage;
using OKAVision::SE3;
using okaapi_test::MeanVertexOffset;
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

  // One iteration, then five more carried on with the ranges decayed once, fit as well.
  const auto first = tracker.fitHypotheses(poses, 1);
  ASSERT_EQ(first.size(), poses.size());
  std::vector<Tracker::Pose> partly;
  for (const auto& fit : first) partly.push_back(fit.mPose);
  const auto carried = tracker.fitHypotheses(partly, 5, 1);
  ASSERT_EQ(carried.size(), poses.size());
  for (std::size_t k = 0; k + 1 < carried.size(); ++k) {
    SCOPED_TRACE(k);
    const SE3<double> fitted = carried[k].mPose.cast<double>();
    EXPECT_LT(okaapi_test::RotationErrorDegrees(fitted, truth), 1.5);
    EXPECT_LT(okaapi_test::RelativeTranslationError(fitted, truth), 0.01);
  }

  // Occlusion passes at half resolution: the same fits, and visible points within 5 %.
  Tracker::Options half = SeededOptions(4);
  half.mOcclusionScale = 0.5f;
  Tracker coarse(scene.trackerCamera(), *scene.mMesh, scene.mEdgeModel, half);
  coarse.setImage(Frame(scene, 0, WebcamLook(false)), 3, 1.0);
  const auto coarseFits = coarse.fitHypotheses(poses, 6);
  ASSERT_EQ(coarseFits.size(), poses.size());
  for (std::size_t k = 0; k + 1 < coarseFits.size(); ++k) {
    SCOPED_TRACE(k);
    const SE3<double> fitted = coarseFits[k].mPose.cast<double>();
    EXPECT_LT(okaapi_test::RotationErrorDegrees(fitted, truth), 1.5);
    EXPECT_LT(okaapi_test::RelativeTranslationError(fitted, truth), 0.01);
    EXPECT_NEAR(coarseFits[k].mVisible, fits[k].mVisible, 0.05 * fits[k].mVisible);
  }
}

// A verifier's sequence on one image (a first iteration for every start, the rest for some of
// them carried on, their starts measured again) gives the fits of fresh trackers making each
// call on their own: the visible points kept from an earlier call's poses are those of a new
// occlusion pass. Skipping the edge-by-edge support leaves it empty and changes nothing else.
TEST(EdgeTracker, HypothesisFitsOnOneImageAgreeWithFreshPassesAndSkipEdgeSupportOnRequest) {
  OKA_REQUIRE_GL_CONTEXT();
  const CADTrackingScene scene = okaapi_test::MakeCADTrackingScene(Box(), 1);
  const SE3<double>& truth = scene.mPoses[0];
  std::vector<Tracker::Pose> poses;
  for (const double degrees : {3.0, 7.0, 11.0, 40.0}) {
    for (const double depth : {0.9, 1.0, 1.12}) {
      SE3<double> pose = okaapi_test::PerturbedPose(truth, degrees, 0.0);
      pose.mTranslation *= depth;
      poses.push_back(pose.cast<float>());
    }
  }
  const auto fresh = [&](const std::vector<Tracker::Pose>& starts, int iterations, int first,
                         const Tracker::FitMeasures& measures) {
    Tracker tracker(scene.trackerCamera(), *scene.mMesh, scene.mEdgeModel, SeededOptions(1));
    tracker.setImage(Frame(scene, 0, WebcamLook(true)), 3, 1.0);
    return tracker.fitHypotheses(starts, iterations, first, measures);
  };
  const auto expectSameFits = [](const std::vector<Tracker::HypothesisFit>& got,
                                 const std::vector<Tracker::HypothesisFit>& want,
                                 bool alongEdges) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(got[k].mPose.mRotation.coeffs(), want[k].mPose.mRotation.coeffs());
      EXPECT_EQ(got[k].mPose.mTranslation, want[k].mPose.mTranslation);
      EXPECT_EQ(got[k].mVisible, want[k].mVisible);
      EXPECT_EQ(got[k].mSupported, want[k].mSupported);
      EXPECT_EQ(got[k].mFitSum, want[k].mFitSum);
      EXPECT_EQ(got[k].mRefined, want[k].mRefined);
      if (alongEdges) {
        EXPECT_EQ(got[k].mAlongEdges.mOnEdges, want[k].mAlongEdges.mOnEdges);
        EXPECT_EQ(got[k].mAlongEdges.mEvenlySupported, want[k].mAlongEdges.mEvenlySupported);
      } else {
        EXPECT_EQ(got[k].mAlongEdges.mOnEdges, 0);
      }
    }
  };
  Tracker::FitMeasures skip;
  skip.mAlongEdges = false;
  Tracker tracker(scene.trackerCamera(), *scene.mMesh, scene.mEdgeModel, SeededOptions(1));
  tracker.setImage(Frame(scene, 0, WebcamLook(true)), 3, 1.0);
  const auto first = tracker.fitHypotheses(poses, 1, 0, skip);
  const auto firstMeasured = fresh(poses, 1, 0, Tracker::FitMeasures());
  expectSameFits(first, firstMeasured, false);
  // Every other start carried on, then its start measured again.
  std::vector<Tracker::Pose> partly, their;
  for (std::size_t k = 0; k < poses.size(); k += 2) {
    partly.push_back(first[k].mPose);
    their.push_back(poses[k]);
  }
  expectSameFits(tracker.fitHypotheses(partly, 5, 1, skip), fresh(partly, 5, 1, skip), false);
  expectSameFits(tracker.fitHypotheses(their, 0), fresh(their, 0, 0, Tracker::FitMeasures()),
                 true);
  for (const auto& fit : firstMeasured) EXPECT_GT(fit.mAlongEdges.mOnEdges, 0);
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
  const auto same = [](const std::vector<Tracker::Particle>& first,
                       const std::vector<Tracker::Particle>& second) {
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
  };
  const auto first = run(SeededOptions(1));
  same(first, run(SeededOptions(1)));
  // Several refinement threads score each particle on its own as well: the cells it covers do
  // not depend on the order in which the threads reach the frame's coverage grid.
  {
    SCOPED_TRACE("four refinement threads");
    same(run(SeededOptions(4)), run(SeededOptions(4)));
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
                             +[](Tracker::Options& o) { o.mNumIterations = 0; },
                             +[](Tracker::Options& o) { o.mOcclusionScale = 0.2f; },
                             +[](Tracker::Options& o) { o.mOcclusionScale = 1.5f; },
                             +[](Tracker::Options& o) { o.mHeldMinRatio = 1.5f; },
                             +[](Tracker::Options& o) { o.mHeldMinRatio = -0.1f; }}) {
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

// A box on a cluttered desk beside a cylinder (lens distortion, webcam blur, noise and JPEG),
// seen from 37 cm, 33 degrees above the desk, the cylinder standing 12 cm beside the box.
struct DeskBoxScene {
  // `solid` in the box's place when given.
  explicit DeskBoxScene(const OKAVision::RGBImage& texture,
                        const okaapi_test::CADSolid& solid = okaapi_test::MakeBoxSolid()) {
    mesh = okaapi_test::LoadCADSolidMesh(solid, texture);
    if (mesh && mesh->mLoaded) {
      edges = std::make_shared<OKAVision::EdgeModel>(OKAVision::generateEdgeModel(*mesh));
    }
    cylinder = okaapi_test::LoadCADSolidMesh(okaapi_test::MakeCylinderSolid());
    rc.width = 640, rc.height = 480, rc.fx = rc.fy = 600, rc.cx = 320, rc.cy = 240;
    lens.setIntrinsics(640, 480, 600.0, 600.0, 320.0, 240.0);
    lens.setDistortion(-0.08, 0.02, 0.0, 0.0, 0.0);
    camera = OKAVision::SinglePrecisionCamera(lens);
  }
  bool loaded() const { return mesh && mesh->mLoaded && cylinder && cylinder->mLoaded; }

  // Frame `f`, with the box (shaded with its print when `printed`; `other` in its place and
  // at `at` instead of the truth when given) or without it. Each frame is rendered once and
  // kept: the cases of a test track the same frames.
  std::shared_ptr<const GrayImage> frame(int f, bool withBox, bool printed,
                                         const OKAVision::MeshModel* other = nullptr,
                                         const SE3<double>* at = nullptr) const {
    const SE3<double>& placed = at != nullptr ? *at : truth;
    const FrameKey key{f,
                       withBox,
                       printed,
                       other,
                       {placed.mRotation.w(), placed.mRotation.x(), placed.mRotation.y(),
                        placed.mRotation.z(), placed.mTranslation.x(), placed.mTranslation.y(),
                        placed.mTranslation.z()}};
    std::shared_ptr<const GrayImage>& kept = frames[key];
    if (!kept) kept = render(f, withBox, printed, other, placed);
    return kept;
  }

  std::shared_ptr<const GrayImage> render(int f, bool withBox, bool printed,
                                          const OKAVision::MeshModel* other,
                                          const SE3<double>& placed) const {
    okaapi_test::CADSceneOptions scene;
    scene.seed = 21;
    scene.coasters = 2;
    scene.lens = lens;
    scene.effects = okaapi_test::TypicalCameraEffects(static_cast<std::uint32_t>(f + 1));
    std::vector<okaapi_test::SceneObject> objects = {{cylinder.get(), beside}};
    if (withBox) {
      objects.push_back({other != nullptr ? other : mesh.get(), placed});
      objects.back().textured = printed;
    }
    return std::make_shared<const GrayImage>(
        okaapi_test::RenderCADSceneFrame(objects, rc, scene, static_cast<std::uint32_t>(f)));
  }

  using FrameKey =
      std::tuple<int, bool, bool, const OKAVision::MeshModel*, std::array<double, 7>>;
  mutable std::map<FrameKey, std::shared_ptr<const GrayImage>> frames;

  std::shared_ptr<OKAVision::MeshModel> mesh;
  std::shared_ptr<OKAVision::EdgeModel> edges;
  std::shared_ptr<OKAVision::MeshModel> cylinder;
  okaapi_test::RayCastCamera rc;
  OKAVision::CameraD lens;
  OKAVision::CameraF camera;
  const SE3<double> truth =
      okaapi_test::LookAtPose({-0.064, 0.202, 0.3}, {0, 0, 0}, Eigen::Vector3d::UnitY());
  const SE3<double> beside =
      truth * SE3<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.12, 0.0, -0.04));
};

struct TrackAndAwayCase {
  const char* name;
  float printSpacing;  // the tracker's mPrintSampleSpacing (0: edges only)
  float evenSupport;   // the tracker's mMinEvenSupport
  bool printShown;     // the frames show the box's print (else it is flat grey)
  bool printSeen;      // the tracker must have seen the print
  int leastRight;      // of the frames that show the box: within 5 degrees and 3 %
  int mostAwayTracked;  // of the frames after the box has gone
};

// The box followed from its true pose through ten frames, then started again from there in ten
// frames of the desk alone (as from a stale detection); each case prints its counts.
void TrackThenTakeAway(const DeskBoxScene& scene, const TrackAndAwayCase& c, int* rightOut) {
  const int shown = 10;
  const int away = 10;
  Tracker::Options options = SeededOptions(1);
  options.mPrintSampleSpacing = c.printSpacing;
  options.mMinEvenSupport = c.evenSupport;
  Tracker tracker(scene.camera, *scene.mesh, scene.edges, options);
  EXPECT_EQ(tracker.hasPrint(), c.printSpacing > 0.0f);
  tracker.setInitialStates({scene.truth.cast<float>()}, {1.0f});
  int right = 0;
  for (int f = 0; f < shown; ++f) {
    tracker.setImage(scene.frame(f, true, c.printShown), 3, 1.0);
    if (!tracker.refinePose()) continue;
    const SE3<double> pose = BestPose(tracker);
    right += okaapi_test::RotationErrorDegrees(pose, scene.truth) < 5.0 &&
             okaapi_test::RelativeTranslationError(pose, scene.truth) < 0.03;
  }
  EXPECT_GE(right, c.leastRight);
  EXPECT_EQ(tracker.printSeen(), c.printSeen);
  int awayTracked = 0;
  for (int f = shown; f < shown + away; ++f) {
    tracker.setInitialStates({scene.truth.cast<float>()}, {1.0f});
    tracker.setImage(scene.frame(f, false, false), 3, 1.0);
    awayTracked += tracker.refinePose() ? 1 : 0;
  }
  std::printf("%s: %d of %d frames right, %d of %d away frames tracked\n", c.name, right, shown,
              awayTracked, away);
  EXPECT_LE(awayTracked, c.mostAwayTracked);
  if (rightOut != nullptr) *rightOut = right;
}

// A box printed with a photograph: on edges alone the print's own edges pull the pose away in
// some frames (2 of 10 frames more than 5 degrees or 3 % off when this was written); with the
// print checked every frame is right and nothing is tracked once the box has gone. A model
// whose texture does not show on the real object (a grey box) is followed by its edges as
// before: its print is never seen, so never checked, and the desk's edges hold it once the box
// has gone.
TEST(EdgeTracker, PrintCheckKeepsThePrintedBoxOffItsPrintEdges) {
  OKA_REQUIRE_GL_CONTEXT();
  const DeskBoxScene scene(okaapi_test::MakePhotoLikeTexture(256, 4));
  ASSERT_TRUE(scene.loaded());
  const int shown = 10, away = 10;
  int edgesOnlyRight = 0;
  const TrackAndAwayCase cases[] = {
      {"print checked", 0.004f, 0.6f, true, true, shown, 0},
      {"edges only", 0.0f, 0.0f, true, false, 0, away},
      {"grey box, textured model", 0.004f, 0.6f, false, false, shown, away},
  };
  for (const TrackAndAwayCase& c : cases) {
    SCOPED_TRACE(c.name);
    int right = 0;
    TrackThenTakeAway(scene, c, &right);
    if (c.printSpacing == 0.0f) edgesOnlyRight = right;
  }
  EXPECT_LT(edgesOnlyRight, shown) << "edges alone no longer leave the pose to the print's edges";
}

// A grey box with an untextured model, whose edges' support along their length is checked:
// every frame that shows it is followed right (the check does not reject the right pose), and
// nothing is tracked once it has gone. The measure itself: at the true pose every long edge is
// supported along most of its length; at it on the desk alone and at a pose 2 cm beside it none
// is.
TEST(EdgeTracker, EvenEdgeSupportKeepsThePlainBoxAndMeasuresEdgesAlongTheirLength) {
  OKA_REQUIRE_GL_CONTEXT();
  const DeskBoxScene scene{OKAVision::RGBImage()};
  ASSERT_TRUE(scene.loaded());
  const int shown = 10;
  const TrackAndAwayCase cases[] = {
      {"even support checked", 0.0f, 0.6f, false, false, shown, 0},
      {"not checked", 0.0f, 0.0f, false, false, shown, 0},
  };
  for (const TrackAndAwayCase& c : cases) {
    SCOPED_TRACE(c.name);
    TrackThenTakeAway(scene, c, nullptr);
  }
  Tracker tracker(scene.camera, *scene.mesh, scene.edges, SeededOptions(1));
  const SE3<double> beside =
      scene.truth * SE3<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.02, 0.0, 0.01));
  struct MeasureCase {
    const char* name;
    bool withBox;
    SE3<double> pose;
    float least, most;  // bounds of EdgeSupport::share()
  };
  const MeasureCase measures[] = {
      {"true pose", true, scene.truth, 0.9f, 1.0f},
      {"beside the box", true, beside, 0.0f, 0.2f},
      {"desk alone", false, scene.truth, 0.0f, 0.2f},
  };
  for (const MeasureCase& m : measures) {
    SCOPED_TRACE(m.name);
    tracker.setImage(scene.frame(0, m.withBox, false), 3, 1.0);
    const auto fits = tracker.fitHypotheses({m.pose.cast<float>()}, 0);
    ASSERT_EQ(fits.size(), 1u);
    const Tracker::EdgeSupport& along = fits[0].mAlongEdges;
    EXPECT_GT(along.mOnEdges, 100);
    EXPECT_LE(along.mEvenlySupported, along.mOnEdges);
    EXPECT_GE(along.share(), m.least);
    EXPECT_LE(along.share(), m.most);
  }
  EXPECT_EQ(Tracker::EdgeSupport().share(), 1.0f);  // nothing to judge
  Tracker::Options wrong;
  wrong.mMinEvenSupport = 1.5f;
  EXPECT_FALSE(wrong.validate().empty());
}

// A can printed with a photograph (rounded rims: no sharp edge, only its outline) on the desk,
// followed from its true pose by a seeded tracker on one thread. A frame is right within 10 % of
// its 108 mm diagonal (mean vertex offset). With the print searched every frame is right (worst
// 6.2 mm when this was written); on its outline and print check alone the edges settle nearer
// and tilted, farther off (worst 10.8 mm; 17.6 mm while inliers counted alike however loosely
// they fitted). Searched from the
// held distance as well (mPrintSearchAnchorShare) every frame is right (worst 6.1 mm). The can
// coming 6 mm nearer each frame is followed as well with it as without (8 of 10 frames right
// either way, the first ones lagging until the particles' velocity builds up): the print, not
// the held distance, decides. Each case prints its counts and the last frame's distance error.
TEST(EdgeTracker, PrintSearchHoldsThePrintedCanWhereItsOutlineLeavesThePoseOpen) {
  OKA_REQUIRE_GL_CONTEXT();
  const DeskBoxScene scene(okaapi_test::MakePhotoLikeTexture(256, 4), okaapi_test::MakeCanSolid());
  ASSERT_TRUE(scene.loaded());
  ASSERT_EQ(scene.edges->sharpEdgeCount(), 0u);
  const int frames = 10;
  const Eigen::Vector3d centre = scene.mesh->mCentroid.cast<double>();
  const Eigen::Vector3d sight = scene.truth.transform(centre).normalized();
  struct CanCase {
    const char* name;
    bool search;         // the tracker's mSearchPoseOnPrint
    float anchorShare;   // its mPrintSearchAnchorShare
    double nearerEach;   // metres the can comes nearer along the line of sight each frame
    int leastRight;      // frames right
    int mostRight;
  };
  const CanCase cases[] = {
      {"print searched", true, 0.0f, 0.0, frames, frames},
      {"outline and print check", false, 0.0f, 0.0, 0, frames},
      {"print searched from the held distance too", true, 0.01f, 0.0, frames, frames},
      {"coming nearer, print searched", true, 0.0f, 0.006, frames - 3, frames},
      {"coming nearer, print searched from the held distance too", true, 0.01f, 0.006,
       frames - 3, frames},
  };
  std::vector<double> worstOf;
  for (const CanCase& c : cases) {
    SCOPED_TRACE(c.name);
    Tracker::Options options = SeededOptions(1);
    options.mSearchPoseOnPrint = c.search;
    options.mPrintSearchAnchorShare = c.anchorShare;
    Tracker tracker(scene.camera, *scene.mesh, scene.edges, options);
    ASSERT_TRUE(tracker.hasPrint());
    tracker.setInitialStates({scene.truth.cast<float>()}, {1.0f});
    int right = 0, tracked = 0;
    double worst = 0.0, lastError = 1.0;
    for (int f = 0; f < frames; ++f) {
      const SE3<double> at(scene.truth.mRotation,
                           scene.truth.mTranslation - c.nearerEach * f * sight);
      tracker.setImage(scene.frame(f, true, true, nullptr, &at), 3, 1.0);
      if (!tracker.refinePose()) continue;
      ++tracked;
      const SE3<double> pose = BestPose(tracker);
      const double offset = MeanVertexOffset(*scene.mesh, pose, at);
      worst = std::max(worst, offset);
      right += offset < 0.0108 ? 1 : 0;
      lastError = pose.transform(centre).norm() - at.transform(centre).norm();
    }
    std::printf("%s: %d of %d frames tracked, %d right, worst %.1f mm, last distance %+.1f mm\n",
                c.name, tracked, frames, right, 1000.0 * worst, 1000.0 * lastError);
    EXPECT_GE(right, c.leastRight);
    EXPECT_LE(right, c.mostRight);
    worstOf.push_back(worst);
  }
  EXPECT_LT(worstOf[0], 0.8 * worstOf[1]) << "the print search no longer holds the can closer";
  Tracker::Options wrong;
  wrong.mPrintSearchAnchorShare = -0.01f;
  EXPECT_FALSE(wrong.validate().empty());
  wrong.mPrintSearchAnchorShare = 1.0f;
  EXPECT_FALSE(wrong.validate().empty());
}

// The second plain box on the desk, 12 cm beside the one at the true pose.
SE3<double> SecondBoxPose(const DeskBoxScene& scene) {
  return scene.truth * SE3<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(-0.12, 0.0, 0.0));
}

// Frame `f` of the desk with the box at the true pose and the second box, each when asked for.
std::shared_ptr<const GrayImage> TwoBoxFrame(const DeskBoxScene& scene, int f, bool atTruth,
                                             bool second) {
  okaapi_test::CADSceneOptions desk;
  desk.seed = 21;
  desk.coasters = 2;
  desk.lens = scene.lens;
  desk.effects = okaapi_test::TypicalCameraEffects(static_cast<std::uint32_t>(f + 1));
  std::vector<okaapi_test::SceneObject> objects = {{scene.cylinder.get(), scene.beside}};
  if (atTruth) objects.push_back({scene.mesh.get(), scene.truth});
  if (second) objects.push_back({scene.mesh.get(), SecondBoxPose(scene)});
  return std::make_shared<const GrayImage>(
      okaapi_test::RenderCADSceneFrame(objects, scene.rc, desk, static_cast<std::uint32_t>(f)));
}

// Whether `pose` lies within 2 cm of `place`.
bool NearPlace(const SE3<double>& pose, const SE3<double>& place) {
  return (pose.mTranslation - place.mTranslation).norm() < 0.02;
}

// Two plain boxes on the desk, 12 cm apart, and a tracker started from both. With the reported
// pose held, every frame reports the box the first frame chose and, once that box has gone,
// nothing: the other box is another object. With every particle competing, the particles on the
// other box live on, and the track moves onto it when the chosen box has gone. Each case prints
// its counts.
TEST(EdgeTracker, HeldPoseKeepsTheTrackOnTheObjectItChose) {
  OKA_REQUIRE_GL_CONTEXT();
  const DeskBoxScene scene{OKAVision::RGBImage()};
  ASSERT_TRUE(scene.loaded());
  const SE3<double> other = SecondBoxPose(scene);
  const auto frame = [&](int f, bool atTruth, bool beside) {
    return TwoBoxFrame(scene, f, atTruth, beside);
  };
  const auto near = NearPlace;
  const int both = 6, alone = 6;
  for (const float share : {0.1f, 0.0f}) {
    SCOPED_TRACE(share > 0.0f ? "held" : "every particle competing");
    Tracker::Options options = SeededOptions(1);
    options.mHoldShareOfDistance = share;
    Tracker tracker(scene.camera, *scene.mesh, scene.edges, options);
    tracker.setInitialStates({scene.truth.cast<float>(), other.cast<float>()}, {1.0f, 1.0f});
    bool choseTruth = true;
    int moved = 0, reportedAlone = 0, onOther = 0;
    for (int f = 0; f < both; ++f) {
      tracker.setImage(frame(f, true, true), 3, 1.0);
      ASSERT_TRUE(tracker.refinePose()) << "frame " << f;
      const SE3<double> pose = BestPose(tracker);
      ASSERT_TRUE(near(pose, scene.truth) || near(pose, other)) << "frame " << f;
      if (f == 0) choseTruth = near(pose, scene.truth);
      moved += near(pose, choseTruth ? scene.truth : other) ? 0 : 1;
    }
    for (int f = both; f < both + alone; ++f) {
      // The chosen box has gone.
      tracker.setImage(frame(f, !choseTruth, choseTruth), 3, 1.0);
      if (!tracker.refinePose()) continue;
      ++reportedAlone;
      onOther += near(BestPose(tracker), choseTruth ? other : scene.truth) ? 1 : 0;
    }
    std::printf("%s: chose the box %s, moved off it in %d of %d frames; once it had gone %d of "
                "%d frames reported, %d on the other box\n",
                share > 0.0f ? "held" : "competing", choseTruth ? "at the truth" : "beside",
                moved, both, reportedAlone, alone, onOther);
    if (share > 0.0f) {
      EXPECT_EQ(moved, 0);
      EXPECT_EQ(reportedAlone, 0);
    } else {
      EXPECT_GT(onOther, 0) << "the other box no longer holds particles: the scene tests nothing";
    }
  }
  Tracker::Options wrong;
  wrong.mHoldShareOfDistance = -0.1f;
  EXPECT_FALSE(wrong.validate().empty());
}

// Two plain boxes on the desk, 12 cm apart, fit about alike: a tracker started from both picks
// the one whose start pose was given the larger weight (a detector's score), whichever it is, and
// keeps it. Started alike it picks one of them by their fits.
TEST(EdgeTracker, StartScoresDecideBetweenFitsThatWeighAlike) {
  OKA_REQUIRE_GL_CONTEXT();
  const DeskBoxScene scene{OKAVision::RGBImage()};
  ASSERT_TRUE(scene.loaded());
  const SE3<double> other = SecondBoxPose(scene);
  struct Case {
    const char* name;
    float truthScore, otherScore;
    int expected;  // 0: the box at the truth, 1: the other one, -1: either
  };
  const Case cases[] = {
      {"truth scored higher", 1.0f, 0.6f, 0},
      {"other scored higher", 0.6f, 1.0f, 1},
      {"scored alike", 1.0f, 1.0f, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tracker::Options options = SeededOptions(1);
    options.mHoldShareOfDistance = 0.05f;
    Tracker tracker(scene.camera, *scene.mesh, scene.edges, options);
    tracker.setInitialStates({scene.truth.cast<float>(), other.cast<float>()},
                             {c.truthScore, c.otherScore});
    int chosen = -1;
    for (int f = 0; f < 4; ++f) {
      tracker.setImage(TwoBoxFrame(scene, f, true, true), 3, 1.0);
      ASSERT_TRUE(tracker.refinePose()) << "frame " << f;
      const SE3<double> pose = BestPose(tracker);
      const int on = NearPlace(pose, scene.truth) ? 0 : NearPlace(pose, other) ? 1 : -1;
      ASSERT_NE(on, -1) << "frame " << f << " on neither box";
      if (f == 0) chosen = on;
      EXPECT_EQ(on, chosen) << "frame " << f << " moved to the other box";
    }
    if (c.expected >= 0) {
      EXPECT_EQ(chosen, c.expected);
    }
  }
}

// A plain mesh's covered cells weigh mPlainPixelsExplainedWeight in the frames of a start only.
// With one particle (resampling cannot tell the runs apart) and seeded noise, a tracker with
// that weight and one without refine the same poses frame by frame: a start's frame (after
// setInitialStates, here again at frame 3) weighs them apart, a held pose's frames alike; with
// holding off every frame is a start's; a track resumed at frame 3 weighs as a held one. A
// model with a print keeps the default weight.
TEST(EdgeTracker, PlainCellWeightRanksTheFitsOfAStartOnly) {
  OKA_REQUIRE_GL_CONTEXT();
  const DeskBoxScene plain{OKAVision::RGBImage()};
  const DeskBoxScene printed(okaapi_test::MakePhotoLikeTexture(256, 4));
  ASSERT_TRUE(plain.loaded() && printed.loaded());
  constexpr int kFrames = 6;
  constexpr int kRestart = 3;
  std::vector<std::shared_ptr<const GrayImage>> frames;
  for (int f = 0; f < kFrames; ++f) frames.push_back(plain.frame(f, true, false));
  struct Case {
    const char* name;
    const DeskBoxScene* scene;
    float holdShare;
    bool heldAlike;  // held frames weigh alike
    bool startApart;  // a start's frames weigh apart
    bool resumed;     // frame 3 resumes the track (setInitialStates' `resumed`)
  };
  const Case cases[] = {{"held", &plain, 0.05f, true, true, false},
                        {"holding off", &plain, 0.0f, false, true, false},
                        {"resumed", &plain, 0.05f, true, true, true},
                        {"printed model", &printed, 0.05f, true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = [&](std::optional<float> plainWeight) {
      std::vector<Tracker::Particle> particles;
      std::thread worker([&] {
        Tracker::Options options = SeededOptions(1);
        options.mNumParticles = 1;
        options.mHoldShareOfDistance = c.holdShare;
        options.mPlainPixelsExplainedWeight = plainWeight;
        Tracker tracker(c.scene->camera, *c.scene->mesh, c.scene->edges, options);
        for (int f = 0; f < kFrames; ++f) {
          if (f == 0 || f == kRestart) {
            tracker.setInitialStates({c.scene->truth.cast<float>()}, {1.0f},
                                     f == kRestart && c.resumed);
          }
          tracker.setImage(frames[static_cast<std::size_t>(f)], 3, 1.0);
          if (!tracker.refinePose()) return;
          particles.push_back(tracker.particles()[0]);
        }
      });
      worker.join();
      return particles;
    };
    const auto usual = run(std::nullopt);
    const auto weighed = run(4000.0f);
    ASSERT_EQ(usual.size(), std::size_t(kFrames));
    ASSERT_EQ(weighed.size(), std::size_t(kFrames));
    for (int f = 0; f < kFrames; ++f) {
      const Tracker::Particle& a = usual[static_cast<std::size_t>(f)];
      const Tracker::Particle& b = weighed[static_cast<std::size_t>(f)];
      ASSERT_EQ(0, std::memcmp(a.mPose.mRotation.coeffs().data(),
                               b.mPose.mRotation.coeffs().data(), 4 * sizeof(float)))
          << "frame " << f;
      ASSERT_EQ(0, std::memcmp(a.mPose.mTranslation.data(), b.mPose.mTranslation.data(),
                               3 * sizeof(float)))
          << "frame " << f;
      const bool start = f == 0 || (f == kRestart && !c.resumed);
      const bool apart = start ? c.startApart : !c.heldAlike;
      if (apart) {
        EXPECT_GT(b.mWeight, a.mWeight) << "frame " << f;
      } else {
        EXPECT_EQ(b.mWeight, a.mWeight) << "frame " << f;
      }
    }
  }
  Tracker::Options wrong;
  wrong.mPlainPixelsExplainedWeight = -1.0f;
  EXPECT_FALSE(wrong.validate().empty());
  wrong = Tracker::Options();
  wrong.mPlainHoldDegrees = -1.0f;
  EXPECT_FALSE(wrong.validate().empty());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
