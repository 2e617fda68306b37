#include "OKAVision/Geometry/MEstimator.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {
namespace OKAAPI_TEST_UNIT {

TEST(HuberTest, WeightAndCostAroundThreshold) {
  const OKAVision::Huber<double> huber(2.0);
  const OKAVision::MEstimator<double>& kernel = huber;
  EXPECT_EQ(kernel.weight(2.0), 1.0);
  EXPECT_EQ(kernel.weight(-1.0), 1.0);
  EXPECT_EQ(kernel.weight(-8.0), 0.25);
  EXPECT_EQ(kernel.rho(2.0), 2.0);   // from the linear side: k (|x| - k/2)
  EXPECT_NEAR(kernel.rho(std::nextafter(2.0, 0.0)), 2.0, 1e-15);  // quadratic side
  EXPECT_EQ(kernel.rho(-1.0), 0.5);
  EXPECT_EQ(kernel.rho(5.0), 8.0);
  const OKAVision::Huber<float> single(0.5f);
  EXPECT_EQ(single.weight(1.0f), 0.5f);
}

TEST(EstimateRobustScaleTest, UpperMedianWithParameterCorrection) {
  const std::vector<double> squares = {49, 1, 36, 9, 25, 4, 16};
  const std::vector<double> copy = squares;
  EXPECT_EQ(OKAVision::estimateRobustScale(squares, 6), 4.0 * 6.0 * 1.4825999736785889);
  EXPECT_EQ(squares, copy);
  // In place: the same scale, the same values (reordered).
  std::vector<double> reordered = squares;
  EXPECT_EQ(OKAVision::estimateRobustScaleInPlace(reordered, 6), 4.0 * 6.0 * 1.4825999736785889);
  std::vector<double> sortedIn = reordered, sortedCopy = copy;
  std::sort(sortedIn.begin(), sortedIn.end());
  std::sort(sortedCopy.begin(), sortedCopy.end());
  EXPECT_EQ(sortedIn, sortedCopy);
  std::vector<double> none;
  EXPECT_EQ(OKAVision::estimateRobustScaleInPlace(none, 6), 0.0);
  // Even count: the upper of the two middle values.
  EXPECT_EQ(OKAVision::estimateRobustScale(std::vector<double>{9, 1, 16, 4}, 0),
            3.0 * (1.0 + 5.0 / 4.0) * 1.4825999736785889);
  const std::vector<float> single = {1.f, 4.f, 9.f, 16.f, 25.f, 36.f, 49.f};
  EXPECT_EQ(OKAVision::estimateRobustScale(single, 3), 4.f * (1.f + 5.f / 4.f) * 1.4826f);
  EXPECT_EQ(OKAVision::estimateRobustScale(std::vector<double>{}, 6), 0.0);
  // No more values than parameters: still a positive, finite scale.
  const double few = OKAVision::estimateRobustScale(std::vector<double>{4.0, 4.0}, 6);
  EXPECT_GT(few, 0.0);
  EXPECT_TRUE(std::isfinite(few));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
