#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Geometry/PoseOptimizer.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"
#include "OKAVision/Image/ImagePyramid.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTarget.h"
#include "RIRERI/ObjectTracker/Tracker/ImageMotionPredictor.h"
#include "RIRERI/ObjectTracker/Tracker/Patch8x8Matcher.h"
#include "RIRERI/SLAM/Common/ElementID.h"

namespace RIRERI {

class QRCodeTargetTrackableData;

// Per-target state of the QR-code tracker.
struct QRCodeTargetRuntimeData {
  // Status values.
  static constexpr OKAVision::int32 kRegistered = 1;
  static constexpr OKAVision::int32 kTracked = 3;
  static constexpr OKAVision::int32 kLost = 0;

  std::string mName;
  OKAVision::SE3<double> mPose;  // model to camera, model units
  ElementID mPoseFrameID;        // frame of the pose handed over by setTargetPose
  std::vector<OKAVision::GrayImage> mTemplatePyramid;  // views sharing the trackable data's pixels
  OKAVision::int32 mStatus = kRegistered;
  std::shared_ptr<const QRCodeTargetVer2::QRCodeTarget> mTarget;
  // Trackable corner blocks by the top-left module (column, row) of their 2 x 2 group.
  std::vector<std::array<OKAVision::int32, 2>> mBlocks;
  const QRCodeTargetTrackableData* mTrackableData = nullptr;  // not owned
  OKAVision::uint8 mPredictedFrames = 0;  // consecutive frames kept on the pattern check alone
  // RMS error (level pixels) of the last refinement of the last track, accepted or not; the
  // largest double when no level was refined.
  double mRMSE = std::numeric_limits<double>::max();
};

// The pose the tracker node publishes for a record: its pose with the translation multiplied by
// the code's printed width (metres); the model-unit pose when the record has no model.
OKAVision::SE3<double> PublishedQRCodePose(const QRCodeTargetRuntimeData& record);

// A block's model point and where it was found (level pixels).
struct QRCodeBlockMatch {
  Eigen::Vector3d mModelPoint;
  Eigen::Vector2d mImagePosition;
};

// Settings of the tracker (construction values; no configuration key changes them).
struct QRCodeTrackerParameters {
  bool mMotionPredictionEnabled = true;
  std::filesystem::path mDebugOutputPath;  // held, not read
  OKAVision::uint8 mStartLevel = 1;
  std::array<OKAVision::uint8, 5> mNCCSearchRange{5, 5, 5, 5, 5};
  std::array<double, 5> mNCCMinThreshold{0.75, 0.75, 0.75, 0.75, 0.75};
  std::array<OKAVision::int32, 5> mMaxPointsToTrack{200, 100, 50, 50, 50};
  OKAVision::int32 mMinInliersForGoodTrack = 15;
  bool mUseLensDistortionLookup = false;
  double mMaxRMSEInPixel = 4.0;  // level pixels
};

// Follows QR-code targets from frame to frame by their own corners: every 2 x 2 module group
// whose colours form a corner is a trackable block; per pyramid level (mStartLevel down to 0)
// blocks are visited in random order, an 8 x 8 template patch is cut around each from the code
// picture through the local affine warp that the pose induces and found by normalised
// cross-correlation in the frame, the pose is refined from the matches, and finally checked by
// comparing all 625 module colours with the frame. An ImageMotionPredictor predicts the pose of
// fast motion and keeps a target alive while the pattern check holds.
//
// States: constructed -> initialize() -> addTarget() per target -> per frame setTargetPose()
// for fresh detections, then track(). Single-threaded (the tracker node's thread); no locks.
// Poses are in model units (code side 1).
class QRCodeTrackerImpl {
 public:
  using Camera = OKAVision::CameraD;
  using Pose = OKAVision::SE3<double>;
  using Pyramid = OKAVision::ImagePyramid<OKAVision::GrayImage, double>;
  static constexpr std::size_t kMaxLevels = 5;

  // `camera` (not owned) must outlive the tracker. The block order of every search is shuffled
  // by an engine seeded once from the system's random device, or from `blockOrderSeed` when
  // given (tests).
  explicit QRCodeTrackerImpl(const Camera* camera,
                             std::optional<std::uint32_t> blockOrderSeed = std::nullopt);
  ~QRCodeTrackerImpl();

  QRCodeTrackerImpl(const QRCodeTrackerImpl&) = delete;
  QRCodeTrackerImpl& operator=(const QRCodeTrackerImpl&) = delete;

  QRCodeTrackerParameters& parameters() { return mParameters; }
  const QRCodeTrackerParameters& parameters() const { return mParameters; }

  // Level cameras for levels mStartLevel + 1 .. 0 of a frame pyramid with factor `downScale`,
  // the matchers' search radii and 5 optimiser iterations. Does nothing without a camera.
  void initialize(double downScale);

  // Registers the target of `data` (not owned; must outlive the tracker) under its name; a null
  // pointer or data without a model registers nothing, an existing name keeps its record.
  void addTarget(const QRCodeTargetTrackableData* data);

  // Start pose (model units) of a registered target; an unknown name changes nothing.
  void setTargetPose(const std::string& name, ElementID frameId, const Pose& pose);

  // Tracks every registered target named in `names` on `pyramid` (levels 0 .. mStartLevel
  // needed; a pyramid without them loses the targets); all others get status 0. Results stay in
  // the runtime records (status, pose, RMS error).
  void track(const Pyramid& pyramid, ElementID frameId, const std::set<std::string>& names);

  const std::unordered_map<std::string, QRCodeTargetRuntimeData>& targets() const {
    return mTargets;
  }
  // Null for an unknown name.
  const QRCodeTargetRuntimeData* findTarget(const std::string& name) const;
  const ImageMotionPredictor* motionPredictor() const { return mMotionPredictor.get(); }
  const Camera& levelCamera(std::size_t level) const { return mLevelCameras[level]; }

  // The trackable blocks of `model`: top-left modules (j, i), i and j in 0 .. 23, whose 2 x 2
  // group holds 1 or 3 dark modules, or 2 on a diagonal.
  static std::vector<std::array<OKAVision::int32, 2>> buildBlocks(
      const QRCodeTargetVer2::QRCodeTarget& model);

  // Searches the record's blocks on one level around their projections by `pose`; stops after
  // more than `maxMatches` matches scoring above `minNCC`.
  std::vector<QRCodeBlockMatch> searchBlocks(std::size_t level,
                                             const QRCodeTargetRuntimeData& record,
                                             const OKAVision::GrayImage& image, const Pose& pose,
                                             OKAVision::int32 maxMatches, double minNCC);

  // The 625-module check of the record's pose on the level-0 image: true when, for the best of
  // the verify thresholds, more than 60 % of the modules in view have the expected colour.
  bool isTargetPoseVerifiedWithPattern(const QRCodeTargetRuntimeData& record,
                                       const OKAVision::GrayImage& image) const;

 private:
  void trackTarget(QRCodeTargetRuntimeData& record, const Pyramid& pyramid, ElementID frameId);
  bool projectToLevel(std::size_t level, const Pose& pose, const Eigen::Vector3d& point,
                      Eigen::Vector2d& pixel) const;

  std::vector<OKAVision::uint8> mVerifyThresholds{127, 177, 77};
  std::unique_ptr<ImageMotionPredictor> mMotionPredictor;
  std::unordered_map<std::string, QRCodeTargetRuntimeData> mTargets;
  const Camera* mCamera;  // not owned
  std::array<Camera, kMaxLevels> mLevelCameras;
  std::array<Patch8x8Matcher, kMaxLevels> mMatchers;
  Patch8x8 mPatch{};
  OKAVision::PoseOptimizer mPoseOptimizer;
  QRCodeTrackerParameters mParameters;
  std::mt19937 mBlockOrderEngine;
};

}  // namespace RIRERI
