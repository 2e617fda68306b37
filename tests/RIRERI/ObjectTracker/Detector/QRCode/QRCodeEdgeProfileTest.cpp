#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeEdgeProfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "OKAVision/Common/CpuFeatures.h"
#include "support/QRCodePhotoKit.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

// On a cluttered photo-like frame, profiles across random sides everywhere (many reaching past
// the image's edges, some from non-finite positions): the AVX2 kernel accepts exactly the
// profiles the plain one does, with the same doubles, and the plain one samples as
// QRCodeSampleGrey does at each position.
TEST(QRCodeEdgeProfileTest, Avx2AndPlainProfilesAgree) {
  if (!OKAVision::CpuHasAvx2()) GTEST_SKIP() << "no AVX2";
  const OKAVision::GrayImage frame = okaapi_test::QRCodeClutterBackground(160, 120, 14);
  std::mt19937 engine(3);
  std::uniform_real_distribution<double> position(-4.0, 164.0);
  std::uniform_real_distribution<double> angle(0.0, 6.3);
  int accepted = 0;
  int refused = 0;
  for (int i = 0; i < 20000; ++i) {
    Eigen::Vector2d base(position(engine), position(engine) * 0.75);
    if (i % 997 == 0) base.x() = std::numeric_limits<double>::quiet_NaN();
    const double a = angle(engine);
    const Eigen::Vector2d outward(std::cos(a), std::sin(a));
    double plain[kQRCodeEdgeProfileSamples];
    double avx2[kQRCodeEdgeProfileSamples];
    const bool plainInside = Detail::QRCodeEdgeProfilePlain(frame, base, outward, plain);
    ASSERT_EQ(Detail::QRCodeEdgeProfileAvx2(frame, base, outward, avx2), plainInside) << i;
    if (!plainInside) {
      ++refused;
      continue;
    }
    ++accepted;
    for (int s = 0; s < kQRCodeEdgeProfileSamples; ++s) {
      ASSERT_EQ(avx2[s], plain[s]) << i << " sample " << s;
      const double c = -2.5 + 0.5 * s;
      double value = -1.0;
      ASSERT_TRUE(QRCodeSampleGrey(frame, base.x() + c * outward.x(), base.y() + c * outward.y(), value));
      ASSERT_EQ(plain[s], value) << i << " sample " << s;
    }
  }
  EXPECT_GT(accepted, 10000);
  EXPECT_GT(refused, 500);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
