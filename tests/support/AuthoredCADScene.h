#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "support/CADRayCaster.h"

namespace okaapi_test {

// A camera path around an authored CAD target, for end-to-end tests: the target's model as the
// library reads it, the 640 x 480 camera (focal length 600) its templates were trained for, and
// the true pose (object to camera) of every frame. The path starts at the view of one trained
// template (so the detector can find it) and then turns the object 10 degrees about its vertical
// axis through its centroid, tilts it 4 degrees and brings it 2 cm closer.
struct AuthoredCADScene {
  std::shared_ptr<OKAVision::MeshModel> mMesh;
  RayCastCamera mCamera;
  std::vector<OKAVision::SE3<double>> mPoses;

  // Frame `frame` of the path on a desk with paper sheets and coasters, through a webcam of
  // ordinary quality (blur, noise, JPEG; seeded by the frame).
  OKAVision::GrayImage render(std::size_t frame) const;
};

// The scene of the target folder `folder` (model and template file) with `frames` frames,
// starting at the view of template pyramid `templateIndex`. Empty poses when a file is missing.
AuthoredCADScene MakeAuthoredCADScene(const std::filesystem::path& folder, int frames,
                                      std::size_t templateIndex);

}  // namespace okaapi_test
