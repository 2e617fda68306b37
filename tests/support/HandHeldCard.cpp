/*
 * Builds the hand-held postcard scene: a seeded photo-like card on a plain table plane, a seeded
 * camera path in front of it, and frames rendered into the interface's image type. Film writes the
 * image target first, so a failure there returns before any rendering. It then assembles the
 * scene, takes the truth poses from Path and renders each frame with the previous pose as the
 * earlier one. One seed drives the card, the table grain (seed + 1000), the path and the camera
 * effects.
 */
#include "support/HandHeldCard.h"

#include <cmath>
#include <random>

#include "support/CameraEffects.h"
#include "support/CameraSimulator.h"
#include "support/ImageTargetAuthoring.h"
#include "support/InterfaceImage.h"
#include "support/MathConstants.h"
#include "support/PhotoLikePicture.h"
#include "support/Trajectory.h"

namespace okaapi_test {

namespace {

constexpr double kFocalLength = 640.0;

// A plain table: a faint, smooth shading with a little grain.
OKAVision::GrayImage PlainTable(std::uint32_t seed) {
  OKAVision::GrayImage table;
  table.allocate(160, 120);
  std::mt19937 grain(seed);
  std::uniform_int_distribution<int> speck(-3, 3);
  for (int y = 0; y < table.height(); ++y) {
    for (int x = 0; x < table.width(); ++x) {
      // Values stay between 143 and 162: x/16 adds 0..9, y/24 subtracts 0..4 and the speck adds
      // -3..3, so the uint8 cast never wraps.
      table.at(x, y)[0] = static_cast<OKAVision::uint8>(150 + x / 16 - y / 24 + speck(grain));
    }
  }
  return table;
}

}  // namespace

OKAVision::CameraD HandHeldCard::Lens() { return LensCamera(640, 480, kFocalLength); }

TALVIQ::CameraCalibration HandHeldCard::Calibration() {
  const OKAVision::CameraD lens = Lens();
  TALVIQ::CameraCalibration calibration;
  calibration.fx = lens.mFocalLength.x();
  calibration.fy = lens.mFocalLength.y();
  calibration.cx = lens.mPrincipalPoint.x();
  calibration.cy = lens.mPrincipalPoint.y();
  // Only the two radial terms come from the lens; the other three entries are zero.
  calibration.distortion = {lens.mDistortion.k1, lens.mDistortion.k2, 0.0, 0.0, 0.0};
  return calibration;
}

std::vector<SE3d> HandHeldCard::Path(std::uint32_t seed, int frameCount) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> phase(0.0, 2.0 * kPi);
  std::normal_distribution<double> tremor(0.0, 1.0);
  // A smooth sway: two slow sinusoids with seeded phases.
  const auto sway = [&](double amplitude) {
    const double a = phase(random);
    const double b = phase(random);
    return [=](int i) {
      return amplitude * (0.7 * std::sin(2.0 * kPi * i / 61.0 + a) +
                          0.3 * std::sin(2.0 * kPi * i / 23.0 + b));
    };
  };
  const auto eyeX = sway(0.025);
  const auto eyeY = sway(0.02);
  const auto distance = sway(0.02);
  const auto aimX = sway(0.012);
  const auto aimY = sway(0.01);
  const auto roll = sway(4.0 * kPi / 180.0);
  Eigen::Vector3d shake = Eigen::Vector3d::Zero();
  std::vector<SE3d> path;
  for (int i = 0; i < frameCount; ++i) {
    // About a millimetre of tremor, half of it carried over from the frame before.
    shake = 0.5 * shake + 0.0007 * Eigen::Vector3d(tremor(random), tremor(random), tremor(random));
    // The camera stays on the negative-z side, about 0.225 +- 0.02 m from the card, which lies at
    // the origin with the table 1 mm further along +z, and sits 3 cm lower in y.
    const Eigen::Vector3d eye(eyeX(i) + shake.x(), eyeY(i) - 0.03 + shake.y(),
                              -(0.225 + distance(i)) + shake.z());
    const Eigen::Vector3d aim(aimX(i), aimY(i), 0.0);
    const SE3d turn(Eigen::AngleAxisd(roll(i), Eigen::Vector3d::UnitZ()).toRotationMatrix(),
                    Eigen::Vector3d::Zero());
    // The roll is applied on the left, so it turns the camera frame about its own z axis after
    // LookAt places it.
    path.push_back(turn * LookAt(eye, aim));
  }
  return path;
}

HandHeldCard HandHeldCard::Film(std::uint32_t seed, int frameCount,
                                const std::filesystem::path& targetDataPath, std::string* error) {
  HandHeldCard film;
  const OKAVision::GrayImage card = MakePhotoLikePicture(320, 226, seed);
  ImageTargetOptions options = QuickImageTargetOptions();
  options.name = kName;
  options.width = kCardWidth;
  // On failure the film has no frames, no truth poses and a default geometry.
  if (!WriteImageTarget(targetDataPath, card, options, error)) return film;
  film.geometry = TargetPlaneGeometry::ForPicture(card.width(), card.height(), kCardWidth);
  TexturedScene scene;
  // The table lies a millimetre behind the card.
  scene.addPlane("table", PlainTable(seed + 1000u), 0.8, 0.6,
                 SE3d(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.0, 0.0, 0.001)));
  scene.addPlanarTarget(kName, card, kCardWidth, SE3d());
  const CameraSimulator camera(Lens(), 1);
  const CameraEffects effects = TypicalCameraEffects(seed);
  film.truth = Path(seed, frameCount);
  for (int i = 0; i < frameCount; ++i) {
    // Frame 0 passes its own pose as the earlier one, since there is no frame before it; `i` is
    // passed as the frame index.
    const SE3d& before = film.truth[static_cast<std::size_t>(i == 0 ? 0 : i - 1)];
    film.frames.push_back(InterfaceImage(camera.render(
        scene, film.truth[static_cast<std::size_t>(i)], before, effects,
        static_cast<std::uint32_t>(i))));
  }
  return film;
}

}  // namespace okaapi_test
