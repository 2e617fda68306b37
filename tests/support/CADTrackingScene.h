#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"
#include "OKAVision/Renderer/EdgeModel.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "RIRERI/ObjectTracker/Framework/TargetResults.h"
#include "support/CADRayCaster.h"
#include "support/CADSolids.h"

namespace okaapi_test {

// A CAD solid seen along a smooth camera path, for tracking tests: its mesh and generated edge
// model, a distortion-free camera and the true pose (object to camera) of every frame. The camera
// circles the solid's box centre at 0.30 .. 0.34 m, turning 40 degrees in azimuth, rising and
// falling 10 degrees in elevation and rolling -8 .. 8 degrees over the sequence.
struct CADTrackingScene {
  std::shared_ptr<OKAVision::MeshModel> mMesh;
  std::shared_ptr<OKAVision::EdgeModel> mEdgeModel;
  RayCastCamera mCamera;
  std::vector<OKAVision::SE3<double>> mPoses;

  // How a rendered frame is made to look like a camera's.
  struct Look {
    double noiseSigma = 0.0;  // Gaussian sensor noise (grey levels), from a fixed table
    double gainSwing = 0.0;   // light gain 1 + swing sin(2 pi frame / 40)
    int jpegQuality = 0;      // 1 .. 100: JPEG round trip; 0: none
    bool occluder = false;    // a dark bar sweeps across the image over the middle of the path
  };

  // The ray-cast grey frame of `frame` (flat shading; `options` may add texture) made to `look`.
  OKAVision::GrayImage render(std::size_t frame, const Look& look,
                              const RayCastOptions& options = {}) const;
  // The camera as the trackers take it (no lens distortion).
  OKAVision::CameraF trackerCamera() const;
  OKAVision::CameraD frameCamera() const;
};

// `frames` poses of the path for `solid` (millimetres, loaded in metres) seen by a
// width x height camera with focal length 0.86 width.
CADTrackingScene MakeCADTrackingScene(const CADSolid& solid, int frames, int width = 640,
                                      int height = 480);

// `pose` turned by `degrees` about a fixed oblique object axis and moved by `metres` along a fixed
// oblique direction (applied in the object frame).
OKAVision::SE3<double> PerturbedPose(const OKAVision::SE3<double>& pose, double degrees,
                                     double metres);

// `pinhole` (a frame of a distortion-free camera with `lens`'s size and intrinsics) as `lens`
// sees it: each pixel takes the bilinear sample of `pinhole` where its undistorted ray meets the
// pinhole image (clamped at the border).
OKAVision::GrayImage DistortedView(const OKAVision::GrayImage& pinhole, const OKAVision::CameraD& lens);

// A detector's candidate pose with `score` and a fixed box.
RIRERI::DetectionCandidate CandidateAt(const OKAVision::SE3<double>& pose, double score);

// Writes the two CAD targets of the test box that tracking tests use into `root`: "box" with its
// edge model and "bare" without one (both untextured, without templates). False, with the
// reason in `error`, when a file cannot be written.
bool WriteBoxTrackingTargets(const std::filesystem::path& root, std::string* error);

// Angle of R_a R_b^T in degrees.
double RotationErrorDegrees(const OKAVision::SE3<double>& a, const OKAVision::SE3<double>& b);
// |t_a - t_b| / |t_b|.
double RelativeTranslationError(const OKAVision::SE3<double>& a, const OKAVision::SE3<double>& b);

}  // namespace okaapi_test
