#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "OKAAPI/TrackingFramework.h"
#include "support/InterfacePose.h"
#include "support/MapTargetScene.h"

namespace okaapi_test {

// Distance between the camera centres of two world-to-camera poses.
double CameraCentreDistance(const SE3d& a, const SE3d& b);
// Angle between the rotations of two poses, in degrees.
double RotationDistanceDegrees(const SE3d& a, const SE3d& b);

// What tracking a path with a map target gave, against the path's ground truth. Centre errors
// are shares of the scene's sceneDepth().
struct MapPathOutcome {
  int tracked = 0;
  int accurate = 0;  // tracked within 2 % of the scene depth and 1 degree
  int outOfView = 0;  // frames without the image target in view
  int trackedOutOfView = 0;
  int accurateOutOfView = 0;
  int wrong = 0;  // tracked more than 5 % of the scene depth or 3 degrees off
  int othersReported = 0;  // frames in which another map target was reported tracked
  double worstCentre = 0.0;
  double worstDegrees = 0.0;
  std::string states;  // per frame: '+' tracked, '.' not ('o'/'_' the same without the target)
};

// Feeds `path` rendered by `scene` (noise seeds from `firstIndex`) to `framework` and compares
// the pose reported for the map target `name` with the path.
MapPathOutcome TrackMapPath(TALVIQ::TrackingFramework& framework, const MapTargetScene& scene,
                            const std::string& name, const std::vector<SE3d>& path,
                            std::uint32_t firstIndex = 500);

// Holds the camera still at `pose` (one rendered frame, given again and again) until the
// relocaliser's thread has found the map target `name` (at most 90 s); the frames it took, -1
// when it was not found.
int HoldUntilMapFound(TALVIQ::TrackingFramework& framework, const MapTargetScene& scene,
                      const std::string& name, const SE3d& pose);

// What recording a map target reported.
struct MapRecording {
  bool started = false;  // the framework was set up for recording
  bool saved = false;    // saveMapTarget succeeded after the recording
  std::string states;    // the map per frame, as MapPathOutcome::states
  int firstTarget = -1;  // first frame with the image target reported
  int firstMap = -1;     // first frame with the map reported
  int bothReported = 0;  // frames with the image target and the map reported
  double worstCentre = 0.0;  // worst reported map pose, centre error as a share of the depth
  std::vector<double> centreErrors;  // per frame, that share; -1 when the map was not reported
  std::vector<std::string> saveLog;  // payloads of the lines logged by the save
};

// Records the map target `mapName` from the image target `targetName` (in `data`) along
// `recording`, frames fed as a camera delivers them (30 per second, or slower when rendering
// takes longer), waits for the mapper to finish and saves the map into `output`. With
// `inlineSLAM` the mapper and the relocaliser run on the calling thread (RunSLAMInline) and the
// frames are fed back to back: the recording is the same on every run.
MapRecording RecordMapTarget(const MapTargetScene& scene, const std::filesystem::path& data,
                             const std::filesystem::path& output,
                             const std::vector<SE3d>& recording,
                             const std::string& targetName = "desk_target",
                             const std::string& mapName = "desk_rec", bool inlineSLAM = false);

// Makes the initialised interface framework run its detector, mapper and relocaliser on the
// calling thread, so that what it reports depends on the frames alone: writes an extended-tracker
// configuration file into `folder` and initialises the framework again with it. False when the
// file cannot be written or the framework does not initialise.
bool RunSLAMInline(const std::filesystem::path& folder);

// Waits until the recorded map's version has stopped changing for a second (the mapper's thread
// may still be adding keyframes; at most 30 s); the last version seen.
std::uint64_t WaitForQuietMap(TALVIQ::TrackingFramework& framework);

}  // namespace okaapi_test
