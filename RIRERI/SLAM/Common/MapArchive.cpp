// The map body of the map-target data file: Map::save and Map::load.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "OKAVision/Image/BinaryImage.h"
#include "RIRERI/SLAM/Common/Map.h"

namespace RIRERI {
namespace SLAM {

namespace {

using OKAVision::int32;
using OKAVision::uint64;
using OKAVision::uint8;
using Output = cereal::PortableBinaryOutputArchive;
using Reader = OKAVision::PortableBinaryReader;

// Smallest encodings, used to bound counts by the bytes that remain.
constexpr uint64 kIDBytes = 9;
// Smallest encodings follow the writers below. A matrix is two int32 dimensions (8 bytes) followed
// by its doubles, so a 2-vector takes 8 + 16 = 24 bytes.
constexpr uint64 kVector2Bytes = 8 + 2 * 8;
constexpr uint64 kVector3Bytes = 8 + 3 * 8;
// A pose is a 4 x 1 quaternion matrix then a 3 x 1 translation matrix: 8 + 32 + 8 + 24 = 72 bytes.
constexpr uint64 kPoseBytes = 8 + 4 * 8 + 8 + 3 * 8;
// The image header as writeImage writes it: six int32 values and the uint64 pixel count, 32 bytes
// in all.
constexpr uint64 kImageHeaderBytes = 4 + 4 + 8 + 8 + 8;
constexpr uint64 kDescriptorBytes = OKAVision::BinaryDescriptor::kBytes;
// A keyframe holds at least its key and id, two poses, the level count (one byte), the factor (a
// double), the image header, one more byte and the keypoint count.
constexpr uint64 kKeyframeMinBytes = 2 * kIDBytes + 2 * kPoseBytes + 1 + 8 + kImageHeaderBytes + 1 + 8;
// Keypoint: position 24, corner value 8, flag 1 and descriptor count 8, so 41 bytes before its
// descriptors.
constexpr uint64 kKeypointMinBytes = kVector2Bytes + 8 + 1 + 8;
// Map point: key and id, position (32), two flag bytes and two reference ids, 70 bytes. The size
// is fixed, so it is exact rather than a minimum.
constexpr uint64 kMapPointBytes = 2 * kIDBytes + kVector3Bytes + 1 + 1 + 2 * kIDBytes;
// Observation: four ids (36), two positions (48), the flag byte and the descriptor count, 93 bytes
// before descriptors.
constexpr uint64 kObservationMinBytes = 4 * kIDBytes + 2 * kVector2Bytes + 1 + 8;
// Index entry: one id followed by the count of its inner entries.
constexpr uint64 kIndexEntryMinBytes = kIDBytes + 8;

// Pyramids of fewer levels cannot serve the coarse-to-fine tracking of keyframes.
constexpr uint8 kMinimumPyramidLevels = 4;

// ---- writing ----

void writeID(Output& out, const ElementID& id) { out(id.mID, id.mKey); }

// Column-vector form: dimensions N and 1, then the N doubles, as readVector reads them back.
template <int N>
void writeVector(Output& out, const Eigen::Matrix<double, N, 1>& v) {
  out(int32(N), int32(1));
  for (int i = 0; i < N; ++i) out(v[i]);
}

// The quaternion goes out x, y, z, w; readPose passes q[3] first to Eigen::Quaterniond(w, x, y, z)
// to match this order.
void writePose(Output& out, const OKAVision::SE3d& pose) {
  const auto& q = pose.mRotation;
  out(int32(4), int32(1), q.x(), q.y(), q.z(), q.w());
  writeVector<3>(out, pose.mTranslation);
}

// One byte, 0 or 1; readFlag refuses any other value.
void writeFlag(Output& out, bool flag) { out(uint8(flag ? 1 : 0)); }

// Count, then each descriptor's raw bytes with no length prefix. The reader takes kDescriptorBytes
// bytes per descriptor, so toBytes must yield exactly that many.
void writeDescriptors(Output& out, const std::vector<OKAVision::BinaryDescriptor>& descriptors) {
  out(uint64(descriptors.size()));
  for (const OKAVision::BinaryDescriptor& d : descriptors) {
    const auto bytes = d.toBytes();
    out(cereal::binary_data(bytes.data(), bytes.size()));
  }
}

// Width x height bytes row by row, whatever the image's stride.
void writeImage(Output& out, const OKAVision::GrayImage& image) {
  // Only level 0 is stored. Each row writes just its first width bytes, so padding from the stride
  // never reaches the file; the pixel count is computed in 64 bits (1280 x 960 gives 1228800).
  const int32 width = image.width();
  const int32 height = image.height();
  out(int32(1), width, int32(2), int32(1), width, height);
  out(uint64(width) * uint64(height));
  for (int32 y = 0; y < height; ++y) {
    out(cereal::binary_data(image.row(y), static_cast<std::size_t>(width)));
  }
}

// The set's iteration order is the hash order; the reader rebuilds a set, so the order carries no
// meaning.
void writeIDSet(Output& out, const IDSet& ids) {
  out(uint64(ids.size()));
  for (const ElementID& id : ids) writeID(out, id);
}

// Checks all four quaternion coefficients and the three translation values.
bool finitePose(const OKAVision::SE3d& pose) {
  return pose.mRotation.coeffs().allFinite() && pose.mTranslation.allFinite();
}

// ---- reading ----

bool readID(Reader& in, ElementID& id) { return in.read(id.mID) && in.read(id.mKey); }

// Example: a byte of 2 fails with "<what> is 2, not 0 or 1", and `flag` keeps its old value.
bool readFlag(Reader& in, bool& flag, const char* what) {
  uint8 value = 0;
  if (!in.read(value)) return false;
  if (value > 1) return in.fail(std::string(what) + " is " + std::to_string(value) + ", not 0 or 1");
  flag = value == 1;
  return true;
}

template <int N>
bool readVector(Reader& in, Eigen::Matrix<double, N, 1>& v, const char* what) {
  double values[N];
  if (!in.readMatrix(values, N, what)) return false;
  for (int i = 0; i < N; ++i) {
    // NaN and infinity are refused here, so no non-finite value reaches a pose or position.
    if (!std::isfinite(values[i])) return in.fail(std::string(what) + " is not finite");
    v[i] = values[i];
  }
  return true;
}

// `q` holds the file order x, y, z, w. A zero quaternion cannot be normalised into a rotation, so
// it is refused.
bool readPose(Reader& in, OKAVision::SE3d& pose, const char* what) {
  Eigen::Vector4d q;
  Eigen::Vector3d t;
  if (!readVector<4>(in, q, what) || !readVector<3>(in, t, what)) return false;
  if (!(q.squaredNorm() > 0.0)) return in.fail(std::string(what) + " has a zero rotation");
  pose = OKAVision::SE3d(Eigen::Quaterniond(q[3], q[0], q[1], q[2]), t);
  return true;
}

// A count of entries of at least `entryBytes` bytes each that must fit in what remains.
bool readCount(Reader& in, uint64& count, uint64 entryBytes, const char* what) {
  if (!in.read(count)) return false;
  // Dividing the remaining bytes, instead of multiplying the count, cannot overflow for any count.
  // Example: 1000 bytes left and 41-byte keypoints allow at most 24; a count of 25 fails.
  if (count > in.remaining() / entryBytes) {
    return in.fail(std::string(what) + " count " + std::to_string(count) +
                   " exceeds the bytes that remain");
  }
  return true;
}

// The count is bounded before resize, so a corrupt count cannot force a huge allocation.
bool readDescriptors(Reader& in, std::vector<OKAVision::BinaryDescriptor>& descriptors) {
  uint64 count = 0;
  if (!readCount(in, count, kDescriptorBytes, "descriptor")) return false;
  descriptors.resize(static_cast<std::size_t>(count));
  OKAVision::uint8 bytes[kDescriptorBytes];
  for (OKAVision::BinaryDescriptor& d : descriptors) {
    if (!in.readBytes(bytes, sizeof(bytes))) return false;
    d = OKAVision::BinaryDescriptor::fromBytes(bytes);
  }
  return true;
}

// Checks the ids of one map: keys, ranges and references.
class IDCheck {
 public:
  // Keeps the reader so that every failed check records its reason through fail; `key` is the
  // loading map's key.
  IDCheck(Reader& in, uint8 key) : mIn(in), mKey(key) {}

  // An element stored under `key` with its own id `id`, of a kind whose last id is `last`
  // (checked later through checkRange) .
  bool element(const ElementID& key, const ElementID& id, const char* what) {
    // Example: an element stored under {3, 0} whose own id reads {4, 0} is refused.
    if (key != id) return mIn.fail(std::string(what) + " id differs from its key");
    if (id.mKey != mKey) return mIn.fail(std::string(what) + " id has a foreign key");
    // Ids are issued by pre-incrementing from 0, so no element id below 1 can come from save.
    if (id.mID < 1) return mIn.fail(std::string(what) + " id is below 1");
    return true;
  }

  // Example: with a last keyframe id of 5, a keyframe with id 6 fails.
  bool inRange(const ElementID& id, const ElementID& last, const char* what) {
    if (id.mID > last.mID) return mIn.fail(std::string(what) + " id exceeds the last id issued");
    return true;
  }

  bool lastID(const ElementID& id, const char* what) {
    // A last id of 0 means nothing of that kind was issued, so only negative values fail.
    if (id.mKey != mKey || id.mID < 0) return mIn.fail(std::string("bad last ") + what + " id");
    return true;
  }

  template <class Table>
  bool names(const Table& table, const ElementID& id, const char* what) {
    if (table.count(id) == 0) return mIn.fail(std::string(what) + " names no element of the map");
    return true;
  }

  // `id` names an element of `table` or is the invalid id.
  template <class Table>
  bool namesOrInvalid(const Table& table, const ElementID& id, const char* what) {
    // A map point added without reference ids keeps the invalid default, which is accepted here.
    return !id.isValid() || names(table, id, what);
  }

 private:
  Reader& mIn;
  uint8 mKey;
};

}  // namespace

// All checks run before the first write, because the archive writes at once; a refused map leaves
// nothing in the output.
bool Map::save(Output& out, std::string& reason) const {
  // Refuse what the reader would refuse, so that a saved map always loads again.
  for (const auto& [id, keyframe] : mKeyframes) {
    const std::string which = "keyframe " + std::to_string(id.mID);
    const OKAVision::GrayImagePyramid* pyramid = keyframe.mImagePyramid.get();
    if (pyramid == nullptr || pyramid->getImage(0).empty()) {
      reason = which + " has no image";
      return false;
    }
    // Example: a factor of 0.5 passes, while 1.0 or 0.0 fails; the same test is applied in load.
    const double factor = pyramid->getDownSamplingFactor();
    if (pyramid->getNumLevels() < kMinimumPyramidLevels || !(factor > 0.0 && factor < 1.0) ||
        pyramid->getNumBuiltLevels() < pyramid->getNumLevels()) {
      reason = which + " has a pyramid that cannot be rebuilt on loading (" +
               std::to_string(pyramid->getNumLevels()) + " levels, factor " +
               std::to_string(factor) + ")";
      return false;
    }
    // A zero quaternion would be written but refused by readPose, so it is refused here.
    if (!finitePose(keyframe.mPoseWorldToCamera) || !(keyframe.mPoseWorldToCamera.mRotation.squaredNorm() > 0.0)) {
      reason = which + " has a non-finite or zero pose";
      return false;
    }
    for (const Keypoint& keypoint : keyframe.mKeypoints) {
      if (!keypoint.mPos.allFinite()) {
        reason = which + " has a keypoint at a non-finite position";
        return false;
      }
    }
  }
  for (const auto& [id, point] : mMapPoints) {
    if (!point.mPos.allFinite()) {
      reason = "map point " + std::to_string(id.mID) + " has a non-finite position";
      return false;
    }
  }
  for (const auto& [id, observation] : mMapPointObservations) {
    if (!observation.mPosInImage.allFinite() || !observation.mPosInCam.allFinite()) {
      reason = "observation " + std::to_string(id.mID) + " has a non-finite position";
      return false;
    }
  }

  // Name length, then the raw bytes with no terminator; load reads the name back with a 1-byte
  // entry bound.
  out(uint64(mName.size()));
  out(cereal::binary_data(mName.data(), mName.size()));

  out(uint64(mKeyframes.size()));
  // Per keyframe: key, id, both poses (load reads the inverse but recomputes it), level count and
  // factor, the level-0 image, then the keypoints.
  for (const auto& [id, keyframe] : mKeyframes) {
    writeID(out, id);
    writeID(out, keyframe.mID);
    writePose(out, keyframe.mPoseWorldToCamera);
    writePose(out, keyframe.mPoseCameraToWorld);
    out(keyframe.mImagePyramid->getNumLevels(), keyframe.mImagePyramid->getDownSamplingFactor());
    writeImage(out, keyframe.mImagePyramid->getImage(0));
    out(uint64(keyframe.mKeypoints.size()));
    for (const Keypoint& keypoint : keyframe.mKeypoints) {
      writeVector<2>(out, keypoint.mPos);
      out(keypoint.mCornerValue);
      writeFlag(out, keypoint.mIsObservation);
      writeDescriptors(out, keypoint.mDescriptors);
    }
  }

  // Map points, observations and the three indexes follow in the order load reads them; any change
  // here must change load too.
  out(uint64(mMapPoints.size()));
  for (const auto& [id, point] : mMapPoints) {
    writeID(out, id);
    writeID(out, point.mID);
    writeVector<3>(out, point.mPos);
    writeFlag(out, point.mFixed);
    writeFlag(out, point.mAuxFlag);
    writeID(out, point.mReferenceKeyframeID);
    writeID(out, point.mReferenceObservationID);
  }

  out(uint64(mMapPointObservations.size()));
  for (const auto& [id, observation] : mMapPointObservations) {
    writeID(out, id);
    writeID(out, observation.mID);
    writeID(out, observation.mMapPointID);
    writeID(out, observation.mKeyframeID);
    writeVector<2>(out, observation.mPosInImage);
    writeVector<2>(out, observation.mPosInCam);
    writeFlag(out, observation.mConstant);
    writeDescriptors(out, observation.mDescriptors);
  }

  out(uint64(mMapPointToKeyframeObservations.size()));
  for (const auto& [pointID, byKeyframe] : mMapPointToKeyframeObservations) {
    writeID(out, pointID);
    out(uint64(byKeyframe.size()));
    for (const auto& [keyframeID, observationID] : byKeyframe) {
      writeID(out, keyframeID);
      writeID(out, observationID);
    }
  }
  out(uint64(mKeyframeToObservations.size()));
  for (const auto& [keyframeID, ids] : mKeyframeToObservations) {
    writeID(out, keyframeID);
    writeIDSet(out, ids);
  }
  out(uint64(mKeyframeToMapPoints.size()));
  for (const auto& [keyframeID, ids] : mKeyframeToMapPoints) {
    writeID(out, keyframeID);
    writeIDSet(out, ids);
  }

  // The last ids and the version come last; load reads them after every element so it can
  // range-check the element ids.
  writeID(out, mLastMapPointID);
  writeID(out, mLastKeyframeID);
  writeID(out, mLastMapPointObservationID);
  out(uint64(mVersion.load()));
  return true;
}

// Everything is read into locals and moved into the members only after every check has passed; a
// failure returns before any member is assigned.
bool Map::load(Reader& in) {
  // Exceptions during reading, for example from allocation, become a failure reason instead of
  // leaving the function.
  try {
    IDCheck check(in, mKey);
    uint64 count = 0;

    // One byte per character, so a name length can never exceed the bytes left.
    if (!readCount(in, count, 1, "name")) return false;
    std::string name(static_cast<std::size_t>(count), '\0');
    if (!in.readBytes(name.data(), name.size())) return false;

    if (!readCount(in, count, kKeyframeMinBytes, "keyframe")) return false;
    // The keyframe count is bounded by the remaining bytes, which in turn bounds the buckets
    // requested, with 8 as the floor.
    IDMap<Keyframe> keyframes(std::max<std::size_t>(8, static_cast<std::size_t>(count)));
    for (uint64 k = 0; k < count; ++k) {
      ElementID key;
      Keyframe keyframe;
      uint8 levels = 0;
      double factor = 0.0;
      // The stored inverse is read to keep the format in step and is checked like any pose, then
      // discarded.
      OKAVision::SE3d inverse;
      if (!readID(in, key) || !readID(in, keyframe.mID) ||
          !check.element(key, keyframe.mID, "keyframe") ||
          !readPose(in, keyframe.mPoseWorldToCamera, "keyframe pose") ||
          !readPose(in, inverse, "keyframe inverse pose") || !in.read(levels) ||
          !in.read(factor)) {
        return false;
      }
      // The same level and factor rules that save enforces, checked before the image is read or
      // the pyramid is built.
      if (levels < kMinimumPyramidLevels) {
        return in.fail("keyframe pyramid has " + std::to_string(levels) + " levels, at least " +
                       std::to_string(kMinimumPyramidLevels) + " needed");
      }
      if (!(factor > 0.0 && factor < 1.0)) {
        return in.fail("keyframe pyramid factor " + std::to_string(factor) + " is not in (0, 1)");
      }
      OKAVision::GrayImage image;
      if (!loadBinaryImage(image, in)) return false;
      // Only level 0 is stored; every coarser level is rebuilt here from it.
      auto pyramid = std::make_shared<OKAVision::GrayImagePyramid>(levels, factor);
      // Built as the camera node builds a frame's pyramid (no pre-blur): the tracker matches
      // keyframe patches against camera patches, and a blurred level 0 (with its zero border)
      // tracked a reloaded map a little less accurately.
      if (!pyramid->build(image, false, 5, 1.0, false)) {
        // A failed build is reported with the image size and level count.
        return in.fail("keyframe image " + std::to_string(image.width()) + " x " +
                       std::to_string(image.height()) + " is too small for " +
                       std::to_string(levels) + " pyramid levels");
      }
      uint64 keypointCount = 0;
      if (!readCount(in, keypointCount, kKeypointMinBytes, "keypoint")) return false;
      std::vector<Keypoint> keypoints(static_cast<std::size_t>(keypointCount));
      for (Keypoint& keypoint : keypoints) {
        if (!readVector<2>(in, keypoint.mPos, "keypoint position") ||
            !in.read(keypoint.mCornerValue) ||
            !readFlag(in, keypoint.mIsObservation, "keypoint observation flag") ||
            !readDescriptors(in, keypoint.mDescriptors)) {
          return false;
        }
      }
      // The copy recomputes the inverse pose from the stored world-to-camera pose.
      Keyframe stored(keyframe.mID, keyframe.mPoseWorldToCamera, std::move(pyramid));
      stored.mKeypoints = std::move(keypoints);
      // `second` is false when the key is already present, which means the file stores one
      // keyframe twice.
      if (!keyframes.emplace(key, std::move(stored)).second) {
        return in.fail("keyframe id " + std::to_string(key.mID) + " is stored twice");
      }
    }

    // Map points and keyframes are read before observations, so each observation's point and
    // keyframe can be checked as it is read.
    if (!readCount(in, count, kMapPointBytes, "map point")) return false;
    IDMap<MapPoint> points(std::max<std::size_t>(8, static_cast<std::size_t>(count)));
    for (uint64 k = 0; k < count; ++k) {
      ElementID key;
      MapPoint point;
      if (!readID(in, key) || !readID(in, point.mID) || !check.element(key, point.mID, "map point") ||
          !readVector<3>(in, point.mPos, "map point position") ||
          !readFlag(in, point.mFixed, "map point fixed flag") ||
          !readFlag(in, point.mAuxFlag, "map point auxiliary flag") ||
          !readID(in, point.mReferenceKeyframeID) || !readID(in, point.mReferenceObservationID)) {
        return false;
      }
      if (!points.emplace(key, point).second) {
        return in.fail("map point id " + std::to_string(key.mID) + " is stored twice");
      }
    }

    if (!readCount(in, count, kObservationMinBytes, "observation")) return false;
    IDMap<MapPointObservation> observations(std::max<std::size_t>(8, static_cast<std::size_t>(count)));
    for (uint64 k = 0; k < count; ++k) {
      ElementID key;
      MapPointObservation observation;
      if (!readID(in, key) || !readID(in, observation.mID) ||
          !check.element(key, observation.mID, "observation") ||
          !readID(in, observation.mMapPointID) || !readID(in, observation.mKeyframeID) ||
          !check.names(points, observation.mMapPointID, "observation's map point") ||
          !check.names(keyframes, observation.mKeyframeID, "observation's keyframe") ||
          !readVector<2>(in, observation.mPosInImage, "observation image position") ||
          !readVector<2>(in, observation.mPosInCam, "observation camera position") ||
          !readFlag(in, observation.mConstant, "observation constant flag") ||
          !readDescriptors(in, observation.mDescriptors)) {
        return false;
      }
      if (!observations.emplace(key, std::move(observation)).second) {
        return in.fail("observation id " + std::to_string(key.mID) + " is stored twice");
      }
    }
    // A point's reference observation can only be checked once all observations are read, so these
    // references are checked in a separate pass.
    for (const auto& [id, point] : points) {
      if (!check.namesOrInvalid(keyframes, point.mReferenceKeyframeID, "map point's reference keyframe") ||
          !check.namesOrInvalid(observations, point.mReferenceObservationID,
                                "map point's reference observation")) {
        return false;
      }
    }

    // The point-to-keyframe index may name only points, keyframes and observations read above.
    if (!readCount(in, count, kIndexEntryMinBytes, "point-to-keyframe index")) return false;
    IDMap<IDMap<ElementID>> pointToKeyframes(std::max<std::size_t>(8, static_cast<std::size_t>(count)));
    for (uint64 k = 0; k < count; ++k) {
      ElementID pointID;
      uint64 inner = 0;
      if (!readID(in, pointID) || !check.names(points, pointID, "index map point") ||
          !readCount(in, inner, 2 * kIDBytes, "point-to-keyframe entry")) {
        return false;
      }
      IDMap<ElementID> byKeyframe(std::max<std::size_t>(8, static_cast<std::size_t>(inner)));
      for (uint64 e = 0; e < inner; ++e) {
        ElementID keyframeID;
        ElementID observationID;
        if (!readID(in, keyframeID) || !readID(in, observationID) ||
            !check.names(keyframes, keyframeID, "index keyframe") ||
            !check.names(observations, observationID, "index observation")) {
          return false;
        }
        // A point has at most one entry per keyframe, as in Map::addMapPointObservation, so a
        // repeated keyframe is refused.
        if (!byKeyframe.emplace(keyframeID, observationID).second) {
          return in.fail("point-to-keyframe index repeats a keyframe");
        }
      }
      if (!pointToKeyframes.emplace(pointID, std::move(byKeyframe)).second) {
        return in.fail("point-to-keyframe index repeats a map point");
      }
    }

    // Shared by the two keyframe indexes: each entry is a keyframe of this map followed by a set
    // of ids, every one of which must name an element of `members`.
    const auto readSetIndex = [&](IDMap<IDSet>& index, const auto& members, const char* what) {
      uint64 entries = 0;
      if (!readCount(in, entries, kIndexEntryMinBytes, what)) return false;
      // `entries` is already bounded by the remaining bytes, so the reserve is bounded as well.
      index.reserve(static_cast<std::size_t>(entries));
      for (uint64 k = 0; k < entries; ++k) {
        ElementID keyframeID;
        uint64 inner = 0;
        if (!readID(in, keyframeID) || !check.names(keyframes, keyframeID, what) ||
            !readCount(in, inner, kIDBytes, what)) {
          return false;
        }
        IDSet ids(std::max<std::size_t>(8, static_cast<std::size_t>(inner)));
        for (uint64 e = 0; e < inner; ++e) {
          ElementID id;
          if (!readID(in, id) || !check.names(members, id, what)) return false;
          if (!ids.insert(id).second) return in.fail(std::string(what) + " repeats an id");
        }
        if (!index.emplace(keyframeID, std::move(ids)).second) {
          return in.fail(std::string(what) + " repeats a keyframe");
        }
      }
      return true;
    };
    IDMap<IDSet> keyframeToObservations(8);
    IDMap<IDSet> keyframeToPoints(8);
    // Read in the order save writes them: observations first, then map points.
    if (!readSetIndex(keyframeToObservations, observations, "keyframe-to-observation index") ||
        !readSetIndex(keyframeToPoints, points, "keyframe-to-map-point index")) {
      return false;
    }

    ElementID lastPoint;
    ElementID lastKeyframe;
    ElementID lastObservation;
    uint64 version = 0;
    // Each last id must carry this map's key and be 0 or more; the element ids are range-checked
    // against them below.
    if (!readID(in, lastPoint) || !readID(in, lastKeyframe) || !readID(in, lastObservation) ||
        !in.read(version) || !check.lastID(lastPoint, "map point") ||
        !check.lastID(lastKeyframe, "keyframe") || !check.lastID(lastObservation, "observation")) {
      return false;
    }
    // Every element id must be at most the last id of its kind, so the next id issued by an add
    // operation never collides with a loaded one.
    for (const auto& entry : keyframes) {
      if (!check.inRange(entry.first, lastKeyframe, "keyframe")) return false;
    }
    for (const auto& entry : points) {
      if (!check.inRange(entry.first, lastPoint, "map point")) return false;
    }
    for (const auto& entry : observations) {
      if (!check.inRange(entry.first, lastObservation, "observation")) return false;
    }

    // Commit: reached only when every check has passed.
    mName = std::move(name);
    mKeyframes = std::move(keyframes);
    mMapPoints = std::move(points);
    mMapPointObservations = std::move(observations);
    mMapPointToKeyframeObservations = std::move(pointToKeyframes);
    mKeyframeToObservations = std::move(keyframeToObservations);
    mKeyframeToMapPoints = std::move(keyframeToPoints);
    mLastMapPointID = lastPoint;
    mLastKeyframeID = lastKeyframe;
    mLastMapPointObservationID = lastObservation;
    mVersion.store(version);
    return true;
  } catch (const std::exception& e) {
    // The exception text becomes the reader's reason, so load never throws.
    return in.fail(std::string("map could not be read: ") + e.what());
  }
}

}  // namespace SLAM
}  // namespace RIRERI
