/*
 * Writes three QR-code targets from fixture codes into a temporary folder, and holds the camera
 * and frame renderer that tests use with them. The kCodes table drives everything: construction
 * writes one target per entry, and width and render look names up in it, so an unknown name gets
 * width 0 or is left out of the frame. Tests load managers from the folder, render frames of
 * placed codes and compare two poses by the pixel distance between their projected corners.
 */
#include "support/QRCodeNodeScene.h"

#include <cmath>
#include <limits>
#include <system_error>

#include "support/QRCodeTargetWriter.h"
#include "support/TestPaths.h"

namespace okaapi_test {

namespace {

// The width is stored as text so that the same string goes into the config file and, through stod,
// into the geometry.
struct SceneCode {
  const char* name;
  const char* fixture;
  const char* width;
};

constexpr SceneCode kCodes[] = {
    {"alpha", "A", "0.2"}, {"beta", "B", "0.2"}, {"gamma", "C", "0.05"}};
constexpr int kPixelsPerBlock = 10;

}  // namespace

QRCodeNodeScene::QRCodeNodeScene() {
  // Only the first distortion coefficient is non-zero.
  const double coefficients[5] = {-0.02, 0.0, 0.0, 0.0, 0.0};
  mCamera =
      std::make_shared<OKAVision::CameraD>(640, 480, 600.0, 600.0, 319.5, 239.5, coefficients);
  mRenderer = std::make_unique<QRCodeFrameRenderer>(*mCamera, 2);
  mRoot = MakeTempDir("qr_nodes");
  mValid = true;
  for (const SceneCode& code : kCodes) {
    const QRBits bits = LoadQRCodeFixture(code.fixture);
    // Once any code fails, mValid stays false and the short-circuit skips writing the remaining
    // codes; a fixture with no set bits counts as a failure.
    mValid = mValid && bits.any() &&
             WriteQRCodeTargetFiles(mRoot, code.name,
                                    QRCodeConfigText(code.name, code.width, code.width,
                                                     std::to_string(kPixelsPerBlock)),
                                    QRCodePicture(bits, kPixelsPerBlock));
  }
}

QRCodeNodeScene::~QRCodeNodeScene() {
  std::error_code ignored;
  std::filesystem::remove_all(mRoot, ignored);
}

double QRCodeNodeScene::width(const std::string& name) const {
  for (const SceneCode& code : kCodes) {
    // Names not in kCodes give 0.0.
    if (name == code.name) return std::stod(code.width);
  }
  return 0.0;
}

std::shared_ptr<RIRERI::TargetManager> QRCodeNodeScene::loadManager(
    const TALVIQ::FrameworkConfig& config, const std::vector<std::string>& names) const {
  auto manager = std::make_shared<RIRERI::TargetManager>(config);
  for (const std::string& name : names) {
    // Stops at the first target that fails and drops the partly loaded manager.
    if (!manager->loadQRCodeTarget(name, mRoot)) return nullptr;
  }
  return manager;
}

std::vector<QRCodeNodeScene::Placement> QRCodeNodeScene::SwingingCodes(int t, int frames) {
  // s runs from 0 at t = 0 to 1 at t = frames; for example t = 50 of 100 gives s = 0.5, so alpha's
  // first pose argument is 0.70.
  const double s = t / static_cast<double>(frames);
  return {
      {"alpha", QRCodeViewPose(0.75 - 0.1 * s, 0.3 * std::sin(3.0 * s), -0.25 + 0.3 * s,
                               0.4 * std::sin(2.0 * s), -0.15 + 0.05 * s, 0.02)},
      {"gamma", QRCodeViewPose(0.2, -0.25, 0.2 * std::cos(2.5 * s), -0.6 + 0.5 * s, 0.045, -0.01)}};
}

OKAVision::GrayImage QRCodeNodeScene::render(const std::vector<Placement>& codes) const {
  std::vector<QRCodeInScene> placed;
  // Placements with unknown names are skipped; the fixture is reloaded for each placement.
  for (const auto& [name, pose] : codes) {
    for (const SceneCode& code : kCodes) {
      if (name != code.name) continue;
      QRCodeInScene in;
      in.bits = LoadQRCodeFixture(code.fixture);
      in.width = width(name);
      in.T_camera_code = pose;
      placed.push_back(in);
    }
  }
  return mRenderer->render(placed);
}

double QRCodeNodeScene::cornerError(const std::string& name, const Pose& a, const Pose& b) const {
  // The corners of a square of side width, centred on the code origin in its z = 0 plane.
  const double h = 0.5 * width(name);
  double worst = 0.0;
  for (const Eigen::Vector3d& corner : {Eigen::Vector3d(-h, -h, 0), Eigen::Vector3d(h, -h, 0),
                                        Eigen::Vector3d(h, h, 0), Eigen::Vector3d(-h, h, 0)}) {
    Eigen::Vector2d pa, pb;
    if (!mCamera->project(a.transform(corner), pa) || !mCamera->project(b.transform(corner), pb)) {
      return std::numeric_limits<double>::max();
    }
    worst = std::max(worst, (pa - pb).norm());
  }
  return worst;
}

OKAVision::SE3<double> ToModelUnits(const OKAVision::SE3<double>& metric, double width) {
  OKAVision::SE3<double> pose = metric;
  pose.mTranslation /= width;
  return pose;
}

}  // namespace okaapi_test
