#include "OKAVision/Detection/ViewSampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>
#include <thread>

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::SE3;
using OKAVision::Linemod::LinemodOptions;

constexpr float kDegree = 3.14159265f / 180.0f;

TEST(ViewSamplingTest, LookAtPutsTheCentreOnTheOpticalAxis) {
  const Eigen::Vector3f eye(0.2f, 0.3f, 0.25f);
  const SE3<float> pose = OKAVision::Linemod::lookAt(eye, Eigen::Vector3f::Zero(),
                                                     Eigen::Vector3f(0, 1, 0));
  EXPECT_LT(pose.transform(eye).norm(), 1e-6f);
  const Eigen::Vector3f centre = pose.transform(Eigen::Vector3f::Zero());
  EXPECT_NEAR(centre.x(), 0.0f, 1e-6f);
  EXPECT_NEAR(centre.y(), 0.0f, 1e-6f);
  EXPECT_NEAR(centre.z(), eye.norm(), 1e-6f);
  // World up appears up in the image (negative image y).
  const Eigen::Vector3f above = pose.transform(Eigen::Vector3f(0, 0.01f, 0));
  EXPECT_LT(above.y() / above.z(), 0.0f);
  EXPECT_NEAR(pose.rotationMatrix().determinant(), 1.0f, 1e-5f);
  // Eye on the up axis: (0, 0, 1) serves as up.
  const SE3<float> top = OKAVision::Linemod::lookAt(Eigen::Vector3f(0, 0.4f, 0),
                                                    Eigen::Vector3f::Zero(),
                                                    Eigen::Vector3f(0, 1, 0));
  EXPECT_TRUE(top.rotationMatrix().row(0).isApprox(Eigen::RowVector3f(0, 0, 1).cross(
                  Eigen::RowVector3f(0, 1, 0)), 1e-6f));
  EXPECT_NEAR(top.transform(Eigen::Vector3f::Zero()).z(), 0.4f, 1e-6f);
}

TEST(ViewSamplingTest, ShellPointsLieInTheShell) {
  const Eigen::Vector3f centre(0.01f, -0.02f, 0.03f);
  for (unsigned k = 0; k < 500; ++k) {
    const std::optional<unsigned> seed =
        k % 2 == 0 ? std::optional<unsigned>(k) : std::optional<unsigned>();
    const float r =
        (OKAVision::Linemod::randomPointInShell(0.3f, 0.6f, centre, seed) - centre).norm();
    EXPECT_GE(r, 0.3f - 1e-6f);
    EXPECT_LT(r, 0.6f + 1e-6f);
  }
}

// A seed fixes a call's draws whatever was drawn before on the thread: the same seed gives the
// same point and the same views again after other seeded and unseeded draws, for the random and
// the farthest-point selection; another seed gives other views.
TEST(ViewSamplingTest, SeedFixesEachCallsDraws) {
  const Eigen::Vector3f centre(0.0f, 0.01f, 0.0f);
  const Eigen::Vector3f point = OKAVision::Linemod::randomPointInShell(0.3f, 0.6f, centre, 4u);
  OKAVision::Linemod::randomPointInShell(0.3f, 0.6f, centre);
  EXPECT_EQ(OKAVision::Linemod::randomPointInShell(0.3f, 0.6f, centre, 4u), point);
  EXPECT_NE(OKAVision::Linemod::randomPointInShell(0.3f, 0.6f, centre, 5u), point);

  const OKAVision::ObjectModel<float> model(L"", "box", "", Eigen::Vector3f(0, 1, 0), 0.001f);
  for (const int selection :
       {OKAVision::Linemod::kViewSelectionRandom, OKAVision::Linemod::kViewSelectionFarthest}) {
    SCOPED_TRACE(selection);
    LinemodOptions options;
    options.mNumTemplates = 40;
    options.mViewSelection = selection;
    options.mSeed = 11u;
    const auto first = OKAVision::Linemod::generateViews(centre, model, options);
    ASSERT_EQ(first.size(), 80u);
    options.mSeed = 12u;
    const auto other = OKAVision::Linemod::generateViews(centre, model, options);
    options.mSeed.reset();
    OKAVision::Linemod::generateViews(centre, model, options);
    options.mSeed = 11u;
    const auto again = OKAVision::Linemod::generateViews(centre, model, options);
    ASSERT_EQ(again.size(), first.size());
    ASSERT_EQ(other.size(), first.size());
    int differing = 0;
    for (std::size_t k = 0; k < first.size(); ++k) {
      EXPECT_EQ(again[k].mTranslation, first[k].mTranslation) << k;
      EXPECT_TRUE(again[k].mRotation.coeffs() == first[k].mRotation.coeffs()) << k;
      differing += (other[k].mTranslation - first[k].mTranslation).norm() > 1e-3f ? 1 : 0;
    }
    EXPECT_GT(differing, 40);
  }
}

// The defaults: 2000 views, four in-plane rotations (-20, -10, 0, 10 degrees) per camera
// position, every camera within the elevation band and the shell, looking at the origin.
TEST(ViewSamplingTest, DefaultsGiveFourRotationsPerPosition) {
  std::thread([] {
    LinemodOptions options;
    options.mSeed = 11u;
    const OKAVision::ObjectModel<float> model(L"", "box", "", Eigen::Vector3f(0, 1, 0), 0.001f);
    const auto views = OKAVision::Linemod::generateViews(Eigen::Vector3f::Zero(), model, options);
    ASSERT_EQ(views.size(), 2000u);
    for (std::size_t k = 0; k < views.size(); k += 4) {
      const SE3<float>& base = views[k + 2];  // theta 0
      const Eigen::Vector3f eye = base.inverse().mTranslation;
      EXPECT_GE(eye.norm(), 0.3f - 1e-5f);
      EXPECT_LT(eye.norm(), 0.6f + 1e-5f);
      const float elevation = std::asin(eye.y() / eye.norm());
      EXPECT_GE(elevation, 10.0f * kDegree - 1e-4f);
      EXPECT_LE(elevation, 70.0f * kDegree + 1e-4f);
      const float thetas[4] = {-20, -10, 0, 10};
      for (int j = 0; j < 4; ++j) {
        // Same camera centre; turned about the optical axis by theta relative to theta 0.
        const SE3<float>& view = views[k + j];
        EXPECT_LT((view.inverse().mTranslation - eye).norm(), 1e-5f);
        const Eigen::Matrix3f relative = view.rotationMatrix() * base.rotationMatrix().transpose();
        EXPECT_NEAR(std::atan2(relative(1, 0), relative(0, 0)), thetas[j] * kDegree, 1e-4f);
      }
    }
    // A narrower band keeps four views per kept position.
    options.mNumTemplates = 10;
    const auto few = OKAVision::Linemod::generateViews(Eigen::Vector3f::Zero(), model, options);
    EXPECT_EQ(few.size(), 20u);
    options.mMaxElevation = options.mMinElevation;
    EXPECT_TRUE(OKAVision::Linemod::generateViews(Eigen::Vector3f::Zero(), model, options).empty());
  }).join();
}

// The largest angle (degrees) from a direction of the elevation band [low, high] (probed on a
// fine grid) to the nearest camera direction of the first `positions` camera positions of
// `views` (four views each).
float LargestGapDegrees(const std::vector<SE3<float>>& views, std::size_t positions, float low,
                        float high) {
  std::vector<Eigen::Vector3f> directions;
  for (std::size_t k = 0; k < positions && 4 * k < views.size(); ++k) {
    directions.push_back(views[4 * k].inverse().mTranslation.normalized());
  }
  float largest = 0.0f;
  for (float elevation = low; elevation <= high + 1e-4f; elevation += 1.0f) {
    for (float azimuth = 0.0f; azimuth < 360.0f; azimuth += 1.0f) {
      const Eigen::Vector3f probe(std::cos(elevation * kDegree) * std::sin(azimuth * kDegree),
                                  std::sin(elevation * kDegree),
                                  std::cos(elevation * kDegree) * std::cos(azimuth * kDegree));
      float nearest = 180.0f;
      for (const Eigen::Vector3f& d : directions) {
        nearest = std::min(nearest, std::acos(std::clamp(d.dot(probe), -1.0f, 1.0f)) / kDegree);
      }
      largest = std::max(largest, nearest);
    }
  }
  return largest;
}

// The spread selection: the same views for any seed given, every camera in the band and the
// shell, and the prefix a training of 480 templates takes (120 positions) leaves smaller gaps
// between camera directions than random draws of any of several seeds, with the distances
// spread over the shell.
TEST(ViewSamplingTest, SpreadSelectionCoversTheBandEvenly) {
  std::thread([] {
    LinemodOptions options;
    options.mNumTemplates = 480;
    options.mMinRadius = 0.3f;
    options.mMaxRadius = 0.45f;
    options.mViewSelection = OKAVision::Linemod::kViewSelectionSpread;
    options.mSeed = 3u;
    const OKAVision::ObjectModel<float> model(L"", "box", "", Eigen::Vector3f(0, 1, 0), 0.001f);
    const auto spread =
        OKAVision::Linemod::generateViews(Eigen::Vector3f(0.0f, 0.01f, 0.0f), model, options);
    ASSERT_EQ(spread.size(), 960u);
    options.mSeed = 8u;
    const auto again =
        OKAVision::Linemod::generateViews(Eigen::Vector3f(0.0f, 0.01f, 0.0f), model, options);
    ASSERT_EQ(again.size(), spread.size());
    for (std::size_t k = 0; k < spread.size(); ++k) {
      EXPECT_TRUE(spread[k].mTranslation.isApprox(again[k].mTranslation, 1e-6f));
    }
    int nearHalf = 0;
    for (std::size_t k = 0; k < spread.size(); k += 4) {
      const Eigen::Vector3f eye = spread[k].inverse().mTranslation;
      const float radius = (eye - Eigen::Vector3f(0.0f, 0.01f, 0.0f)).norm();
      EXPECT_GE(radius, 0.3f - 1e-5f);
      EXPECT_LT(radius, 0.45f + 1e-5f);
      const float elevation = std::asin(eye.y() / eye.norm());
      EXPECT_GE(elevation, 10.0f * kDegree - 1e-4f);
      EXPECT_LE(elevation, 70.0f * kDegree + 1e-4f);
      if (k < 480) nearHalf += radius < 0.375f ? 1 : 0;
    }
    // Of the first 120 positions, about half lie in the nearer half of the shell.
    EXPECT_NEAR(nearHalf, 60, 6);
    const float spreadGap = LargestGapDegrees(spread, 120, 10.0f, 70.0f);
    std::printf("largest gap between camera directions: spread %.1f degrees", spreadGap);
    options.mViewSelection = OKAVision::Linemod::kViewSelectionRandom;
    for (const unsigned seed : {17u, 18u, 19u}) {
      options.mSeed = seed;
      const auto drawn =
          OKAVision::Linemod::generateViews(Eigen::Vector3f::Zero(), model, options);
      const float drawnGap = LargestGapDegrees(drawn, 120, 10.0f, 70.0f);
      std::printf(", random (seed %u) %.1f", seed, drawnGap);
      EXPECT_LT(spreadGap, drawnGap);
    }
    std::printf("\n");
    EXPECT_LT(spreadGap, 13.0f);
  }).join();
}

// A model whose up vector is +z gets the views of the +y-up model turned by the rotation taking
// +y to +z: every camera sees the turned mesh as the first model's camera sees the first mesh,
// for drawn and for spread positions; the elevation band is kept about +z.
TEST(ViewSamplingTest, UpVectorTurnsTheViewsWithTheMesh) {
  std::thread([] {
    const Eigen::Matrix3f toZUp =
        Eigen::AngleAxisf(3.14159265f / 2.0f, Eigen::Vector3f::UnitX()).toRotationMatrix();
    for (const int selection : {OKAVision::Linemod::kViewSelectionRandom,
                                OKAVision::Linemod::kViewSelectionSpread}) {
      SCOPED_TRACE(selection);
      LinemodOptions options;
      options.mNumTemplates = 120;
      options.mViewSelection = selection;
      options.mSeed = 5u;
      const OKAVision::ObjectModel<float> yUp(L"", "box", "", Eigen::Vector3f(0, 1, 0), 0.001f);
      const OKAVision::ObjectModel<float> zUp(L"", "box", "", Eigen::Vector3f(0, 0, 1), 0.001f);
      const Eigen::Vector3f centre(0.0f, 0.01f, 0.0f);
      const auto first = OKAVision::Linemod::generateViews(centre, yUp, options);
      const auto turned = OKAVision::Linemod::generateViews(toZUp * centre, zUp, options);
      ASSERT_EQ(first.size(), 240u);
      ASSERT_EQ(turned.size(), first.size());
      for (std::size_t k = 0; k < first.size(); ++k) {
        EXPECT_TRUE(turned[k].mTranslation.isApprox(first[k].mTranslation, 1e-4f)) << k;
        const Eigen::Matrix3f expected =
            first[k].mRotation.toRotationMatrix() * toZUp.transpose();
        EXPECT_TRUE(turned[k].mRotation.toRotationMatrix().isApprox(expected, 1e-4f)) << k;
        const Eigen::Vector3f eye = turned[k].inverse().mTranslation;
        const float elevation = std::asin(eye.z() / eye.norm());
        EXPECT_GE(elevation, 10.0f * kDegree - 1e-3f) << k;
        EXPECT_LE(elevation, 70.0f * kDegree + 1e-3f) << k;
      }
    }
  }).join();
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
