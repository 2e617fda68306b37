/*
 * Renders test sequences of the SLAM desk scene and drives the mapper over them with exact
 * tracking. The orbit and slide builders turn angles or offsets into look-at poses, and
 * MakeSLAMSequenceFromPoses renders each pose into a frame pyramid and a depth buffer through one
 * shared camera. MakeTargetKnownPoints and MakeTruthTrackResult stand in for the image target and
 * the tracker, using rendered images and depth buffers to decide what is seen.
 * RunMapperOverSequence feeds frames, truth results and candidates into a SLAM frame state in
 * frame order and visits the mapper after each; MeasureMapDepthAccuracy scores the points it made
 * against the depth buffers.
 */
#include "support/SLAMMappingSequence.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <random>

#include "support/CameraEffects.h"
#include "support/CameraSimulator.h"
#include "support/MathConstants.h"
#include "support/SLAMScene.h"
#include "support/Trajectory.h"

namespace okaapi_test {

SLAMMappingSequence MakeSLAMMappingSequence(int frameCount, double degreesPerFrame,
                                            double distance, std::uint32_t seed) {
  std::vector<double> degrees;
  // Frame i sits at i * degreesPerFrame, so 10 frames at 2 degrees cover 0 to 18 degrees; a
  // frameCount of 0 or less gives no poses.
  for (int i = 0; i < frameCount; ++i) degrees.push_back(i * degreesPerFrame);
  return MakeSLAMMappingSequenceAt(degrees, distance, seed);
}

SLAMMappingSequence MakeSLAMMappingSequenceAt(const std::vector<double>& degrees,
                                              double distance, std::uint32_t seed) {
  std::vector<SE3d> poses;
  for (double value : degrees) {
    // The eye stays on a circle of radius `distance` in the y = -0.1 plane, always looking at the
    // origin: at 0 degrees it is at (0, -0.1, -distance), in front of the target, and at 90
    // degrees at (distance, -0.1, 0).
    const double angle = value * kPi / 180.0;
    poses.push_back(LookAt(
        Eigen::Vector3d(distance * std::sin(angle), -0.1, -distance * std::cos(angle)),
        Eigen::Vector3d::Zero()));
  }
  return MakeSLAMSequenceFromPoses(poses, seed);
}

SLAMMappingSequence MakeSLAMSlideSequence(int frameCount, double metresPerFrame, double distance,
                                          std::uint32_t seed) {
  std::vector<SE3d> poses;
  for (int i = 0; i < frameCount; ++i) {
    const double x = i * metresPerFrame;
    // Eye and look-at point shift together along x, so the view direction never turns; frame i is
    // i * metresPerFrame to the side.
    poses.push_back(LookAt(Eigen::Vector3d(x, -0.1, -distance), Eigen::Vector3d(x, 0.0, 0.0)));
  }
  return MakeSLAMSequenceFromPoses(poses, seed);
}

SLAMMappingSequence MakeSLAMSequenceFromPoses(const std::vector<SE3d>& poses, std::uint32_t seed) {
  SLAMMappingSequence sequence;
  // Every frame is rendered through this one camera object, which the sequence also hands out.
  sequence.camera = std::make_shared<OKAVision::CameraD>(LensCamera(320, 240, 300.0));
  const TexturedScene scene = MakeSLAMDeskScene(seed);
  const CameraSimulator simulator(*sequence.camera);
  for (std::size_t i = 0; i < poses.size(); ++i) {
    sequence.poses.push_back(poses[i]);
    // The effects take seed + 2, a value the desk scene's own seeds (seed, seed + 1, seed + 11,
    // seed + 17, seed + 23) do not use, and the frame index i goes to render for each frame.
    sequence.pyramids.push_back(MakeFramePyramid(simulator.render(
        scene, poses[i], TypicalCameraEffects(seed + 2), static_cast<std::uint32_t>(i))));
    // Depth is rendered at the same pose, so index i of poses, pyramids and depths always
    // describes one frame.
    sequence.depths.push_back(simulator.renderer().renderDepth(scene, poses[i]));
  }
  return sequence;
}

std::vector<RIRERI::SLAM::KnownPoint> MakeTargetKnownPoints(const OKAVision::CameraD& camera,
                                                            const SE3d& pose,
                                                            const OKAVision::GrayImage& image) {
  const OKAVision::BinaryDescriptorExtractor extractor(false);
  std::vector<RIRERI::SLAM::KnownPoint> points;
  for (int row = 0; row < 9; ++row) {
    for (int column = 0; column < 12; ++column) {
      RIRERI::SLAM::KnownPoint point;
      // Column c gives x = -0.09 + c * 0.18 / 11 and row r gives y = -0.065 + r * 0.13 / 8, so
      // columns 0 and 11 land on x = -0.09 and 0.09 and rows 0 and 8 on y = -0.065 and 0.065.
      point.mPosition = Eigen::Vector3d(-0.09 + column * (0.18 / 11), -0.065 + row * (0.13 / 8), 0.0);
      Eigen::Vector2d pixel;
      OKAVision::BinaryDescriptor descriptor;
      // Extraction uses the projected pixel rounded to the nearest integer; if projection or
      // extraction fails the point keeps no descriptor.
      if (camera.project(pose.transform(point.mPosition), pixel) &&
          extractor.compute(image, static_cast<int>(std::lround(pixel.x())),
                            static_cast<int>(std::lround(pixel.y())), descriptor)) {
        point.mDescriptors.push_back(descriptor);
      }
      // Every grid point is returned, descriptor or not, so the result always holds 108 points in
      // row-major order.
      points.push_back(point);
    }
  }
  return points;
}

RIRERI::SLAM::TrackResult MakeTruthTrackResult(const SLAMMappingSequence& sequence, int frame,
                                               const RIRERI::SLAM::Map& map, double jitter,
                                               std::uint32_t seed) {
  const std::size_t index = static_cast<std::size_t>(frame);
  // `frame` is both the index into the sequence and the frame id, so it must lie within 0 ..
  // poses.size() - 1.
  return MakeTruthTrackResult(*sequence.camera, sequence.poses[index], sequence.depths[index],
                              frame, map, jitter, seed);
}

RIRERI::SLAM::TrackResult MakeTruthTrackResult(const OKAVision::CameraD& camera, const SE3d& pose,
                                               const OKAVision::Image<OKAVision::PixelGrayF>& depth,
                                               int frame, const RIRERI::SLAM::Map& map,
                                               double jitter, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> offset(-jitter, jitter);
  RIRERI::SLAM::TrackResult result;
  result.mName = map.mName;
  result.mFrameID = RIRERI::ElementID::Frame(frame);
  result.mPose = pose;
  result.mSuccess = true;
  // Each map point gives at most one correspondence; points that do not project, fall off the
  // image or are hidden are skipped.
  for (const auto& [id, point] : map.mMapPoints) {
    const Eigen::Vector3d inCamera = pose.transform(point.mPos);
    Eigen::Vector2d pixel;
    if (!camera.project(inCamera, pixel)) continue;
    const long u = std::lround(pixel.x());
    const long v = std::lround(pixel.y());
    if (u < 0 || v < 0 || u >= depth.width() || v >= depth.height()) continue;
    const float seen = depth.at(static_cast<int>(u), static_cast<int>(v))[0];
    // A point counts as seen only where the buffer holds a positive depth within 1 % of its camera
    // z; at z = 0.9 m the buffer must read between 0.891 and 0.909. A NaN or zero reading fails
    // too.
    if (!(seen > 0.0f) || std::abs(seen - inCamera.z()) > 0.01 * inCamera.z()) continue;
    RIRERI::SLAM::MapPointCorrespondence correspondence;
    correspondence.mMapPoint = point;
    // Two draws per point, x then y, each in [-jitter, jitter); the unjittered projection is not
    // kept.
    correspondence.mFoundPos = pixel + Eigen::Vector2d(offset(random), offset(random));
    // The normalised observation is taken from the jittered pixel, so it agrees with mFoundPos.
    correspondence.mNormalizedObservation = camera.unproject(correspondence.mFoundPos);
    correspondence.mInlier = true;
    correspondence.mScore = 0.9;
    result.mCorrespondences.push_back(correspondence);
  }
  result.mInlierCount = result.mCorrespondences.size();
  return result;
}

MapDepthAccuracy MeasureMapDepthAccuracy(const SLAMMappingSequence& sequence,
                                         const RIRERI::SLAM::Map& map) {
  MapDepthAccuracy accuracy;
  for (const auto& [id, point] : map.mMapPoints) {
    // Fixed points are left out; every other point counts as new.
    if (point.mFixed) continue;
    ++accuracy.newPoints;
    const auto keyframe = map.mKeyframes.find(point.mReferenceKeyframeID);
    const auto observation = map.mMapPointObservations.find(point.mReferenceObservationID);
    if (keyframe == map.mKeyframes.end() || observation == map.mMapPointObservations.end()) {
      ++accuracy.unknownReference;
      continue;
    }
    // The frame is found by comparing pyramid pointers, so only a keyframe holding one of the
    // sequence's own pyramid objects matches.
    const auto frame = std::find(sequence.pyramids.begin(), sequence.pyramids.end(),
                                 keyframe->second.mImagePyramid);
    if (frame == sequence.pyramids.end()) {
      ++accuracy.unknownReference;
      continue;
    }
    const std::size_t index = static_cast<std::size_t>(frame - sequence.pyramids.begin());
    const auto& depth = sequence.depths[index];
    const int x = static_cast<int>(std::lround(observation->second.mPosInImage.x()));
    const int y = static_cast<int>(std::lround(observation->second.mPosInImage.y()));
    // The 2-pixel margin keeps the 5 x 5 window below in bounds: on a 320-wide buffer x may run
    // from 2 to 317. Points in the margin are counted with the depth edges.
    if (x < 2 || y < 2 || x >= depth.width() - 2 || y >= depth.height() - 2) {
      ++accuracy.onDepthEdges;
      continue;
    }
    const float trueDepth = depth.at(x, y)[0];
    bool smooth = trueDepth > 0.0f;
    // An unknown centre depth fails at once; after a jump the outer loop stops, though the inner
    // loop finishes its row.
    for (int dy = -2; dy <= 2 && smooth; ++dy) {
      for (int dx = -2; dx <= 2; ++dx) {
        smooth &= std::abs(depth.at(x + dx, y + dy)[0] - trueDepth) < 0.01f * trueDepth;
      }
    }
    if (!smooth) {
      ++accuracy.onDepthEdges;
      continue;
    }
    // Error is taken along camera z in the reference frame's true pose: a point at z = 0.918 where
    // the buffer reads 0.9 has relative error 0.02 and counts in both bands.
    const double relative =
        std::abs(sequence.poses[index].transform(point.mPos).z() - trueDepth) / trueDepth;
    accuracy.worstRelativeError = std::max(accuracy.worstRelativeError, relative);
    if (relative <= 0.02) ++accuracy.withinTwoPercent;
    if (relative <= 0.05) ++accuracy.withinFivePercent;
  }
  return accuracy;
}

}  // namespace okaapi_test

#include <chrono>
#include <mutex>
#include <thread>

#include "RIRERI/SLAM/Framework/KeyframeCandidateCriteria.h"
#include "RIRERI/SLAM/Framework/SLAMFrameState.h"
#include "RIRERI/SLAM/Mapper/MapperNode.h"

namespace okaapi_test {

namespace {

// Polls every millisecond until the mapper reports no pending work, with no time limit.
void WaitUntilIdle(const RIRERI::SLAM::MapperNode& node) {
  while (node.hasPendingWork()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

MapperRunResult RunMapperOverSequence(const SLAMMappingSequence& sequence,
                                      const MapperRunOptions& options) {
  using RIRERI::ElementID;
  MapperRunResult run;
  const int first = options.firstFrame;
  // A negative lastFrame means the sequence's last frame; a lastFrame before firstFrame still
  // builds the start but runs no frame.
  const int last = options.lastFrame < 0 ? static_cast<int>(sequence.poses.size()) - 1 : options.lastFrame;
  RIRERI::SLAM::SLAMFrameState state;
  state.mCamera = sequence.camera;
  RIRERI::SLAMConfig config;
  config.mMapperCreateKeyframeEnabled.value = options.createKeyframes;
  RIRERI::SLAM::MapperNode mapper(RIRERI::SLAM::MapperNode::kDefaultName, options.threaded, &state,
                                  config);
  // Whether initialisation succeeded is only recorded; the run goes on either way.
  run.initialized = mapper.initialize();

  // The map's start, as the SLAM node makes it.
  RIRERI::SLAM::GuardedMaps startMaps;
  // The starting keyframe is made with its own map set, apart from the state's maps, and the
  // finished map is published in the state afterwards.
  RIRERI::SLAM::KeyframeCreator starter(sequence.camera, &startMaps);
  auto map = std::make_shared<RIRERI::SLAM::Map>(0, "desk");
  const std::size_t f0 = static_cast<std::size_t>(first);
  // The start frame's data carries an identity pose, while the known points are placed with the
  // true pose.
  RIRERI::SLAM::FrameData startFrame{ElementID::Frame(first), sequence.pyramids[f0], SE3d()};
  starter.createAndAddFromKnownPoints(
      *map, startFrame, sequence.poses[f0],
      MakeTargetKnownPoints(*sequence.camera, sequence.poses[f0], sequence.pyramids[f0]->getImage(0)));
  {
    const RIRERI::SLAM::GuardedMaps::View maps = state.lockMaps();
    maps.maps()[map->mName] = map;
  }

  const RIRERI::SLAM::KeyframeCandidateCriteria criteria;
  for (int f = first; f <= last; ++f) {
    const std::size_t index = static_cast<std::size_t>(f);
    const ElementID frameID = ElementID::Frame(f);
    // Each frame is made current and stored first, so the mapper's visit finds it even when it
    // gets no track result.
    state.advanceFrame(frameID);
    state.addFrame(frameID, {frameID, sequence.pyramids[index], sequence.poses[index]});
    // The first frame already holds the map's start and gets no track result or candidate.
    if (f > first) {
      RIRERI::SLAM::TrackResult result;
      {
        const RIRERI::SLAM::GuardedMaps::View maps = state.lockMaps();
        result = MakeTruthTrackResult(sequence, f, *map, 0.3, static_cast<std::uint32_t>(f));
      }
      state.mTrackResults.push(frameID, result);
      const RIRERI::SLAM::GuardedMaps::View maps = state.lockMaps();
      if (options.proposeEveryFrame || criteria.isNewKeyframe(*map, result.mPose)) {
        maps.keyframeCandidates().emplace(map->mName, frameID);
      }
    }
    // The mapper is visited on every frame, the first included.
    mapper.visit();
    // A camera's frame interval, so that a threaded mapper works beside the caller.
    if (options.threaded) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A threaded mapper is drained, visited once more for candidates from the last frames, and
  // drained again before its thread stops.
  if (options.threaded) {
    WaitUntilIdle(mapper);
    mapper.visit();
    WaitUntilIdle(mapper);
  }
  mapper.stopThread();

  const RIRERI::SLAM::GuardedMaps::View maps = state.lockMaps();
  run.map = map;
  // Keyframe ids 1 through the map's last id are looked up in order and gaps skipped; a keyframe
  // whose pyramid is not one of the sequence's is listed as -1.
  for (std::int64_t id = 1; id <= map->mLastKeyframeID.mID; ++id) {
    const auto keyframe = map->mKeyframes.find(ElementID(id, 0));
    if (keyframe == map->mKeyframes.end()) continue;
    const auto frame = std::find(sequence.pyramids.begin(), sequence.pyramids.end(),
                                 keyframe->second.mImagePyramid);
    run.keyframeFrames.push_back(frame == sequence.pyramids.end()
                                     ? -1
                                     : static_cast<int>(frame - sequence.pyramids.begin()));
  }
  run.version = map->mVersion.load();
  run.adjustments = mapper.adjustmentsRun();
  run.treeExists = maps.keyframeTree() != nullptr;
  run.treeKeyframes = maps.keyframeMatchables().size();
  run.candidatesLeft = maps.keyframeCandidates().size();
  return run;
}

}  // namespace okaapi_test
