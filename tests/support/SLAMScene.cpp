/*
 * Builds the SLAM desk scene, a hand-held path over it, frame pyramids and an exact ground-truth
 * map. BuildGroundTruthMap renders every pose first, adding one keyframe per view, then runs FAST
 * corner detection on each view and lifts the corners with smooth depth to map points through the
 * depth buffer. Each lifted point then gets an observation in every other keyframe whose depth
 * buffer shows it at its projection; the anonymous helpers read the depth buffers for these tests.
 */
#include "support/SLAMScene.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>

#include "OKAVision/Feature/FastCornerDetector.h"
#include "support/MathConstants.h"
#include "support/PhotoLikePicture.h"
#include "support/Trajectory.h"

namespace okaapi_test {

namespace {

float depthAt(const OKAVision::Image<OKAVision::PixelGrayF>& depth, int x, int y) {
  return depth.at(x, y)[0];
}

// True when the depth around (x, y) is known and smooth.
bool smoothDepth(const OKAVision::Image<OKAVision::PixelGrayF>& depth, int x, int y,
                 double tolerance) {
  const float centre = depthAt(depth, x, y);
  // Zero, negative or NaN depth at the centre fails the test, as does any such value in the
  // window.
  if (!(centre > 0.0f)) return false;
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      const int u = x + dx;
      const int v = y + dy;
      // A window that reaches past the border counts as not smooth, so corners within 2 pixels of
      // the image edge are never lifted.
      if (u < 0 || v < 0 || u >= depth.width() || v >= depth.height()) return false;
      const float d = depthAt(depth, u, v);
      // With tolerance 0.01 and a centre at 0.42 m, every neighbour must lie within 4.2 mm of it.
      if (!(d > 0.0f) || std::abs(d - centre) > tolerance * centre) return false;
    }
  }
  return true;
}

}  // namespace

OKAVision::GrayImage MakeSLAMDeskPicture(std::uint32_t seed) {
  return MakePhotoLikePicture(800, 600, seed);
}

TexturedScene MakeSLAMDeskScene(std::uint32_t seed) {
  TexturedScene scene;
  // The target has the identity pose at the origin; the desk at z = 0.001 lies behind it as seen
  // from cameras on the negative z side.
  scene.addPlanarTarget("target", MakeSLAMDeskPicture(seed), kSLAMDeskTargetWidth, SE3d());
  // The desk: a corner-rich surface 1 mm behind the target, much larger than it.
  scene.addWall("desk", SE3d(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0.0, 0.0, 0.001)),
                0.8, 0.6, seed + 1, 800.0);
  // Boxes standing on the desk towards the camera: strong depth differences within the view.
  const Eigen::Quaterniond turn(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()));
  // Negative z puts the boxes on the camera side of the desk; `turn` and its conjugate rotate two
  // of them in opposite directions about z.
  scene.addBox("box0", SE3d(turn, Eigen::Vector3d(0.17, -0.02, -0.05)), 0.06, 0.06, 0.1,
               seed + 11, 800.0);
  scene.addBox("box1", SE3d(turn.conjugate(), Eigen::Vector3d(-0.16, 0.1, -0.03)), 0.07, 0.05,
               0.06, seed + 17, 800.0);
  scene.addBox("box2", SE3d(Eigen::Quaterniond::Identity(), Eigen::Vector3d(-0.05, -0.16, -0.02)),
               0.1, 0.04, 0.04, seed + 23, 800.0);
  return scene;
}

std::vector<SE3d> MakeSLAMDeskTrajectory(int frameCount, double distance, double phase,
                                         double radiusScale) {
  std::vector<SE3d> poses;
  // A non-positive count returns no poses, so the division by frameCount below never sees zero.
  if (frameCount <= 0) return poses;
  poses.reserve(static_cast<std::size_t>(frameCount));
  for (int i = 0; i < frameCount; ++i) {
    // t goes once around the circle over the frames: with phase 0 and 40 frames, frame 10 has t =
    // pi / 2, where phase 0.25 would start.
    const double t = 2.0 * kPi * (phase + static_cast<double>(i) / frameCount);
    // x and y swing by 0.14 and 0.07 m times radiusScale at different frequencies, while the
    // distance bobs by 0.04 m unscaled.
    const Eigen::Vector3d eye(0.14 * radiusScale * std::sin(t),
                              -0.05 + 0.07 * radiusScale * std::cos(1.3 * t + 0.4),
                              -distance + 0.04 * std::sin(2.0 * t));
    const Eigen::Vector3d lookAt(0.03 * std::sin(1.7 * t), 0.02 * std::cos(t), 0.0);
    poses.push_back(LookAt(eye, lookAt));
  }
  return poses;
}

std::shared_ptr<OKAVision::GrayImagePyramid> MakeFramePyramid(const OKAVision::GrayImage& image,
                                                              int levels, double factor) {
  auto pyramid = std::make_shared<OKAVision::GrayImagePyramid>(
      static_cast<OKAVision::uint8>(levels), factor);
  pyramid->build(image, false, 5, 1.0, false);
  return pyramid;
}

std::shared_ptr<RIRERI::SLAM::Map> BuildGroundTruthMap(const CameraSimulator& simulator,
                                                       const TexturedScene& scene,
                                                       const std::vector<SE3d>& poses,
                                                       const CameraEffects& effects,
                                                       const GroundTruthMapOptions& options,
                                                       std::vector<GroundTruthKeyframeView>* views) {
  using RIRERI::SLAM::ElementID;
  // Returns null before rendering anything.
  if (!simulator.isValid() || poses.empty()) return nullptr;
  const OKAVision::CameraD& camera = simulator.camera();
  auto map = std::make_shared<RIRERI::SLAM::Map>(0, "map");

  std::vector<GroundTruthKeyframeView> rendered;
  std::vector<ElementID> keyframeIDs;
  // All views are rendered and all keyframes added first, because observations in other keyframes
  // need their ids and depth buffers.
  for (std::size_t k = 0; k < poses.size(); ++k) {
    GroundTruthKeyframeView view;
    view.pose = poses[k];
    view.image = simulator.render(scene, poses[k], effects, static_cast<std::uint32_t>(1000 + k));
    view.depth = simulator.renderer().renderDepth(scene, poses[k]);
    keyframeIDs.push_back(map->addKeyframe(
        poses[k], MakeFramePyramid(view.image, options.pyramidLevels, options.downSamplingFactor)));
    rendered.push_back(std::move(view));
  }

  OKAVision::FastCornerDetector detector;
  detector.settings().mMaximumFeatures = static_cast<OKAVision::uint64>(options.cornersPerKeyframe);
  // Corners are spread over a 4 x 3 grid on one thread, with detection set up for the camera's
  // full size.
  detector.settings().mGridColumns = 4;
  detector.settings().mGridRows = 3;
  detector.settings().mThreadCount = 1;
  detector.initialize(camera.width(), camera.height());

  for (std::size_t k = 0; k < poses.size(); ++k) {
    RIRERI::SLAM::Keyframe& keyframe = map->mKeyframes.at(keyframeIDs[k]);
    // A keyframe whose detection fails keeps no keypoints and lifts no points, but stays in the
    // map.
    if (!detector.detect(rendered[k].image, 2, options.downSamplingFactor, false)) continue;
    const SE3d cameraToWorld = poses[k].inverse();
    for (const OKAVision::FeaturePoint& corner : detector.featurePoints()) {
      // Depth lookup and the lifted pixel use the corner's truncated integer position, while the
      // keypoint keeps the sub-pixel one.
      const int x = static_cast<int>(corner.mCornerX);
      const int y = static_cast<int>(corner.mCornerY);
      RIRERI::SLAM::Keypoint keypoint;
      keypoint.mPos = Eigen::Vector2d(corner.mCornerX, corner.mCornerY);
      keypoint.mCornerValue = corner.mScore;
      keypoint.mDescriptors = corner.mDescriptors;
      // Corners on depth edges still become keypoints, only without a map point.
      if (!smoothDepth(rendered[k].depth, x, y, options.depthEdgeTolerance)) {
        keyframe.mKeypoints.push_back(keypoint);
        continue;
      }
      const Eigen::Vector2d pixel(x, y);
      // The depth buffer holds camera z, so scaling the normalised ray (x, y, 1) by it gives the
      // camera-frame point: ray (0.1, 0, 1) at depth 0.5 gives (0.05, 0, 0.5) before the move to
      // world.
      const Eigen::Vector2d ray = camera.unproject(pixel);
      const Eigen::Vector3d world = cameraToWorld.transform(
          static_cast<double>(depthAt(rendered[k].depth, x, y)) * Eigen::Vector3d(ray.x(), ray.y(), 1.0));
      // The point is not fixed, and its reference is the observation in its own keyframe, which
      // also carries the corner's descriptors.
      const ElementID point = map->addMapPoint(world, false);
      const ElementID observation = map->addMapPointObservation(keyframeIDs[k], point, pixel, ray);
      map->mMapPoints.at(point).mReferenceKeyframeID = keyframeIDs[k];
      map->mMapPoints.at(point).mReferenceObservationID = observation;
      map->mMapPointObservations.at(observation).mDescriptors = corner.mDescriptors;
      keypoint.mIsObservation = true;
      keyframe.mKeypoints.push_back(keypoint);

      // Exact observations in the other keyframes that see the point.
      for (std::size_t other = 0; other < poses.size(); ++other) {
        if (other == k) continue;
        const Eigen::Vector3d inOther = poses[other].transform(world);
        Eigen::Vector2d projected;
        if (!camera.project(inOther, projected)) continue;
        const int u = static_cast<int>(std::lround(projected.x()));
        const int v = static_cast<int>(std::lround(projected.y()));
        if (u < 0 || v < 0 || u >= camera.width() || v >= camera.height()) continue;
        const float seen = depthAt(rendered[other].depth, u, v);
        // With visibilityTolerance 0.005 a point 0.42 m away must match the buffer to 2.1 mm, so
        // points hidden behind boxes are skipped.
        if (!(seen > 0.0f) || std::abs(seen - inOther.z()) > options.visibilityTolerance * inOther.z()) {
          continue;
        }
        // The observation keeps the sub-pixel projection, and its normalised ray comes straight
        // from the camera-frame point rather than from unprojecting the pixel.
        map->addMapPointObservation(keyframeIDs[other], point, projected,
                                    Eigen::Vector2d(inOther.x() / inOther.z(), inOther.y() / inOther.z()));
      }
    }
  }
  // The rendered views are moved out only when asked for; otherwise they end with the function.
  if (views != nullptr) *views = std::move(rendered);
  return map;
}

}  // namespace okaapi_test
