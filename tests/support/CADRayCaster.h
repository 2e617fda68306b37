#pragma once

#include <cstdint>

#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"
#include "OKAVision/Renderer/MeshModel.h"

namespace okaapi_test {

// A distortion-free pinhole camera: pixel (u, v) sees the ray ((u - cx) / fx, (v - cy) / fy, 1)
// (no half-pixel offset, as the system's camera model).
struct RayCastCamera {
  int width = 320;
  int height = 240;
  double fx = 300.0;
  double fy = 300.0;
  double cx = 160.0;
  double cy = 120.0;
};

struct RayCastOptions {
  bool useTexture = true;   // modulate by the sub-mesh's texture when it has one
  double ambient = 0.3;     // shade = ambient + diffuse |n . view|
  double diffuse = 0.7;
  OKAVision::PixelRGB8 surface{{200, 200, 200}};   // colour of untextured faces
  OKAVision::PixelRGB8 background{{25, 25, 25}};
  double noiseSigma = 0.0;  // Gaussian noise per channel (grey levels), 0 for none
  std::uint32_t seed = 1;
};

// One rendered frame. Background pixels have depth 0 and triangle -1.
struct RayCastFrame {
  OKAVision::RGBImage rgb;
  OKAVision::GrayImage grey;  // (299 R + 587 G + 114 B) / 1000, rounded
  OKAVision::Image<OKAVision::PixelGrayF> depth;  // camera-frame z of the nearest hit
  OKAVision::Image<OKAVision::PixelGray32> triangle;  // index of the hit triangle (index / 3)
};

// The pose of a camera at `eye` (object frame, metres) looking at `target`, its image x axis
// along viewDirection x `up` (image y down, so `up` points up in the image). `up` must not be
// parallel to the viewing direction.
OKAVision::SE3<double> LookAtPose(const Eigen::Vector3d& eye, const Eigen::Vector3d& target,
                                  const Eigen::Vector3d& up);

// The camera looking at the object's origin from `azimuth` and `elevation` (degrees, +y up) at
// `distance` (metres).
OKAVision::SE3<double> LookAtOriginFrom(double azimuth, double elevation, double distance);

// Largest distance in pixels between the projections through `camera` of `mesh`'s vertices at
// `a` and at `b` (object to camera): how far apart the two poses look in the image. Vertices
// behind the camera in either pose are left out.
double LargestVertexShiftPx(const OKAVision::MeshModel& mesh, const OKAVision::SE3<double>& a,
                            const OKAVision::SE3<double>& b, const RayCastCamera& camera);

// Renders `mesh` at T_camera_object by casting one ray per pixel and keeping the nearest
// triangle hit (either side), independently of the system's renderers. Flat shading per
// triangle; texture looked up at the hit's interpolated (u, v) with nearest-texel sampling,
// wrapping outside 0 .. 1.
RayCastFrame RayCastMesh(const OKAVision::MeshModel& mesh, const OKAVision::SE3<double>& T_camera_object,
                         const RayCastCamera& camera, const RayCastOptions& options = {});

}  // namespace okaapi_test
