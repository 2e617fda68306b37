/*
 * Refines a world-to-camera pose by Gauss-Newton on reprojection error in normalised image
 * coordinates, with optional Huber-style reweighting. optimize resets a Problem of per-point
 * caches and calls evaluate, which projects the points and fills residuals and weights. It then
 * alternates solveNormalEquations, which reads those caches, with evaluate on the candidate pose.
 * The loop stops when shouldContinue says so, when a step is tiny, or when the system is singular.
 * The 6 x 6 normal equations are accumulated per point by a scalar or an AVX2 routine.
 */
#include "OKAVision/Geometry/PoseOptimizer.h"

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Common/Profiler.h"

#include <immintrin.h>

#include <Eigen/LU>

#include <cmath>

namespace OKAVision {

namespace {

// Adds (w J)^T J to the row-major 6 x 6 `h` and (w J)^T r to `g`, J the 2 x 6 Jacobian with rows
// j0 and j1: h(a, b) += (w j0[a]) j0[b] + (w j1[a]) j1[b], the rounding of Eigen's
// `w * (J^T * J)`.
void AccumulatePoseNormalsPlain(const double* j0, const double* j1, double w, double r0,
                                double r1, double* h, double* g) {
  for (int a = 0; a < 6; ++a) {
    const double w0 = w * j0[a];
    const double w1 = w * j1[a];
    for (int b = 0; b < 6; ++b) h[a * 6 + b] += w0 * j0[b] + w1 * j1[b];
    g[a] += w0 * r0 + w1 * r1;
  }
}

// As AccumulatePoseNormalsPlain, a row of h as four and two lanes (no fused multiply-add).
__attribute__((target("avx2"))) void AccumulatePoseNormalsAvx2(const double* j0,
                                                               const double* j1, double w,
                                                               double r0, double r1, double* h,
                                                               double* g) {
  // Performs the same products and sums, in the same order, as the plain routine, with four
  // columns in a 256-bit register and two in a 128-bit one.
  const __m256d j0Low = _mm256_loadu_pd(j0);
  const __m256d j1Low = _mm256_loadu_pd(j1);
  const __m128d j0High = _mm_loadu_pd(j0 + 4);
  const __m128d j1High = _mm_loadu_pd(j1 + 4);
  const __m256d weight = _mm256_set1_pd(w);
  const __m256d w0Low = _mm256_mul_pd(weight, j0Low);
  const __m256d w1Low = _mm256_mul_pd(weight, j1Low);
  const __m128d w0High = _mm_mul_pd(_mm256_castpd256_pd128(weight), j0High);
  const __m128d w1High = _mm_mul_pd(_mm256_castpd256_pd128(weight), j1High);
  const __m256d gSum = _mm256_add_pd(_mm256_mul_pd(w0Low, _mm256_set1_pd(r0)),
                                     _mm256_mul_pd(w1Low, _mm256_set1_pd(r1)));
  _mm256_storeu_pd(g, _mm256_add_pd(_mm256_loadu_pd(g), gSum));
  const __m128d gHigh = _mm_add_pd(_mm_mul_pd(w0High, _mm_set1_pd(r0)),
                                   _mm_mul_pd(w1High, _mm_set1_pd(r1)));
  _mm_storeu_pd(g + 4, _mm_add_pd(_mm_loadu_pd(g + 4), gHigh));
  alignas(32) double w0[6];
  alignas(32) double w1[6];
  _mm256_store_pd(w0, w0Low);
  _mm256_store_pd(w1, w1Low);
  _mm_store_pd(w0 + 4, w0High);
  _mm_store_pd(w1 + 4, w1High);
  for (int a = 0; a < 6; ++a) {
    double* row = h + a * 6;
    const __m256d a0 = _mm256_set1_pd(w0[a]);
    const __m256d a1 = _mm256_set1_pd(w1[a]);
    const __m256d low =
        _mm256_add_pd(_mm256_mul_pd(a0, j0Low), _mm256_mul_pd(a1, j1Low));
    _mm256_storeu_pd(row, _mm256_add_pd(_mm256_loadu_pd(row), low));
    const __m128d high = _mm_add_pd(_mm_mul_pd(_mm256_castpd256_pd128(a0), j0High),
                                    _mm_mul_pd(_mm256_castpd256_pd128(a1), j1High));
    _mm_storeu_pd(row + 4, _mm_add_pd(_mm_loadu_pd(row + 4), high));
  }
}

}  // namespace

void PoseOptimizer::optimize(const std::vector<Vector3>& points,
                             const std::vector<Vector2>& observations, const SE3<double>& start) {
  OKA_PROFILE_BLOCK("OKAVision::PoseOptimizer::optimize");
  // Each call starts from a fresh Problem, so no iteration count or error carries over from an
  // earlier call.
  mProblem = std::make_unique<Problem>();
  mPose = start;
  // On empty input or too few observations, mPose stays start and every cache is empty.
  if (points.empty() || observations.size() < points.size()) {
    resizeProblem(0);
    return;
  }
  mProblem->mPoints = &points;
  mProblem->mObservations = &observations;
  mProblem->mNumPoints = points.size();
  resizeProblem(points.size());

  const bool robust = mOptions.mUseRobustKernel;
  evaluate(mPose, robust);
  if (shouldContinue()) {
    for (;;) {
      Vector6 step;
      if (!solveNormalEquations(step)) break;
      // solveNormalEquations returns the negated Gauss-Newton increment; inverting exp(step) turns
      // it back before it is applied on the left.
      const SE3<double> candidate = SE3<double>::exp(step).inverse() * mPose;
      evaluate(candidate, robust);
      // A step below mStepThreshold ends the loop before it is adopted: mPose stays at the
      // previous pose while the caches describe the candidate.
      if (step.squaredNorm() < mOptions.mStepThreshold * mOptions.mStepThreshold) break;
      mPose = candidate;
      ++mProblem->mIteration;
      if (!shouldContinue()) break;
    }
  }
  // The caller's vectors are referenced only during this call.
  mProblem->mPoints = nullptr;
  mProblem->mObservations = nullptr;
}

void PoseOptimizer::evaluate(const SE3<double>& pose, bool robust) {
  Problem& p = *mProblem;
  p.mPreviousRMSError = p.mRMSError;
  const std::vector<Vector3>& points = *p.mPoints;
  const std::vector<Vector2>& observations = *p.mObservations;
  double sum = 0.0;
  std::vector<double> validSquaredErrors;
  validSquaredErrors.reserve(p.mNumPoints);
  for (std::size_t i = 0; i < p.mNumPoints; ++i) {
    const Vector3 x = pose.transform(points[i]);
    p.mTransformedPoints[i] = x;
    Vector2 projection = Vector2::Zero();
    Vector2 residual = Vector2::Zero();
    double squaredError = std::numeric_limits<double>::max();
    if (x.z() > 0.0) {
      projection = Vector2(x.x() / x.z(), x.y() / x.z());
      residual = observations[i] - projection;
      squaredError = residual.squaredNorm();
    }
    // These points keep the largest squared error, which later loops use as a skip marker, and
    // weight 0, so they add nothing to the normal equations.
    if (!(x.z() > 0.0) || !std::isfinite(squaredError)) {
      // Behind the camera, or not finite: no projection and no weight.
      p.mProjections[i] = Vector2::Zero();
      p.mResiduals[i] = Vector2::Zero();
      p.mSquaredErrors[i] = std::numeric_limits<double>::max();
      p.mWeights[i] = 0.0;
      continue;
    }
    p.mProjections[i] = projection;
    p.mResiduals[i] = residual;
    p.mSquaredErrors[i] = squaredError;
    sum += squaredError;
    validSquaredErrors.push_back(squaredError);
  }
  const std::size_t valid = validSquaredErrors.size();
  // The RMS covers only points in front of the camera; with none it is the largest value, so
  // shouldContinue cannot stop on mRMSThreshold.
  p.mRMSError = valid > 0 ? std::sqrt(sum / static_cast<double>(valid))
                          : std::numeric_limits<double>::max();

  // Robust weights need more than six valid points; otherwise every point in front of the camera
  // gets weight 1.
  if (robust && valid > 6) {
    double k = estimateRobustScale(validSquaredErrors, 6);
    // A zero scale would give weight 0 to every nonzero residual; kTinyThreshold keeps them
    // weighted.
    if (k == 0.0) k = kTinyThreshold;
    mRobustKernel.setThreshold(k);
    for (std::size_t i = 0; i < p.mNumPoints; ++i) {
      if (p.mSquaredErrors[i] == std::numeric_limits<double>::max()) continue;
      const double r = p.mResiduals[i].norm();
      // The weight is min(1, k / r): residuals up to k count fully and larger ones are damped,
      // e.g. k = 0.01 and r = 0.04 give 0.25.
      p.mWeights[i] = k >= r ? 1.0 : k / r;
    }
  } else {
    // Plain least squares on the points in front.
    for (std::size_t i = 0; i < p.mNumPoints; ++i) {
      p.mWeights[i] = p.mSquaredErrors[i] == std::numeric_limits<double>::max() ? 0.0 : 1.0;
    }
  }
}

bool PoseOptimizer::solveNormalEquations(Vector6& step) const {
  const Problem& p = *mProblem;
  const bool avx2 = UseAvx2();
  double hRows[36] = {};
  double gSums[6] = {};
  for (std::size_t i = 0; i < p.mNumPoints; ++i) {
    const double w = p.mWeights[i];
    if (w == 0.0) continue;
    const double u = p.mProjections[i].x();
    const double v = p.mProjections[i].y();
    const double invZ = 1.0 / p.mTransformedPoints[i].z();
    // Derivatives of the projection (u, v) under a small motion of the camera-frame point, with
    // translation in entries 0-2 and rotation in 3-5. The residual is observation minus
    // projection, so its derivative is the negative of these rows.
    const double j0[6] = {invZ, 0.0, -u * invZ, -u * v, 1.0 + u * u, -v};
    const double j1[6] = {0.0, invZ, -v * invZ, -(1.0 + v * v), u * v, u};
    const double r0 = p.mResiduals[i].x();
    const double r1 = p.mResiduals[i].y();
    if (avx2) {
      AccumulatePoseNormalsAvx2(j0, j1, w, r0, r1, hRows, gSums);
    } else {
      AccumulatePoseNormalsPlain(j0, j1, w, r0, r1, hRows, gSums);
    }
  }
  const Eigen::Matrix<double, 6, 6> h =
      Eigen::Map<const Eigen::Matrix<double, 6, 6, Eigen::RowMajor>>(hRows);
  const Vector6 g = Eigen::Map<const Vector6>(gSums);
  const Eigen::FullPivLU<Eigen::Matrix<double, 6, 6>> lu(h);
  // Each point adds rank at most 2 to h, so fewer than three weighted points, or a degenerate
  // layout, fails here.
  if (lu.rank() != 6) return false;
  step = -lu.solve(g);
  return true;
}

bool PoseOptimizer::shouldContinue() const {
  const int64 iteration = static_cast<int64>(mProblem->mIteration);
  // Below mMinIterations, steps are forced even when the RMS is already under the threshold.
  if (iteration < mOptions.mMinIterations) return true;
  if (mProblem->mRMSError < mOptions.mRMSThreshold) return false;
  // With mMaxIterations 5, steps are adopted while the counter is 0 through 5, which allows up to
  // six steps.
  return iteration <= mOptions.mMaxIterations;
}

void PoseOptimizer::resizeProblem(std::size_t n) {
  Problem& p = *mProblem;
  p.mTransformedPoints.assign(n, Vector3::Zero());
  p.mProjections.assign(n, Vector2::Zero());
  p.mResiduals.assign(n, Vector2::Zero());
  p.mSquaredErrors.assign(n, 0.0);
  p.mWeights.assign(n, 0.0);
  // Both errors start at the largest value, so the first evaluate's previous error is the largest
  // value too.
  p.mRMSError = std::numeric_limits<double>::max();
  p.mPreviousRMSError = std::numeric_limits<double>::max();
}

}  // namespace OKAVision
