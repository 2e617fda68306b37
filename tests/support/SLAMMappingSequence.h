#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Image/Image.h"
#include "OKAVision/Image/ImagePyramid.h"
#include "RIRERI/SLAM/Common/Map.h"
#include "RIRERI/SLAM/Mapper/KeyframeCreator.h"
#include "RIRERI/SLAM/Tracker/TrackResult.h"
#include "support/TexturedScene.h"

namespace okaapi_test {

// Rendered frames of the SLAM desk scene for mapping tests: the 320 x 240 test camera with lens
// distortion and webcam effects orbiting the target picture at `distance` (about the depth the
// keyframe creator assumes for its corner search), `degreesPerFrame` around the vertical axis
// through the target, starting in front of it. Poses are T_camera_world.
struct SLAMMappingSequence {
  std::shared_ptr<OKAVision::CameraD> camera;
  std::vector<SE3d> poses;
  std::vector<std::shared_ptr<OKAVision::GrayImagePyramid>> pyramids;
  std::vector<OKAVision::Image<OKAVision::PixelGrayF>> depths;
};

SLAMMappingSequence MakeSLAMMappingSequence(int frameCount, double degreesPerFrame,
                                            double distance = 0.9, std::uint32_t seed = 3);
// The same orbit with one frame at each of the given angles (degrees).
SLAMMappingSequence MakeSLAMMappingSequenceAt(const std::vector<double>& degrees,
                                              double distance = 0.9, std::uint32_t seed = 3);
// A camera sliding sideways (+x) by `metresPerFrame` without turning, `distance` in front of the
// target, starting in front of it.
SLAMMappingSequence MakeSLAMSlideSequence(int frameCount, double metresPerFrame, double distance,
                                          std::uint32_t seed = 3);
// Frames of the same camera and scene at the given poses.
SLAMMappingSequence MakeSLAMSequenceFromPoses(const std::vector<SE3d>& poses, std::uint32_t seed);

// Known points of the target picture as the image target gives them: a 12 x 9 grid over its
// 0.18 x 0.13 m middle on z = 0, each with the descriptor of its pixel in `image` (seen at
// `pose`) when that can be computed.
std::vector<RIRERI::SLAM::KnownPoint> MakeTargetKnownPoints(const OKAVision::CameraD& camera,
                                                            const SE3d& pose,
                                                            const OKAVision::GrayImage& image);

// The result an exact tracker would give for frame `frame` of `sequence`: every point of `map`
// that the frame sees unoccluded, found at its projection moved by up to `jitter` pixels, as an
// inlier; success, the true pose, the map's name and the frame id ElementID::Frame(frame). The
// caller holds the map's lock when other threads change the map.
RIRERI::SLAM::TrackResult MakeTruthTrackResult(const SLAMMappingSequence& sequence, int frame,
                                               const RIRERI::SLAM::Map& map, double jitter,
                                               std::uint32_t seed);
// The same for any view: the camera, its pose and its depth buffer.
RIRERI::SLAM::TrackResult MakeTruthTrackResult(const OKAVision::CameraD& camera, const SE3d& pose,
                                               const OKAVision::Image<OKAVision::PixelGrayF>& depth,
                                               int frame, const RIRERI::SLAM::Map& map,
                                               double jitter, std::uint32_t seed);

// Depth accuracy of the points a mapper made (not fixed): each is compared, in the true pose of
// the frame its reference keyframe was made from (found by its pyramid), with the depth buffer
// at its reference observation. Points whose 5 x 5 depth neighbourhood spans more than 1 % (a
// depth edge) are counted apart.
struct MapDepthAccuracy {
  int newPoints = 0;
  int onDepthEdges = 0;
  int withinTwoPercent = 0;
  int withinFivePercent = 0;
  int unknownReference = 0;  // reference keyframe or observation not found in the sequence
  double worstRelativeError = 0.0;  // over the points off depth edges
};
MapDepthAccuracy MeasureMapDepthAccuracy(const SLAMMappingSequence& sequence,
                                         const RIRERI::SLAM::Map& map);

}  // namespace okaapi_test

namespace okaapi_test {

// How RunMapperOverSequence drives the mapper.
struct MapperRunOptions {
  bool threaded = false;
  // Propose every frame as a keyframe candidate (as if the mapper had been busy while the tracker
  // kept proposing); otherwise only frames past the candidate criteria, as the tracker node does.
  bool proposeEveryFrame = false;
  bool createKeyframes = true;  // "Config.Mapper.CreateKeyframe.Enabled"
  int firstFrame = 0;
  int lastFrame = -1;  // -1: the sequence's last frame
};

struct MapperRunResult {
  std::shared_ptr<RIRERI::SLAM::Map> map;
  std::vector<int> keyframeFrames;  // frame of each keyframe, in keyframe id order
  std::uint64_t version = 0;
  std::uint64_t adjustments = 0;
  bool treeExists = false;
  std::size_t treeKeyframes = 0;
  std::size_t candidatesLeft = 0;
  bool initialized = false;
};

// A map named "desk" started from the target's known points in frame `firstFrame` (as the SLAM
// node starts it, with a creator of its own), then the later frames one by one: the frame and an
// exact track result (MakeTruthTrackResult, 0.3 pixel jitter) stored in a SLAM frame state,
// candidates proposed, and the mapper node visited. A threaded mapper misses frames while it is
// busy; the run waits for it to finish at the end and visits it once more.
MapperRunResult RunMapperOverSequence(const SLAMMappingSequence& sequence,
                                      const MapperRunOptions& options);

}  // namespace okaapi_test
