#pragma once

#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Renderer/MeshModel.h"

// Where a mesh placed at a pose lands in a camera's image, for choosing and labelling test views.
namespace okaapi_test {

// Whether every vertex of `mesh` at `T_camera_mesh` projects through `lens` inside the CAD
// detector's centred ellipse (semi-axes a third of the image's width and height).
bool MeshInsideDetectionEllipse(const OKAVision::MeshModel& mesh,
                                const OKAVision::SE3<double>& T_camera_mesh,
                                const OKAVision::CameraD& lens);

// Whether every vertex of `mesh` at `T_camera_mesh` projects through `lens` inside the image.
bool MeshInsideImage(const OKAVision::MeshModel& mesh, const OKAVision::SE3<double>& T_camera_mesh,
                     const OKAVision::CameraD& lens);

}  // namespace okaapi_test
