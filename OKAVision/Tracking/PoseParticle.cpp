/*
 * Holds the particle filter's steps: pose prediction with Gaussian noise, systematic resampling,
 * velocity from the refined motion and choice of the best particle. Noise and resampling each draw
 * from their own thread-local Mersenne Twister. Each engine is seeded on its first use on a thread
 * and kept for that thread's lifetime. The templates are only instantiated for float.
 */
#include "OKAVision/Tracking/PoseParticle.h"

#include <Eigen/Geometry>
#include <cmath>
#include <limits>
#include <random>

namespace OKAVision {

namespace {

// The per-thread engines: created at their first use on a thread and never reseeded.
std::mt19937& ThreadEngine(std::optional<std::mt19937>& engine, std::optional<uint32> seed) {
  // Only the seed passed at the first call on a thread counts; later seeds are ignored. Without a
  // seed, std::random_device supplies one.
  if (!engine) {
    const uint32 value = seed ? *seed : std::random_device{}();
    engine.emplace(value);
  }
  return *engine;
}

std::mt19937& NoiseEngine(std::optional<uint32> seed) {
  // A separate engine from the resampling one, so drawing noise does not shift the resampling
  // sequence.
  thread_local std::optional<std::mt19937> engine;
  return ThreadEngine(engine, seed);
}

std::mt19937& ResampleEngine(std::optional<uint32> seed) {
  thread_local std::optional<std::mt19937> engine;
  return ThreadEngine(engine, seed);
}

}  // namespace

Eigen::Vector3f DrawParticleNoise(const Eigen::Vector3f& deviations, std::optional<uint32> seed) {
  std::mt19937& engine = NoiseEngine(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  // Three standard normals, each scaled by its own axis deviation.
  const float x = normal(engine);
  const float y = normal(engine);
  const float z = normal(engine);
  return Eigen::Vector3f(x * deviations.x(), y * deviations.y(), z * deviations.z());
}

template <typename Scalar>
PoseParticleState<Scalar> predictParticle(const PoseParticle<Scalar>& particle, int32 index,
                                          const Eigen::Vector3f& rotationDeviations,
                                          const Eigen::Vector3f& translationDeviations,
                                          std::optional<uint32> seed, Scalar factor) {
  using Vector3 = Eigen::Matrix<Scalar, 3, 1>;
  PoseParticleState<Scalar> state;
  state.mPreviousPose = particle.mPose;
  state.mParticleIndex = index;
  state.mValid = true;
  state.mVisibleCount = 0;
  // The velocity is applied on the right of the pose, scaled by factor.
  state.mPredictedPose = particle.mPose * SE3<Scalar>::exp(factor * particle.mVelocity);
  const float distance = static_cast<float>(state.mPredictedPose.mTranslation.norm());
  // The deviations grow with the predicted distance to the camera. At 2 m a deviation of 0.01
  // becomes 0.02, and factor scales the drawn noise once more below.
  const Vector3 r = DrawParticleNoise(distance * rotationDeviations, seed).template cast<Scalar>();
  const Vector3 t =
      DrawParticleNoise(distance * translationDeviations, seed).template cast<Scalar>();
  using AngleAxis = Eigen::AngleAxis<Scalar>;
  // Angles are combined as Z times Y times X, so the x turn is applied first.
  const Eigen::Quaternion<Scalar> rotation(AngleAxis(factor * r.z(), Vector3::UnitZ()) *
                                           AngleAxis(factor * r.y(), Vector3::UnitY()) *
                                           AngleAxis(factor * r.x(), Vector3::UnitX()));
  // The noise is applied on the right of the predicted pose. Refinement then starts from the noisy
  // pose.
  state.mSampledPose = state.mPredictedPose * SE3<Scalar>(rotation, factor * t);
  state.mRefinedPose = state.mSampledPose;
  return state;
}

std::vector<int32> SystematicResampleIndices(const std::vector<float>& weights, float u) {
  const std::size_t n = weights.size();
  std::vector<int32> indices(n, 0);
  if (n == 0) return indices;
  std::vector<double> cumulative(n, 0.0);
  double total = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    const float w = weights[j];
    // Non-finite and non-positive weights add nothing, so such particles are never chosen unless
    // every weight is like that.
    if (std::isfinite(w) && w > 0.0f) total += w;
    cumulative[j] = total;
  }
  // When no weight counts, every index stays 0.
  if (!(total > 0.0) || !std::isfinite(total)) return indices;
  const float epsilon = std::numeric_limits<float>::epsilon();
  // A u outside [0, 1) is replaced by 0.
  if (!(u >= 0.0f && u < 1.0f)) u = 0.0f;
  const float step = 1.0f / float(n);
  // The offset lies in [epsilon, step), so every threshold is positive. With weights {0, 1} and u
  // = 0, the first threshold epsilon is already above the cumulative share 0, so j moves to 1 and
  // the zero-weight particle is skipped.
  const float offset = u * (step - epsilon) + epsilon;
  std::size_t j = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float threshold = float(i) * step + offset;
    while (j + 1 < n && float(cumulative[j] / total) < threshold) ++j;
    indices[i] = static_cast<int32>(j);
  }
  return indices;
}

template <typename Scalar>
void resampleParticles(std::vector<PoseParticle<Scalar>>& particles, std::optional<uint32> seed) {
  if (particles.empty()) return;
  std::mt19937& engine = ResampleEngine(seed);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  // One uniform draw sets every threshold for the whole resampling.
  const float u = uniform(engine);
  std::vector<float> weights;
  weights.reserve(particles.size());
  for (const PoseParticle<Scalar>& particle : particles) {
    weights.push_back(static_cast<float>(particle.mWeight));
  }
  const std::vector<int32> indices = SystematicResampleIndices(weights, u);
  std::vector<PoseParticle<Scalar>> resampled;
  resampled.reserve(particles.size());
  for (const int32 index : indices) {
    resampled.push_back(particles[static_cast<std::size_t>(index)]);
    // Copies get equal weights again after resampling.
    resampled.back().mWeight = Scalar(1);
  }
  // The swap replaces the particle set in place.
  particles.swap(resampled);
}

template <typename Scalar>
Eigen::Matrix<Scalar, 6, 1> computeVelocity(const SE3<Scalar>& previous, const SE3<Scalar>& refined,
                                            Scalar timeStep, Scalar factor) {
  // A zero, negative or NaN time step gives zero velocity.
  if (!(timeStep > Scalar(0))) return Eigen::Matrix<Scalar, 6, 1>::Zero();
  const Eigen::Matrix<Scalar, 6, 1> velocity =
      factor * (previous.inverse() * refined).log() / timeStep;
  // A non-finite velocity is replaced by zero, so one bad refinement cannot carry on into later
  // predictions.
  return velocity.allFinite() ? velocity : Eigen::Matrix<Scalar, 6, 1>::Zero();
}

std::size_t BestParticleIndex(const std::vector<PoseParticle<float>>& particles) {
  std::size_t best = 0;
  // Ties keep the earliest particle. An empty vector still returns 0.
  for (std::size_t i = 1; i < particles.size(); ++i) {
    if (particles[i].mWeight > particles[best].mWeight) best = i;
  }
  return best;
}

// Only the float forms are instantiated.
template PoseParticleState<float> predictParticle(const PoseParticle<float>&, int32,
                                                  const Eigen::Vector3f&, const Eigen::Vector3f&,
                                                  std::optional<uint32>, float);
template void resampleParticles(std::vector<PoseParticle<float>>&, std::optional<uint32>);
template Eigen::Matrix<float, 6, 1> computeVelocity(const SE3<float>&, const SE3<float>&, float,
                                                    float);

}  // namespace OKAVision
