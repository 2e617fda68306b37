#pragma once

#include <Eigen/Core>
#include <optional>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/SE3.h"

namespace OKAVision {

// One hypothesis of the edge tracker's particle filter: a pose (object to camera), its weight
// (the edge-matching score of the last frame) and its constant-velocity model, a twist
// (translation part first) applied on the right of the pose once per frame. mStartShare is the
// weight its start pose was given over the largest of its start (1 outside a start); copies made
// by resampling keep it.
template <typename Scalar>
struct PoseParticle {
  SE3<Scalar> mPose;
  Scalar mWeight = Scalar(0);
  Eigen::Matrix<Scalar, 6, 1> mVelocity = Eigen::Matrix<Scalar, 6, 1>::Zero();
  Scalar mStartShare = Scalar(1);
};

// What one frame does to one particle: where it started, where prediction and noise put it and
// where refinement took it. mValid is true for every state made by prediction; the tracker clears
// it for a state it rejects, and the duplicate filter drops such states.
template <typename Scalar>
struct PoseParticleState {
  SE3<Scalar> mPreviousPose;
  int32 mParticleIndex = -1;
  bool mValid = false;
  int32 mVisibleCount = 0;
  SE3<Scalar> mPredictedPose;
  SE3<Scalar> mSampledPose;
  SE3<Scalar> mRefinedPose;
};

// Three independent normal variates (mean 0) scaled by `deviations`, drawn from the calling
// thread's noise engine: an MT19937 shared by every tracker on the thread, created at the first
// draw with `seed` (or, without one, a value from the system's random device) and never
// reseeded. Each call uses a fresh normal distribution over it.
Eigen::Vector3f DrawParticleNoise(const Eigen::Vector3f& deviations, std::optional<uint32> seed);

// The state of `particle` (number `index`) for a new frame: predicted pose =
// pose * exp(factor * velocity); the noise deviations grow with the predicted distance d from
// the camera (rotation noise r ~ d * rotationDeviations, then translation noise
// t ~ d * translationDeviations, drawn in that order); sampled pose = predicted pose *
// {Rz(factor r_z) Ry(factor r_y) Rx(factor r_x), factor t}; refined pose = sampled pose.
template <typename Scalar>
PoseParticleState<Scalar> predictParticle(const PoseParticle<Scalar>& particle, int32 index,
                                          const Eigen::Vector3f& rotationDeviations,
                                          const Eigen::Vector3f& translationDeviations,
                                          std::optional<uint32> seed, Scalar factor);

// Indices of systematic resampling: with the cumulative normalised weights c_j and the
// thresholds i / N + (u (1/N - eps) + eps), index i is the smallest j with c_j >= threshold i
// (the last particle when rounding leaves c below a threshold). Weights that are negative or not
// finite count as 0; when no weight is positive every index is 0 (all particles become copies
// of the first). `u` is taken in [0, 1).
std::vector<int32> SystematicResampleIndices(const std::vector<float>& weights, float u);

// Replaces the set by N copies chosen by SystematicResampleIndices with one uniform draw from the
// calling thread's resampling engine (seeded like the noise engine, a separate MT19937); every
// copy gets weight 1. An empty set stays empty (and draws nothing).
template <typename Scalar>
void resampleParticles(std::vector<PoseParticle<Scalar>>& particles, std::optional<uint32> seed);

// factor * log(previous^-1 * refined) / timeStep: the twist (translation part first) that
// carries `previous` to `refined` when applied on the right. Zero for a time step that is not
// positive or a result that is not finite.
template <typename Scalar>
Eigen::Matrix<Scalar, 6, 1> computeVelocity(const SE3<Scalar>& previous, const SE3<Scalar>& refined,
                                            Scalar timeStep, Scalar factor);

// Index of the particle of largest weight, the first of equal maxima (0 for an empty set).
std::size_t BestParticleIndex(const std::vector<PoseParticle<float>>& particles);

}  // namespace OKAVision
