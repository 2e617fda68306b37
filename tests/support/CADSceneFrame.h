#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "support/CADRayCaster.h"
#include "support/CameraEffects.h"

namespace okaapi_test {

// One solid object in a CAD scene.
struct SceneObject {
  const OKAVision::MeshModel* mesh = nullptr;  // not owned; must outlive the call
  OKAVision::SE3<double> T_camera_object;
  double light = 1.0;  // factor on the object's shading (light change)
  bool textured = false;  // shade with the mesh's textures (false: CADSceneOptions::objectGrey)
  // Where the object stood at the previous frame: when set, its pixels are smeared along their
  // image motion since then over the shutter's time (CameraEffects::exposure).
  std::optional<OKAVision::SE3<double>> T_camera_object_before = std::nullopt;
};

// A desk: a wood-like surface (fractal grain), sheets of paper lying at random turns, round
// coasters, the given solids standing on it, then the camera's effects (pens held over the desk
// are the effects' occluding bars).
struct CADSceneOptions {
  std::uint32_t seed = 1;  // desk grain and paper sheets
  int sheets = 3;          // paper sheets, 60 .. 200 px wide
  int coasters = 0;        // discs of 20 .. 60 px radius
  double objectGrey = 200.0;  // surface grey of untextured solids under full light
  CameraEffects effects;      // blur, noise, JPEG, gain, occluding bars ... (defaults: none)
  // A lens with distortion: the scene (rendered through the pinhole camera of the same
  // intrinsics) is seen through it before the camera's effects. None: a pinhole camera.
  std::optional<OKAVision::CameraD> lens;
};

// Where pixel (x, y) of `lens` looks in the image of the distortion-free camera with the same
// intrinsics (its undistorted ray through that camera's K).
Eigen::Vector2d PinholePosition(const OKAVision::CameraD& lens, int x, int y);

// PinholePosition of every pixel of a `width` x `height` frame, row by row. Kept for the last
// lens and size asked for on the calling thread (valid until its next call there), as every
// frame of a sequence asks for the same.
const std::vector<Eigen::Vector2d>& PinholePositions(const OKAVision::CameraD& lens, int width,
                                                     int height);

// A grey camera frame of the desk with `objects` ray-cast over it (the nearest surface wins).
// Deterministic for the options and `frameIndex`. Empty when the camera effects reject their
// settings.
OKAVision::GrayImage RenderCADSceneFrame(const std::vector<SceneObject>& objects,
                                         const RayCastCamera& camera,
                                         const CADSceneOptions& options,
                                         std::uint32_t frameIndex = 0);

}  // namespace okaapi_test
