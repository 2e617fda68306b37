#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/Camera.h"
#include "RIRERI/SLAM/Common/ElementID.h"
#include "RIRERI/SLAM/Common/GuardedMaps.h"
#include "RIRERI/SLAM/Common/Map.h"

namespace ceres {
class CostFunction;
class Problem;
}  // namespace ceres

namespace RIRERI {
namespace SLAM {

// Bundle adjustment of a map: keyframe poses and map-point positions are adjusted so that each
// observation's normalised position (mPosInCam) agrees with the projection of its point.
//
// The problem works on copies: optimize() copies the involved poses and points out of the map
// under the map lock, solves without holding it, and writes the moving poses (quaternions
// normalised, camera-to-world recomputed) and points back under the lock. Poses and points held
// constant are never written, so they stay bit-for-bit as they were.
//
// Mode 0 optimises the local window around the newest keyframe (at most ten keyframes, the four
// sharing most points with the newest one free; points the newest keyframe does not see and
// points made from known target points constant); any other mode the whole map, whose gauge
// rests on the fixed points.
//
// The camera is shared and read only for 1/fx. One thread at a time calls optimize(); it never
// prints (Ceres runs silent).
class MapOptimizer {
 public:
  // One keyframe pose taking part, as parameter blocks: quaternion (x, y, z, w), translation.
  struct PoseBlock {
    Eigen::Quaterniond mRotation = Eigen::Quaterniond::Identity();
    Eigen::Vector3d mTranslation = Eigen::Vector3d::Zero();
    bool mConstant = false;
  };
  struct PointBlock {
    Eigen::Vector3d mPosition = Eigen::Vector3d::Zero();
    bool mConstant = false;
  };
  struct Term {
    ElementID mKeyframeID;
    ElementID mMapPointID;
    Eigen::Vector2d mObservation = Eigen::Vector2d::Zero();  // mPosInCam
  };
  // The copied-out variables of one problem and its residual terms in adding order. The blocks
  // are node-based, so the addresses given to Ceres stay valid while terms are added.
  struct Variables {
    IDMap<PoseBlock> mPoses;
    IDMap<PointBlock> mPoints;
    std::vector<Term> mTerms;
  };

  // What one optimize() did.
  struct Report {
    bool mSolved = false;  // false when there was nothing to solve (no residuals) or no map
    OKAVision::uint64 mResiduals = 0;
    OKAVision::uint64 mMovingKeyframes = 0;
    OKAVision::uint64 mConstantKeyframes = 0;
    OKAVision::uint64 mMovingPoints = 0;
    OKAVision::uint64 mConstantPoints = 0;
    double mInitialCost = 0.0;  // Ceres cost (half the sum of robustified squared residuals)
    double mFinalCost = 0.0;
    int mIterations = 0;
    bool mStopped = false;  // ended early on request, keeping the values reached
  };

  // Asked after each solver iteration from the first on; true ends the solve there.
  using StopRequest = std::function<bool()>;

  // Residual of one observation: with the pose (q, t) and the point X, Xc = q X + t and the
  // residual is (Xc.x / Xc.z - u, Xc.y / Xc.z - v). No lens model: the observation is already
  // undistorted. Parameter blocks: quaternion (4), translation (3), point (3).
  struct ReprojectionError {
    explicit ReprojectionError(const Eigen::Vector2d& observation) : mObservation(observation) {}

    template <typename T>
    bool operator()(const T* rotation, const T* translation, const T* point, T* residual) const {
      const Eigen::Map<const Eigen::Quaternion<T>> q(rotation);
      const Eigen::Map<const Eigen::Matrix<T, 3, 1>> t(translation);
      const Eigen::Map<const Eigen::Matrix<T, 3, 1>> x(point);
      const Eigen::Matrix<T, 3, 1> xc = q * x + t;
      residual[0] = xc.x() / xc.z() - T(mObservation.x());
      residual[1] = xc.y() / xc.z() - T(mObservation.y());
      return true;
    }

    // An automatic-differentiation cost function (2 residuals; blocks 4, 3, 3) owning its
    // functor; the caller (a Ceres problem) takes ownership.
    static ceres::CostFunction* Create(const Eigen::Vector2d& observation);

    Eigen::Vector2d mObservation;
  };

  static constexpr int kLocalMode = 0;
  static constexpr int kGlobalMode = 1;
  static constexpr int kWindowSize = 10;     // keyframes looked at behind the newest one
  static constexpr int kMovingKeyframes = 4;

  // `camera` must be valid (fx > 0) for the robust loss; `maps` holds the lock of the maps given
  // to optimize() (not owned; null when the caller has the map to itself).
  MapOptimizer(int mode, bool robustLoss, double lossScalePixels,
               std::shared_ptr<const OKAVision::CameraD> camera, GuardedMaps* maps);

  // Builds the problem of the mode on copies of the map's values (under the map lock), solves
  // it unlocked when it has residuals (at most 15 iterations, dense Schur) and writes the moving
  // values back under the lock; then every keyframe's mPoseCameraToWorld is recomputed as the
  // inverse of its mPoseWorldToCamera. A map with one keyframe, or a window without residuals,
  // changes nothing. Does not touch mVersion. When `stopRequested` (optional) answers true
  // after an iteration, the solve ends there and the values reached are written back as above:
  // a mapper asked for a new keyframe need not finish an adjustment the next one redoes.
  Report optimize(Map& map, const StopRequest& stopRequested = {});

  // Local window problem (see the class comment): copies into `variables` and adds the terms to
  // `problem`. Adds nothing for a map with fewer than two keyframes. The caller holds the map
  // lock while this reads the map (or has the map to itself).
  void buildLocalProblem(ceres::Problem& problem, const Map& map, Variables& variables) const;
  // Whole-map problem: every observation whose keyframe and point exist; fixed points constant,
  // no keyframe constant. Same locking as buildLocalProblem.
  void buildGlobalProblem(ceres::Problem& problem, const Map& map, Variables& variables) const;

  // The copy-out steps alone (no Ceres involved).
  static Variables SelectLocal(const Map& map);
  static Variables SelectGlobal(const Map& map);

  int mode() const { return mMode; }

 private:
  // Adds the residual blocks of `variables` (Huber loss when enabled, quaternion manifold on
  // every pose that takes part) and holds the constant blocks.
  void addResiduals(ceres::Problem& problem, Variables& variables) const;

  int mMode;
  bool mRobustLoss;
  double mLossScalePixels;
  std::shared_ptr<const OKAVision::CameraD> mCamera;
  GuardedMaps* mGuardedMaps;  // not owned
};

}  // namespace SLAM
}  // namespace RIRERI
