#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/SE3.h"
#include "RIRERI/ObjectTracker/Framework/TargetMetaInfo.h"
#include "RIRERI/ObjectTracker/Framework/KeypointTrackRecord.h"
#include "RIRERI/SLAM/Common/ElementID.h"

namespace RIRERI {

// Per-target records of the detector and tracker outputs and of the framework's merged result.

// Per-point data that a producing node attaches to a target's record (for image targets the
// tracker's keypoint records by keypoint id); copied along, read only by the image detector.
using ExtraData = std::unordered_map<OKAVision::uint64, KeypointTrackRecord>;

// `mStatus` values written by the nodes: 0 not found / not tracked, 3 found / tracked.
enum TargetStatus : OKAVision::int32 {
  kTargetNotFound = 0,
  kTargetFound = 3,
};

// The pose part of the target records and candidates below. The pose maps target points into the camera frame:
// X_c = R X + t, with R given by the quaternion `mOrientation` (stored x, y, z, w) and t by
// `mPosition`. pose() and setPose() carry both parts as one value, unchanged (no normalisation).
struct PoseRecord {
  Eigen::Quaterniond mOrientation = Eigen::Quaterniond::Identity();
  Eigen::Vector3d mPosition = Eigen::Vector3d::Zero();

  OKAVision::SE3<double> pose() const { return OKAVision::SE3<double>(mOrientation, mPosition); }
  void setPose(const OKAVision::SE3<double>& pose) {
    mOrientation = pose.mRotation;
    mPosition = pose.mTranslation;
  }
};

// One verified CAD pose hypothesis.
struct DetectionCandidate : PoseRecord {
  double mScore = 0.0;
  // 2-D box of the hypothesis: x, y, width, height.
  Eigen::Vector4i mBox = Eigen::Vector4i::Zero();
};

// The detector node's result for one target in one frame.
struct DetectionResult : PoseRecord {
  OKAVision::int32 mTargetType = kTargetImage;
  std::string mTargetName;
  // Image targets: the detector's homography; QR codes: the first eight values hold the four
  // image corners as (x, y) pairs (row-major).
  Eigen::Matrix3d mHomography = Eigen::Matrix3d::Zero();
  OKAVision::uint64 mNumInliers = 0;
  double mRMSE = 0.0;
  ElementID mFrameID;
  OKAVision::int32 mStatus = kTargetNotFound;
  // CAD targets only.
  std::vector<DetectionCandidate> mCandidates;
  // CAD targets only: a re-check of a target the tracker follows, whose tracked pose is to be
  // replaced by the candidates (status 3) or given up (status 0).
  bool mOverridesTrack = false;
  // CAD targets only, status 0: a printed target that a re-check recognised, searched while not
  // tracked and found at no level of the object present; its tracker may resume its own lost
  // track from the last tracked pose (nothing else is handed over).
  bool mMayResume = false;
  ExtraData mExtraData;
};

// The tracker node's result for one target in one frame.
struct TrackingResult : PoseRecord {
  std::string mTargetName;
  OKAVision::int32 mTargetType = kTargetImage;
  ElementID mFrameID;
  OKAVision::uint64 mNumInliers = 0;
  double mRMSE = 0.0;
  OKAVision::int32 mStatus = kTargetNotFound;
  ExtraData mExtraData;
};

// One target's merged result of one frame, kept by the framework and converted by the
// interface.
struct TargetResult : PoseRecord {
  std::string mTargetName;
  OKAVision::int32 mTargetType = kTargetUnknown;
  OKAVision::int32 mStatus = kTargetNotFound;
  ElementID mFrameID;
  TargetMetaInfo mTargetInformation;
  ExtraData mExtraData;
};

}  // namespace RIRERI
