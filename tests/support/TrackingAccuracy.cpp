/*
 * Measures how closely the tracking interface follows a printed target along scripted camera
 * motions. MakeAccuracyFrames turns a motion into per-frame true poses, occluder offsets and light
 * gains. AccuracyBench writes the target data once and renders frames of a scene holding the
 * target over a wall or desk clutter. It then feeds them to a TrackingFramework, optionally on a
 * fixed time schedule. Each reported pose is scored against the truth by AccuracyError, and
 * Summarize reduces a run to rates, percentiles and delays. Framework settings are changed through
 * the process-wide InterfaceContext, so runs share that state.
 */
#include "support/TrackingAccuracy.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <system_error>
#include <thread>

#include <Eigen/Geometry>

#include "OKAAPI/Private/InterfaceContext.h"
#include "OKAAPI/TrackingFramework.h"
#include "RIRERI/ObjectTracker/Framework/ObjectTrackerFramework.h"
#include "RIRERI/ObjectTracker/Node/DetectorNode.h"
#include "support/CameraSimulator.h"
#include "support/DeskClutter.h"
#include "support/GroundTruthFile.h"
#include "support/ImageTargetAuthoring.h"
#include "support/InterfaceImage.h"
#include "support/MathConstants.h"
#include "support/ProceduralPicture.h"
#include "support/TestPaths.h"
#include "support/Trajectory.h"

namespace okaapi_test {

namespace fs = std::filesystem;

namespace {

// The same name is used for the authored target files and for looking up results, so both uses
// must agree.
constexpr const char* kTargetName = "poster";
// SequenceRenderer adds a card only for values above -10, so this value means no occluder.
constexpr double kNoOccluder = -100.0;
// Number of copies of the final, resting leave-and-reenter frame appended to that sequence.
constexpr int kHeldFrames = 12;
// Phase step of the sweep per frame, radians: 130 / 384 (peak speed over swing, 640 px wide).
constexpr double kSweepPhaseStep = 130.0 / 384.0;

struct MotionName {
  AccuracyMotion motion;
  const char* name;
};
// This order sets the order of AllAccuracyMotions, and these names are the only ones
// ParseAccuracyMotion accepts.
constexpr MotionName kMotionNames[] = {
    {AccuracyMotion::kStatic, "static"},       {AccuracyMotion::kSlowOrbit, "orbit"},
    {AccuracyMotion::kFastPan, "pan"},         {AccuracyMotion::kSweep, "sweep"},
    {AccuracyMotion::kZoom, "zoom"},
    {AccuracyMotion::kOcclusion, "occlusion"}, {AccuracyMotion::kLighting, "lighting"},
    {AccuracyMotion::kLeaveAndReenter, "leave"},
};

// The four corners of the target in plane coordinates.
std::array<Eigen::Vector3d, 4> Corners(const TargetPlaneGeometry& geometry) {
  // With y pointing down, the corners run top-left, top-right, bottom-right, bottom-left. Corner 0
  // is the one whose projection feeds the jitter measure.
  const double w = 0.5 * geometry.width;
  const double h = 0.5 * geometry.height;
  return {Eigen::Vector3d(-w, -h, 0.0), Eigen::Vector3d(w, -h, 0.0), Eigen::Vector3d(w, h, 0.0),
          Eigen::Vector3d(-w, h, 0.0)};
}

bool InImage(const OKAVision::CameraD& camera, const Eigen::Vector2d& pixel) {
  // Accepts pixel centres from 0 to size - 1 inclusive on both axes.
  return pixel.x() >= 0.0 && pixel.y() >= 0.0 && pixel.x() <= camera.width() - 1.0 &&
         pixel.y() <= camera.height() - 1.0;
}

// A camera on the orbit around the target at `degrees` from the front, 8 degrees above.
SE3d OrbitPose(double degrees, double distance) {
  const double angle = degrees * kPi / 180.0;
  const double tilt = 8.0 * kPi / 180.0;
  // The eye lies exactly `distance` from the origin. It is turned by the angle about the vertical
  // axis and raised by the tilt; raised means negative y, because the plane's y points down.
  const Eigen::Vector3d eye(distance * std::sin(angle) * std::cos(tilt),
                            -distance * std::sin(tilt),
                            -distance * std::cos(angle) * std::cos(tilt));
  return LookAt(eye, Eigen::Vector3d::Zero());
}

TALVIQ::CameraCalibration CalibrationOf(const OKAVision::CameraD& camera) {
  TALVIQ::CameraCalibration c;
  c.width = camera.width();
  c.height = camera.height();
  c.fx = camera.mFocalLength.x();
  c.fy = camera.mFocalLength.y();
  c.cx = camera.mPrincipalPoint.x();
  c.cy = camera.mPrincipalPoint.y();
  c.distortion = {camera.mDistortion.k1, camera.mDistortion.k2, camera.mDistortion.p1,
                  camera.mDistortion.p2, camera.mDistortion.k3};
  return c;
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  // Nearest-rank index, rounded half up. For example, 10 values at share 0.9 give index 8.1 + 0.5
  // truncated to 8. The min guards shares above 1, and the sort acts on a copy.
  const std::size_t index =
      std::min(values.size() - 1, static_cast<std::size_t>(share * (values.size() - 1) + 0.5));
  return values[index];
}

}  // namespace

std::vector<AccuracyMotion> AllAccuracyMotions() {
  std::vector<AccuracyMotion> motions;
  for (const MotionName& entry : kMotionNames) motions.push_back(entry.motion);
  return motions;
}

const char* AccuracyMotionName(AccuracyMotion motion) {
  for (const MotionName& entry : kMotionNames) {
    if (entry.motion == motion) return entry.name;
  }
  // Unknown values fall back to the first entry's name.
  return "static";
}

std::optional<AccuracyMotion> ParseAccuracyMotion(const std::string& name) {
  for (const MotionName& entry : kMotionNames) {
    if (name == entry.name) return entry.motion;
  }
  return std::nullopt;
}

OKAVision::CameraD AccuracyCamera(int width, int height) {
  return LensCamera(width, height, 0.8 * width);
}

std::vector<AccuracyFrameSetup> MakeAccuracyFrames(AccuracyMotion motion, int frameCount,
                                                   const OKAVision::CameraD& camera,
                                                   const TargetPlaneGeometry& geometry) {
  std::vector<AccuracyFrameSetup> frames;
  // Writing !(width > 0) also rejects a NaN width.
  if (frameCount <= 0 || !camera.isValid() || !(geometry.width > 0.0)) return frames;
  const double fx = camera.mFocalLength.x();
  // The distance at which the target fills half the image width.
  const double distance = geometry.width * fx / (0.5 * camera.width());
  const Eigen::Vector3d origin = Eigen::Vector3d::Zero();
  for (int i = 0; i < frameCount; ++i) {
    // t runs from 0 to 1 over the sequence; a single frame gets 0.
    const double t = frameCount > 1 ? static_cast<double>(i) / (frameCount - 1) : 0.0;
    AccuracyFrameSetup frame;
    frame.occluder = kNoOccluder;
    switch (motion) {
      case AccuracyMotion::kStatic:
        // The eye stays fixed, slightly right of and above the target, about 1.02 viewing
        // distances away.
        frame.T_camera_world = LookAt(Eigen::Vector3d(0.15, -0.1, -1.0) * distance, origin);
        break;
      case AccuracyMotion::kSlowOrbit:
        // Half a degree per frame from -10 degrees, driven by the frame index rather than t. For
        // example, 41 frames end at +10 degrees.
        frame.T_camera_world = OrbitPose(-10.0 + 0.5 * i, distance);
        break;
      case AccuracyMotion::kFastPan: {
        const Eigen::Vector3d eye(0.0, -0.05 * distance, -distance);
        // The aim point swings 0.6 target widths either side with a 20-frame period, while the eye
        // stays put.
        const double aim = 0.6 * geometry.width * std::sin(2.0 * kPi * i / 20.0);
        frame.T_camera_world = LookAt(eye, Eigen::Vector3d(aim, 0.0, 0.0));
        break;
      }
      case AccuracyMotion::kSweep: {
        // The target's centre swings 0.6 of the view width either side of the view's centre,
        // 0.2 view widths per frame at the fastest; while at least half the target is in view
        // it moves 0.11-0.2 view widths per frame (72-130 px at 640 wide).
        const Eigen::Vector3d eye(0.0, -0.05 * distance, -distance);
        // The phase advances kSweepPhaseStep rad per frame, so one full swing cycle takes about
        // 18.6 frames.
        const double aim = 1.2 * geometry.width * std::sin(kSweepPhaseStep * i);
        frame.T_camera_world = LookAt(eye, Eigen::Vector3d(aim, 0.0, 0.0));
        break;
      }
      case AccuracyMotion::kZoom: {
        // From the viewing distance out to 1.2 m, in to 0.15 m and back, at a constant rate.
        const double a = std::log(distance);
        const double far = std::log(1.2);
        const double near = std::log(0.15);
        // Distances are interpolated in log space, so equal steps are equal zoom ratios. total is
        // the summed length of the legs out, in and back. For example, at 0.32 m: a = -1.139, far
        // = 0.182, near = -1.897, so total = 1.321 + 2.079 + 0.758 = 4.158.
        const double total = (far - a) + (far - near) + std::fabs(a - near);
        double s = t * total;
        double d = a;
        // s is consumed leg by leg. The first leg adds it to a, the second subtracts the remainder
        // from far, and the third walks from near back towards a.
        if (s <= far - a) {
          d = a + s;
        } else if ((s -= far - a) <= far - near) {
          d = far - s;
        } else {
          s -= far - near;
          d = near + (a > near ? s : -s);
        }
        frame.T_camera_world =
            LookAt(Eigen::Vector3d(0.12, -0.08, -1.0).normalized() * std::exp(d), origin);
        break;
      }
      case AccuracyMotion::kOcclusion:
        frame.T_camera_world = OrbitPose(-5.0 + 0.25 * i, distance);
        // The card's centre slides from -1 to +1 target widths across the target over the
        // sequence.
        frame.occluder = -1.0 + 2.0 * t;
        break;
      case AccuracyMotion::kLighting: {
        frame.T_camera_world = OrbitPose(-5.0 + 0.25 * i, distance);
        // Dims to half, brightens to 1.3 times, back to 1.
        const double a = 3.0 * t;
        // Piecewise linear in a = 3t. For example, t = 0.5 gives a = 1.5 and a gain of 0.5 + 0.8 *
        // 0.5 = 0.9.
        frame.light = a < 1.0   ? 1.0 - 0.5 * a
                      : a < 2.0 ? 0.5 + 0.8 * (a - 1.0)
                                : 1.3 - 0.3 * (a - 2.0);
        break;
      }
      case AccuracyMotion::kLeaveAndReenter: {
        // Slides sideways, from rest, until the target's near edge is 30 % of the half view
        // beyond the border, and back to rest.
        const double halfView = distance * 0.5 * camera.width() / fx;
        const double shift =
            1.3 * (halfView + 0.5 * geometry.width) * 0.5 * (1.0 - std::cos(2.0 * kPi * t));
        frame.T_camera_world =
            LookAt(Eigen::Vector3d(shift, 0.0, -distance), Eigen::Vector3d(shift, 0.0, 0.0));
        break;
      }
    }
    frames.push_back(frame);
  }
  if (motion == AccuracyMotion::kLeaveAndReenter) {
    // The last pose is back at rest; holding it for kHeldFrames more frames leaves room to observe
    // reacquisition.
    frames.resize(frames.size() + kHeldFrames, frames.back());
  }
  return frames;
}

double AccuracyError(const OKAVision::CameraD& camera, const TargetPlaneGeometry& geometry,
                     const SE3d& pose, const SE3d& truth) {
  double sum = 0.0;
  int count = 0;
  bool allInside = true;
  // The first measure is the mean pixel distance between the corners as projected by the estimate
  // and by the truth. It is used only when all four true corners project inside the image.
  for (const Eigen::Vector3d& corner : Corners(geometry)) {
    Eigen::Vector2d a;
    Eigen::Vector2d b;
    // A corner that either pose cannot project abandons the corner measure.
    if (!camera.project(pose.transform(corner), a) || !camera.project(truth.transform(corner), b)) {
      allInside = false;
      break;
    }
    allInside = allInside && InImage(camera, b);
    sum += (a - b).norm();
    ++count;
  }
  if (allInside && count == 4) return sum / 4.0;
  sum = 0.0;
  count = 0;
  constexpr int kGrid = 9;
  // The fallback uses a 9 x 9 grid over the target and counts only points the truth shows inside
  // the image. If the estimate cannot project such a point, the error is 1e9.
  for (int j = 0; j < kGrid; ++j) {
    for (int i = 0; i < kGrid; ++i) {
      const Eigen::Vector3d point((static_cast<double>(i) / (kGrid - 1) - 0.5) * geometry.width,
                                  (static_cast<double>(j) / (kGrid - 1) - 0.5) * geometry.height,
                                  0.0);
      Eigen::Vector2d b;
      if (!camera.project(truth.transform(point), b) || !InImage(camera, b)) continue;
      Eigen::Vector2d a;
      if (!camera.project(pose.transform(point), a)) return 1e9;
      sum += (a - b).norm();
      ++count;
    }
  }
  // When no grid point is in view, the error is also 1e9, far above every threshold in Summarize.
  return count > 0 ? sum / count : 1e9;
}

AccuracySummary Summarize(AccuracyMotion motion, const std::vector<AccuracyFrame>& frames) {
  AccuracySummary s;
  s.name = AccuracyMotionName(motion);
  s.frames = static_cast<int>(frames.size());
  std::vector<double> errors;
  for (const AccuracyFrame& frame : frames) {
    // correct counts tracked frames within 5 px among frames showing at least half the target.
    // over10 counts frames at 10 px or more among all tracked frames.
    if (frame.visible >= 0.5) {
      ++s.halfVisible;
      if (frame.tracked && frame.error <= 5.0) ++s.correct;
    }
    if (!frame.tracked) continue;
    ++s.tracked;
    errors.push_back(frame.error);
    if (frame.error >= 10.0) ++s.over10;
  }
  s.correctRate = s.halfVisible > 0 ? static_cast<double>(s.correct) / s.halfVisible : 0.0;
  s.over10Rate = s.tracked > 0 ? static_cast<double>(s.over10) / s.tracked : 0.0;
  // The percentiles cover tracked frames only, and are 0 when none were tracked.
  s.median = Percentile(errors, 0.5);
  s.p90 = Percentile(errors, 0.9);

  // Leaving the view: frames still reported tracked once the target is wholly out of view, and
  // frames from wholly in view again until tracked.
  const auto out = std::find_if(frames.begin(), frames.end(),
                                [](const AccuracyFrame& f) { return f.visible <= 0.0; });
  if (out != frames.end()) {
    auto lost = std::find_if(out, frames.end(), [](const AccuracyFrame& f) { return !f.tracked; });
    s.lostDelay = static_cast<int>(lost - out);
    // gone is the first frame visible again after out, and back is the first frame from there with
    // the whole target in view. reacquireDelay counts frames from back until tracking resumes, or
    // is 1000 if it never does. Without such a frame it is left unset.
    const auto gone = std::find_if(out, frames.end(),
                                   [](const AccuracyFrame& f) { return f.visible > 0.0; });
    const auto back = std::find_if(gone, frames.end(),
                                   [](const AccuracyFrame& f) { return f.visible >= 0.999; });
    if (back != frames.end()) {
      const auto found =
          std::find_if(back, frames.end(), [](const AccuracyFrame& f) { return f.tracked; });
      s.reacquireDelay = found == frames.end() ? 1000 : static_cast<int>(found - back);
    }
  }

  if (motion == AccuracyMotion::kStatic) {
    // After the smoother's first updates.
    std::vector<Eigen::Vector2d> corners;
    // The first five frames are skipped. Jitter is the RMS distance of the tracked first corner
    // from its mean, in pixels, and needs at least two samples.
    for (std::size_t i = 5; i < frames.size(); ++i) {
      if (frames[i].tracked) corners.push_back(frames[i].corner);
    }
    if (corners.size() >= 2) {
      Eigen::Vector2d mean = Eigen::Vector2d::Zero();
      for (const Eigen::Vector2d& c : corners) mean += c;
      mean /= static_cast<double>(corners.size());
      double sum = 0.0;
      for (const Eigen::Vector2d& c : corners) sum += (c - mean).squaredNorm();
      s.jitter = std::sqrt(sum / corners.size());
    }
  }
  return s;
}

AccuracyBench::AccuracyBench(const OKAVision::GrayImage& picture, double targetWidth,
                             int simulatedViews)
    : mRoot(MakeTempDir("tracking_accuracy")), mPicture(picture) {
  ImageTargetOptions options;
  options.name = kTargetName;
  options.width = targetWidth;
  // Few simulated views keep the authoring quick: the sequences meet the target mostly while it
  // is tracked, and this kit measures tracking.
  options.views = simulatedViews;
  // The scoring geometry uses the same width as the target being authored.
  mGeometry = TargetPlaneGeometry::ForPicture(picture.width(), picture.height(), targetWidth);
  // A failed write leaves mValid false and the reason in mError, and every later run then returns
  // nothing.
  mValid = WriteImageTarget(mRoot, picture, options, &mError);
}

AccuracyBench::~AccuracyBench() {
  std::error_code ignored;
  // Removal errors are ignored so that destruction does not throw.
  fs::remove_all(mRoot, ignored);
}

const TexturedScene& AccuracyBench::sceneFor(const AccuracySetup& setup) {
  const std::uint32_t seed = setup.effects.seed;
  // The scene is cached and rebuilt only when the clutter choice or the effects seed changes. A
  // returned reference stays valid until the next rebuild.
  if (mScene && mSceneClutter == setup.deskClutter && mSceneSeed == seed) return *mScene;
  mScene = std::make_unique<TexturedScene>();
  mScene->mBackground = 110.0;
  // The target sits at the world origin with an identity pose, so each frame's T_camera_world is
  // directly the true target pose.
  mScene->addPlanarTarget(kTargetName, mPicture, mGeometry.width, SE3d());
  if (setup.deskClutter) {
    AddDeskClutter(*mScene, SE3d(), mGeometry.width, mGeometry.height, seed + 100);
  } else {
    // The wall lies 1 mm behind the target, away from the cameras on the negative z side. It
    // measures 6 x 4.5 target widths and is textured at a quarter of the target's texel density.
    mScene->addWall("wall",
                    SE3d(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0.0, 0.0, 0.001)),
                    6.0 * mGeometry.width, 4.5 * mGeometry.width, seed + 100,
                    0.25 * mGeometry.pictureWidth / mGeometry.width);
  }
  mSceneClutter = setup.deskClutter;
  mSceneSeed = seed;
  return *mScene;
}

std::vector<AccuracyFrame> AccuracyBench::run(AccuracyMotion motion, const AccuracySetup& setup) {
  if (!mValid) return {};
  // A negative interval renders each frame just before it is fed. Otherwise every frame is
  // rendered first, so that rendering does not hold up the timed schedule.
  if (setup.feedInterval < 0.0) return feed(motion, setup, nullptr);
  // Every frame is rendered before the first is fed.
  const std::vector<OKAVision::GrayImage> rendered = render(motion, setup);
  if (rendered.empty()) return {};
  return feed(motion, setup, &rendered);
}

std::vector<AccuracyFrame> AccuracyBench::run(AccuracyMotion motion, const AccuracySetup& setup,
                                              const std::vector<OKAVision::GrayImage>& frames) {
  // The frames must match the motion's step count for this setup, otherwise feed returns nothing.
  return feed(motion, setup, &frames);
}

namespace {

// The frame setups of `motion` for `setup`'s frame count.
std::vector<AccuracyFrameSetup> SequenceSteps(AccuracyMotion motion, const AccuracySetup& setup,
                                              const OKAVision::CameraD& camera,
                                              const TargetPlaneGeometry& geometry) {
  int frameCount = setup.frames;
  if (motion == AccuracyMotion::kZoom || motion == AccuracyMotion::kLeaveAndReenter) {
    // Zoom and leave-and-reenter run 1.5 times as many frames, so 60 becomes 90; leave-and-reenter
    // then adds its held frames on top.
    frameCount += frameCount / 2;
  }
  return MakeAccuracyFrames(motion, frameCount, camera, geometry);
}

// Renders the frames of a sequence: `scene` along `steps`, a card occluding the target where a
// step asks for it, with the camera effects of `setup`.
class SequenceRenderer {
 public:
  SequenceRenderer(const TexturedScene& scene, const OKAVision::CameraD& camera,
                   const std::vector<AccuracyFrameSetup>& steps, const AccuracySetup& setup,
                   const TargetPlaneGeometry& geometry)
      : mScene(scene),
        mSteps(steps),
        mSetup(setup),
        mGeometry(geometry),
        mCard(MakeCornerRichPicture(96, 240, setup.effects.seed + 200)),
        mSimulator(camera, setup.supersampling) {}

  bool isValid() const { return mSimulator.isValid(); }

  // The frame of step `i`, empty when it cannot be rendered.
  OKAVision::GrayImage frame(std::size_t i) const {
    const AccuracyFrameSetup& f = mSteps[i];
    const TexturedScene* shown = &mScene;
    TexturedScene occluded;
    // An occluded frame copies the scene, which shares its textures through shared_ptr. It then
    // adds a card 2 cm in front of the target, towards the cameras, at the step's sideways offset.
    if (f.occluder > -10.0) {
      occluded = mScene;
      const SE3d place(Eigen::Quaterniond::Identity(),
                       Eigen::Vector3d(f.occluder * mGeometry.width, 0.0, -0.02));
      occluded.addPlane("card", mCard, 0.4 * mGeometry.width, 1.3 * mGeometry.height, place);
      shown = &occluded;
    }
    // The effects drift with the frame index, and the step's light value scales the sensor gain.
    CameraEffects effects = Drifted(mSetup.effects, mSetup.drift, static_cast<int>(i));
    effects.gain *= f.light;
    // The first frame passes its own pose as the previous one. The frame index is the render seed,
    // so the same step always gives the same frame.
    const SE3d& previous = mSteps[i > 0 ? i - 1 : 0].T_camera_world;
    return mSimulator.render(*shown, f.T_camera_world, previous, effects,
                             static_cast<std::uint32_t>(i));
  }

 private:
  // These are references: scene, steps, setup and geometry must outlive the renderer.
  const TexturedScene& mScene;
  const std::vector<AccuracyFrameSetup>& mSteps;
  const AccuracySetup& mSetup;
  const TargetPlaneGeometry& mGeometry;
  OKAVision::GrayImage mCard;
  CameraSimulator mSimulator;
};

}  // namespace

std::vector<OKAVision::GrayImage> AccuracyBench::render(AccuracyMotion motion,
                                                        const AccuracySetup& setup) {
  std::vector<OKAVision::GrayImage> rendered;
  if (!mValid) return rendered;
  const OKAVision::CameraD camera = AccuracyCamera(setup.width, setup.height);
  const std::vector<AccuracyFrameSetup> steps = SequenceSteps(motion, setup, camera, mGeometry);
  // sceneFor may rebuild the cached scene, which invalidates references from earlier calls.
  const SequenceRenderer renderer(sceneFor(setup), camera, steps, setup, mGeometry);
  if (!renderer.isValid()) {
    mError = "camera simulator";
    return rendered;
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    rendered.push_back(renderer.frame(i));
    // A single frame that cannot be rendered discards the whole sequence.
    if (rendered.back().empty()) {
      mError = "render";
      return {};
    }
  }
  return rendered;
}

std::vector<AccuracyFrame> AccuracyBench::feed(AccuracyMotion motion, const AccuracySetup& setup,
                                               const std::vector<OKAVision::GrayImage>* rendered) {
  std::vector<AccuracyFrame> outcomes;
  if (!mValid) return outcomes;
  const OKAVision::CameraD camera = AccuracyCamera(setup.width, setup.height);
  const std::vector<AccuracyFrameSetup> frames = SequenceSteps(motion, setup, camera, mGeometry);
  // Pre-rendered frames must match this motion's step count, so frame i pairs with step i.
  if (rendered != nullptr && rendered->size() != frames.size()) {
    mError = "rendered frames";
    return outcomes;
  }
  const SequenceRenderer renderer(sceneFor(setup), camera, frames, setup, mGeometry);
  if (!renderer.isValid()) {
    mError = "camera simulator";
    return outcomes;
  }

  TALVIQ::TrackingFramework framework;
  if (!framework.setCameraCalibration(CalibrationOf(camera)) ||
      !framework.setTargetDataPath(mRoot.string()) || !framework.setTargetNames({kTargetName}) ||
      !framework.initialize()) {
    mError = "initialize";
    return outcomes;
  }
  TALVIQ::InterfaceContext& context = TALVIQ::InterfaceContext::instance();
  // The shared config is changed, and the context's framework re-initialised, only when threading
  // or smoothing differs from the current values.
  const bool threaded = !setup.inlineDetector;
  if (context.config.mDetectThreadedMode.value != threaded ||
      context.config.mTrackerPoseSmootherEnabled.value != setup.smoothing) {
    context.config.mDetectThreadedMode.value = threaded;
    context.config.mTrackerPoseSmootherEnabled.value = setup.smoothing;
    if (context.framework == nullptr || !context.framework->initialize()) {
      mError = "re-initialise";
      return outcomes;
    }
  }

  // A fixed RANSAC seed must reach the image detector through the context's detector node; if it
  // cannot, the run returns no frames.
  if (setup.ransacSeed.has_value()) {
    auto* node = context.framework != nullptr
                     ? dynamic_cast<RIRERI::DetectorNode*>(context.framework->detectorNode())
                     : nullptr;
    RIRERI::DetectorImpl* detector = node != nullptr ? node->imageDetector() : nullptr;
    if (detector == nullptr) {
      mError = "no image detector";
      return outcomes;
    }
    detector->setRansacSeed(*setup.ransacSeed);
  }

  // Conjugating by diag(1, -1, -1) turns the reported rotation and translation into this file's
  // frames, negating y and z on both sides.
  const Eigen::Matrix3d flip = Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal();
  const Eigen::Vector3d firstCorner = Corners(mGeometry)[0];
  const auto start = std::chrono::steady_clock::now();
  std::size_t fed = 0;
  // The target's result on the last frame fed, when reported tracked.
  std::optional<TALVIQ::ObjectTrackResult> reported;
  // Feeds `grey` once the feed interval has passed; false when the interface refuses it.
  const auto feedFrame = [&](const OKAVision::GrayImage& grey) {
    // Frame n waits until start + n * interval, so the schedule does not drift. A frame that is
    // already late is fed at once.
    if (setup.feedInterval >= 0.0) {
      std::this_thread::sleep_until(
          start + std::chrono::duration<double>(setup.feedInterval * static_cast<double>(fed)));
    }
    ++fed;
    // The result is cleared on every frame so that a stale earlier result is never scored.
    reported.reset();
    if (!framework.process(InterfaceImage(grey))) return false;
    const auto results = framework.getTrackingResult();
    const auto it = results.find(kTargetName);
    // Only trackingState 1 counts as tracked.
    if (it != results.end() && it->second.trackingState == 1) reported = it->second;
    return true;
  };
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const AccuracyFrameSetup& f = frames[i];
    const OKAVision::GrayImage grey = rendered == nullptr ? renderer.frame(i) : (*rendered)[i];
    if (grey.empty()) {
      mError = "render";
      return {};
    }
    // A refused frame ends the sequence, and outcomes then hold only the frames before it.
    if (!feedFrame(grey)) break;

    const SE3d truth = f.T_camera_world;  // the target lies at the world origin
    AccuracyFrame outcome;
    // Visibility comes from the true pose, whether or not the frame was tracked.
    outcome.visible = VisibleFraction(camera, truth, mGeometry);
    if (reported) {
      const TALVIQ::ObjectTrackResult* it = &*reported;
      Eigen::Matrix3d rotation;
      // The reported rotation is read row-major: element k goes to row k / 3, column k % 3.
      for (int k = 0; k < 9; ++k) rotation(k / 3, k % 3) = it->rotation[k];
      const Eigen::Vector3d translation(it->translation[0], it->translation[1],
                                        it->translation[2]);
      const SE3d reported(Eigen::Matrix3d(flip * rotation * flip), flip * translation);
      outcome.tracked = true;
      outcome.error = AccuracyError(camera, mGeometry, reported, truth);
      // The first corner's projection under the reported pose is the sample Summarize uses for
      // jitter on static runs.
      camera.project(reported.transform(firstCorner), outcome.corner);
    }
    outcomes.push_back(outcome);
  }
  return outcomes;
}

}  // namespace okaapi_test
