// ctest-labels: opengl;threaded
#include "OKAVision/Tracking/EdgeTracker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "support/CADTrackingScene.h"
#include "support/GLTestContext.h"

namespace {

using OKAVision::EdgeTracker;
using OKAVision::SE3;
using Tracker = EdgeTracker<float>;

SE3<double> BestPose(const Tracker& tracker) {
  const auto& particles = tracker.particles();
  std::size_t best = 0;
  for (std::size_t i = 1; i < particles.size(); ++i) {
    if (particles[i].mWeight > particles[best].mWeight) best = i;
  }
  return particles[best].mPose.cast<double>();
}

TEST(EdgeTrackerScratch, Sequence) {
  OKA_REQUIRE_GL_CONTEXT();
  for (const auto& solid : {okaapi_test::MakeBoxSolid(), okaapi_test::MakeLBlockSolid()}) {
    const auto scene = okaapi_test::MakeCADTrackingScene(solid, 60);
    Tracker::Options options;
    options.mNoiseSeed = 7;
    options.mResampleSeed = 8;
    Tracker tracker(scene.trackerCamera(), *scene.mMesh, scene.mEdgeModel, options);
    ASSERT_TRUE(tracker.ensureOcclusionTester());
    tracker.setInitialStates({okaapi_test::PerturbedPose(scene.mPoses[0], 3.0, 0.005).cast<float>()}, {1.0f});
    double renderTime = 0, trackTime = 0;
    int good = 0;
    for (std::size_t f = 0; f < scene.mPoses.size(); ++f) {
      auto t0 = std::chrono::steady_clock::now();
      auto image = std::make_shared<const OKAVision::GrayImage>(scene.render(f, 4.0));
      auto t1 = std::chrono::steady_clock::now();
      tracker.setImage(image, 3, 1.0);
      const bool ok = tracker.refinePose();
      auto t2 = std::chrono::steady_clock::now();
      renderTime += std::chrono::duration<double>(t1 - t0).count();
      trackTime += std::chrono::duration<double>(t2 - t1).count();
      const auto pose = BestPose(tracker);
      const double r = okaapi_test::RotationErrorDegrees(pose, scene.mPoses[f]);
      const double t = okaapi_test::RelativeTranslationError(pose, scene.mPoses[f]);
      if (ok && r < 3 && t < 0.02) ++good;
      std::printf("%s f%2zu ok %d rot %.2f trans %.4f w %.1f\n", solid.mName.c_str(), f, ok, r, t,
                  tracker.particles()[0].mWeight);
    }
    std::printf("good %d render %.3f s track %.3f s\n", good, renderTime, trackTime);
  }
}

}  // namespace
