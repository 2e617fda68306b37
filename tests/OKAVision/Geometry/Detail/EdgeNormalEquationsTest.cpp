#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Geometry/Detail/EdgeNormalEquations.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::EdgeCorrespondence;
using OKAVision::EdgeResidual;

// Residuals as the refiner leaves them: camera points 2 cm .. 3 m deep and up to a metre aside,
// unit normals, distances of up to a tenth in normalised coordinates; one in five unusable,
// one in seven of weight 0, the rest weighed 1e-6 .. 1 (robust weights), a few at 1e-30.
struct RandomResiduals {
  std::vector<EdgeResidual> residuals;
  std::vector<EdgeCorrespondence> correspondences;

  RandomResiduals(std::size_t count, unsigned seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> aside(-1.0f, 1.0f);
    std::uniform_real_distribution<float> depth(0.02f, 3.0f);
    std::uniform_real_distribution<float> turn(-3.2f, 3.2f);
    std::uniform_real_distribution<float> distance(-0.1f, 0.1f);
    std::uniform_real_distribution<float> weight(1e-6f, 1.0f);
    for (std::size_t k = 0; k < count; ++k) {
      EdgeResidual r;
      r.mCameraPoint = Eigen::Vector3f(aside(engine), aside(engine), depth(engine));
      r.mProjection = r.mCameraPoint.head<2>() / r.mCameraPoint.z();
      r.mDistance = distance(engine);
      r.mSquaredDistance = r.mDistance * r.mDistance;
      r.mUsable = k % 5 != 3;
      r.mWeight = k % 7 == 2 ? 0.0f : (k % 31 == 4 ? 1e-30f : weight(engine));
      residuals.push_back(r);
      EdgeCorrespondence c;
      const float angle = turn(engine);
      c.mNormal = Eigen::Vector2f(std::cos(angle), std::sin(angle));
      correspondences.push_back(c);
    }
  }
};

bool SameBits(const float* a, const float* b, int n, int& at) {
  for (at = 0; at < n; ++at) {
    if (std::memcmp(&a[at], &b[at], sizeof(float)) != 0) return false;
  }
  return true;
}

// The AVX2 sums give the plain ones bit for bit, whatever the outputs held before, for no
// residual, a few, and many (long sums, where any change of order or rounding shows).
TEST(EdgeNormalEquationsTest, Avx2EqualsPlainBitForBit) {
  if (!OKAVision::CpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this CPU";
  for (const unsigned seed : {1u, 2u, 3u}) {
    const RandomResiduals random(4000, seed);
    for (const std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(9),
                                     std::size_t(250), random.residuals.size()}) {
      float plainH[36], plainG[6], simdH[36], simdG[6];
      for (int k = 0; k < 36; ++k) plainH[k] = 7.0f, simdH[k] = -3.0f;
      for (int k = 0; k < 6; ++k) plainG[k] = 7.0f, simdG[k] = -3.0f;
      OKAVision::Detail::AccumulateEdgeNormalEquations(
          random.residuals.data(), random.correspondences.data(), count, plainH, plainG);
      OKAVision::Detail::AccumulateEdgeNormalEquationsAvx2(
          random.residuals.data(), random.correspondences.data(), count, simdH, simdG);
      int at = 0;
      ASSERT_TRUE(SameBits(plainH, simdH, 36, at))
          << "H[" << at << "] seed " << seed << " count " << count << ": " << plainH[at]
          << " against " << simdH[at];
      ASSERT_TRUE(SameBits(plainG, simdG, 6, at))
          << "g[" << at << "] seed " << seed << " count " << count << ": " << plainG[at]
          << " against " << simdG[at];
      if (count == 0) {
        for (int k = 0; k < 36; ++k) EXPECT_EQ(plainH[k], 0.0f) << k;
      } else if (count > 9) {
        EXPECT_GT(plainH[0], 0.0f);  // some residuals were summed
      }
    }
  }
}

// Only usable residuals of a weight other than 0 count; the sums are those of the Jacobian's
// outer products, symmetric as the products are formed.
TEST(EdgeNormalEquationsTest, PlainSumsSkipUnusableAndUnweighedResiduals) {
  const RandomResiduals random(60, 9);
  std::vector<EdgeResidual> kept;
  std::vector<EdgeCorrespondence> keptCorrespondences;
  for (std::size_t k = 0; k < random.residuals.size(); ++k) {
    if (!random.residuals[k].mUsable || random.residuals[k].mWeight == 0.0f) continue;
    kept.push_back(random.residuals[k]);
    keptCorrespondences.push_back(random.correspondences[k]);
  }
  ASSERT_LT(kept.size(), random.residuals.size());
  float allH[36], allG[6], keptH[36], keptG[6];
  OKAVision::Detail::AccumulateEdgeNormalEquations(random.residuals.data(),
                                                   random.correspondences.data(),
                                                   random.residuals.size(), allH, allG);
  OKAVision::Detail::AccumulateEdgeNormalEquations(kept.data(), keptCorrespondences.data(),
                                                   kept.size(), keptH, keptG);
  int at = 0;
  EXPECT_TRUE(SameBits(allH, keptH, 36, at)) << at;
  EXPECT_TRUE(SameBits(allG, keptG, 6, at)) << at;
  // One residual: H = w J J^T, g = w d J.
  float J[6];
  const EdgeResidual& r = kept.front();
  OKAVision::Detail::EdgeResidualJacobian(r.mProjection.x(), r.mProjection.y(),
                                          r.mCameraPoint.z(), keptCorrespondences[0].mNormal.x(),
                                          keptCorrespondences[0].mNormal.y(), J);
  float oneH[36], oneG[6];
  OKAVision::Detail::AccumulateEdgeNormalEquations(kept.data(), keptCorrespondences.data(), 1,
                                                   oneH, oneG);
  for (int j = 0; j < 6; ++j) {
    EXPECT_EQ(oneG[j], (r.mWeight * r.mDistance) * J[j]) << j;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(oneH[6 * j + i], (r.mWeight * J[i]) * J[j]) << i << j;
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
