#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

// Robust kernels (M-estimators) and the robust scale of a residual set.
namespace OKAVision {

// Robust kernel of a residual x (virtual slots: weight, rho, destructor).
template <typename T>
class MEstimator {
 public:
  // Weight of the residual in an iteratively reweighted least-squares step.
  virtual T weight(T x) const = 0;
  // Robust cost of the residual.
  virtual T rho(T x) const = 0;
  virtual ~MEstimator() = default;
};

// Huber kernel with threshold k: quadratic inside |x| < k, linear outside.
template <typename T>
class Huber : public MEstimator<T> {
 public:
  explicit Huber(T threshold = T(1)) : mThreshold(threshold) {}

  // 1 for |x| <= k, else k / |x|.
  T weight(T x) const override {
    const T a = std::abs(x);
    return a <= mThreshold ? T(1) : mThreshold / a;
  }

  // x^2 / 2 for |x| < k, else k (|x| - k / 2); continuous at |x| = k.
  T rho(T x) const override {
    const T a = std::abs(x);
    return a < mThreshold ? T(0.5) * x * x : mThreshold * (a - T(0.5) * mThreshold);
  }

  T threshold() const { return mThreshold; }
  void setThreshold(T threshold) { mThreshold = threshold; }

 private:
  T mThreshold;
};

// Robust standard deviation of residuals from their squares e (n values) for a model with
// `numParameters` parameters: sqrt(m) * (1 + 5 / (n - p)) * 1.4826, m the element at index
// n / 2 of the sorted values (the upper median). Reorders `values` (no copy). Returns 0 for an
// empty set; n - p is taken as at least 1 so that the factor stays positive.
template <typename T>
T estimateRobustScaleInPlace(std::vector<T>& values, int numParameters) {
  const std::size_t n = values.size();
  if (n == 0) return T(0);
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(values.begin(), middle, values.end());
  const long long dof = std::max(1LL, static_cast<long long>(n) - numParameters);
  return std::sqrt(*middle) * (T(1) + T(5) / T(dof)) * static_cast<T>(1.4826f);
}

// The same on a copy: the input is not changed.
template <typename T>
T estimateRobustScale(const std::vector<T>& squaredResiduals, int numParameters) {
  std::vector<T> values(squaredResiduals);
  return estimateRobustScaleInPlace(values, numParameters);
}

}  // namespace OKAVision
