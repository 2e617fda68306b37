// Keyframe creation from a tracked 640 x 480 frame of the desk scene: corners, observations of
// the ~100 tracked target points and new points triangulated with the first keyframe (9 cm
// baseline at 0.9 m). Each run starts from a new map made from the target's known points.
#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "RIRERI/SLAM/Mapper/KeyframeCreator.h"
#include "support/SLAMMappingSequence.h"
#include "support/SLAMScene.h"
#include "support/Trajectory.h"

namespace {

using okaapi_test::SE3d;
using RIRERI::SLAM::FrameData;
using RIRERI::SLAM::KnownPoint;

// Scene data shared by every run: the camera, two views of the desk scene, their rendered
// pyramids, and the target's known points from the first view.
struct Setup {
  std::shared_ptr<OKAVision::CameraD> camera;
  std::vector<SE3d> poses;
  std::vector<std::shared_ptr<OKAVision::GrayImagePyramid>> pyramids;
  std::vector<KnownPoint> knownPoints;
};

const Setup& GetSetup() {
  // The static local builds this once on first call, so rendering and known-point extraction stay
  // outside every timed run.
  static const Setup setup = [] {
    Setup s;
    s.camera = std::make_shared<OKAVision::CameraD>(okaapi_test::LensCamera(640, 480, 600.0));
    const okaapi_test::TexturedScene scene = okaapi_test::MakeSLAMDeskScene(3);
    const okaapi_test::CameraSimulator simulator(*s.camera, 1);
    // Six degrees in radians; both centres lie 0.9 m from the origin's axis, so they are about 2 ×
    // 0.9 × sin 3° ≈ 0.094 m apart.
    const double orbit = 6.0 * 3.14159265358979323846 / 180.0;
    s.poses = {okaapi_test::LookAt(Eigen::Vector3d(0.0, -0.1, -0.9), Eigen::Vector3d::Zero()),
               okaapi_test::LookAt(Eigen::Vector3d(0.9 * std::sin(orbit), -0.1, -0.9 * std::cos(orbit)),
                                   Eigen::Vector3d::Zero())};
    for (std::size_t i = 0; i < s.poses.size(); ++i) {
      s.pyramids.push_back(okaapi_test::MakeFramePyramid(simulator.render(
          scene, s.poses[i], okaapi_test::TypicalCameraEffects(5), static_cast<std::uint32_t>(i))));
    }
    s.knownPoints = okaapi_test::MakeTargetKnownPoints(*s.camera, s.poses[0],
                                                       s.pyramids[0]->getImage(0));
    return s;
  }();
  return setup;
}

// Every known point seen in view 1, found at its projection.
RIRERI::SLAM::TrackResult TrackedResult(const Setup& s, const RIRERI::SLAM::Map& map) {
  // Builds an ideal tracking result for the second view without running a tracker: the pose is the
  // true one and each found position is the exact projection.
  RIRERI::SLAM::TrackResult result;
  result.mName = map.mName;
  result.mPose = s.poses[1];
  result.mSuccess = true;
  for (const auto& [id, point] : map.mMapPoints) {
    RIRERI::SLAM::MapPointCorrespondence correspondence;
    correspondence.mMapPoint = point;
    // Points whose projection fails are skipped, so the result holds at most as many
    // correspondences as the map has points.
    if (!s.camera->project(s.poses[1].transform(point.mPos), correspondence.mFoundPos)) continue;
    correspondence.mNormalizedObservation = s.camera->unproject(correspondence.mFoundPos);
    correspondence.mInlier = true;
    result.mCorrespondences.push_back(correspondence);
  }
  return result;
}

void BM_KeyframeCreatorCreateFromFrame(benchmark::State& state) {
  const Setup& s = GetSetup();
  RIRERI::SLAM::GuardedMaps maps;
  RIRERI::SLAM::KeyframeCreator creator(s.camera, &maps);
  FrameData first{RIRERI::ElementID::Frame(0), s.pyramids[0], SE3d()};
  FrameData second{RIRERI::ElementID::Frame(1), s.pyramids[1], SE3d()};
  double newPoints = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh map each run gives createFromFrame the same one-keyframe map every time, so the
    // new-point counts are comparable.
    auto map = std::make_shared<RIRERI::SLAM::Map>(0, "desk");
    creator.createAndAddFromKnownPoints(*map, first, s.poses[0], s.knownPoints);
    // The point count is taken before the timed call, so the difference below counts only the
    // points that createFromFrame adds.
    const std::size_t before = map->mMapPoints.size();
    const RIRERI::SLAM::TrackResult result = TrackedResult(s, *map);
    state.ResumeTiming();
    creator.createFromFrame(*map, second, result);
    state.PauseTiming();
    // The sum over runs becomes new points per keyframe, because kAvgIterations divides it by the
    // iteration count.
    newPoints += static_cast<double>(map->mMapPoints.size() - before);
    // The map is released while timing is paused, so its destruction is not timed.
    map.reset();
    state.ResumeTiming();
  }
  state.counters["new_points"] = benchmark::Counter(newPoints, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_KeyframeCreatorCreateFromFrame)->Unit(benchmark::kMillisecond);

}  // namespace
