#pragma once

#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Geometry/PlaneHomography.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"
#include "OKAVision/Image/ImagePyramid.h"
#include "RIRERI/ObjectTracker/Tracker/EsmState.h"
#include "RIRERI/SLAM/Common/ElementID.h"

namespace RIRERI {

// Settings of the predictor; change them before registering targets (addTarget copies the ESM
// values into each target's aligner).
struct MotionPredictorSettings {
  OKAVision::uint8 esmLevel = 2;         // frame pyramid level of templates and alignment
  double maxAcceptedError = 50.0;        // a prediction needs a final RMS error below this
  OKAVision::int32 windowWidth = 40;     // template window; at least half of it must fit
  OKAVision::int32 windowHeight = 30;
  bool velocityPrior = true;             // start from the constant-velocity homography
  double esmErrorThreshold = 10.0;
  OKAVision::uint8 esmMaxIterations = 5;
  OKAVision::int32 motionModel = 8;      // 2, 5 or 8 warp parameters
  // When no frame-to-frame motion is known (the template's frame did not follow a tracked one,
  // as after a detection), the alignment starts from the template's best whole-pixel shift within
  // this many level pixels (FindTemplateShift) instead of from no motion; 0 (the default)
  // turns it off. Only for users whose tracking rejects a wrong start: the best shift may land
  // on a look-alike nearby.
  OKAVision::int32 shiftSearchRadius = 0;
};

// Per-target state of the predictor.
struct MotionTemplate {
  ElementID mTemplateFrame;  // frame the template was cut from; invalid before the first
  std::unique_ptr<EsmState> mEsm = std::make_unique<EsmState>();
  // Last estimated image motion template frame -> current frame, normalised coordinates.
  Eigen::Matrix3d mMotionHomography = Eigen::Matrix3d::Identity();
  double mError = std::numeric_limits<double>::max();  // final RMS error of the last alignment
  OKAVision::SE3<double> mPredictedPose;
  OKAVision::SE3<double> mTemplatePose;  // target pose in the template frame
  // Level-image homography from the frame before the template frame to the template frame.
  Eigen::Matrix3d mVelocity = Eigen::Matrix3d::Identity();
  // True when mVelocity was measured at the last template update (two consecutive tracked
  // frames); false after an update that followed no tracked frame.
  bool mVelocityKnown = false;
  OKAVision::Point2i mTemplateOrigin;  // top-left pixel of the template in the level image
  std::vector<Eigen::Vector3d> mCorners;  // target outline on its plane (z = 0)
};

// Predicts a planar target's pose in a new frame from image motion: after each successful track
// it keeps a small template of the target cut from a coarse pyramid level; in the next frame it
// aligns the template with that level by ESM, turns the warp into a homography of the target
// plane and that into a pose.
//
// Single-threaded: owned by one tracker and called on its thread.
class ImageMotionPredictor {
 public:
  using Camera = OKAVision::Camera<OKAVision::RadTanModel<5, double>, double>;
  using Pyramid = OKAVision::ImagePyramid<OKAVision::GrayImage, double>;

  // `camera` (not owned) must outlive the predictor; a null camera makes every template update
  // do nothing (and so every estimate fail).
  explicit ImageMotionPredictor(const Camera* camera);

  MotionPredictorSettings& settings() { return mSettings; }
  const MotionPredictorSettings& settings() const { return mSettings; }

  // Finds or creates the target's template and copies the ESM settings into its aligner.
  void addTarget(const std::string& name);

  // After a successful track: cuts a new template around the projected target origin from the
  // ESM level of `pyramid` and remembers `pose` and `frameId` with it (an unknown name is added
  // first). `corners` (the target
  // outline on its plane) are kept the first time. Nothing changes when the pyramid lacks the
  // level, when the target origin lies at or behind the camera, or when less than half the
  // window fits into the level image (the previous template then stays).
  void updateTargetTemplate(const Pyramid& pyramid, const std::string& name,
                            const OKAVision::SE3<double>& pose,
                            const std::vector<Eigen::Vector3d>& corners, ElementID frameId);

  // Aligns the target's template with the ESM level of `pyramid`. Returns true when the
  // alignment's final RMS error is below the accepted maximum; predictedPose(name) then holds
  // the prediction. Without `force` it runs only when the template is from the frame just before
  // `frameId`. False (and no alignment) without a template or level camera; false with the
  // predicted pose set to `lastPose` when the alignment is not accepted.
  bool estimate(const Pyramid& pyramid, const std::string& name,
                const OKAVision::SE3<double>& lastPose, ElementID frameId, bool force);

  // The target's state; null for an unknown name.
  const MotionTemplate* findTemplate(const std::string& name) const;
  // The last prediction for the target (identity for an unknown name or before any).
  OKAVision::SE3<double> predictedPose(const std::string& name) const;
  // The camera of the ESM level, made by the first template update; null before.
  const Camera* levelCamera() const { return mLevelCamera.get(); }

  // Runs one alignment of `state` on `image` from `initialWarp` with the state's motion model.
  static void runESM(EsmState& state, const OKAVision::GrayImage& image,
                     const Eigen::Matrix3d& initialWarp);

 private:
  void makeLevelCamera(const OKAVision::GrayImage& level);
  // Finds or creates the target's entry and (re)applies the ESM settings to its aligner.
  MotionTemplate& registerTarget(const std::string& name);

  std::unordered_map<std::string, MotionTemplate> mTemplates;
  std::unique_ptr<Camera> mLevelCamera;
  const Camera* mCamera;
  MotionPredictorSettings mSettings;
};

// The whole-pixel shift (dx, dy), |dx|, |dy| <= `radius`, that best places `templ` (cut at
// `origin` from an earlier image) in `image`: the least mean absolute difference over the
// template's pixels, searched on every second shift with every second pixel first and then
// refined to the single pixel around the best. Only shifts that keep the template wholly inside
// `image` count; equally good shifts: the one met first (rows, then columns, from -radius).
// (0, 0) when no shift fits or an image is empty.
OKAVision::Point2i FindTemplateShift(const OKAVision::GrayImage& templ, OKAVision::Point2i origin,
                                     const OKAVision::GrayImage& image, OKAVision::int32 radius);

}  // namespace RIRERI
