/*
 * Projects model-space points through a camera pose into integer pixel positions and draws lines
 * between them: three coloured axes from the origin, or the outline of four points. A line is
 * drawn only when both of its ends project; otherwise it is skipped.
 */
#include "OKAVision/Image/PoseDrawing.h"

#include <array>
#include <cmath>
#include <utility>

#include "OKAVision/Image/Drawing.h"

namespace OKAVision {

namespace {

void DrawProjectedLine(RGBImage& image, const std::optional<Point2i>& from,
                       const std::optional<Point2i>& to, PixelRGB8 colour, int8 thickness) {
  if (from && to) DrawLine(image, *from, *to, colour, thickness, false);
}

}  // namespace

std::optional<Point2i> ProjectToDrawingPixel(const CameraD& camera,
                                             const SE3<double>& T_camera_model,
                                             const Eigen::Vector3d& modelPoint) {
  // Keeps the later cast to int32 in range with margin.
  constexpr double kLimit = 1073741824.0;  // 2^30
  Eigen::Vector2d pixel;
  if (!camera.project(T_camera_model.transform(modelPoint), pixel)) return std::nullopt;
  // Adding 0.5 then truncating toward zero rounds non-negative values to nearest, e.g. 3.6 to 4;
  // -0.7 gives 0.
  const double u = pixel.x() + 0.5;
  const double v = pixel.y() + 0.5;
  // The negated test also rejects NaN.
  if (!(std::fabs(u) <= kLimit && std::fabs(v) <= kLimit)) return std::nullopt;
  return Point2i{static_cast<int32>(u), static_cast<int32>(v)};
}

void DrawAxes(const CameraD& camera, const SE3<double>& T_camera_model, double axisLength,
              RGBImage& image, int8 thickness) {
  const std::optional<Point2i> origin =
      ProjectToDrawingPixel(camera, T_camera_model, Eigen::Vector3d::Zero());
  // x red, y green, z blue, each axisLength long in model units.
  const std::array<std::pair<Eigen::Vector3d, PixelRGB8>, 3> axes = {{
      {Eigen::Vector3d(axisLength, 0.0, 0.0), PixelRGB8{{255, 0, 0}}},
      {Eigen::Vector3d(0.0, axisLength, 0.0), PixelRGB8{{0, 255, 0}}},
      {Eigen::Vector3d(0.0, 0.0, axisLength), PixelRGB8{{0, 0, 255}}},
  }};
  for (const auto& [end, colour] : axes) {
    DrawProjectedLine(image, origin, ProjectToDrawingPixel(camera, T_camera_model, end), colour,
                      thickness);
  }
}

void DrawProjectedPoints(const CameraD& camera, const SE3<double>& T_camera_model,
                         const std::vector<Eigen::Vector3d>& modelPoints, PixelRGB8 colour,
                         RGBImage& image, int8 thickness) {
  // Only the first four points are used; fewer draw nothing.
  if (modelPoints.size() < 4) return;
  std::array<std::optional<Point2i>, 4> corners;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    corners[i] = ProjectToDrawingPixel(camera, T_camera_model, modelPoints[i]);
  }
  // Edges 0-1, 1-2, 2-3 and 3-0 close the quadrilateral in point order.
  DrawProjectedLine(image, corners[0], corners[1], colour, thickness);
  DrawProjectedLine(image, corners[1], corners[2], colour, thickness);
  DrawProjectedLine(image, corners[2], corners[3], colour, thickness);
  DrawProjectedLine(image, corners[0], corners[3], colour, thickness);
}

}  // namespace OKAVision
