#pragma once

#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/SamplePool.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

// RANSAC over an estimator (HomographyEstimator, PnPEstimator): plain, or over growing
// prefixes of the correspondence list (sample pools).
namespace OKAVision {

template <typename Estimator>
struct RansacParameters {
  typename Estimator::Options mEstimatorOptions;  // copied into the estimator of each run
  double mConfidence = 0.99;         // probability wanted of one all-inlier sample
  double mOutlierRatio = 0.5;        // assumed before the first model
  uint64 mMinIterations = 10;        // samples before the iteration bound may stop the loop
  uint64 mMaxIterations = 5000;      // cap on samples
  double mStopInlierRatio = 0.9;     // stop once this fraction of the set are inliers
  bool mRefineOnInliers = true;      // refit the best model on its inliers at the end
  // Further refits after the first while each one gains inliers (a model fitted to a cluster of
  // its inliers lets right matches elsewhere fall just outside the threshold; refitting on what
  // it takes in draws it towards them). 0 keeps the single refit.
  uint32 mMaxExtraRefits = 0;
  uint64 mNumSamplePools = 5;
  uint64 mMinPoolSize = 15;
  int32 mPoolPolicy = 0;             // 0 equal steps, 1 doubling sizes
  uint64 mMinIterationsPerPool = 50;
  uint64 mIterationsPerPool = 200;
  uint64 mMaxPoolsWithoutUpdate = 3; // 0 = no limit
  // Sample pools: the iteration bound after each pool follows the best model's inlier ratio
  // within that pool instead of within the whole set. The pools are prefixes of an order that
  // puts likely inliers first, so a right model takes most of a pool and the run stops at
  // mMinIterations, where the whole set's ratio (diluted by the unlikely matches at its end)
  // asks for far more samples than any pool needs.
  bool mBoundByPoolRatio = false;
  // Reproducible sampling (tests, benchmarks); without it every reshuffle draws a fresh seed
  // from the system's random device.
  std::optional<uint32> mFixedSeed;
};

// Outcome of one sampling loop.
template <typename Estimator>
struct RansacResult {
  uint64 mIterations = 0;
  uint64 mRejectedSamples = 0;
  uint64 mFailedEstimations = 0;
  typename Estimator::ModelType mBestModel = Estimator::initialModel();
  typename Estimator::Result mBestResiduals;
};

// Refits `model` on the inliers of `residuals` (the refit is kept either way), then up to
// `extraRefits` times more on the refit's inliers, each kept only while it has more inliers than
// the last; `residuals` follows the kept model. A model fitted to a cluster of its inliers lets
// right matches elsewhere fall just outside the threshold; refitting on what it takes in draws
// it towards them.
template <typename Estimator>
void RefitWhileInliersGrow(Estimator& estimator, const typename Estimator::Data& data,
                           uint32 extraRefits, typename Estimator::ModelType& model,
                           typename Estimator::Result& residuals) {
  model = estimator.refineOnInliers(residuals, data, model);
  for (uint32 round = 0; round < extraRefits; ++round) {
    // A refit reads the inliers alone and replaces the whole result when it succeeds.
    typename Estimator::Result next;
    next.mInliers = residuals.mInliers;
    const typename Estimator::ModelType refitted = estimator.refineOnInliers(next, data, model);
    if (next.mInliers.size() <= residuals.mInliers.size()) break;
    model = refitted;
    residuals = std::move(next);
  }
}

// Owned by one user and run on its thread. Set mParameters, call run() or
// runWithSamplePools(), then read mBestModel and mBestResiduals (score, inliers); they hold the
// best found also when a run returns false.
template <typename Estimator>
class Ransac {
 public:
  using Data = typename Estimator::Data;
  using ModelType = typename Estimator::ModelType;
  using Result = typename Estimator::Result;
  static constexpr std::size_t kSampleSize = static_cast<std::size_t>(Estimator::kSampleSize);
  // Optional screen of a sample's model before it is scored: given the model and the sample's
  // indices, false skips the model (counted in mRejectedSamples). A cheap test that no model of
  // right correspondences fails lets a run afford more samples.
  using ModelCheck = std::function<bool(const ModelType&, const std::vector<uint64>&)>;
  // Fewest inliers a run accepts.
  static constexpr std::size_t kMinInliers = 5;

  // Plain RANSAC over all correspondences (models screened by `check` when given), then the
  // refit. False when the data has fewer than a minimal sample of correspondences (or its lists
  // differ in length), fewer than 5 inliers were found, or the refit lost too many.
  bool run(const Data& data, const ModelCheck& check = {}) {
    OKA_PROFILE_BLOCK("OKAVision::Ransac::run");
    Estimator estimator(mParameters.mEstimatorOptions);
    resetResult();
    if (!usable(data)) return false;
    mPermutation = SamplePool::Prefix(data.mSourcePoints.size());
    SampleShuffler shuffler(mParameters.mFixedSeed);
    RansacResult<Estimator> result =
        iterate(data, mPermutation, estimator, shuffler, mParameters.mOutlierRatio,
                mParameters.mMinIterations, mParameters.mMaxIterations, check);
    mIterations = result.mIterations;
    mRejectedSamples = result.mRejectedSamples;
    mFailedEstimations = result.mFailedEstimations;
    mBestModel = result.mBestModel;
    mBestResiduals = std::move(result.mBestResiduals);
    if (mBestResiduals.mInliers.size() < kMinInliers) return false;
    return refine(estimator, data);
  }

  // RANSAC over the sample pools (prefixes of the correspondence order); each pool's best
  // model is scored on all correspondences. Screens models and fails like run().
  bool runWithSamplePools(const Data& data, const ModelCheck& check = {}) {
    OKA_PROFILE_BLOCK("OKAVision::Ransac::runWithSamplePools");
    Estimator estimator(mParameters.mEstimatorOptions);
    resetResult();
    if (!usable(data)) return false;
    const std::size_t n = data.mSourcePoints.size();
    // Each pool is made when its turn comes: most runs stop after a few of them.
    const std::vector<std::size_t> poolSizes = samplePoolSizes(
        mParameters.mPoolPolicy, n, mParameters.mNumSamplePools, mParameters.mMinPoolSize);
    SampleShuffler shuffler(mParameters.mFixedSeed);
    const Indices all;
    double outlierRatio = mParameters.mOutlierRatio;
    uint64 bound = mParameters.mMaxIterations > 0 ? mParameters.mMaxIterations - 1 : 0;
    uint64 poolsWithoutUpdate = 0;
    std::size_t poolBestInliers = 0;
    const std::size_t stopCount = stopInlierCount(n);
    for (const std::size_t poolSize : poolSizes) {
      SamplePool pool = SamplePool::Prefix(poolSize);
      const uint64 remaining =
          mParameters.mMaxIterations > mIterations ? mParameters.mMaxIterations - mIterations : 0;
      uint64 minimum = mParameters.mMinIterationsPerPool;
      uint64 maximum = mParameters.mIterationsPerPool;
      if (remaining < mParameters.mIterationsPerPool) {
        minimum = remaining > 0 ? remaining - 1 : 0;
        maximum = remaining;
      }
      RansacResult<Estimator> result =
          iterate(data, pool, estimator, shuffler, outlierRatio, minimum, maximum, check);
      mIterations += result.mIterations;
      mRejectedSamples += result.mRejectedSamples;
      mFailedEstimations += result.mFailedEstimations;
      if (result.mBestResiduals.mInliers.size() > poolBestInliers) {
        poolBestInliers = result.mBestResiduals.mInliers.size();
        Result overall = estimator.computeResiduals(data, result.mBestModel, all);
        if (overall.mInliers.size() > mBestResiduals.mInliers.size()) {
          mBestModel = result.mBestModel;
          mBestResiduals = std::move(overall);
        }
        outlierRatio = 1.0 - static_cast<double>(mBestResiduals.mInliers.size()) /
                                 static_cast<double>(n);
        bound = ransacIterationBound(mParameters.mConfidence, 1.0 - outlierRatio,
                                     Estimator::kSampleSize);
        poolsWithoutUpdate = 0;
      } else {
        ++poolsWithoutUpdate;
      }
      if (mParameters.mBoundByPoolRatio && !mBestResiduals.mInliers.empty()) {
        bound = ransacIterationBound(mParameters.mConfidence,
                                     PoolInlierRatio(mBestResiduals.mInliers, pool),
                                     Estimator::kSampleSize);
      }
      if (mBestResiduals.mInliers.size() >= stopCount) break;
      if (mIterations >= mParameters.mMinIterations &&
          mIterations >= std::min(bound, mParameters.mMaxIterations)) {
        break;
      }
      if (mParameters.mMaxPoolsWithoutUpdate > 0 &&
          poolsWithoutUpdate > mParameters.mMaxPoolsWithoutUpdate) {
        break;
      }
    }
    if (mBestResiduals.mInliers.size() < kMinInliers) return false;
    return refine(estimator, data);
  }

  // Share of the prefix pool `pool` (indices 0 .. size - 1) that the indices `inliers` cover.
  static double PoolInlierRatio(const std::vector<uint64>& inliers, const SamplePool& pool) {
    const std::size_t size = pool.mIndices.size();
    if (size == 0) return 0.0;
    const auto inside = std::count_if(inliers.begin(), inliers.end(),
                                      [size](uint64 i) { return i < size; });
    return static_cast<double>(inside) / static_cast<double>(size);
  }

  // The sampling loop shared by both runs, over the indices of `holder` (at least a minimal
  // sample of them, else an empty result). Only inlier counts decide the best model; `check`
  // (when set) screens each sample's model first.
  RansacResult<Estimator> iterate(const Data& data, SamplePool& holder, Estimator& estimator,
                                  SampleShuffler& shuffler, double initialOutlierRatio,
                                  uint64 minIterations, uint64 maxIterations,
                                  const ModelCheck& check) const {
    RansacResult<Estimator> result;
    const std::size_t n = holder.mIndices.size();
    if (n < kSampleSize) return result;
    Indices scoreIndices(n);
    for (std::size_t i = 0; i < n; ++i) scoreIndices[i] = i;
    Indices sample(kSampleSize);
    uint64 bound = ransacIterationBound(mParameters.mConfidence, 1.0 - initialOutlierRatio,
                                        Estimator::kSampleSize);
    const std::size_t stopCount = stopInlierCount(n);
    while (result.mBestResiduals.mInliers.size() < stopCount &&
           (result.mIterations < minIterations ||
            result.mIterations < std::min(bound, maxIterations))) {
      if (holder.mNextIndex > n || n - holder.mNextIndex < kSampleSize) shuffler.reshuffle(holder);
      std::copy(holder.mIndices.begin() + static_cast<std::ptrdiff_t>(holder.mNextIndex),
                holder.mIndices.begin() + static_cast<std::ptrdiff_t>(holder.mNextIndex + kSampleSize),
                sample.begin());
      holder.mNextIndex += kSampleSize;
      ++result.mIterations;
      if (!estimator.isValidSample(data, sample)) {
        ++result.mRejectedSamples;
        continue;
      }
      ModelType model = Estimator::initialModel();
      if (!estimator.estimate(model, data, sample)) {
        ++result.mFailedEstimations;
        continue;
      }
      if (check && !check(model, sample)) {
        ++result.mRejectedSamples;
        continue;
      }
      // Counted first: the residual list is built only for a model that beats the best.
      if (inlierCount(estimator, data, model, scoreIndices) >
          result.mBestResiduals.mInliers.size()) {
        result.mBestModel = model;
        result.mBestResiduals = estimator.computeResiduals(data, model, scoreIndices);
        bound = ransacIterationBound(mParameters.mConfidence,
                                     static_cast<double>(result.mBestResiduals.mInliers.size()) /
                                         static_cast<double>(n),
                                     Estimator::kSampleSize);
      }
    }
    return result;
  }

  // The final refit: true without refitting when mRefineOnInliers is off; otherwise refits
  // on the best inliers (the refit is kept either way), then up to mMaxExtraRefits times more
  // on the refit's inliers, each kept only while it has more inliers than the last, and fails
  // when fewer than m / 2 remain (4 when m < 10) of the m inliers before.
  bool refine(Estimator& estimator, const Data& data) {
    if (!mParameters.mRefineOnInliers) return true;
    const std::size_t before = mBestResiduals.mInliers.size();
    RefitWhileInliersGrow(estimator, data, mParameters.mMaxExtraRefits, mBestModel,
                          mBestResiduals);
    const std::size_t needed = before >= 10 ? before / 2 : 4;
    return mBestResiduals.mInliers.size() >= needed;
  }

  SamplePool mPermutation;  // sampling permutation of run()
  uint64 mIterations = 0;
  uint64 mRejectedSamples = 0;
  uint64 mFailedEstimations = 0;
  ModelType mBestModel = Estimator::initialModel();
  Result mBestResiduals;
  RansacParameters<Estimator> mParameters;

 private:
  using Indices = std::vector<uint64>;

  void resetResult() {
    mIterations = 0;
    mRejectedSamples = 0;
    mFailedEstimations = 0;
    mBestModel = Estimator::initialModel();
    mBestResiduals = Result();
  }

  // The inlier count of `model`: countInliers where the estimator has it, else the size of
  // computeResiduals' inlier list.
  template <typename E, typename = void>
  struct HasCountInliers : std::false_type {};
  template <typename E>
  struct HasCountInliers<E, std::void_t<decltype(std::declval<const E&>().countInliers(
                                std::declval<const Data&>(), std::declval<const ModelType&>(),
                                std::declval<const Indices&>()))>> : std::true_type {};
  static std::size_t inlierCount(const Estimator& estimator, const Data& data,
                                 const ModelType& model, const Indices& indices) {
    if constexpr (HasCountInliers<Estimator>::value) {
      return estimator.countInliers(data, model, indices);
    } else {
      return estimator.computeResiduals(data, model, indices).mInliers.size();
    }
  }

  static bool usable(const Data& data) {
    return data.mSourcePoints.size() == data.mTargetPoints.size() &&
           data.mSourcePoints.size() >= kSampleSize;
  }

  std::size_t stopInlierCount(std::size_t n) const {
    const double count = static_cast<double>(n) * mParameters.mStopInlierRatio;
    return count > 0.0 ? static_cast<std::size_t>(count) : 0;
  }
};

}  // namespace OKAVision
