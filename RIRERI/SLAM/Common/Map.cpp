/*
 * Builds and copies a point map. The constructor starts every table at eight buckets and every
 * last id at {0, key}. The add operations take the next id of their kind by pre-incrementing its
 * last id, so a fresh map issues {1, key}, then {2, key}. Adding an observation also enters it in
 * the three indexes, creating their entries on first use. Assignment copies the element tables
 * entry by entry, leaving entries already present, and copies the indexes whole.
 */
#include "RIRERI/SLAM/Common/Map.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "OKAVision/Common/Profiler.h"

namespace RIRERI {
namespace SLAM {

namespace {

constexpr std::size_t kInitialBuckets = 8;

// Assigns `source` and sizes the bucket array for its element count at the load factor.
template <class Container>
void assignIndex(Container& target, const Container& source) {
  // Example: 100 entries at a maximum load factor of 1.0 ask for 100 buckets, while 3 entries
  // still get kInitialBuckets, 8.
  target = source;
  const auto wanted = static_cast<std::size_t>(
      std::ceil(static_cast<double>(source.size()) / target.max_load_factor()));
  target.rehash(std::max(kInitialBuckets, wanted));
}

}  // namespace

// Each unordered_map starts with kInitialBuckets buckets; the three last ids start at mID 0, so
// the first id issued of each kind is 1.
Map::Map(OKAVision::uint8 key, std::string name)
    : mName(std::move(name)),
      mKeyframes(kInitialBuckets),
      mMapPoints(kInitialBuckets),
      mMapPointObservations(kInitialBuckets),
      mMapPointToKeyframeObservations(kInitialBuckets),
      mKeyframeToObservations(kInitialBuckets),
      mKeyframeToMapPoints(kInitialBuckets),
      mLastMapPointID(0, key),
      mLastKeyframeID(0, key),
      mLastMapPointObservationID(0, key),
      mKey(key) {}

Map::~Map() = default;

Map& Map::operator=(const Map& source) {
  OKA_PROFILE_BLOCK("SLAM::Map assign operation");
  if (this == &source) return *this;
  // Atomics cannot be copied, so the flag and the version are copied through load and store.
  mActive.store(source.mActive.load());
  mName = source.mName;
  // Keyframe's copy constructor drops keypoints, so this pass adds keyframes without them; emplace
  // leaves a keyframe whose id is already here unchanged.
  for (const auto& [id, keyframe] : source.mKeyframes) mKeyframes.emplace(id, keyframe);
  // Second pass: each keyframe whose source has keypoints gets the source's keypoint list.
  for (const auto& [id, keyframe] : source.mKeyframes) {
    if (!keyframe.mKeypoints.empty()) mKeyframes.at(id).mKeypoints = keyframe.mKeypoints;
  }
  for (const auto& entry : source.mMapPoints) mMapPoints.insert(entry);
  for (const auto& entry : source.mMapPointObservations) mMapPointObservations.insert(entry);
  assignIndex(mMapPointToKeyframeObservations, source.mMapPointToKeyframeObservations);
  assignIndex(mKeyframeToObservations, source.mKeyframeToObservations);
  assignIndex(mKeyframeToMapPoints, source.mKeyframeToMapPoints);
  mLastMapPointID = source.mLastMapPointID;
  mLastKeyframeID = source.mLastKeyframeID;
  mLastMapPointObservationID = source.mLastMapPointObservationID;
  mVersion.store(source.mVersion.load());
  return *this;
}

ElementID Map::addKeyframe(const OKAVision::SE3d& poseWorldToCamera,
                           std::shared_ptr<OKAVision::GrayImagePyramid> imagePyramid) {
  // Pre-increment: on a fresh map the first keyframe gets {1, key}, matching the reader's rule
  // that ids lie between 1 and the last id.
  ++mLastKeyframeID.mID;
  const ElementID id = mLastKeyframeID;
  mKeyframes.insert_or_assign(id, Keyframe(id, poseWorldToCamera, std::move(imagePyramid)));
  return id;
}

ElementID Map::addMapPoint(const Eigen::Vector3d& position, bool fixed) {
  ++mLastMapPointID.mID;
  const ElementID id = mLastMapPointID;
  MapPoint point;
  point.mID = id;
  point.mPos = position;
  point.mFixed = fixed;
  mMapPoints.insert_or_assign(id, point);
  return id;
}

ElementID Map::addMapPointObservation(const ElementID& keyframeID, const ElementID& mapPointID,
                                      const Eigen::Vector2d& posInImage,
                                      const Eigen::Vector2d& posInCam) {
  ++mLastMapPointObservationID.mID;
  const ElementID id = mLastMapPointObservationID;
  MapPointObservation observation;
  observation.mID = id;
  observation.mMapPointID = mapPointID;
  observation.mKeyframeID = keyframeID;
  observation.mPosInImage = posInImage;
  observation.mPosInCam = posInCam;
  mMapPointObservations.insert_or_assign(id, std::move(observation));
  // operator[] creates the keyframe's and point's index entries on first use; the sets ignore an
  // id they already hold.
  mKeyframeToObservations[keyframeID].insert(id);
  // emplace does not replace an observation already recorded for this point and keyframe.
  mMapPointToKeyframeObservations[mapPointID].emplace(keyframeID, id);
  mKeyframeToMapPoints[keyframeID].insert(mapPointID);
  return id;
}

}  // namespace SLAM
}  // namespace RIRERI
