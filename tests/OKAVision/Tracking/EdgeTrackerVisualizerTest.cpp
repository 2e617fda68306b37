// ctest-labels: opengl;threaded
#include "OKAVision/Tracking/EdgeTrackerVisualizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OKAVision/Image/ImageFile.h"
#include "OKAVision/Renderer/OpenGL/WindowManager.h"
#include "OKAVision/Tracking/EdgeDebugDrawing.h"
#include "OKAVision/Tracking/EdgeTracker.h"
#include "support/CADTrackingScene.h"
#include "support/GLTestContext.h"
#include "support/TestPaths.h"

namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
using OKAVision::EdgeTracker;
using OKAVision::EdgeTrackerVisualizer;
using OKAVision::GrayImage;
using OKAVision::RGBImage;
using OKAVision::SE3;
using Tracker = EdgeTracker<float>;
using okaapi_test::CADTrackingScene;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// Sanitizer builds, which check memory and threads and encode the pictures many times slower,
// run fewer particles and one frame.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kParticles = 4;
constexpr int kFrames = 1;
#else
constexpr int kParticles = 8;
constexpr int kFrames = 3;  // the third frame predicts with a velocity
#endif

struct TrackRun {
  std::vector<bool> mResults;
  std::vector<Tracker::Particle> mParticles;  // after every frame
  OKAVision::DebugWriteReport mLastReport;
  int mTotalWritten = 0;
};

class EdgeTrackerDebugViews : public ::testing::Test {
 protected:
  void SetUp() override {
    OKA_REQUIRE_GL_CONTEXT();
    mScene = okaapi_test::MakeCADTrackingScene(okaapi_test::MakeBoxSolid(), 6, kWidth, kHeight);
    for (int f = 0; f < kFrames; ++f) {
      mFrames.push_back(std::make_shared<const GrayImage>(mScene.render(
          static_cast<std::size_t>(f), CADTrackingScene::Look{3.0, 0.1, 85, false})));
    }
    mStart = okaapi_test::PerturbedPose(mScene.mPoses[0], 2.0, 0.003).cast<float>();
    mFolder = okaapi_test::MakeTempDir("edge_debug");
  }
  void TearDown() override {
    if (!mFolder.empty() && !HasFailure()) fs::remove_all(mFolder);
  }

  Tracker::Options Seeded(int threads) const {
    Tracker::Options options;
    options.mNoiseSeed = 11;
    options.mResampleSeed = 12;
    options.mNumThreads = threads;
    options.mNumParticles = kParticles;
    options.mBatchSize = kParticles;
    options.mDebugOutputPath = mFolder / "views";
    return options;
  }

  // The frames tracked from mStart on a fresh thread (its noise and resampling engines are
  // seeded at their first draw, so seeded runs repeat).
  TrackRun Track(const Tracker::Options& options) const {
    TrackRun run;
    std::thread worker([&] {
      Tracker tracker(mScene.trackerCamera(), *mScene.mMesh, mScene.mEdgeModel, options);
      tracker.setInitialStates({mStart}, {1.0f});
      for (const auto& frame : mFrames) {
        tracker.setImage(frame, 3, 1.0);
        run.mResults.push_back(tracker.refinePose());
        run.mParticles.insert(run.mParticles.end(), tracker.particles().begin(),
                              tracker.particles().end());
        run.mLastReport = tracker.lastDebugWriteReport();
        run.mTotalWritten += run.mLastReport.mWritten;
      }
    });
    worker.join();
    return run;
  }

  Eigen::Matrix3f K() const { return mScene.trackerCamera().mIntrinsicMatrix; }

  CADTrackingScene mScene;
  std::vector<std::shared_ptr<const GrayImage>> mFrames;
  SE3<float> mStart;
  fs::path mFolder;
};

bool Coloured(const OKAVision::PixelRGB8& p) { return p[0] != p[1] || p[1] != p[2]; }

// True when a pixel of the 3 x 3 neighbourhood of (x, y) in the tile at (ox, oy) is coloured.
bool ColouredNear(const RGBImage& image, int ox, int oy, const Eigen::Vector2f& pixel) {
  const int cx = static_cast<int>(std::lround(pixel.x()));
  const int cy = static_cast<int>(std::lround(pixel.y()));
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const int x = cx + dx;
      const int y = cy + dy;
      if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) continue;
      if (Coloured(image(ox + x, oy + y))) return true;
    }
  }
  return false;
}

// Share of the projected sharp-edge sample points at `pose` that find a coloured pixel next to
// them in the tile at (ox, oy).
double EdgeCoverage(const RGBImage& image, int ox, int oy, const OKAVision::EdgeModel& model,
                    const SE3<float>& pose, const Eigen::Matrix3f& K) {
  int inside = 0;
  int found = 0;
  for (std::size_t e = 0; e < model.sharpEdgeCount(); ++e) {
    for (const Eigen::Vector3f& X : model.mEdges[e].mSamplePoints) {
      Eigen::Vector2f p;
      if (!OKAVision::ProjectModelPoint(K, pose, X, p)) continue;
      if (p.x() < 2 || p.y() < 2 || p.x() > kWidth - 3 || p.y() > kHeight - 3) continue;
      ++inside;
      found += ColouredNear(image, ox, oy, p) ? 1 : 0;
    }
  }
  return inside > 0 ? double(found) / inside : 0.0;
}

double SegmentDistance(const Eigen::Vector2f& p, const Eigen::Vector2f& a,
                       const Eigen::Vector2f& b) {
  const Eigen::Vector2f ab = b - a;
  const float length2 = ab.squaredNorm();
  const float t = length2 > 0 ? std::clamp((p - a).dot(ab) / length2, 0.0f, 1.0f) : 0.0f;
  return (a + t * ab - p).norm();
}

// Coloured pixels of the tile at (ox, oy) farther than `margin` from every projected model edge
// at `pose`, outside the label box at the top left.
int ColouredAwayFromModel(const RGBImage& image, int ox, int oy,
                          const OKAVision::EdgeModel& model, const SE3<float>& pose,
                          const Eigen::Matrix3f& K, double margin) {
  std::vector<std::pair<Eigen::Vector2f, Eigen::Vector2f>> segments;
  for (const auto& edge : model.mEdges) {
    Eigen::Vector2f a, b;
    if (OKAVision::ProjectModelPoint(K, pose, edge.mEndPointA, a) &&
        OKAVision::ProjectModelPoint(K, pose, edge.mEndPointB, b)) {
      segments.emplace_back(a, b);
    }
  }
  int count = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (x < 160 && y < 30) continue;  // label
      if (!Coloured(image(ox + x, oy + y))) continue;
      double nearest = 1e9;
      for (const auto& s : segments) {
        nearest = std::min(nearest, SegmentDistance(Eigen::Vector2f(x, y), s.first, s.second));
      }
      count += nearest > margin ? 1 : 0;
    }
  }
  return count;
}

std::size_t FileCount(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return 0;
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) count += entry.is_regular_file() ? 1 : 0;
  return count;
}

bool SameParticles(const std::vector<Tracker::Particle>& a,
                   const std::vector<Tracker::Particle>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(a[i].mPose.mRotation.coeffs().data(), b[i].mPose.mRotation.coeffs().data(),
                    4 * sizeof(float)) != 0 ||
        std::memcmp(a[i].mPose.mTranslation.data(), b[i].mPose.mTranslation.data(),
                    3 * sizeof(float)) != 0 ||
        a[i].mWeight != b[i].mWeight || a[i].mVelocity != b[i].mVelocity) {
      return false;
    }
  }
  return true;
}

// Saving and showing the views changes nothing of the tracking: the same seeded run on one
// refinement thread gives bit-identical particles with the views off, saved, and shown. Showing
// never waits for a key (the run returns), and the overview lands in its debug window.
TEST_F(EdgeTrackerDebugViews, TrackingIsIdenticalWithTheViewsOnOrOff) {
  const TrackRun off = Track(Seeded(1));
  EXPECT_EQ(FileCount(mFolder / "views"), 0u);
  EXPECT_FALSE(fs::exists(mFolder / "views")) << "no folder is made while the views are off";
  EXPECT_EQ(off.mLastReport.mWritten, 0);
  EXPECT_EQ(off.mLastReport.mFailed, 0);

  Tracker::Options on = Seeded(1);
  on.mSaveDebugImages = true;
  on.mShowDebugWindow = true;
  const TrackRun saved = Track(on);
  ASSERT_EQ(off.mResults, saved.mResults);
  EXPECT_TRUE(SameParticles(off.mParticles, saved.mParticles));
  EXPECT_GT(saved.mLastReport.mWritten, 0);
  EXPECT_EQ(saved.mLastReport.mFailed, 0);
  EXPECT_EQ(FileCount(mFolder / "views"), static_cast<std::size_t>(saved.mTotalWritten));
  EXPECT_TRUE(
      OKAVision::OpenGL::WindowManager::getInstance().hasWindow(EdgeTrackerVisualizer::kOverviewWindow));

  Tracker::Options shown = Seeded(1);
  shown.mShowDebugWindow = true;
  shown.mDebugOutputPath = mFolder / "shown";
  const TrackRun window = Track(shown);
  EXPECT_EQ(off.mResults, window.mResults);
  EXPECT_TRUE(SameParticles(off.mParticles, window.mParticles));
  EXPECT_FALSE(fs::exists(mFolder / "shown")) << "showing alone writes nothing";
  for (const bool ok : off.mResults) EXPECT_TRUE(ok);
}

// With saving on (four refinement threads drawing at once), every picture exists with the
// frame's size and shows the model's edges where the pose projects them: the overview's "init"
// tile carries the start pose's contour and nothing far from it, its "refined" tile the best
// particle's contour; the per-state and per-particle pictures are all there.
TEST_F(EdgeTrackerDebugViews, SavedPicturesShowTheModelWhereThePoseProjectsIt) {
  Tracker::Options options = Seeded(4);
  options.mSaveDebugImages = true;
  std::vector<Tracker::Particle> particles;
  bool ok = false;
  OKAVision::DebugWriteReport report;
  {
    Tracker tracker(mScene.trackerCamera(), *mScene.mMesh, mScene.mEdgeModel, options);
    tracker.setInitialStates({mStart}, {1.0f});
    tracker.setImage(mFrames[0], 3, 1.0);
    ok = tracker.refinePose();
    particles = tracker.particles();
    report = tracker.lastDebugWriteReport();
  }
  ASSERT_TRUE(ok);
  EXPECT_EQ(report.mFailed, 0);
  const fs::path folder = mFolder / "views";
  EXPECT_EQ(FileCount(folder), static_cast<std::size_t>(report.mWritten));

  const RGBImage overview =
      OKAVision::ReadImageFile<OKAVision::PixelRGB8>((folder / "[CAD_TRACKING]frame_000_overview.png").string());
  ASSERT_EQ(overview.width(), 3 * kWidth);
  ASSERT_EQ(overview.height(), 2 * kHeight);
  const OKAVision::EdgeModel& model = *mScene.mEdgeModel;
  // Tiles: (0, 0) blurred frame, (1, 0) init, (2, 0) predicted, (0, 1) noise, (1, 1) refined.
  EXPECT_GE(EdgeCoverage(overview, kWidth, 0, model, mStart, K()), 0.95);
  EXPECT_EQ(ColouredAwayFromModel(overview, kWidth, 0, model, mStart, K(), 2.5), 0);
  std::size_t best = 0;
  for (std::size_t i = 1; i < particles.size(); ++i) {
    if (particles[i].mWeight > particles[best].mWeight) best = i;
  }
  EXPECT_GE(EdgeCoverage(overview, kWidth, kHeight, model, particles[best].mPose, K()), 0.9);
  int colouredInFrameTile = 0;
  for (int y = 30; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) colouredInFrameTile += Coloured(overview(x, y)) ? 1 : 0;
  }
  EXPECT_EQ(colouredInFrameTile, 0) << "the first tile is the frame alone";

  for (int p = 0; p < kParticles; ++p) {
    for (const char* kind : {"active_edges", "active_sample_pts", "visible_sample_pts",
                             "correspondences"}) {
      const std::string name = "[CAD_TRACKING]frame_000_particle_" + std::to_string(p) +
                               "_iter_0_" + kind + ".png";
      const RGBImage picture = OKAVision::ReadImageFile<OKAVision::PixelRGB8>((folder / name).string());
      EXPECT_EQ(picture.width(), kWidth) << name;
      EXPECT_EQ(picture.height(), kHeight) << name;
    }
    if (particles[static_cast<std::size_t>(p)].mWeight == Tracker::kFailedWeight) continue;
    const std::string old =
        "[CAD_TRACKING]frame_0_state_old_particle_" + std::to_string(p) + ".png";
    const RGBImage oldState = OKAVision::ReadImageFile<OKAVision::PixelRGB8>((folder / old).string());
    ASSERT_EQ(oldState.width(), kWidth) << old;
    EXPECT_GE(EdgeCoverage(oldState, 0, 0, model, mStart, K()), 0.95) << old;
    EXPECT_EQ(ColouredAwayFromModel(oldState, 0, 0, model, mStart, K(), 2.5), 0) << old;
    for (const char* label : {"predicted", "sampled", "refined"}) {
      const std::string name = "[CAD_TRACKING]frame_0_state_" + std::string(label) +
                               "_particle_" + std::to_string(p) + ".png";
      EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;
    }
  }
}

// A folder that cannot be made (it would lie inside a regular file) fails every write, which the
// report counts; the frame is tracked exactly as without the views.
TEST_F(EdgeTrackerDebugViews, UnwritableFolderIsReportedAndTrackingGoesOn) {
  const fs::path blocker = mFolder / "not_a_folder";
  std::ofstream(blocker) << "x";
  Tracker::Options bad = Seeded(1);
  bad.mSaveDebugImages = true;
  bad.mDebugOutputPath = blocker / "views";
  const TrackRun failing = Track(bad);
  const TrackRun off = Track(Seeded(1));
  EXPECT_EQ(off.mResults, failing.mResults);
  EXPECT_TRUE(SameParticles(off.mParticles, failing.mParticles));
  EXPECT_GT(failing.mLastReport.mFailed, 0);
  EXPECT_EQ(failing.mLastReport.mWritten, 0);
  EXPECT_EQ(failing.mLastReport.mFolder, blocker / "views");
}

TEST(EdgeTrackerVisualizer, StatisticsLineAndParticleColours) {
  EXPECT_EQ(EdgeTrackerVisualizer::particleStatistics(3, 57, 80, 41, 0.00123456),
            " 3: #inliers: 57 / 80 (71.2 %), #px: 41, RMSE: 0.00123");
  EXPECT_EQ(EdgeTrackerVisualizer::particleStatistics(12, 0, 0, 0, 0.0),
            "12: #inliers: 0 / 0 (0 %), #px: 0, RMSE: 0");
  // Turbo at the fractional part of index / 10: particles 0 and 10 share a colour.
  EXPECT_EQ(EdgeTrackerVisualizer::particleColour(0), EdgeTrackerVisualizer::particleColour(10));
  EXPECT_NE(EdgeTrackerVisualizer::particleColour(0), EdgeTrackerVisualizer::particleColour(5));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
