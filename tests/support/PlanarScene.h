#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"
#include "RIRERI/ObjectTracker/Framework/ImageTargetDetectableData.h"

namespace okaapi_test {

// Minimal planar scenes for the image-target detector tests: pictures printed on flat targets,
// seen through the library's camera model by an inverse homography warp.

// A grey picture of random overlapping rectangles and discs over a gradient, with fine grain:
// many distinct corners. Same size and seed, same pixels.
OKAVision::GrayImage MakeBlockPicture(int width, int height, std::uint32_t seed);

// An image target built from `picture` printed `width` metres wide (plane origin at the
// picture's centre, x right, y down, z = 0): FAST keypoints with descriptors on a picture
// pyramid of factor 0.75 down to about `smallestScale`, each keypoint with its level-0 picture
// position and plane position. Null for an empty picture.
std::unique_ptr<RIRERI::ImageTargetDetectableData> BuildImageTarget(
    const std::string& name, const OKAVision::GrayImage& picture, double width,
    double smallestScale = 0.2);

// A picture placed in the scene at T_camera_target.
struct PlacedPicture {
  const OKAVision::GrayImage* picture = nullptr;
  double width = 0.0;  // metres; height from the aspect ratio
  OKAVision::SE3<double> T_camera_target;
};

// Plane corners (x, y, 0) of a picture printed `width` metres wide: top-left, top-right,
// bottom-right, bottom-left.
std::vector<Eigen::Vector3d> PictureCorners(const OKAVision::GrayImage& picture, double width);

// Renders frames of the camera's size: each pixel's 2 x 2 sub-samples are unprojected through
// the camera (lens distortion included), meet the nearest placed picture (bilinear texture), else
// the background image (stretched over the frame), and are averaged.
class PlanarSceneRenderer {
 public:
  explicit PlanarSceneRenderer(const OKAVision::CameraD& camera);
  OKAVision::GrayImage render(const OKAVision::GrayImage& background,
                              const std::vector<PlacedPicture>& pictures) const;

 private:
  OKAVision::CameraD mCamera;
  std::vector<Eigen::Vector2d> mRays;  // 4 per pixel, row by row
};

// T_camera_target that shows a target `width` metres wide about `apparentWidth` pixels wide
// (focal length `fx`), tilted by `tiltDeg` about an in-plane axis at `axisDeg`, turned by
// `rollDeg` in its plane, its centre moved by (`offsetX`, `offsetY`) times the depth.
OKAVision::SE3<double> ViewPose(double width, double fx, double apparentWidth, double tiltDeg,
                                double axisDeg, double rollDeg, double offsetX = 0.0,
                                double offsetY = 0.0);

}  // namespace okaapi_test
