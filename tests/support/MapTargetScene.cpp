/*
 * Builds synthetic map-target scenes: a textured world (the desk scene, a card on a plain table,
 * or a tabletop with photos and a book), a lens camera, a camera simulator that renders the world
 * with webcam effects, and optionally a ground-truth map of keyframes rendered along a fixed path.
 * The image target lies in the z = 0 plane centred at the origin, and the static path functions
 * place the camera at negative z, building world-to-camera poses with LookAt from an eye to a
 * look-at point. Rendering, visibility and corner tests all use mCamera, and both constructors
 * build the simulator from it in their bodies.
 */
#include "support/MapTargetScene.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

#include "RIRERI/ObjectTracker/Framework/MapTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/MapTargetWriter.h"
#include "support/CameraEffects.h"
#include "support/ImageTargetAuthoring.h"
#include "support/PhotoLikePicture.h"
#include "support/ScaledPicture.h"
#include "support/Trajectory.h"

namespace okaapi_test {

namespace {

// Keyframes: the camera a little further back than the paths, aiming along the sweep from the
// target's centre to 0.3 m right of it.
std::vector<SE3d> KeyframePoses(int count) {
  // The look-at x runs evenly from 0 to 0.3 m (count 4 gives 0, 0.1, 0.2 and 0.3), and y
  // alternates between +0.02 and -0.02 so neighbouring keyframes differ. The eye is shifted 3 cm
  // in x and y and sits 2 cm farther back than kSceneDepth. A count of 1 gives one keyframe at x
  // 0; 0 or less gives none.
  std::vector<SE3d> poses;
  for (int k = 0; k < count; ++k) {
    const double x = count > 1 ? 0.3 * k / (count - 1) : 0.0;
    const double y = (k % 2 == 0) ? 0.02 : -0.02;
    const Eigen::Vector3d eye(x + 0.03, y + 0.03, -MapTargetScene::kSceneDepth - 0.02);
    poses.push_back(LookAt(eye, Eigen::Vector3d(x, y, 0.0)));
  }
  return poses;
}

}  // namespace

MapTargetScene::MapTargetScene(std::uint32_t seed, int keyframeCount, double focalLength)
    : mSeed(seed),
      mCamera(LensCamera(kWidth, kHeight, focalLength)),
      mTargetPicture(MakeSLAMDeskPicture(seed)),
      mTargetWidth(kSLAMDeskTargetWidth),
      mScene(MakeSLAMDeskScene(seed)) {
  // The simulator is made in the body, after mCamera has its final value.
  mSimulator = std::make_unique<CameraSimulator>(mCamera, 1);
  GroundTruthMapOptions options;
  options.cornersPerKeyframe = 400;
  // Keyframes are rendered with TypicalCameraEffects(9), while renderGray frames use
  // TypicalCameraEffects(21).
  mMap = BuildGroundTruthMap(*mSimulator, mScene, KeyframePoses(keyframeCount),
                             TypicalCameraEffects(9), options);
}

MapTargetScene::MapTargetScene(std::uint32_t seed, const OKAVision::CameraD& camera,
                               TexturedScene scene, OKAVision::GrayImage targetPicture,
                               double targetWidth, double sceneDepth)
    : mSeed(seed),
      mCamera(camera),
      mTargetPicture(std::move(targetPicture)),
      mTargetWidth(targetWidth),
      mSceneDepth(sceneDepth),
      mScene(std::move(scene)) {
  // This constructor builds no map, so mMap stays null unless the caller sets it, as Tabletop
  // does.
  mSimulator = std::make_unique<CameraSimulator>(mCamera, 1);
}

namespace {

// A pale, plain table top of 1.2 x 0.9 m: faint smooth shading and a little fine grain, too weak
// for more than a few scattered corners.
OKAVision::GrayImage PlainTable(std::uint32_t seed) {
  constexpr int kTableWidth = 900;
  constexpr int kTableHeight = 675;
  const FractalNoise shading(seed + 101, 220.0, 3);
  const FractalNoise grain(seed + 202, 6.0, 2);
  OKAVision::GrayImage table(kTableWidth, kTableHeight, OKAVision::PixelGray8{{0}});
  for (int y = 0; y < kTableHeight; ++y) {
    for (int x = 0; x < kTableWidth; ++x) {
      const double value = 176.0 + 9.0 * shading(x, y) + 1.5 * grain(x, y);
      // The value is rounded and clamped to 0..255 before the uint8 cast, so it cannot wrap
      // around.
      table.at(x, y)[0] = static_cast<OKAVision::uint8>(std::clamp(std::lround(value), 0L, 255L));
    }
  }
  return table;
}

// A pose on the table: turned by `turn` radians about the table's normal, `lift` metres above it.
SE3d OnTable(double x, double y, double turn, double lift) {
  // A negative z moves toward the camera, which sits at negative z, so a lift of 0.0003 puts an
  // object 0.3 mm in front of the z = 0 plane.
  return SE3d(Eigen::Quaterniond(Eigen::AngleAxisd(turn, Eigen::Vector3d::UnitZ())),
              Eigen::Vector3d(x, y, -lift));
}

}  // namespace

MapTargetScene MapTargetScene::Tabletop(std::uint32_t seed, int keyframeCount) {
  OKAVision::GrayImage target = MakeSLAMDeskPicture(seed);
  TexturedScene scene;
  scene.mBackground = 150.0;
  scene.addPlanarTarget("target", target, kSLAMDeskTargetWidth, SE3d());
  // The table lies 1 mm behind the target plane and is centred 0.15 m to the right, so the target
  // and the photos show in front of it.
  scene.addPlane("table", PlainTable(seed), 1.4, 1.0,
                 SE3d(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0.15, 0.0, 0.001)));
  scene.addPlanarTarget("photo0", MakePhotoLikePicture(600, 420, seed + 31), 0.11,
                        OnTable(0.21, -0.06, 0.25, 0.0003));
  scene.addPlanarTarget("photo1", MakePhotoLikePicture(480, 480, seed + 32), 0.08,
                        OnTable(0.37, 0.08, -0.35, 0.0003));
  scene.addPlanarTarget("photo2", MakePhotoLikePicture(500, 360, seed + 33), 0.09,
                        OnTable(0.47, -0.04, 0.1, 0.0003));
  scene.addPlanarTarget("photo3", MakePhotoLikePicture(520, 400, seed + 34), 0.1,
                        OnTable(-0.21, 0.07, -0.15, 0.0003));
  scene.addBox("book", OnTable(0.31, -0.13, 0.15, 0.015), 0.14, 0.1, 0.03, seed + 41, 400.0);
  // The private constructor makes the simulator; the map is then built with the simulator and
  // scene already moved into tabletop.
  MapTargetScene tabletop(seed, LensCamera(kWidth, kHeight, kFocalLength), std::move(scene),
                          std::move(target), kSLAMDeskTargetWidth, kSceneDepth);
  // A keyframeCount of 0 or less leaves map() null.
  if (keyframeCount > 0) {
    GroundTruthMapOptions options;
    options.cornersPerKeyframe = 400;
    tabletop.mMap = BuildGroundTruthMap(*tabletop.mSimulator, tabletop.mScene,
                                        TurnAwayRecordingPath(keyframeCount),
                                        TypicalCameraEffects(9), options);
  }
  return tabletop;
}

MapTargetScene MapTargetScene::Card(std::uint32_t seed) {
  OKAVision::GrayImage card = MakePhotoLikePicture(840, 600, seed);
  const OKAVision::GrayImage table = PlainTable(seed);
  TexturedScene scene;
  scene.mBackground = 150.0;
  scene.addPlanarTarget("target", card, kCardWidth, SE3d());
  // The card lies on the table: the table 0.3 mm behind it.
  scene.addPlane("table", table, 1.2, 0.9,
                 SE3d(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0.1, 0.05, 0.0003)));
  // This scene gets no ground-truth map.
  return MapTargetScene(seed, LensCamera(kWidth, kHeight, kCardFocalLength), std::move(scene),
                        std::move(card), kCardWidth, kCardDepth);
}

std::vector<SE3d> MapTargetScene::CardHandHeldPath(int frameCount, std::uint32_t seed,
                                                   double depth) {
  constexpr double kPi = 3.141592653589793;
  constexpr double kFrameRate = 25.0;
  // The engine is seeded only from seed, so the same seed always gives the same take.
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> phase(0.0, 2.0 * kPi);
  std::uniform_real_distribution<double> rate(0.7, 1.3);
  // Per axis: a slow sway, a faster wobble and a hand's tremor (about 8 Hz, a fraction of a
  // millimetre), each with its own phase.
  struct Wave {
    double amplitude;
    double hertz;
    double phase;
  };
  // Each call draws three rates and three phases from engine in a fixed order. The order of the
  // five calls below therefore decides which random numbers each axis gets, and reordering them
  // changes every take.
  const auto waves = [&](double sway, double wobble, double tremor) {
    return std::array<Wave, 3>{Wave{sway, 0.17 * rate(engine), phase(engine)},
                               Wave{wobble, 0.6 * rate(engine), phase(engine)},
                               Wave{tremor, 8.0 * rate(engine), phase(engine)}};
  };
  // For example, the eye's x sway is 4.5 cm at 0.17 Hz times a rate of 0.7 to 1.3, which is
  // roughly one period every 4.5 to 8.4 s.
  const std::array<Wave, 3> eyeX = waves(0.045, 0.012, 0.0004);
  const std::array<Wave, 3> eyeY = waves(0.03, 0.01, 0.0004);
  const std::array<Wave, 3> eyeZ = waves(0.018, 0.006, 0.0003);
  const std::array<Wave, 3> atX = waves(0.012, 0.006, 0.0002);
  const std::array<Wave, 3> atY = waves(0.01, 0.005, 0.0002);
  const auto sum = [](const std::array<Wave, 3>& axis, double t) {
    double value = 0.0;
    for (const Wave& wave : axis) {
      value += wave.amplitude * std::sin(2.0 * kPi * wave.hertz * t + wave.phase);
    }
    return value;
  };
  std::vector<SE3d> poses;
  for (int i = 0; i < frameCount; ++i) {
    // At 25 frames per second, frame 25 is t = 1 s.
    const double t = i / kFrameRate;
    // The eye stays near z = -depth (0.24 m for the card by default) and only the summed waves
    // move it.
    const Eigen::Vector3d eye(sum(eyeX, t), 0.015 + sum(eyeY, t), -depth + sum(eyeZ, t));
    poses.push_back(LookAt(eye, Eigen::Vector3d(sum(atX, t), sum(atY, t), 0.0)));
  }
  return poses;
}

bool MapTargetScene::targetCorners(const SE3d& pose, std::array<Eigen::Vector2d, 4>& corners) const {
  const double halfWidth = mTargetWidth / 2.0;
  // The height follows the picture's aspect: 0.2 m wide with an 800 x 600 picture gives a half
  // height of 0.075 m.
  const double halfHeight = halfWidth * mTargetPicture.height() / mTargetPicture.width();
  const std::array<Eigen::Vector3d, 4> plane{
      Eigen::Vector3d(-halfWidth, -halfHeight, 0.0), Eigen::Vector3d(halfWidth, -halfHeight, 0.0),
      Eigen::Vector3d(halfWidth, halfHeight, 0.0), Eigen::Vector3d(-halfWidth, halfHeight, 0.0)};
  for (std::size_t i = 0; i < plane.size(); ++i) {
    const Eigen::Vector3d inCamera = pose.transform(plane[i]);
    // !(z > 0) also rejects a NaN depth. Returning early on a corner behind the camera or one that
    // fails to project can leave corners partly written.
    if (!(inCamera.z() > 0.0) || !mCamera.project(inCamera, corners[i])) return false;
  }
  return true;
}

TALVIQ::CameraCalibration MapTargetScene::calibration() const {
  TALVIQ::CameraCalibration c;
  c.width = mCamera.width();
  c.height = mCamera.height();
  c.fx = mCamera.mFocalLength.x();
  c.fy = mCamera.mFocalLength.y();
  c.cx = mCamera.mPrincipalPoint.x();
  c.cy = mCamera.mPrincipalPoint.y();
  // Only k1 and k2 are carried over; the other three distortion entries are zero.
  c.distortion = {mCamera.mDistortion.k1, mCamera.mDistortion.k2, 0.0, 0.0, 0.0};
  return c;
}

std::vector<SE3d> MapTargetScene::SweepPath(int frameCount) {
  std::vector<SE3d> poses;
  for (int i = 0; i < frameCount; ++i) {
    // s runs from 0 to 1 along the path; a frameCount of 1 gives s = 0.
    const double s = frameCount > 1 ? static_cast<double>(i) / (frameCount - 1) : 0.0;
    const double x = 0.12 + 0.18 * s;
    const double y = 0.03 * std::sin(3.0 * s);
    // At the start the eye sits 3 cm left of the look-at point in x, and the offset shrinks to 0
    // by the end.
    const Eigen::Vector3d eye(x - 0.03 * (1.0 - s) + 0.01 * std::sin(5.0 * s), y - 0.02,
                              -kSceneDepth + 0.015 * std::sin(4.0 * s));
    poses.push_back(LookAt(eye, Eigen::Vector3d(x, y, 0.0)));
  }
  return poses;
}

std::vector<SE3d> MapTargetScene::RecordingPath(int frameCount) {
  constexpr double kPi = 3.141592653589793;
  std::vector<SE3d> poses;
  for (int i = 0; i < frameCount; ++i) {
    const double s = frameCount > 1 ? static_cast<double>(i) / (frameCount - 1) : 0.0;
    const double x = 0.3 * s;
    // The swing makes 1.5 full periods over the path and moves the eye by up to 7 cm in x.
    const double swing = std::sin(2.0 * kPi * 1.5 * s);
    const Eigen::Vector3d eye(x + 0.07 * swing, 0.04 * std::cos(2.0 * kPi * s) - 0.02,
                              -kSceneDepth - 0.01 * swing);
    poses.push_back(LookAt(eye, Eigen::Vector3d(x, 0.01 * swing, 0.0)));
  }
  return poses;
}

std::vector<SE3d> MapTargetScene::TurnAwayRecordingPath(int frameCount, double reach, double follow) {
  constexpr double kPi = 3.141592653589793;
  std::vector<SE3d> poses;
  for (int i = 0; i < frameCount; ++i) {
    const double s = frameCount > 1 ? static_cast<double>(i) / (frameCount - 1) : 0.0;
    // Look-at point: at the target, then right to x = 0.31 over the middle third.
    const double move = std::clamp((s - 0.1) / 0.3, 0.0, 1.0);
    const double x = reach * (0.5 - 0.5 * std::cos(kPi * move));
    const double swing = std::sin(2.0 * kPi * 2.5 * s);
    const double bob = std::cos(2.0 * kPi * 1.5 * s);
    // The eye follows more slowly at first, so the view turns away as well as moving.
    const Eigen::Vector3d eye(follow * x + 0.04 * swing, 0.03 * bob - 0.01,
                              -kSceneDepth - 0.015 * swing);
    // With follow 0.85, the eye ends at x about 0.26 while the look-at point is at 0.31, so the
    // view stays turned.
    poses.push_back(LookAt(eye, Eigen::Vector3d(x, 0.015 * bob, 0.0)));
  }
  return poses;
}

std::vector<SE3d> MapTargetScene::OffTargetPath(int frameCount, double reach, double follow) {
  constexpr double kPi = 3.141592653589793;
  std::vector<SE3d> poses;
  for (int i = 0; i < frameCount; ++i) {
    const double s = frameCount > 1 ? static_cast<double>(i) / (frameCount - 1) : 0.0;
    // Here move ramps over s 0.1 to 0.2 and wander over s 0.2 to 1. Before s = 0.2, wander is 0
    // and every sine term is zero, so the path is the plain approach.
    const double move = std::clamp((s - 0.1) / 0.1, 0.0, 1.0);
    const double wander = std::clamp((s - 0.2) / 0.8, 0.0, 1.0);
    const double x = reach * (0.5 - 0.5 * std::cos(kPi * move)) +
                     0.02 * std::sin(2.0 * kPi * 1.3 * wander);
    const double y = 0.025 * std::sin(2.0 * kPi * 0.9 * wander);
    const Eigen::Vector3d eye(follow * x + 0.03 * std::sin(2.0 * kPi * 1.7 * wander),
                              y - 0.015 + 0.02 * std::cos(2.0 * kPi * 1.1 * wander),
                              -kSceneDepth + 0.02 * std::sin(2.0 * kPi * 0.7 * wander));
    poses.push_back(LookAt(eye, Eigen::Vector3d(x, y, 0.0)));
  }
  return poses;
}

bool MapTargetScene::writeImageTarget(const std::filesystem::path& targetDataPath,
                                      const std::string& name, double minScale,
                                      int pictureWidth, bool authored) const {
  // An authored target starts from the default options with views set to 0, and any other starts
  // from the quick options; the fields set below override either.
  ImageTargetOptions options = authored ? ImageTargetOptions() : QuickImageTargetOptions();
  if (authored) options.views = 0;
  options.minScale = minScale;
  options.name = name;
  options.width = mTargetWidth;
  // A pictureWidth of 0 or less writes the full-resolution picture.
  if (pictureWidth <= 0) return WriteImageTarget(targetDataPath, mTargetPicture, options);
  // The height keeps the aspect, rounded: 400 wide from an 800 x 600 picture gives 300.
  const int pictureHeight = static_cast<int>(
      std::lround(static_cast<double>(pictureWidth) * mTargetPicture.height() / mTargetPicture.width()));
  return WriteImageTarget(targetDataPath,
                          ResamplePicture(mTargetPicture, pictureWidth, pictureHeight), options);
}

OKAVision::GrayImage MapTargetScene::renderGray(const SE3d& pose, std::uint32_t index) const {
  return mSimulator->render(mScene, pose, TypicalCameraEffects(21), index);
}

namespace {

// The grey frame in all three channels of an interface image.
TALVIQ::Image<3> GreyToRGB(const OKAVision::GrayImage& gray) {
  TALVIQ::Image<3> image;
  image.width = gray.width();
  image.height = gray.height();
  image.channels = 3;
  // Rows are tight, with the step exactly three bytes per pixel and no padding.
  image.step = image.width * 3;
  image.data.resize(static_cast<std::size_t>(image.step) * image.height);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t value = gray.at(x, y)[0];
      for (int c = 0; c < 3; ++c) {
        // Pixels are interleaved row-major with the same grey in all three channels.
        image.data[static_cast<std::size_t>(y) * image.step + 3 * x + c] = value;
      }
    }
  }
  return image;
}

}  // namespace

TALVIQ::Image<3> MapTargetScene::renderRGB(const SE3d& pose, std::uint32_t index) const {
  return GreyToRGB(renderGray(pose, index));
}

TALVIQ::Image<3> MapTargetScene::renderMovingRGB(const SE3d& pose, const SE3d& previous,
                                                 std::uint32_t index) const {
  // The frame uses the same effects, TypicalCameraEffects(21), as renderRGB.
  return GreyToRGB(mSimulator->render(mScene, pose, previous, TypicalCameraEffects(21), index));
}

bool MapTargetScene::writeMapTarget(const std::filesystem::path& targetDataPath,
                                    const std::string& name, std::uint64_t version) const {
  // Scenes without a ground-truth map (Card, or Tabletop with 0 keyframes) return false without
  // writing anything.
  if (mMap == nullptr) return false;
  RIRERI::MapTargetDetectableData data;
  data.mTargetName = name;
  *data.mMap = *mMap;
  data.mMap->mName = name;
  data.mMap->mVersion.store(version);
  // The version is stored both on the map and on the detectable data.
  data.mVersion.store(version);
  return RIRERI::writeMapTarget(targetDataPath, data);
}

bool MapTargetScene::imageTargetInView(const SE3d& pose) const {
  const double half = mTargetWidth / 2.0;
  const double halfHeight = half * mTargetPicture.height() / mTargetPicture.width();
  // Samples an 11 x 11 grid across the target in steps of 0.2 of the half sizes, from edge to
  // edge, and returns true on the first sample that projects inside the kWidth x kHeight image.
  for (int i = 0; i <= 10; ++i) {
    for (int j = 0; j <= 10; ++j) {
      const double x = -half + 0.2 * half * i;
      const double y = -halfHeight + 0.2 * halfHeight * j;
      Eigen::Vector2d pixel;
      // A sample the camera cannot project is skipped rather than counted as out of view.
      if (!mCamera.project(pose.transform(Eigen::Vector3d(x, y, 0.0)), pixel)) continue;
      if (pixel.x() >= 0 && pixel.y() >= 0 && pixel.x() < kWidth && pixel.y() < kHeight) return true;
    }
  }
  return false;
}

}  // namespace okaapi_test
