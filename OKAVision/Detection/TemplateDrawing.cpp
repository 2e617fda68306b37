/*
 * Draws debug pictures of trained templates and builds their file names. drawTemplatePicture
 * copies the top-left region of a rendered view, writes the camera distance on it, outlines the
 * level-0 feature box and passes that template to drawTemplateFeatures, which places one coloured
 * circle per feature. templatePictureStem names the matching file from the same pose and the
 * template id.
 */
#include "OKAVision/Detection/TemplateDrawing.h"

#include <Eigen/Geometry>
#include <cstdio>
#include <vector>

#include "OKAVision/Detection/Linemod/DebugImages.h"
#include "OKAVision/Image/Drawing.h"
#include "OKAVision/Image/TextDrawing.h"

namespace OKAVision {
namespace Linemod {

void drawTemplateFeatures(RGBImage& image, const Template& tmpl, Point2i position, int32 size) {
  // A feature is skipped only when its circle would lie entirely outside the image by more than
  // its radius. Positions are widened to int64 so adding `position` cannot overflow int32.
  // Example: size 5 gives radius 2, so a feature at x = -2 is still drawn and one at x = -3 is
  // not.
  const int64 radius = size / 2;
  for (const Feature& f : tmpl.features) {
    const int64 x = int64{f.x} + position.x;
    const int64 y = int64{f.y} + position.y;
    if (x < -radius || y < -radius || x > int64{image.width()} + radius ||
        y > int64{image.height()} + radius) {
      continue;
    }
    DrawCircle(image, {static_cast<int32>(x), static_cast<int32>(y)}, orientationColor(f.label),
               static_cast<int32>(radius), 2);
  }
}

RGBImage drawTemplatePicture(const RGBImage& view, const TemplatePyramid& pyramid,
                             const SE3<float>& pose, int32 width, int32 height) {
  if (pyramid.empty() || view.width() < width || view.height() < height || width <= 0 ||
      height <= 0) {
    return RGBImage();
  }
  // The region is cloned before anything is drawn, so the marks go on a copy and not on `view`.
  RGBImage picture = view.getROI(0, 0, width, height).clone();
  char text[64];
  std::snprintf(text, sizeof(text), "rendering radius: %03.4f", double(pose.mTranslation.norm()));
  DrawText(picture, {10, 50}, PixelRGB8{{255, 0, 0}}, text);
  const Template& t0 = pyramid.front();
  const Point2i offset{t0.mOffset.x(), t0.mOffset.y()};
  const std::vector<Point2i> corners = {offset,
                                        {offset.x + t0.mSize.x(), offset.y},
                                        {offset.x + t0.mSize.x(), offset.y + t0.mSize.y()},
                                        {offset.x, offset.y + t0.mSize.y()}};
  DrawPolygon(picture, corners, PixelRGB8{{0, 255, 0}}, 2);
  drawTemplateFeatures(picture, t0, offset, 5);
  return picture;
}

std::string templatePictureStem(const SE3<float>& pose, int32 templateId) {
  // eulerAngles(0, 1, 2) gives the angles of R = Rx Ry Rz, the first in [0, pi] and the other two
  // in [-pi, pi]. Normalising first keeps a quaternion that is not quite unit length from scaling
  // the matrix.
  const Eigen::Vector3f angles = pose.mRotation.normalized().toRotationMatrix().eulerAngles(0, 1, 2);
  char stem[256];
  std::snprintf(stem, sizeof(stem), "template_radius_%.6f_rotx_%.6f_roty_%.6f_rotz_%.6f_id_%06d",
                double(pose.mTranslation.norm()), double(angles.x()), double(angles.y()),
                double(angles.z()), templateId);
  return stem;
}

}  // namespace Linemod
}  // namespace OKAVision
