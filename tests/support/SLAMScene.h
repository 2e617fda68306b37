#pragma once

#include <memory>
#include <vector>

#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Image/Image.h"
#include "OKAVision/Image/ImagePyramid.h"
#include "RIRERI/SLAM/Common/Map.h"
#include "support/CameraEffects.h"
#include "support/CameraSimulator.h"
#include "support/TexturedScene.h"

namespace okaapi_test {

// A 3-D desk scene for SLAM tests, in world = target coordinates (x right, y down, z = 0 the
// target's plane, cameras on the negative z side): the image target's picture (0.2 m wide) at
// the origin, a larger corner-rich desk 1 mm behind it and three textured boxes standing on the
// desk towards the camera (other depths). Same seed, same scene.
TexturedScene MakeSLAMDeskScene(std::uint32_t seed);

// The image-target picture of MakeSLAMDeskScene(seed).
OKAVision::GrayImage MakeSLAMDeskPicture(std::uint32_t seed);

// Width of the target picture of MakeSLAMDeskScene in metres.
constexpr double kSLAMDeskTargetWidth = 0.2;

// A smooth hand-held path over the desk scene: `frameCount` world-to-camera poses of a camera
// about `distance` metres from the desk that circles and bobs while looking near the target.
// `phase` (0..1) shifts the path, so keyframes taken at other phases or offsets lie beside the
// frames. Poses are T_camera_world.
std::vector<SE3d> MakeSLAMDeskTrajectory(int frameCount, double distance = 0.42,
                                         double phase = 0.0, double radiusScale = 1.0);

// The grey pyramid the tracker expects of a frame (levels of `factor`, no pre-blur).
std::shared_ptr<OKAVision::GrayImagePyramid> MakeFramePyramid(const OKAVision::GrayImage& image,
                                                              int levels = 4, double factor = 0.5);

// Options of the ground-truth map builder.
struct GroundTruthMapOptions {
  int cornersPerKeyframe = 300;  // FAST corners lifted per keyframe (at most)
  int pyramidLevels = 4;
  double downSamplingFactor = 0.5;
  // A corner is lifted only where the depth of its 5 x 5 neighbourhood varies by less than
  // this fraction (no corners on depth edges, whose 3-D point is ambiguous).
  double depthEdgeTolerance = 0.01;
  // Other keyframes get an exact observation of a point where their depth buffer agrees with
  // the point's depth to this fraction (the point is visible there).
  double visibilityTolerance = 0.005;
};

// What the builder renders per keyframe, kept for tests that need it.
struct GroundTruthKeyframeView {
  SE3d pose;  // T_camera_world
  OKAVision::GrayImage image;
  OKAVision::Image<OKAVision::PixelGrayF> depth;
};

// Builds a SLAM map as the mapper would have made it, but exactly: one keyframe per pose
// (rendered with `effects`, its pyramid built like a frame's), FAST corners of each keyframe
// lifted to 3-D through the depth buffer (new map points whose reference is that keyframe and
// corner), and exact observations (projection of the true point) of every point in each other
// keyframe that sees it unoccluded. Keyframes also get their corners as keypoints. Map key 0.
// Returns null for an invalid simulator or no poses. `views`, when given, receives the rendered
// keyframes.
std::shared_ptr<RIRERI::SLAM::Map> BuildGroundTruthMap(
    const CameraSimulator& simulator, const TexturedScene& scene, const std::vector<SE3d>& poses,
    const CameraEffects& effects, const GroundTruthMapOptions& options = GroundTruthMapOptions(),
    std::vector<GroundTruthKeyframeView>* views = nullptr);

}  // namespace okaapi_test
