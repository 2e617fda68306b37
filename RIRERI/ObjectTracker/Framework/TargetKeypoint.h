#pragma once

#include <Eigen/Core>
#include <vector>

#include "OKAVision/Common/PortableBinaryReader.h"
#include "OKAVision/Common/Types.h"
#include "OKAVision/Feature/BinaryDescriptor.h"

namespace RIRERI {

// One keypoint of an image target as stored in its keypoint file.
struct TargetKeypoint {
  // Bytes of one record in the keypoint file.
  static constexpr std::size_t kFileRecordBytes = 112;

  Eigen::Vector2d mPos = Eigen::Vector2d(-1.0, -1.0);     // level-0 pixels of the target picture
  Eigen::Vector2d mPosRes = Eigen::Vector2d(-1.0, -1.0);  // second image position (detector)
  Eigen::Vector2d mObjPos = Eigen::Vector2d(-1.0, -1.0);  // target plane, target units
  float mValue = 0.0f;
  OKAVision::int32 mLevel = -1;             // only level-0 keypoints are tracked
  OKAVision::BinaryDescriptor mDescriptor;  // the file's 32 bytes in memory order
};

// Reads the keypoint count (uint64) and that many records (each: mPos, mPosRes, mObjPos as 2 x 1
// double matrices, int32 level, float value, 32 descriptor bytes) after the reader's marker.
// The count is checked against the bytes that remain before anything is allocated. On success
// `keypoints` holds exactly the file's records; on failure it is left unchanged and the reader
// holds the reason.
bool loadTargetKeypoints(OKAVision::PortableBinaryReader& reader,
                         std::vector<TargetKeypoint>& keypoints);

}  // namespace RIRERI
