/*
 * Loads an image target's keypoint records from a binary reader. loadTargetKeypoints checks the
 * count first, then readKeypoint fills each record field by field into a scratch vector. That
 * vector replaces the output only after every record has been read.
 */
#include "RIRERI/ObjectTracker/Framework/TargetKeypoint.h"

#include <string>

namespace RIRERI {

namespace {

bool readKeypoint(OKAVision::PortableBinaryReader& reader, TargetKeypoint& keypoint) {
  OKAVision::uint8 descriptor[OKAVision::BinaryDescriptor::kBytes];
  // The fields are read in file order: three double pairs, the level, the value, then the raw
  // descriptor bytes. The || chain stops at the first failed read, and the reader keeps the
  // reason.
  if (!reader.readMatrix(keypoint.mPos.data(), 2, "keypoint mPos") ||
      !reader.readMatrix(keypoint.mPosRes.data(), 2, "keypoint mPosRes") ||
      !reader.readMatrix(keypoint.mObjPos.data(), 2, "keypoint mObjPos") ||
      !reader.read(keypoint.mLevel) || !reader.read(keypoint.mValue) ||
      !reader.readBytes(descriptor, sizeof(descriptor))) {
    return false;
  }
  keypoint.mDescriptor = OKAVision::BinaryDescriptor::fromBytes(descriptor);
  return true;
}

}  // namespace

bool loadTargetKeypoints(OKAVision::PortableBinaryReader& reader,
                         std::vector<TargetKeypoint>& keypoints) {
  OKAVision::uint64 count = 0;
  if (!reader.read(count)) return false;
  // Dividing the remaining bytes, rather than multiplying the count, cannot overflow; e.g. 1000
  // remaining bytes allow at most 8 records of 112 bytes.
  if (count > reader.remaining() / TargetKeypoint::kFileRecordBytes) {
    return reader.fail("keypoint count " + std::to_string(count) + " exceeds the " +
                       std::to_string(reader.remaining()) + " bytes that follow");
  }
  std::vector<TargetKeypoint> loaded(static_cast<std::size_t>(count));
  for (TargetKeypoint& keypoint : loaded) {
    if (!readKeypoint(reader, keypoint)) return false;
  }
  keypoints = std::move(loaded);
  return true;
}

}  // namespace RIRERI
