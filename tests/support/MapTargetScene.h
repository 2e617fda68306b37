#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "OKAAPI/Types.h"
#include "OKAVision/Geometry/Camera.h"
#include "RIRERI/SLAM/Common/Map.h"
#include "support/CameraSimulator.h"
#include "support/SLAMScene.h"
#include "support/TexturedScene.h"

namespace okaapi_test {

// The desk scene as a map target sees it at the interface's map-target resolution (640 x 480,
// fx 600, the test lens): a ground-truth map of keyframes along a sweep from the image target to
// the desk's right-hand side, and camera paths over the same region.
class MapTargetScene {
 public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 480;
  static constexpr double kFocalLength = 600.0;
  static constexpr double kSceneDepth = 0.32;  // distance of the paths from the desk

  // Renders `keyframeCount` keyframes evenly along the sweep and builds the map (a few seconds
  // at most); with 0 there is no map (map() is null). `focalLength` in pixels (the test lens's
  // distortion at any focal length).
  explicit MapTargetScene(std::uint32_t seed = 3, int keyframeCount = 6,
                          double focalLength = kFocalLength);

  // A small target close to the camera on a low-texture surface: a postcard (kCardWidth wide, a
  // photo-like picture of 840 x 600 pixels) lying on a plain table that shows only faint, smooth
  // shading, seen by a 640 x 480 camera of fx 640 (the test lens's distortion) from 0.2-0.25 m.
  // A map recorded there holds little but the card. No ground-truth map (map() is null).
  static MapTargetScene Card(std::uint32_t seed = 5);
  static constexpr double kCardWidth = 0.105;
  static constexpr double kCardFocalLength = 640.0;
  static constexpr double kCardDepth = 0.24;  // distance of the card paths from the table

  // The image target of the desk scene (0.2 m) on the plain table of Card, with a few photos and
  // a book lying on the table to its right (0.15-0.5 m from its centre) and one photo to its
  // left, seen by the desk scene's camera: off the target a map holds only the objects' points,
  // bunched where they lie in the view. The desk scene's paths fit it. With `keyframeCount` > 0
  // a ground-truth map of that many keyframes along TurnAwayRecordingPath (map()).
  static MapTargetScene Tabletop(std::uint32_t seed = 3, int keyframeCount = 0);

  // A hand-held take over the card of `frameCount` poses at 25 frames per second: the camera
  // wanders within a few centimetres of a point `depth` above the card, looking at points
  // near the card's centre, with a hand's tremor on top. Every `seed` gives another take.
  static std::vector<SE3d> CardHandHeldPath(int frameCount, std::uint32_t seed,
                                            double depth = kCardDepth);

  const OKAVision::CameraD& camera() const { return mCamera; }
  const CameraSimulator& simulator() const { return *mSimulator; }
  const TexturedScene& scene() const { return mScene; }
  // Distance of the scene's paths from the target's plane (the scale of centre errors).
  double sceneDepth() const { return mSceneDepth; }
  // Width of the image target's picture in metres.
  double targetWidth() const { return mTargetWidth; }
  // The image target's four corners (top left, top right, bottom right, bottom left) in the
  // frame of `pose`, lens distortion included; false when one is behind the camera.
  bool targetCorners(const SE3d& pose, std::array<Eigen::Vector2d, 4>& corners) const;
  // The ground-truth map (name "map", version 0).
  const std::shared_ptr<RIRERI::SLAM::Map>& map() const { return mMap; }

  // The interface calibration of camera().
  TALVIQ::CameraCalibration calibration() const;

  // A path of `frameCount` world-to-camera poses that starts looking beside the image target
  // (about half of it in view) and sweeps right until the target is out of view, with the camera
  // bobbing and turning as a hand-held one does.
  static std::vector<SE3d> SweepPath(int frameCount);

  // A recording path of `frameCount` poses: starts in front of the image target (whole in view),
  // then sweeps right over the desk like SweepPath's region while swinging side to side, so the
  // view turns by several degrees every few frames.
  static std::vector<SE3d> RecordingPath(int frameCount);

  // A recording path of `frameCount` poses that starts in front of the image target (whole in
  // view), turns and moves right until the target is out of view (after about a third of the
  // frames) and then lingers over the desk's right-hand side, swinging side to side and up and
  // down so that the view there is seen from several places.
  // `reach` is where the view ends up (x of the look-at point), `follow` the share of that the
  // eye moves (the rest the view turns).
  static std::vector<SE3d> TurnAwayRecordingPath(int frameCount, double reach = 0.31,
                                                 double follow = 0.85);

  // A tracking path of `frameCount` poses over the region TurnAwayRecordingPath covers: a
  // tenth of the frames in front of the image target, a tenth moving right, and the rest
  // wandering over the desk's right-hand side with the image target out of view.
  static std::vector<SE3d> OffTargetPath(int frameCount, double reach = 0.31,
                                         double follow = 0.85);

  // Writes the scene's image-target picture (0.2 m wide) as the image target `name`, trained
  // for detection down to `minScale` of its 800-pixel width (0.5: about 0.3 m away with the
  // test lens, a little farther within the detector's tolerance; 0.15: about 1 m).
  // With `pictureWidth` > 0 the picture is first resampled to that many pixels wide, as a
  // target made from one rectified camera frame is. With `authored` the target has the
  // authoring tool's detection views (every scale from `minScale` to 2.2 in quarter octaves,
  // foreshortened views too; corners ranked by strength), as a user's target has.
  bool writeImageTarget(const std::filesystem::path& targetDataPath, const std::string& name,
                        double minScale = 0.5, int pictureWidth = 0, bool authored = false) const;

  // Frame `index` of `path`, grey, with webcam effects.
  OKAVision::GrayImage renderGray(const SE3d& pose, std::uint32_t index) const;
  // The same as an interface RGB image (grey in all three channels).
  TALVIQ::Image<3> renderRGB(const SE3d& pose, std::uint32_t index) const;
  // A frame of a camera moving from `previous` to `pose` in one frame interval, as renderRGB
  // with motion blur half the image motion long (the webcam's half-open shutter).
  TALVIQ::Image<3> renderMovingRGB(const SE3d& pose, const SE3d& previous,
                                   std::uint32_t index) const;

  // Writes the map as the map target `name` (folder "TRACK_" + name in `targetDataPath`) with
  // the map target writer, the map's version set to `version`. False when writing fails.
  bool writeMapTarget(const std::filesystem::path& targetDataPath, const std::string& name,
                      std::uint64_t version) const;

  // Whether the image target (0.2 m at the origin) is inside the view of `pose` at all.
  bool imageTargetInView(const SE3d& pose) const;

 private:
  MapTargetScene(std::uint32_t seed, const OKAVision::CameraD& camera, TexturedScene scene,
                 OKAVision::GrayImage targetPicture, double targetWidth, double sceneDepth);

  std::uint32_t mSeed;
  OKAVision::CameraD mCamera;
  OKAVision::GrayImage mTargetPicture;
  double mTargetWidth = 0.0;
  double mSceneDepth = kSceneDepth;
  TexturedScene mScene;
  std::unique_ptr<CameraSimulator> mSimulator;
  std::shared_ptr<RIRERI::SLAM::Map> mMap;
};

}  // namespace okaapi_test
