/*
 * Builds synthetic tracking sequences of a CAD solid and the tools tests use to check them.
 * MakeCADTrackingScene loads the mesh, derives its edge model and a pinhole camera from the image
 * size, and stores one look-at pose per frame. render ray-casts the mesh at a stored pose, then
 * applies gain, an optional bar, table noise and JPEG. The free helpers perturb a pose, resample a
 * pinhole frame through a distorted lens, wrap a pose as a detection candidate, write the box
 * targets and measure pose errors.
 */
#include "support/CADTrackingScene.h"

#include "support/CADSceneFrame.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>

#include "support/BilinearSample.h"
#include "support/CADMeshLoading.h"
#include "support/CADSceneFrame.h"
#include "support/CADTargetWriter.h"
#include "support/CameraEffects.h"
#include "OKAVision/Renderer/EdgeModelGenerator.h"
#include "support/MathConstants.h"
#include "support/SeededRandom.h"

namespace okaapi_test {

namespace {

double Radians(double degrees) { return degrees * kPi / 180.0; }

}  // namespace

OKAVision::GrayImage CADTrackingScene::render(std::size_t frame, const Look& look,
                                              const RayCastOptions& options) const {
  // mPoses.at throws for a frame past the path, so a scene made with zero frames cannot render.
  OKAVision::GrayImage grey = RayCastMesh(*mMesh, mPoses.at(frame), mCamera, options).grey;
  // 2^16 standard normals, made once; frames read them from different offsets (much cheaper
  // than the ray caster's own per-pixel noise).
  static const std::vector<float> table = [] {
    SeededRandom random(20201);
    std::vector<float> values(1u << 16);
    for (float& value : values) value = static_cast<float>(random.normal());
    return values;
  }();
  // The gain has a period of 40 frames; with swing 0.2, frame 10 gets 1 + 0.2 sin(pi/2) = 1.2 and
  // frame 30 gets 0.8.
  const double gain = 1.0 + look.gainSwing * std::sin(2.0 * kPi * double(frame) / 40.0);
  const std::size_t count = mPoses.size();
  // The bar crosses the image from left to right between 30 % and 70 % of the path.
  const double progress = count > 1 ? (double(frame) / double(count - 1) - 0.3) / 0.4 : -1.0;
  // With 11 frames, frame 5 gives (0.5 - 0.3) / 0.4 = 0.5 and the bar sits at mid-width. A
  // one-frame path gets -1 and never shows the bar.
  const bool bar = look.occluder && progress >= 0.0 && progress <= 1.0;
  const double barCentre = progress * grey.width();
  const double barHalfWidth = 0.02 * grey.width();
  const std::size_t mask = table.size() - 1;
  // Each frame starts at its own offset and reads consecutive entries. The mask wraps the index
  // because the table size is a power of two, so every frame reuses the same normals at a shifted
  // start.
  std::size_t index = frame * 7919u;
  for (int y = 0; y < grey.height(); ++y) {
    for (int x = 0; x < grey.width(); ++x) {
      auto& pixel = grey.at(x, y)[0];
      double value = gain * pixel;
      // The bar leans: its centre moves 0.3 pixel right per row below the image middle. At 640
      // pixels wide it is 25.6 pixels across. Noise is added after it, so the bar is noisy too.
      if (bar && std::abs(x - barCentre - 0.3 * (y - 0.5 * grey.height())) < barHalfWidth) {
        value = 40.0;
      }
      value += look.noiseSigma * table[index++ & mask];
      // Rounded to the nearest level and clamped to 0..255 before the optional JPEG round trip.
      pixel = static_cast<OKAVision::uint8>(std::clamp(std::lround(value), 0L, 255L));
    }
  }
  if (look.jpegQuality > 0) grey = JpegRoundTrip(grey, look.jpegQuality);
  return grey;
}

OKAVision::CameraF CADTrackingScene::trackerCamera() const {
  // The trackers get the ray caster's intrinsics in float, with all five distortion coefficients
  // zero.
  const float none[5] = {0, 0, 0, 0, 0};
  return OKAVision::CameraF(mCamera.width, mCamera.height, float(mCamera.fx), float(mCamera.fy),
                            float(mCamera.cx), float(mCamera.cy), none);
}

// The same intrinsics in double precision, also without distortion.
OKAVision::CameraD CADTrackingScene::frameCamera() const {
  const double none[5] = {0, 0, 0, 0, 0};
  return OKAVision::CameraD(mCamera.width, mCamera.height, mCamera.fx, mCamera.fy, mCamera.cx,
                            mCamera.cy, none);
}

CADTrackingScene MakeCADTrackingScene(const CADSolid& solid, int frames, int width, int height) {
  CADTrackingScene scene;
  scene.mMesh = LoadCADSolidMesh(solid);
  scene.mEdgeModel = std::make_shared<OKAVision::EdgeModel>(OKAVision::generateEdgeModel(*scene.mMesh));
  scene.mCamera.width = width;
  scene.mCamera.height = height;
  // For 640 x 480 this gives fx = fy = 550.4 and a principal point of exactly (320, 240), half the
  // image size.
  scene.mCamera.fx = scene.mCamera.fy = 0.86 * width;
  scene.mCamera.cx = 0.5 * width;
  scene.mCamera.cy = 0.5 * height;
  // The camera orbits the centre of the mesh's bounding box, not the mesh origin.
  const Eigen::Vector3d centre =
      0.5 * (scene.mMesh->mBoundingBoxMin + scene.mMesh->mBoundingBoxMax).cast<double>();
  for (int i = 0; i < frames; ++i) {
    // s runs from 0 to 1 over the path; a single frame gets s = 0. At s = 0.5 the azimuth is 40
    // degrees, the elevation peaks at 35, the roll is 0 and the distance is 0.32.
    const double s = frames > 1 ? double(i) / double(frames - 1) : 0.0;
    const double azimuth = Radians(20.0 + 40.0 * s);
    const double elevation = Radians(25.0 + 10.0 * std::sin(kPi * s));
    const double roll = Radians(-8.0 + 16.0 * s);
    const double distance = 0.30 + 0.04 * s;
    // A unit vector with y as height: elevation lifts the eye above the x-z plane, and azimuth 0
    // lies along +z.
    const Eigen::Vector3d direction(std::cos(elevation) * std::sin(azimuth), std::sin(elevation),
                                    std::cos(elevation) * std::cos(azimuth));
    const Eigen::Vector3d eye = centre + distance * direction;
    // Tilting the up vector in the x-y plane by the roll angle turns the camera about its view
    // axis.
    const Eigen::Vector3d up(std::sin(roll), std::cos(roll), 0.0);
    scene.mPoses.push_back(LookAtPose(eye, centre, up));
  }
  return scene;
}

OKAVision::SE3<double> PerturbedPose(const OKAVision::SE3<double>& pose, double degrees,
                                     double metres) {
  // The axis and shift direction are fixed, so a given angle and distance always give the same
  // perturbed pose, which keeps tests reproducible.
  const Eigen::Vector3d axis = Eigen::Vector3d(1.0, -2.0, 0.5).normalized();
  const Eigen::Vector3d shift = Eigen::Vector3d(-1.0, 0.5, 1.5).normalized() * metres;
  const OKAVision::SE3<double> offset(
      Eigen::Quaterniond(Eigen::AngleAxisd(Radians(degrees), axis)), shift);
  return pose * offset;
}

OKAVision::GrayImage DistortedView(const OKAVision::GrayImage& pinhole,
                                   const OKAVision::CameraD& lens) {
  OKAVision::GrayImage view;
  view.allocate(pinhole.width(), pinhole.height());
  // One lookup position per pixel, row-major, hence the index y * width + x.
  const std::vector<Eigen::Vector2d>& positions =
      PinholePositions(lens, view.width(), view.height());
  for (int y = 0; y < view.height(); ++y) {
    for (int x = 0; x < view.width(); ++x) {
      const Eigen::Vector2d& at =
          positions[std::size_t(y) * std::size_t(view.width()) + std::size_t(x)];
      view.at(x, y)[0] =
          static_cast<OKAVision::uint8>(std::lround(BilinearSample(pinhole, at.x(), at.y())));
    }
  }
  return view;
}

RIRERI::DetectionCandidate CandidateAt(const OKAVision::SE3<double>& pose, double score) {
  RIRERI::DetectionCandidate candidate;
  candidate.mOrientation = pose.mRotation;
  candidate.mPosition = pose.mTranslation;
  candidate.mScore = score;
  candidate.mBox = Eigen::Vector4i(10, 20, 30, 40);
  return candidate;
}

bool WriteBoxTrackingTargets(const std::filesystem::path& root, std::string* error) {
  CADTargetOptions options;
  // Both targets share these options: no texture and no templates.
  options.textureSize = 0;
  options.writeTemplates = false;
  options.name = "box";
  if (!WriteCADTarget(root, MakeBoxSolid(), options, error)) return false;
  // The second target reuses the options and changes only the name and edge model. It is written
  // only when the first succeeded, so `error` holds the reason from whichever call failed.
  options.name = "bare";
  options.writeEdgeModel = false;
  return WriteCADTarget(root, MakeBoxSolid(), options, error);
}

double RotationErrorDegrees(const OKAVision::SE3<double>& a, const OKAVision::SE3<double>& b) {
  const Eigen::Matrix3d relative = a.rotationMatrix() * b.rotationMatrix().transpose();
  // A rotation by theta has trace 1 + 2 cos theta; the clamp keeps rounding from taking acos
  // outside its domain. Equal rotations give trace 3 and 0 degrees; a 90 degree turn about z gives
  // trace 1 and 90 degrees.
  const double cosine = std::clamp((relative.trace() - 1.0) / 2.0, -1.0, 1.0);
  return std::acos(cosine) * 180.0 / kPi;
}

double RelativeTranslationError(const OKAVision::SE3<double>& a, const OKAVision::SE3<double>& b) {
  // b is the reference, so its translation must be non-zero; a 3 mm offset at 0.3 m gives 0.01.
  return (a.mTranslation - b.mTranslation).norm() / b.mTranslation.norm();
}

}  // namespace okaapi_test
