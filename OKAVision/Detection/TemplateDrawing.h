#pragma once

#include <string>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Detection/Template.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"

// Debug pictures of gradient templates (the detector's detection view and the trainer's template
// pictures). Drawing is clipped to the image and never allocates the caller's image.
namespace OKAVision {
namespace Linemod {

// A circle outline of radius size / 2 and thickness 2 at every feature of `tmpl` moved by
// `position`, in the orientation colour of the feature's label (orientationColor).
void drawTemplateFeatures(RGBImage& image, const Template& tmpl, Point2i position, int32 size);

// The picture of one trained view: a copy of `view` (its top-left width x height region when it
// is larger; empty when it is smaller or `pyramid` is empty) with the text
// "rendering radius: R" (R = distance of the view's camera, four decimals) in red at (10, 50),
// the level-0 template's box as a green closed polygon of thickness 2 and its features (size 5)
// at the box offset.
RGBImage drawTemplatePicture(const RGBImage& view, const TemplatePyramid& pyramid,
                             const SE3<float>& pose, int32 width, int32 height);

// File stem of a template picture: "template_radius_R_rotx_X_roty_Y_rotz_Z_id_NNNNNN" with the
// camera distance and the x-y-z Euler angles of the view's rotation (R = Rx Ry Rz) to six
// decimals and the template id in six digits. Made of fixed text and numbers only.
std::string templatePictureStem(const SE3<float>& pose, int32 templateId);

}  // namespace Linemod
}  // namespace OKAVision
