/*
 * Runs bundle adjustment on copies of map values. SelectLocal or SelectGlobal copies the poses and
 * points involved into Variables and lists one Term per kept observation. addResiduals turns the
 * terms into Ceres residual blocks whose parameters point into those copies, and optimize solves
 * them and writes the changed copies back. The map lock is held only while copying out and writing
 * back, never during the solve. The constant flag on each block decides both what Ceres holds
 * fixed and what is never written back.
 */
#include "RIRERI/SLAM/Mapper/MapOptimizer.h"

#include <ceres/autodiff_cost_function.h>
#include <ceres/iteration_callback.h>
#include <ceres/loss_function.h>
#include <ceres/manifold.h>
#include <ceres/problem.h>
#include <ceres/solver.h>

#include <algorithm>
#include <utility>

#include "OKAVision/Common/Profiler.h"

namespace RIRERI {
namespace SLAM {

namespace {

// Ends a solve after an iteration when the caller asks for it.
class StopOnRequest final : public ceres::IterationCallback {
 public:
  // Keeps a reference, not a copy, so the StopRequest must outlive the callback; in optimize both
  // live in the same scope around Solve.
  explicit StopOnRequest(const MapOptimizer::StopRequest& stopRequested)
      : mStopRequested(stopRequested) {}

  ceres::CallbackReturnType operator()(const ceres::IterationSummary& summary) override {
    // Iteration 0 only evaluates the start.
    if (summary.iteration < 1 || !mStopRequested()) return ceres::SOLVER_CONTINUE;
    mStopped = true;
    // Ending with a success status lets Ceres finish normally with the values reached, which
    // optimize then writes back like a converged result.
    return ceres::SOLVER_TERMINATE_SUCCESSFULLY;
  }

  bool stopped() const { return mStopped; }

 private:
  const MapOptimizer::StopRequest& mStopRequested;
  // Lets optimize tell a requested stop apart from a solve that ended on its own tolerances or
  // iteration limit.
  bool mStopped = false;
};

// Number of the keyframe's observations whose points are in `points`.
OKAVision::uint64 CountObservationsOf(const Map& map, const ElementID& keyframeID,
                                      const IDSet& points) {
  // Counts points, not observations: if `points` is {A, B, C} and the keyframe observes A and C,
  // the result is 2.
  OKAVision::uint64 count = 0;
  for (const ElementID& pointID : points) {
    const auto observers = map.mMapPointToKeyframeObservations.find(pointID);
    if (observers != map.mMapPointToKeyframeObservations.end() &&
        observers->second.count(keyframeID) != 0) {
      ++count;
    }
  }
  return count;
}

void AddPoseBlock(MapOptimizer::Variables& variables, const Keyframe& keyframe) {
  // The first insertion wins, so a keyframe seen by many terms is copied once and keeps one block.
  if (variables.mPoses.count(keyframe.mID) != 0) return;
  MapOptimizer::PoseBlock block;
  block.mRotation = keyframe.mPoseWorldToCamera.mRotation;
  block.mTranslation = keyframe.mPoseWorldToCamera.mTranslation;
  variables.mPoses.emplace(keyframe.mID, block);
}

// Adds the point (variable unless `constant`; once constant it stays so) and the term. An
// observation whose point does not lie in front of its keyframe (or is not finite) is left out:
// its residual is undefined there and would make the whole solve fail.
void AddTerm(MapOptimizer::Variables& variables, const Keyframe& keyframe,
             const MapPointObservation& observation, const MapPoint& point, bool constant) {
  const Eigen::Vector3d inCamera = keyframe.mPoseWorldToCamera.transform(point.mPos);
  // A rejected observation adds no pose or point block either, so a keyframe whose observations
  // are all rejected takes no part.
  if (!(inCamera.z() > 0.0) || !inCamera.allFinite() || !observation.mPosInCam.allFinite()) return;
  AddPoseBlock(variables, keyframe);
  auto inserted = variables.mPoints.emplace(point.mID, MapOptimizer::PointBlock());
  if (inserted.second) inserted.first->second.mPosition = point.mPos;
  if (constant) inserted.first->second.mConstant = true;
  // Both blocks exist at this point, so the at() lookups in addResiduals cannot throw for this
  // term.
  variables.mTerms.push_back({observation.mKeyframeID, point.mID, observation.mPosInCam});
}

}  // namespace

ceres::CostFunction* MapOptimizer::ReprojectionError::Create(const Eigen::Vector2d& observation) {
  // The sizes 2, 4, 3, 3 must match operator()'s residual count and its rotation, translation and
  // point arguments, in that order.
  return new ceres::AutoDiffCostFunction<ReprojectionError, 2, 4, 3, 3>(
      new ReprojectionError(observation));
}

MapOptimizer::MapOptimizer(int mode, bool robustLoss, double lossScalePixels,
                           std::shared_ptr<const OKAVision::CameraD> camera, GuardedMaps* maps)
    : mMode(mode),
      mRobustLoss(robustLoss),
      mLossScalePixels(lossScalePixels),
      mCamera(std::move(camera)),
      mGuardedMaps(maps) {}

MapOptimizer::Variables MapOptimizer::SelectLocal(const Map& map) {
  Variables variables;
  // With fewer than two keyframes the result is empty, so optimize counts zero residuals, skips
  // the solve and writes no poses or points.
  if (map.mKeyframes.size() < 2) return variables;
  const ElementID newest = map.mLastKeyframeID;
  IDSet points;
  const auto seen = map.mKeyframeToMapPoints.find(newest);
  // The newest keyframe's points serve twice: for ranking the window's keyframes and for deciding
  // which points may move.
  if (seen != map.mKeyframeToMapPoints.end()) points = seen->second;

  // The window: the newest keyframe and the recent ones behind it, ending after the first one
  // that shares no point with it.
  std::vector<std::pair<const Keyframe*, OKAVision::uint64>> window;
  for (int l = 0; l < kWindowSize; ++l) {
    // Steps back through consecutive ids with the newest key; l = 0 is the newest keyframe itself,
    // and a missing id is skipped without ending the window.
    const auto keyframe = map.mKeyframes.find(ElementID(newest.mID - l, newest.mKey));
    if (keyframe == map.mKeyframes.end()) continue;
    const OKAVision::uint64 count = CountObservationsOf(map, keyframe->first, points);
    window.emplace_back(&keyframe->second, count);
    // The keyframe sharing nothing is kept in the window before the walk stops.
    if (count == 0) break;
  }
  // Most shared points first; the stable sort keeps ties in recency order. Example: counts newest
  // 50, next 30, next 30, next 40 give the order newest, fourth, second, third.
  std::stable_sort(window.begin(), window.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });

  for (std::size_t i = 0; i < window.size(); ++i) {
    const Keyframe& keyframe = *window[i].first;
    const auto observations = map.mKeyframeToObservations.find(keyframe.mID);
    OKAVision::uint64 observationCount = 0;
    if (observations != map.mKeyframeToObservations.end()) {
      observationCount = observations->second.size();
      for (const ElementID& observationID : observations->second) {
        const auto observation = map.mMapPointObservations.find(observationID);
        if (observation == map.mMapPointObservations.end()) continue;
        const auto point = map.mMapPoints.find(observation->second.mMapPointID);
        if (point == map.mMapPoints.end()) continue;
        // A point moves only if it is not fixed and the newest keyframe sees it; since the flag
        // only rises, the order of the terms does not matter.
        AddTerm(variables, keyframe, observation->second, point->second,
                point->second.mFixed || points.count(point->first) == 0);
      }
    }
    const auto pose = variables.mPoses.find(keyframe.mID);
    if (pose != variables.mPoses.end() &&
        (i >= static_cast<std::size_t>(kMovingKeyframes) || observationCount < window[i].second)) {
      pose->second.mConstant = true;
    }
  }
  return variables;
}

MapOptimizer::Variables MapOptimizer::SelectGlobal(const Map& map) {
  Variables variables;
  // Each observation is checked alone: a missing keyframe or point drops only that observation,
  // and no pose is ever marked constant here.
  for (const auto& [id, observation] : map.mMapPointObservations) {
    const auto keyframe = map.mKeyframes.find(observation.mKeyframeID);
    const auto point = map.mMapPoints.find(observation.mMapPointID);
    if (keyframe == map.mKeyframes.end() || point == map.mMapPoints.end()) continue;
    AddTerm(variables, keyframe->second, observation, point->second, point->second.mFixed);
  }
  return variables;
}

void MapOptimizer::addResiduals(ceres::Problem& problem, Variables& variables) const {
  const double inverseFx = mCamera ? mCamera->mInverseFocalLength.x() : 0.0;
  // Without a camera, inverseFx is 0, which turns the robust loss off.
  const bool robust = mRobustLoss && inverseFx > 0.0;
  // One manifold for every quaternion; the problem owns it (and each cost function and loss).
  ceres::Manifold* quaternionManifold = nullptr;
  for (const Term& term : variables.mTerms) {
    PoseBlock& pose = variables.mPoses.at(term.mKeyframeID);
    PointBlock& point = variables.mPoints.at(term.mMapPointID);
    ceres::LossFunction* loss =
        robust ? new ceres::HuberLoss(mLossScalePixels * inverseFx) : nullptr;
    // Ceres keeps these raw pointers into the Variables blocks, so `variables` must stay alive and
    // unchanged while `problem` is used; in optimize it is declared before the problem and
    // outlives it.
    problem.AddResidualBlock(ReprojectionError::Create(term.mObservation), loss,
                             pose.mRotation.coeffs().data(), pose.mTranslation.data(),
                             point.mPosition.data());
  }
  for (auto& [id, pose] : variables.mPoses) {
    double* rotation = pose.mRotation.coeffs().data();
    // SetManifold and SetParameterBlockConstant need the block to be in the problem already.
    if (!problem.HasParameterBlock(rotation)) continue;
    // The manifold is created on first use, so none is allocated when no pose takes part.
    if (quaternionManifold == nullptr) quaternionManifold = new ceres::EigenQuaternionManifold();
    problem.SetManifold(rotation, quaternionManifold);
    if (pose.mConstant) {
      problem.SetParameterBlockConstant(rotation);
      problem.SetParameterBlockConstant(pose.mTranslation.data());
    }
  }
  for (auto& [id, point] : variables.mPoints) {
    if (point.mConstant && problem.HasParameterBlock(point.mPosition.data())) {
      problem.SetParameterBlockConstant(point.mPosition.data());
    }
  }
}

void MapOptimizer::buildLocalProblem(ceres::Problem& problem, const Map& map,
                                     Variables& variables) const {
  // Replaces any previous contents of `variables` before adding, without locking; the caller
  // provides the locking.
  variables = SelectLocal(map);
  addResiduals(problem, variables);
}

void MapOptimizer::buildGlobalProblem(ceres::Problem& problem, const Map& map,
                                      Variables& variables) const {
  variables = SelectGlobal(map);
  addResiduals(problem, variables);
}

MapOptimizer::Report MapOptimizer::optimize(Map& map, const StopRequest& stopRequested) {
  OKA_PROFILE_BLOCK("RIRERI::SLAM::MapOptimizer::optimize");
  Report report;
  Variables variables;
  {
    // The lock's scope ends at the brace, so the solve below runs with the map unlocked.
    const auto lock = GuardedMaps::lockIfGiven(mGuardedMaps);
    variables = mMode == kLocalMode ? SelectLocal(map) : SelectGlobal(map);
  }

  ceres::Problem problem;
  addResiduals(problem, variables);
  // Equals the number of terms, since each term adds exactly one residual block.
  report.mResiduals = static_cast<OKAVision::uint64>(problem.NumResidualBlocks());
  for (const auto& entry : variables.mPoses) {
    (entry.second.mConstant ? report.mConstantKeyframes : report.mMovingKeyframes) += 1;
  }
  for (const auto& entry : variables.mPoints) {
    (entry.second.mConstant ? report.mConstantPoints : report.mMovingPoints) += 1;
  }

  // With no residuals mSolved stays false and nothing is written back, though every keyframe's
  // camera-to-world pose is still recomputed below.
  if (report.mResiduals > 0) {
    ceres::Solver::Options options;
    options.max_num_iterations = 15;
    options.function_tolerance = 1e-6;
    options.gradient_tolerance = 1e-6;
    options.linear_solver_type = ceres::DENSE_SCHUR;
    options.preconditioner_type = ceres::SCHUR_JACOBI;
    options.sparse_linear_algebra_library_type = ceres::EIGEN_SPARSE;
    // Inner iterations doubled the time of a local window and ended at the same cost.
    options.use_inner_iterations = false;
    options.logging_type = ceres::SILENT;
    options.minimizer_progress_to_stdout = false;
    options.num_threads = 1;
    StopOnRequest stop(stopRequested);
    // The callback is registered only for a non-empty StopRequest, so an empty function is never
    // called.
    if (stopRequested) options.callbacks.push_back(&stop);
    ceres::Solver::Summary summary;
    {
      OKA_PROFILE_BLOCK("Solve");
      ceres::Solve(options, &problem, &summary);
    }
    report.mSolved = true;
    report.mStopped = stop.stopped();
    report.mInitialCost = summary.initial_cost;
    report.mFinalCost = summary.final_cost;
    // Ceres records iteration 0 (the starting evaluation) too, so this is one more than the number
    // of steps taken.
    report.mIterations = static_cast<int>(summary.iterations.size());
  }

  // Held until return, covering both the write-back and the camera-to-world recomputation.
  const auto lock = GuardedMaps::lockIfGiven(mGuardedMaps);
  if (report.mSolved) {
    for (const auto& [id, pose] : variables.mPoses) {
      if (pose.mConstant || !pose.mRotation.coeffs().allFinite() ||
          !pose.mTranslation.allFinite() || !(pose.mRotation.squaredNorm() > 0.0)) {
        continue;
      }
      const auto keyframe = map.mKeyframes.find(id);
      // The keyframe may have been removed while the map was unlocked; it is skipped, as are
      // removed points below.
      if (keyframe == map.mKeyframes.end()) continue;
      keyframe->second.setPose(
          OKAVision::SE3d(pose.mRotation.normalized(), pose.mTranslation));
    }
    for (const auto& [id, block] : variables.mPoints) {
      if (block.mConstant || !block.mPosition.allFinite()) continue;
      const auto point = map.mMapPoints.find(id);
      if (point != map.mMapPoints.end()) point->second.mPos = block.mPosition;
    }
  }
  // Runs for every keyframe, moved or not, and even when nothing was solved.
  for (auto& entry : map.mKeyframes) {
    entry.second.mPoseCameraToWorld = entry.second.mPoseWorldToCamera.inverse();
  }
  return report;
}

}  // namespace SLAM
}  // namespace RIRERI
