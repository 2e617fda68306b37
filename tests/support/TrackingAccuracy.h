#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Image/Image.h"
#include "support/CameraEffects.h"
#include "support/TargetPlaneGeometry.h"
#include "support/TexturedScene.h"

namespace okaapi_test {

// Camera motions of the tracking-accuracy check. The target lies at the world origin (plane
// z = 0) and is seen from the negative z side, at the viewing distance from which it fills half
// the image width unless the motion says otherwise.
enum class AccuracyMotion {
  kStatic,           // one oblique view, held
  kSlowOrbit,        // the camera circles the target at half a degree per frame
  kFastPan,          // the camera turns left and right across the target, a tenth of the view
                     // per frame at the fastest
  kSweep,            // the camera swings left and right across the target and past it, the
                     // target crossing the view at 60-130 px per frame (at 640 px wide)
  kZoom,             // the camera moves from the viewing distance out to 1.2 m, in to 0.15 m
                     // and back
  kOcclusion,        // slow orbit while a card slides across the target, hiding up to 40 %
  kLighting,         // slow orbit while the light dims to half and brightens to 1.3 times
  kLeaveAndReenter,  // the camera slides from rest until the target is out of view, back to
                     // rest, and holds
};

// Every motion in the order of the accuracy table.
std::vector<AccuracyMotion> AllAccuracyMotions();
// "static", "orbit", "pan", "sweep", "zoom", "occlusion", "lighting", "leave".
const char* AccuracyMotionName(AccuracyMotion motion);
std::optional<AccuracyMotion> ParseAccuracyMotion(const std::string& name);

// What one frame of a sequence shows.
struct AccuracyFrameSetup {
  SE3d T_camera_world;
  double light = 1.0;     // camera gain factor (lighting change)
  double occluder = -1.0;  // horizontal position of the occluding card, in target widths from
                           // the target's centre; below -10 for none
};

// The frames of `motion`, `frameCount` of them (kLeaveAndReenter adds 12 held frames at the
// end), for `camera` and a target `geometry`.
std::vector<AccuracyFrameSetup> MakeAccuracyFrames(AccuracyMotion motion, int frameCount,
                                                   const OKAVision::CameraD& camera,
                                                   const TargetPlaneGeometry& geometry);

// How the check is run.
struct AccuracySetup {
  int width = 640;
  int height = 480;
  int frames = 40;            // per motion; kZoom and kLeaveAndReenter run 1.5 times as many
  bool smoothing = true;      // the interface's pose smoothing (on by default for image targets)
  bool inlineDetector = true;  // detector runs before the tracker on every frame
  // The image detector's RANSAC seed: with one (and the inline detector) a run is reproducible;
  // without, every RANSAC run draws a fresh seed as in use.
  std::optional<std::uint32_t> ransacSeed;
  // Below zero each frame is fed as soon as it is rendered (renders take longer than a camera's
  // frame interval); otherwise every frame is rendered first and they are fed this many seconds
  // apart, 0 without any pause.
  double feedInterval = -1.0;
  int supersampling = 2;
  // The target lies on a desk cluttered with cards and boxes; otherwise on one textured wall
  // (a quicker render).
  bool deskClutter = true;
  // What the camera does to each frame (motion blur from the previous frame's pose included),
  // and the drift of its automatic exposure; kLighting multiplies the gain further.
  CameraEffects effects = TypicalCameraEffects(7);
  PhotometricDrift drift = MildDrift();

  static PhotometricDrift MildDrift() {
    PhotometricDrift drift;
    drift.gainAmplitude = 0.1;
    drift.gammaAmplitude = 0.15;
    drift.periodFrames = 60.0;
    return drift;
  }
};

// One frame's outcome against the ground truth.
struct AccuracyFrame {
  double visible = 0.0;  // share of the target inside the frame
  bool tracked = false;  // reported with tracking state 1
  double error = -1.0;   // pixels, when tracked (see AccuracyError)
  Eigen::Vector2d corner = Eigen::Vector2d::Zero();  // reported first corner, pixels (jitter)
};

// Figures of one sequence.
struct AccuracySummary {
  std::string name;
  int frames = 0;
  int halfVisible = 0;      // frames with at least half of the target in view
  int correct = 0;          // of those, tracked within 5 px
  double correctRate = 0.0;  // correct / halfVisible
  int tracked = 0;          // frames reported tracked
  double median = 0.0;      // error over the tracked frames, pixels
  double p90 = 0.0;
  int over10 = 0;           // tracked frames with an error of 10 px or more
  double over10Rate = 0.0;  // over10 / tracked
  int lostDelay = -1;       // frames reported tracked after the target left the view (-1: n/a)
  int reacquireDelay = -1;  // frames from wholly in view again to tracked (-1: n/a; 1000: never)
  double jitter = -1.0;     // RMS motion of the reported corner around its mean, static only
};

// Pixel error of a reported pose: the mean distance of the target's four corners projected with
// `pose` and with `truth`; when a corner lies outside the image, the mean over the points of a
// 9 x 9 grid on the target that lie inside it instead. A pose that cannot project gives 1e9.
double AccuracyError(const OKAVision::CameraD& camera, const TargetPlaneGeometry& geometry,
                     const SE3d& pose, const SE3d& truth);

// The figures of a sequence from its frames (jitter only for kStatic).
AccuracySummary Summarize(AccuracyMotion motion, const std::vector<AccuracyFrame>& frames);

// The check's camera for a frame size: fx = fy = 0.8 width (a 64-degree webcam lens) with the
// test kit's webcam barrel distortion.
OKAVision::CameraD AccuracyCamera(int width, int height);

// Writes the target files of `picture` ("poster", printed `targetWidth` metres wide; default
// authoring with `simulatedViews` simulated views, 2 unless given) into a temporary folder once,
// then runs sequences of it through the exported interface.
class AccuracyBench {
 public:
  AccuracyBench(const OKAVision::GrayImage& picture, double targetWidth, int simulatedViews = 2);
  ~AccuracyBench();
  AccuracyBench(const AccuracyBench&) = delete;
  AccuracyBench& operator=(const AccuracyBench&) = delete;

  bool isValid() const { return mValid; }
  const std::string& error() const { return mError; }
  const TargetPlaneGeometry& geometry() const { return mGeometry; }

  // Renders `motion` with `setup` and runs it through TALVIQ::TrackingFramework; one entry per
  // frame, empty (with error() set) when the interface cannot be initialised.
  std::vector<AccuracyFrame> run(AccuracyMotion motion, const AccuracySetup& setup);

  // The frames of `motion` with `setup`, as run() renders them; empty (with error() set) when
  // one cannot be rendered.
  std::vector<OKAVision::GrayImage> render(AccuracyMotion motion, const AccuracySetup& setup);

  // As run(), feeding `frames` from render() instead of rendering them: `setup` may differ from
  // the one they were rendered with only in how they are fed and tracked (feedInterval,
  // inlineDetector, smoothing, ransacSeed). Runs several feeds of one sequence without
  // rendering it again.
  std::vector<AccuracyFrame> run(AccuracyMotion motion, const AccuracySetup& setup,
                                 const std::vector<OKAVision::GrayImage>& frames);

 private:
  // The target on its desk or wall, made once per background and seed.
  const TexturedScene& sceneFor(const AccuracySetup& setup);
  // Runs the sequence, rendering each frame when `rendered` is null.
  std::vector<AccuracyFrame> feed(AccuracyMotion motion, const AccuracySetup& setup,
                                  const std::vector<OKAVision::GrayImage>* rendered);

  std::unique_ptr<TexturedScene> mScene;
  bool mSceneClutter = false;
  std::uint32_t mSceneSeed = 0;
  std::filesystem::path mRoot;
  OKAVision::GrayImage mPicture;
  TargetPlaneGeometry mGeometry;
  bool mValid = false;
  std::string mError;
};

}  // namespace okaapi_test
