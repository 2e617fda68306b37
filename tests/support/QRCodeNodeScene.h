#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "support/QRCodeTestKit.h"

namespace okaapi_test {

// A target data folder with three QR-code targets written from the committed fixture codes
// (10 pixels per block): "alpha" (code A, 0.2 m wide), "beta" (code B, 0.2 m) and "gamma"
// (code C, 0.05 m); the 640 x 480 camera with slight barrel distortion that sees them, and a
// renderer of frames showing some of them. Poses are metric T_camera_code.
class QRCodeNodeScene {
 public:
  using Pose = OKAVision::SE3<double>;
  using Placement = std::pair<std::string, Pose>;  // code name and its metric pose

  QRCodeNodeScene();   // writes the folder into a fresh temporary directory
  ~QRCodeNodeScene();  // removes it
  QRCodeNodeScene(const QRCodeNodeScene&) = delete;
  QRCodeNodeScene& operator=(const QRCodeNodeScene&) = delete;

  bool isValid() const { return mValid; }
  const std::filesystem::path& targetDataPath() const { return mRoot; }
  const std::shared_ptr<OKAVision::CameraD>& camera() const { return mCamera; }
  static std::vector<std::string> Names() { return {"alpha", "beta", "gamma"}; }
  double width(const std::string& name) const;

  // A manager (reading `config`, which must outlive it) holding the QR-code targets `names`
  // loaded from the folder; null when one of them fails to load.
  std::shared_ptr<RIRERI::TargetManager> loadManager(const TALVIQ::FrameworkConfig& config,
                                                     const std::vector<std::string>& names) const;

  // Frame t of a slow sequence of `frames` frames: the 0.2 m code "alpha" swings in front of
  // the camera (0.75 m to 0.65 m away) while the 0.05 m code "gamma" turns 0.2 m away; both
  // stay in view.
  static std::vector<Placement> SwingingCodes(int t, int frames);

  // A frame showing the placed codes on a mid-grey background.
  OKAVision::GrayImage render(const std::vector<Placement>& codes) const;

  // Largest distance in pixels between the projected corners of code `name` under two metric
  // poses (the largest double when a corner cannot be projected).
  double cornerError(const std::string& name, const Pose& a, const Pose& b) const;

 private:
  std::filesystem::path mRoot;
  bool mValid = false;
  std::shared_ptr<OKAVision::CameraD> mCamera;
  std::unique_ptr<QRCodeFrameRenderer> mRenderer;
};

// The model-unit form of a metric pose of a code `width` metres wide (translation / width).
OKAVision::SE3<double> ToModelUnits(const OKAVision::SE3<double>& metric, double width);

}  // namespace okaapi_test
