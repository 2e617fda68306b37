#pragma once

#include <cstdint>
#include <vector>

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
};

// A grey camera frame of the desk with `objects` ray-cast over it (the nearest surface wins).
// Deterministic for the options and `frameIndex`. Empty when the camera effects reject their
// settings.
OKAVision::GrayImage RenderCADSceneFrame(const std::vector<SceneObject>& objects,
                                         const RayCastCamera& camera,
                                         const CADSceneOptions& options,
                                         std::uint32_t frameIndex = 0);

}  // namespace okaapi_test
