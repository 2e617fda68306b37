#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Tracking/Detail/PrintSampleRows.h"
#include "OKAVision/Tracking/SurfaceTextureSamples.h"
#include "support/CADMeshLoading.h"
#include "support/CADSolids.h"
#include "support/CADTrackingScene.h"
#include "support/ImageTestUtils.h"
#include "support/PhotoLikePicture.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::CameraF;
using OKAVision::GrayImage;
using OKAVision::SE3;
using OKAVision::Detail::PrintPointRows;
using OKAVision::Detail::PrintView;

// Random points in a 12 cm cube about the origin with random unit normals (as many facing the
// camera as not), as rows.
struct RandomPrintPoints {
  std::vector<float> rows[6];

  RandomPrintPoints(std::size_t count, unsigned seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> coordinate(-0.06f, 0.06f);
    std::normal_distribution<float> direction(0.0f, 1.0f);
    for (std::size_t k = 0; k < count; ++k) {
      Eigen::Vector3f normal(direction(engine), direction(engine), direction(engine));
      normal.normalize();
      for (int axis = 0; axis < 3; ++axis) {
        rows[axis].push_back(coordinate(engine));
        rows[3 + axis].push_back(normal[axis]);
      }
    }
  }

  PrintPointRows view() const {
    PrintPointRows points;
    for (int axis = 0; axis < 3; ++axis) {
      points.mPosition[axis] = rows[axis].data();
      points.mNormal[axis] = rows[3 + axis].data();
    }
    return points;
  }
};

// Same value bit for bit, NaN where the other is NaN.
bool SameGrey(const std::vector<float>& a, const std::vector<float>& b, std::size_t& at) {
  for (at = 0; at < a.size(); ++at) {
    if (std::isnan(a[at]) != std::isnan(b[at])) return false;
    if (!std::isnan(a[at]) && std::memcmp(&a[at], &b[at], sizeof(float)) != 0) return false;
  }
  return true;
}

// The AVX2 kernel gives the plain one's values bit for bit: poses that put the points around
// and across the frame's borders, partly behind the camera and one far beside it (projections
// of 1e9 pixels and more, which must not be read), every stride, offset and count (tails
// shorter than eight points), through a lens with all five coefficients and without one, on a
// whole frame and on a region view whose stride differs from its width.
TEST(PrintSampleRowsTest, Avx2EqualsPlainBitForBit) {
  if (!OKAVision::CpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this CPU";
  const RandomPrintPoints random(1203, 7);
  const PrintPointRows points = random.view();
  const GrayImage whole = okaapi_test::RandomImage<OKAVision::PixelGray8>(640, 480, 11);
  const GrayImage region = okaapi_test::RandomRegionView<OKAVision::PixelGray8>(317, 203, 12);
  CameraF plainLens;
  plainLens.setIntrinsics(640, 480, 600.0f, 610.0f, 321.5f, 238.25f);
  CameraF barrel = plainLens;
  barrel.setDistortion(-0.08f, 0.02f, 0.001f, -0.002f, 0.003f);
  std::mt19937 engine(3);
  std::uniform_real_distribution<float> angle(-3.1f, 3.1f);
  std::uniform_real_distribution<float> aside(-0.25f, 0.25f);
  std::uniform_real_distribution<float> depth(0.02f, 0.8f);
  std::vector<SE3<float>> poses;
  for (int k = 0; k < 40; ++k) {
    const Eigen::Vector3f axis = Eigen::Vector3f(angle(engine), angle(engine), angle(engine));
    const Eigen::Quaternionf turn(Eigen::AngleAxisf(axis.norm(), axis.normalized()));
    poses.emplace_back(turn, Eigen::Vector3f(aside(engine), aside(engine), depth(engine)));
  }
  poses.emplace_back(Eigen::Quaternionf::Identity(), Eigen::Vector3f(0.0f, 0.0f, 0.03f));
  poses.emplace_back(Eigen::Quaternionf::Identity(), Eigen::Vector3f(1e8f, -1e8f, 0.5f));
  std::size_t compared = 0, seen = 0;
  for (const CameraF* camera : {&plainLens, &barrel}) {
    for (const GrayImage* frame : {&whole, &region}) {
      for (const SE3<float>& pose : poses) {
        PrintView view;
        view.mRotation = pose.rotationMatrix();
        view.mTranslation = pose.mTranslation;
        view.mCamera = camera;
        view.mFrame = frame;
        for (const std::size_t stride : {1u, 3u, 4u, 8u}) {
          for (const std::size_t first : {0u, 5u}) {
            const std::size_t count = (random.rows[0].size() - first + stride - 1) / stride;
            for (const std::size_t n : {count, std::min<std::size_t>(count, 13), std::size_t(7)}) {
              std::vector<float> plain(n, 1.0f), simd(n, 2.0f);
              OKAVision::Detail::SamplePrintRow(points, first, stride, n, view, plain.data());
              OKAVision::Detail::SamplePrintRowAvx2(points, first, stride, n, view, simd.data());
              std::size_t at = 0;
              ASSERT_TRUE(SameGrey(plain, simd, at))
                  << "point " << at << " stride " << stride << " first " << first << ": "
                  << plain[at] << " against " << simd[at];
              compared += n;
              for (const float g : plain) seen += std::isnan(g) ? 0 : 1;
            }
          }
        }
      }
    }
  }
  // Both outcomes were met often.
  EXPECT_GT(seen, compared / 20);
  EXPECT_LT(seen, compared / 2);
}

// The print check gives the same agreement with the SIMD kernels on and off (bit for bit), at
// poses of a printed can about its true pose, whole and at every fourth point.
TEST(PrintSampleRowsTest, AgreementSameWithSimdOnAndOff) {
  const auto mesh = okaapi_test::LoadCADSolidMesh(okaapi_test::MakeCanSolid(),
                                                  okaapi_test::MakePhotoLikeTexture(256, 4));
  ASSERT_TRUE(mesh && mesh->mLoaded);
  const OKAVision::SurfaceTextureSamples print(*mesh, 0.004f);
  ASSERT_FALSE(print.empty());
  const GrayImage frame = okaapi_test::RandomImage<OKAVision::PixelGray8>(640, 480, 21);
  CameraF camera;
  camera.setIntrinsics(640, 480, 600.0f, 600.0f, 320.0f, 240.0f);
  camera.setDistortion(-0.08f, 0.02f, 0.0f, 0.0f, 0.0f);
  const SE3<double> truth =
      okaapi_test::LookAtPose({-0.095, 0.185, 0.305}, {0, 0, 0}, Eigen::Vector3d::UnitY());
  int measured = 0;
  for (int k = 0; k < 12; ++k) {
    const SE3<float> pose = okaapi_test::PerturbedPose(truth, 1.5 * k, 0.004 * k).cast<float>();
    for (const std::size_t stride : {1u, 4u}) {
      std::optional<float> plain;
      {
        okaapi_test::ScopedSimd off(false);
        plain = print.agreement(frame, camera, pose, 32, stride);
      }
      const std::optional<float> simd = print.agreement(frame, camera, pose, 32, stride);
      ASSERT_EQ(plain.has_value(), simd.has_value()) << k;
      if (!plain) continue;
      ++measured;
      EXPECT_EQ(std::memcmp(&*plain, &*simd, sizeof(float)), 0)
          << k << ": " << *plain << " " << *simd;
    }
  }
  EXPECT_GT(measured, 12);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
