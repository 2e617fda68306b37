// ctest-labels: threaded
#include "OKAVision/Tracking/PoseParticle.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::computeVelocity;
using OKAVision::DrawParticleNoise;
using OKAVision::PoseParticle;
using OKAVision::predictParticle;
using OKAVision::resampleParticles;
using OKAVision::SE3;
using OKAVision::SystematicResampleIndices;
using Particle = PoseParticle<float>;
using Vector6 = Eigen::Matrix<float, 6, 1>;

// Runs the body on a new thread and joins it before returning. The noise engines are per thread
// and seeded at their first draw, so each test starts from an unseeded engine whatever ran earlier
// on the main thread.
template <typename Body>
void OnFreshThread(Body body) {
  std::thread worker(body);
  worker.join();
}

// A fixed pose with a real rotation (0.7 rad about the normalised axis (1, 2, 3)) and a
// translation on all three axes, so a slip in either rotation or translation shows.
SE3<float> SomePose() {
  return SE3<float>(Eigen::Quaternionf(Eigen::AngleAxisf(0.7f, Eigen::Vector3f(1, 2, 3).normalized())),
                    Eigen::Vector3f(0.05f, -0.02f, 0.3f));
}

// One table row: the weights, the draw `u` and the indices the resampler must return.
struct ResampleCase {
  const char* name;
  std::vector<float> weights;
  float u;
  std::vector<int> indices;
};

TEST(PoseParticle, SystematicResamplingIndices) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The expected indices fit picks at positions (u + i) / N of the total weight. For example, for
  // {3, 1} with u = 0.9 the total is 4, so the picks fall at 1.8 (inside particle 0's span of 3)
  // and 3.8 (inside particle 1's). For {1, 6, 1} with u = 0.5 they fall at 1.33, 4 and 6.67, all
  // inside particle 1's span from 1 to 7.
  const ResampleCase cases[] = {
      {"equal weights, low draw", {1, 1, 1, 1}, 0.0f, {0, 1, 2, 3}},
      {"equal weights, high draw", {1, 1, 1, 1}, 0.999f, {0, 1, 2, 3}},
      {"one weight", {0, 0, 1, 0}, 0.5f, {2, 2, 2, 2}},
      {"detection and identity fill", {0.8f, 0, 0, 0}, 0.3f, {0, 0, 0, 0}},
      {"uneven", {3, 1}, 0.9f, {0, 1}},
      {"heavy second", {1, 6, 1}, 0.5f, {1, 1, 1}},
      {"all zero: copies of the first", {0, 0, 0}, 0.5f, {0, 0, 0}},
      {"non-finite and negative count as zero", {nan, 1, inf, -1}, 0.2f, {1, 1, 1, 1}},
      {"nothing usable", {nan, -inf, -2}, 0.7f, {0, 0, 0}},
      {"draw out of range", {1, 1}, 1.5f, {0, 1}},
      {"empty", {}, 0.5f, {}},
  };
  for (const ResampleCase& c : cases) {
    const std::vector<int> indices = SystematicResampleIndices(c.weights, c.u);
    EXPECT_EQ(indices, c.indices) << c.name;
  }
  // Many particles with tiny weights: the scan never runs past the last particle.
  const std::vector<float> tiny(997, 1.1920929e-7f);
  const std::vector<int> indices = SystematicResampleIndices(tiny, 0.99999994f);
  ASSERT_EQ(indices.size(), tiny.size());
  for (int index : indices) ASSERT_LT(index, 997);
}

TEST(PoseParticle, ResamplingKeepsTheCountAndResetsWeights) {
  OnFreshThread([] {
    std::vector<Particle> empty;
    // An empty set stays empty rather than failing.
    resampleParticles(empty, 3u);
    EXPECT_TRUE(empty.empty());

    std::vector<Particle> particles(16);
    particles[0].mPose = SomePose();
    particles[0].mWeight = 0.9f;
    particles[0].mVelocity << 1, 2, 3, 4, 5, 6;
    // Every copy carries particle 0's pose and velocity, so only particle 0 was drawn. Every
    // weight comes back as 1.
    resampleParticles(particles, 3u);
    ASSERT_EQ(particles.size(), 16u);
    for (const Particle& particle : particles) {
      EXPECT_EQ(particle.mWeight, 1.0f);
      EXPECT_EQ(particle.mPose.mTranslation, SomePose().mTranslation);
      EXPECT_EQ(particle.mVelocity, particles[0].mVelocity);
    }
  });
}

// A particle at distance 0 gets no noise; otherwise the deviations grow with the distance.
TEST(PoseParticle, PredictionNoiseScalesWithDistance) {
  OnFreshThread([] {
    Particle still;
    // A default particle sits at the origin, so at distance 0 the 5 degree (0.0872665 rad) and 3
    // mm deviations add nothing. The sampled pose stays the identity.
    const auto state = predictParticle(still, 3, Eigen::Vector3f::Constant(0.0872665f),
                                       Eigen::Vector3f::Constant(0.003f), 11u, 1.0f);
    EXPECT_EQ(state.mParticleIndex, 3);
    EXPECT_TRUE(state.mValid);
    EXPECT_EQ(state.mVisibleCount, 0);
    EXPECT_TRUE(state.mSampledPose.mTranslation.isZero());
    EXPECT_TRUE(state.mSampledPose.mRotation.isApprox(Eigen::Quaternionf::Identity()));

    Particle particle;
    // At 0.5 m both measured deviations must come out at half the given ones: about 0.0436 rad and
    // 1.5 mm, each within 10 %.
    particle.mPose = SE3<float>(Eigen::Quaternionf::Identity(), Eigen::Vector3f(0, 0, 0.5f));
    const int draws = 4000;
    Eigen::Vector3d rotationSquares = Eigen::Vector3d::Zero();
    Eigen::Vector3d translationSquares = Eigen::Vector3d::Zero();
    for (int i = 0; i < draws; ++i) {
      const auto s = predictParticle(particle, 0, Eigen::Vector3f::Constant(0.0872665f),
                                     Eigen::Vector3f::Constant(0.003f), 11u, 1.0f);
      EXPECT_TRUE(s.mRefinedPose.mTranslation == s.mSampledPose.mTranslation);
      // `eulerAngles` returns its first angle in [0, π], so a small negative turn comes out near
      // π. `std::remainder` by π folds every angle into [-π/2, π/2], so small turns of either sign
      // stay small before squaring.
      const Eigen::Vector3d angles =
          s.mSampledPose.rotationMatrix().cast<double>().eulerAngles(2, 1, 0);
      Eigen::Vector3d zyx;
      for (int k = 0; k < 3; ++k) zyx[k] = std::remainder(angles[k], M_PI);
      rotationSquares += zyx.cwiseProduct(zyx);
      const Eigen::Vector3d t = (s.mSampledPose.mTranslation - particle.mPose.mTranslation).cast<double>();
      translationSquares += t.cwiseProduct(t);
    }
    const Eigen::Vector3d rotationDeviation = (rotationSquares / draws).cwiseSqrt();
    const Eigen::Vector3d translationDeviation = (translationSquares / draws).cwiseSqrt();
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(rotationDeviation[k], 0.5 * 0.0872665, 0.1 * 0.5 * 0.0872665) << k;
      EXPECT_NEAR(translationDeviation[k], 0.5 * 0.003, 0.1 * 0.5 * 0.003) << k;
    }
  });
}

// Prediction moves by the velocity applied on the right; computeVelocity inverts that.
TEST(PoseParticle, ConstantVelocityPredictionAndItsEstimate) {
  OnFreshThread([] {
    Particle particle;
    particle.mPose = SomePose();
    particle.mVelocity << 0.004f, -0.002f, 0.001f, 0.02f, -0.01f, 0.03f;
    const auto state = predictParticle(particle, 0, Eigen::Vector3f::Zero(), Eigen::Vector3f::Zero(),
                                       5u, 1.0f);
    // The velocity is applied on the right, in the particle's own frame. With zero deviations the
    // sampled pose must equal this exactly, up to rounding.
    const SE3<float> expected = particle.mPose * SE3<float>::exp(particle.mVelocity);
    EXPECT_TRUE(state.mPredictedPose.mTranslation.isApprox(expected.mTranslation, 1e-6f));
    EXPECT_TRUE(state.mSampledPose.mRotation.isApprox(expected.mRotation, 1e-6f));
    // Recovering the velocity within 1e-3 shows `computeVelocity` inverts the prediction. The
    // checks below show that the result halves when the third argument doubles or the fourth
    // halves, and that it is zero, not infinite, when the third is 0.
    const Vector6 velocity = computeVelocity(state.mPreviousPose, state.mPredictedPose, 1.0f, 1.0f);
    EXPECT_TRUE(velocity.isApprox(particle.mVelocity, 1e-3f)) << velocity.transpose();
    EXPECT_TRUE(computeVelocity(state.mPreviousPose, state.mPredictedPose, 2.0f, 1.0f)
                    .isApprox(0.5f * particle.mVelocity, 1e-3f));
    EXPECT_TRUE(computeVelocity(state.mPreviousPose, state.mPredictedPose, 1.0f, 0.5f)
                    .isApprox(0.5f * particle.mVelocity, 1e-3f));
    EXPECT_TRUE(computeVelocity(state.mPreviousPose, state.mPredictedPose, 0.0f, 1.0f).isZero());
    EXPECT_TRUE(computeVelocity(SomePose(), SomePose(), 1.0f, 1.0f).isZero(1e-6f));
  });
}

// The engines belong to the thread: seeded at the first draw and never reseeded, so two trackers
// drawing one after the other on a thread get different noise, and a fresh thread with the same
// seed repeats the sequence.
TEST(PoseParticle, NoiseEnginesArePerThreadAndSeededOnce) {
  Eigen::Vector3f first, second, repeated, afterOtherSeed, otherSeed;
  OnFreshThread([&] {
    // Two draws with one seed on one thread must differ, because the engine is not reseeded
    // between them.
    first = DrawParticleNoise(Eigen::Vector3f::Ones(), 42u);
    second = DrawParticleNoise(Eigen::Vector3f::Ones(), 42u);
  });
  OnFreshThread([&] {
    // A fresh thread with seed 42 repeats the first draw. Its next draw, asking for seed 7,
    // continues the seed-42 sequence and equals `second`, because the seed only counts at the
    // first draw.
    repeated = DrawParticleNoise(Eigen::Vector3f::Ones(), 42u);
    afterOtherSeed = DrawParticleNoise(Eigen::Vector3f::Ones(), 7u);
  });
  OnFreshThread([&] { otherSeed = DrawParticleNoise(Eigen::Vector3f::Ones(), 7u); });
  EXPECT_NE(first, second);
  EXPECT_EQ(first, repeated);
  EXPECT_EQ(second, afterOtherSeed);
  EXPECT_NE(first, otherSeed);
  // A zero deviation gives exactly zero noise, whatever the engine's state.
  EXPECT_EQ(DrawParticleNoise(Eigen::Vector3f::Zero(), 1u), Eigen::Vector3f::Zero());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
