#pragma once

#include <array>

#include "OKAVision/Common/Types.h"

namespace RIRERI {

// Settings of the image-target tracker, per pyramid level where an array (level 0 first). The
// owner copies configured values in after ImageTargetTrackerImpl::initialize.
struct ImageTargetTrackerParameters {
  static constexpr std::size_t kNumLevels = 5;

  OKAVision::int8 mStartLevel = 2;            // coarsest level tracked
  OKAVision::int8 mPredictionCheckLevel = 2;  // level of the check of a predicted pose
  std::array<OKAVision::uint8, kNumLevels> mNCCSearchRange{{3, 5, 5, 5, 0}};
  std::array<OKAVision::int32, kNumLevels> mMaxPointsToTrack{{200, 50, 50, 50, 0}};
  std::array<OKAVision::int32, kNumLevels> mMinInliersForGoodTrack{{50, 20, 20, 20, 0}};
  double mNCCMinThreshold = 0.75;
  double mMaxRMSEInPixel = 3.0;  // pixels of the level the threshold applies to
  OKAVision::uint8 mAttemptFactor = 3;
  bool mUseLensDistortionLookup = false;
  double mMinBlockVariance = 100.0;
  bool mMotionPrediction = true;
  OKAVision::uint8 mPredictionAttemptFactor = 2;
  double mMinMatchFraction = 0.2;
  // A level whose matched templates are mostly magnified to the frame by more than this factor
  // (linear; the frame resolves the picture finer than the picture does) tracks a close-up, and
  // once the next coarser level tracked it, that level's minimum of inliers is enough here.
  double mCloseUpMagnification = 1.25;
  // A close-up level held to the next coarser level's minimum of inliers takes a pose only when
  // its inliers' RMS error stays under this share of mMaxRMSEInPixel.
  double mMaxCloseUpRMSEFraction = 0.55;
  // Share of the frame time the shutter is open: a point that moved d pixels since the last
  // tracked frame is smeared over this share of d, and its template patch is smeared alike
  // before the search. 0 matches sharp patches only.
  double mMotionBlurExposure = 0.5;
  // Search radius on the prediction-check level for a pose extrapolated from the last two
  // frames' motion (level pixels; 12 on level 2 reaches 48 frame pixels of acceleration).
  OKAVision::uint8 mVelocitySearchRange = 12;
  // The extrapolated pose is tried first when it moves the target's centre by more than this
  // many frame pixels; slower motions keep the last pose and the motion template.
  double mFastMotionPixels = 12.0;
  // The check of a start pose that moves the target's centre fast from the last frame's (further
  // than mFastMotionPixels while the last frames moved so, else than mTurnOnlyPixels) tries at
  // least this many points and needs more than this many inliers at most: a frame smeared by a
  // sweep matches fewer of the check level's points within its inlier distance than a sharp one.
  OKAVision::int32 mFastCheckMaxPoints = 40;
  OKAVision::int32 mFastCheckMinInliers = 14;
  // Minimum of inliers per level (level 0 first) for the pass from an extrapolated pose that
  // passed its wide check, on levels where the pose moves the target's centre further than
  // mTurnOnlyPixels from the last tracked frame's: the frame, smeared over half that motion,
  // leaves few template matches on the finer levels. The pass still needs level 1 to track, and
  // a turn of the camera fitted to these inliers.
  std::array<OKAVision::int32, kNumLevels> mFastMotionMinInliers{{24, 14, 14, 14, 0}};
  // A pass held to mFastMotionMinInliers is tracked only when level 0, refined once more from
  // its pose, moves the target's origin by no more than this many frame pixels: the smear
  // locates points poorly along it, and a pose still sliding along it would be reported behind.
  double mFastMotionSettledPixels = 1.5;
  // A pose that moved the target's centre further than this many frame pixels from the last
  // frame's (a sweep smearing the frame by a third of that and more) is refined as a turn of
  // the camera only: the smear locates points poorly along it, and a full pose then drifts in
  // the directions the smear hides. Slower motions, a sliding camera's too, keep the full pose.
  double mTurnOnlyPixels = 40.0;
  // There the full pose replaces the turn when its truncated squared error over the matches is
  // below this share of the turn's.
  double mTurnOnlyCostRatio = 0.6;
  // A hand-over's tracked pose is refitted once from a wide search of level 0 (the prediction
  // check's radius, mVelocitySearchRange, in frame pixels) and the closer-fitting level-0 pass
  // kept: a detection of a partly visible target can sit several pixels off where the passes'
  // short searches cannot move it.
  bool mHandOverWideRefit = true;
  // A pose tracked from the second start of a frame (the first failed) is reported only when
  // the frame pins it: smeared along a fast motion, the frame can hold a pose slid along the
  // smear as well as the true one. The check starts passes this many frame pixels ahead and
  // behind along the motion; a start that does not come back within mPinReturnFraction of the
  // shift must stay untracked and match fewer than mPinRivalShare of the pose's level-0
  // inliers where it stays.
  double mPinShiftPixels = 8.0;
  double mPinReturnFraction = 0.5;
  double mPinRivalShare = 0.7;
  // A pose tracked from the first start in a fast frame whose prediction knew one motion only
  // (constant velocity: the second frame after a hand-over), on more level-0 inliers than
  // mMinInliersForGoodTrack[0], is reported only when the frame pins it too, when its target's
  // centre lies further than this many frame pixels from the extrapolation's. A sweep speeding
  // up outruns such a prediction, and under a long exposure the passes from it stop short along
  // the smear.
  double mUnpredictedPixels = 12.0;
};

}  // namespace RIRERI
