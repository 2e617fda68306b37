#pragma once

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

  const OKAVision::CameraD& camera() const { return mCamera; }
  const CameraSimulator& simulator() const { return *mSimulator; }
  const TexturedScene& scene() const { return mScene; }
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

  // Writes the scene's image-target picture (0.2 m wide) as the image target `name`.
  bool writeImageTarget(const std::filesystem::path& targetDataPath, const std::string& name) const;

  // Frame `index` of `path`, grey, with webcam effects.
  OKAVision::GrayImage renderGray(const SE3d& pose, std::uint32_t index) const;
  // The same as an interface RGB image (grey in all three channels).
  TALVIQ::Image<3> renderRGB(const SE3d& pose, std::uint32_t index) const;

  // Writes the map as the map target `name` (folder "TRACK_" + name in `targetDataPath`) with
  // the map target writer, the map's version set to `version`. False when writing fails.
  bool writeMapTarget(const std::filesystem::path& targetDataPath, const std::string& name,
                      std::uint64_t version) const;

  // Whether the image target (0.2 m at the origin) is inside the view of `pose` at all.
  bool imageTargetInView(const SE3d& pose) const;

 private:
  std::uint32_t mSeed;
  OKAVision::CameraD mCamera;
  TexturedScene mScene;
  std::unique_ptr<CameraSimulator> mSimulator;
  std::shared_ptr<RIRERI::SLAM::Map> mMap;
};

}  // namespace okaapi_test
