#pragma once

#include <Eigen/Core>
#include <optional>
#include <vector>

#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"

// Debug drawing of posed 3-D geometry: the axes of a pose and the outline of a projected planar
// target. `T_camera_model` maps model coordinates into the camera frame.
namespace OKAVision {

// Pixel of `modelPoint`: transformed by the pose, divided by depth, distorted by the camera's
// lens model, then (int)(fx * xd + cx + 0.5), (int)(fy * yd + cy + 0.5). Empty for a point at
// depth <= 0 or whose pixel is not finite or lies beyond 2^30 (no sensible line reaches it).
std::optional<Point2i> ProjectToDrawingPixel(const CameraD& camera,
                                             const SE3<double>& T_camera_model,
                                             const Eigen::Vector3d& modelPoint);

// Draws the model axes of `axisLength` from the projected origin: x in red, y in green, z in
// blue, plain lines of `thickness`, clipped to the image. An axis whose origin or end cannot be
// projected (ProjectToDrawingPixel) is not drawn.
void DrawAxes(const CameraD& camera, const SE3<double>& T_camera_model, double axisLength,
              RGBImage& image, int8 thickness);

// Draws the closed outline of the first four projected `modelPoints` (lines 0-1, 1-2, 2-3 and
// 0-3, plain, of `thickness`), as for the corners of a planar target. Fewer than four points
// draw nothing; a line with an end that cannot be projected is left out.
void DrawProjectedPoints(const CameraD& camera, const SE3<double>& T_camera_model,
                         const std::vector<Eigen::Vector3d>& modelPoints, PixelRGB8 colour,
                         RGBImage& image, int8 thickness);

}  // namespace OKAVision
