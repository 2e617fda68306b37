#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "OKAVision/Common/Types.h"
#include "RIRERI/ObjectTracker/Framework/TargetMetaInfo.h"
#include "RIRERI/ObjectTracker/Tracker/KeypointTrackRecord.h"
#include "RIRERI/SLAM/Common/ElementID.h"

namespace RIRERI {

// Per-target records of the detector and tracker outputs and of the framework's merged result.
// Poses map target points into the camera frame: X_c = R X + t, with R given by the
// quaternion `mOrientation` (stored x, y, z, w) and t by `mPosition`.

// Per-point data that a producing node attaches to a target's record (for image targets the
// tracker's keypoint records by keypoint id); copied along, read only by the image detector.
using ExtraData = std::unordered_map<OKAVision::uint64, KeypointTrackRecord>;

// `mStatus` values written by the nodes: 0 not found / not tracked, 3 found / tracked.
enum TargetStatus : OKAVision::int32 {
  kTargetNotFound = 0,
  kTargetFound = 3,
};

// One verified CAD pose hypothesis.
struct DetectionCandidate {
  Eigen::Quaterniond mOrientation = Eigen::Quaterniond::Identity();
  Eigen::Vector3d mPosition = Eigen::Vector3d::Zero();
  double mScore = 0.0;
  // 2-D box of the hypothesis: x, y, width, height.
  Eigen::Vector4i mBox = Eigen::Vector4i::Zero();
};

// The detector node's result for one target in one frame.
struct DetectionResult {
  OKAVision::int32 mTargetType = kTargetImage;
  std::string mTargetName;
  // Image targets: the detector's homography; QR codes: the first eight values hold the four
  // image corners as (x, y) pairs (row-major).
  Eigen::Matrix3d mHomography = Eigen::Matrix3d::Zero();
  OKAVision::uint64 mNumInliers = 0;
  double mRMSE = 0.0;
  Eigen::Quaterniond mOrientation = Eigen::Quaterniond::Identity();
  Eigen::Vector3d mPosition = Eigen::Vector3d::Zero();
  ElementID mFrameID;
  OKAVision::int32 mStatus = kTargetNotFound;
  // CAD targets only.
  std::vector<DetectionCandidate> mCandidates;
  ExtraData mExtraData;
};

// The tracker node's result for one target in one frame.
struct TrackingResult {
  std::string mTargetName;
  OKAVision::int32 mTargetType = kTargetImage;
  ElementID mFrameID;
  OKAVision::uint64 mNumInliers = 0;
  double mRMSE = 0.0;
  Eigen::Quaterniond mOrientation = Eigen::Quaterniond::Identity();
  Eigen::Vector3d mPosition = Eigen::Vector3d::Zero();
  OKAVision::int32 mStatus = kTargetNotFound;
  ExtraData mExtraData;
};

// One target's merged result of one frame, kept by the framework and converted by the
// interface.
struct TargetResult {
  std::string mTargetName;
  OKAVision::int32 mTargetType = kTargetUnknown;
  OKAVision::int32 mStatus = kTargetNotFound;
  ElementID mFrameID;
  Eigen::Quaterniond mOrientation = Eigen::Quaterniond::Identity();
  Eigen::Vector3d mPosition = Eigen::Vector3d::Zero();
  TargetMetaInfo mTargetInformation;
  ExtraData mExtraData;
};

}  // namespace RIRERI
