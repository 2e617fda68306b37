#pragma once

#include <atomic>
#include <cereal/archives/portable_binary.hpp>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "OKAVision/Common/PortableBinaryReader.h"
#include "OKAVision/Common/Types.h"
#include "RIRERI/SLAM/Common/ElementID.h"
#include "RIRERI/SLAM/Common/Keyframe.h"
#include "RIRERI/SLAM/Common/MapPoint.h"
#include "RIRERI/SLAM/Common/MapPointObservation.h"

namespace RIRERI {
namespace SLAM {

using IDSet = std::unordered_set<ElementID>;
template <class T>
using IDMap = std::unordered_map<ElementID, T>;

// A point map: keyframes, map points, the observations that tie them, three indexes over the
// observations, the last id issued of each kind and a version counter.
//
// Ids are issued per kind by pre-incrementing the kind's last id, so the first of each kind is
// {1, key}. Elements are never removed. The add operations do not check the ids they are given
// (callers pass ids of this map) and do not change mVersion; whoever changes the map raises it.
//
// Threads: the map has no lock of its own. Every reader and writer of its contents holds the
// SLAM frame state's mMapMutex; only mVersion and mActive are atomics, read without that lock.
// Maps live on the heap, held by shared pointers.
class Map {
 public:
  // Largest keyframe picture: keyframes are frames of the map's camera, and the largest camera
  // frame the library takes is 1280 x 960 (maps are recorded at 640 x 480). The reader refuses
  // larger pictures before allocating for them; save refuses to write them.
  static constexpr OKAVision::int32 kMaxKeyframeImageWidth = 1280;
  static constexpr OKAVision::int32 kMaxKeyframeImageHeight = 960;

  // An empty, active map of version 0 whose last ids are {0, key}. The system uses key 0.
  Map(OKAVision::uint8 key, std::string name);
  ~Map();

  Map(const Map&) = delete;

  // Copies `source` into this map: activity flag and name; keyframes (sharing their pyramids,
  // with their own keypoint lists), map points and observations whose ids are absent here; the
  // three indexes, the last ids and the version. Meant for a newly constructed map, which then
  // becomes a copy of `source`. Self-assignment does nothing.
  Map& operator=(const Map& source);

  // Adds a keyframe with the next keyframe id; its inverse pose is computed, the pyramid is
  // shared, it has no keypoints. Returns the id.
  ElementID addKeyframe(const OKAVision::SE3d& poseWorldToCamera,
                        std::shared_ptr<OKAVision::GrayImagePyramid> imagePyramid);
  // Adds a map point with the next map-point id (not auxiliary, no reference ids). Returns it.
  ElementID addMapPoint(const Eigen::Vector3d& position, bool fixed);
  // Adds an observation with the next observation id and enters it in the three indexes (an
  // existing keyframe entry of the point in mMapPointToKeyframeObservations is kept). Returns it.
  ElementID addMapPointObservation(const ElementID& keyframeID, const ElementID& mapPointID,
                                   const Eigen::Vector2d& posInImage,
                                   const Eigen::Vector2d& posInCam);

  // Writes the map body of the map-target data file (name, keyframes with their level-0 image,
  // map points, observations, indexes, last ids, version) to `archive`. False, with `reason`,
  // when a keyframe has no pyramid or an empty level 0, or when a value cannot be stored (a
  // non-finite pose or position, a pyramid that was not built, a picture above the largest
  // keyframe picture); nothing is written then. Nothing the reader would refuse is written:
  // pyramids need at least 4 built levels and a factor in (0, 1). Exceptions of the archive (a failing stream) propagate to the caller.
  bool save(cereal::PortableBinaryOutputArchive& archive, std::string& reason) const;

  // Reads a map body written by save into this map, which must be empty (as constructed).
  // Counts are bounded by the bytes that remain; every element id must equal its key and carry
  // this map's key, lie between 1 and the last id of its kind, and every id an element or index
  // refers to must name an element of the map; matrix headers, image headers (pictures at most
  // kMaxKeyframeImageWidth x kMaxKeyframeImageHeight, checked before allocating), flags (0 or 1),
  // pyramid levels (>= 4) and factor (in (0, 1)) are checked, and each keyframe's pyramid is
  // rebuilt from its level-0 image as the camera builds a frame's (no pre-blur). On failure the
  // reader holds the reason and this map may be partly filled: discard it. Never throws.
  bool load(OKAVision::PortableBinaryReader& reader);

  OKAVision::uint8 key() const { return mKey; }

  std::atomic<bool> mActive{true};  // the tracker node tracks only active maps; not stored
  std::string mName;
  IDMap<Keyframe> mKeyframes;
  IDMap<MapPoint> mMapPoints;
  IDMap<MapPointObservation> mMapPointObservations;
  // map point -> (keyframe -> observation): the keyframes that observe each point.
  IDMap<IDMap<ElementID>> mMapPointToKeyframeObservations;
  IDMap<IDSet> mKeyframeToObservations;  // keyframe -> its observations
  IDMap<IDSet> mKeyframeToMapPoints;     // keyframe -> the points it observes
  ElementID mLastMapPointID;
  ElementID mLastKeyframeID;
  ElementID mLastMapPointObservationID;
  std::atomic<OKAVision::uint64> mVersion{0};

 private:
  OKAVision::uint8 mKey;
};

}  // namespace SLAM
}  // namespace RIRERI
