/*
 * Relocalises the newest frame against the keyframe tree when no map is being tracked. process()
 * detects corners with descriptors in the frame. It then votes over the tree for candidate
 * keyframes and gathers each candidate's 3-D points and descriptors as a train set. Train sets are
 * tried in vote order: descriptor matching, then RANSAC PnP. The first pose that passes is pushed
 * into the state's relocalisation results. Each attempt, except a skipped one, is stored under
 * mAttemptMutex so other threads can read it through lastAttempt(). initialize() must succeed
 * first, because it converts the pixel threshold into normalised units.
 */
#include "RIRERI/SLAM/Relocalizer/RelocalizerNode.h"

#include <cmath>
#include <mutex>
#include <utility>

#include "OKAVision/Common/Profiler.h"
#include "RIRERI/SLAM/Relocalizer/DescriptorMatching.h"
#include "RIRERI/SLAM/Relocalizer/KeyframeVoting.h"

namespace RIRERI {
namespace SLAM {

RelocalizerNode::RelocalizerNode(std::string name, bool threaded, const SLAMConfig& config)
    : ProcessNode<SLAMFrameState>(std::move(name), threaded), mConfig(config) {
  // Defaults set at construction. initialize() overwrites the threshold, the iteration cap and the
  // refine flag.
  auto& parameters = mRansac.mParameters;
  parameters.mEstimatorOptions.mThreshold = 1.0;
  parameters.mEstimatorOptions.mRefineMinIterations = 2;
  parameters.mEstimatorOptions.mRefineMaxIterations = 5;
  parameters.mConfidence = 0.99;
  parameters.mOutlierRatio = 0.5;
  parameters.mMinIterations = 10;
  parameters.mMaxIterations = 5000;
  parameters.mStopInlierRatio = 0.9;
  parameters.mRefineOnInliers = true;
}

RelocalizerNode::~RelocalizerNode() { stopThread(); }

bool RelocalizerNode::initialize() {
  mInitialized = false;
  if (mState == nullptr || mState->mCamera == nullptr) return false;
  const double fx = mState->mCamera->mFocalLength.x();
  if (!(fx > 0.0) || !std::isfinite(fx)) return false;
  // The PnP targets are unprojected, normalised points, so the pixel threshold is divided by the
  // focal length. For example, 2 px at fx 500 gives 0.004.
  mRansac.mParameters.mEstimatorOptions.mThreshold = kReprojectionThresholdPx / fx;
  mRansac.mParameters.mMaxIterations = kMaxIterations;
  mRansac.mParameters.mRefineOnInliers = true;
  mInitialized = true;
  return true;
}

void RelocalizerNode::process() {
  OKA_PROFILE_BLOCK("Relocalize");
  // mLastOutcome is not guarded by mAttemptMutex; lastAttempt() is the locked view.
  mLastOutcome = relocalizeByCoarseToFineMethod();
}

RelocalizerNode::Attempt RelocalizerNode::lastAttempt() const {
  const std::lock_guard<std::mutex> lock(mAttemptMutex);
  return mLastAttempt;
}

RelocalizerNode::Outcome RelocalizerNode::record(const Attempt& attempt) {
  const std::lock_guard<std::mutex> lock(mAttemptMutex);
  mLastAttempt = attempt;
  return attempt.mOutcome;
}

RelocalizerNode::Outcome RelocalizerNode::selectTrainSets(const std::vector<Keypoint>& queries,
                                                          std::vector<TrainSet>& trains) const {
  std::vector<OKAVision::BinaryDescriptor> descriptors;
  // Every descriptor of every keypoint votes, so a keypoint with several descriptors can give
  // several votes to one keyframe.
  for (const Keypoint& keypoint : queries) {
    descriptors.insert(descriptors.end(), keypoint.mDescriptors.begin(),
                       keypoint.mDescriptors.end());
  }
  const GuardedMaps::View maps = mState->lockMaps();
  // Holding the map view across voting and gathering keeps the tree and map contents consistent
  // with each other.
  if (maps.keyframeTree() == nullptr) return Outcome::kSkipped;
  const std::vector<KeyframeVote> votes =
      voteByObject(*maps.keyframeTree(), descriptors, true, kMaxTreeDistance);
  // An empty vote list means the tree has no registered keyframes.
  if (votes.empty()) return Outcome::kNoVote;
  for (std::size_t rank = 0; rank < votes.size() && trains.size() < kCandidateKeyframes; ++rank) {
    // The first keyframe is tried whatever its votes; later ones only with votes.
    if (rank > 0 && votes[rank].mVotes == 0) break;
    const ElementID keyframeID(static_cast<OKAVision::int64>(votes[rank].mKeyframeID), 0);
    // A keyframe is taken from the first map, in maps() order, that holds it. A train set may end
    // up with no points.
    for (const auto& [name, map] : maps.maps()) {
      if (map == nullptr || map->mKeyframes.count(keyframeID) == 0) continue;
      TrainSet train;
      train.mMapName = name;
      const auto observations = map->mKeyframeToObservations.find(keyframeID);
      if (observations != map->mKeyframeToObservations.end()) {
        for (const ElementID& observationID : observations->second) {
          const auto observation = map->mMapPointObservations.find(observationID);
          if (observation == map->mMapPointObservations.end()) continue;
          // An observation whose point is gone cannot give a 3-D point: it is left out.
          const auto point = map->mMapPoints.find(observation->second.mMapPointID);
          if (point == map->mMapPoints.end() || observation->second.mDescriptors.empty()) continue;
          train.mPoints.push_back(point->second.mPos);
          train.mDescriptors.push_back(observation->second.mDescriptors);
        }
      }
      trains.push_back(std::move(train));
      break;
    }
  }
  // Here kRelocalized only means that at least one train set was selected.
  return trains.empty() ? Outcome::kNoMap : Outcome::kRelocalized;
}

bool RelocalizerNode::mayRelocalize() const {
  if (!mInitialized || mState == nullptr) return false;
  // A frame is needed, and relocalisation is only attempted while no map is being tracked.
  if (mState->frameCount() == 0 || mState->isTrackingMap()) return false;
  const GuardedMaps::View maps = mState->lockMaps();
  return maps.keyframeTree() != nullptr && !maps.keyframeTree()->imageIdentifiers().empty();
}

std::vector<Keypoint> RelocalizerNode::detectQueries(const FrameData& frame) {
  OKA_PROFILE_BLOCK("FeatureDetection");
  std::vector<Keypoint> queries;
  if (frame.mImagePyramid == nullptr || frame.mImagePyramid->getNumBuiltLevels() == 0) {
    return queries;
  }
  const OKAVision::GrayImage& image = frame.mImagePyramid->getImage(0);
  // The detector is created lazily and sized to the first level-0 image it sees. If initialisation
  // fails, it is discarded so the next frame retries.
  if (mCornerDetector == nullptr) {
    mCornerDetector = std::make_unique<OKAVision::FastCornerDetector>();
    auto& settings = mCornerDetector->settings();
    settings.mMaximumFeatures = kMaxCorners;
    settings.mGridColumns = kGridCols;
    settings.mGridRows = kGridRows;
    settings.mSuppressionRadius = kSuppressionRadius;
    if (!mCornerDetector->initialize(image.width(), image.height())) {
      mCornerDetector.reset();
      return queries;
    }
  }
  if (!mCornerDetector->detect(image, kNumLevels, frame.mImagePyramid->getDownSamplingFactor(),
                               false)) {
    return queries;
  }
  for (const OKAVision::FeaturePoint& corner : mCornerDetector->featurePoints()) {
    // A corner without descriptors cannot be matched, so it is dropped.
    if (corner.mDescriptors.empty()) continue;
    Keypoint keypoint;
    keypoint.mPos = Eigen::Vector2d(corner.mCornerX, corner.mCornerY);
    keypoint.mCornerValue = static_cast<double>(corner.mScore);
    keypoint.mDescriptors = corner.mDescriptors;
    queries.push_back(std::move(keypoint));
  }
  return queries;
}

RelocalizerNode::Outcome RelocalizerNode::tryTrainSet(
    const std::vector<Keypoint>& queries,
    const std::vector<std::vector<OKAVision::BinaryDescriptor>>& queryDescriptors,
    const TrainSet& train, Attempt& attempt) {
  // The attempt fields describe only the most recent train set tried; mKeyframesTried accumulates
  // across them.
  attempt.mMapName = train.mMapName;
  attempt.mTrainPoints = train.mPoints.size();
  attempt.mInliers = 0;
  ++attempt.mKeyframesTried;
  std::vector<DescriptorMatch> matches;
  {
    OKA_PROFILE_BLOCK("FeatureMatching");
    matches = matchDescriptors(queryDescriptors, train.mDescriptors, kMaxMatchDistance);
  }
  mLastMatchCount = matches.size();
  attempt.mMatches = matches.size();
  if (matches.size() < kMinMatches) return Outcome::kTooFewMatches;
  OKA_PROFILE_BLOCK("PnP");
  OKAVision::PnPEstimator<double>::Data data;
  data.mSourcePoints.reserve(matches.size());
  data.mTargetPoints.reserve(matches.size());
  for (const DescriptorMatch& match : matches) {
    // Each match pairs a keyframe 3-D point, as the source, with the query's unprojected
    // normalised position, as the target.
    data.mSourcePoints.push_back(train.mPoints[match.mTrainIndex]);
    data.mTargetPoints.push_back(mState->mCamera->unproject(queries[match.mQueryIndex].mPos));
  }
  const bool found = mRansac.run(data);
  attempt.mInliers = found ? mRansac.mBestResiduals.mInliers.size() : 0;
  const OKAVision::SE3d& pose = mRansac.mBestModel;
  // Besides needing enough inliers, a non-finite pose from the estimator is rejected.
  if (!found || attempt.mInliers < kMinInliers || !pose.mTranslation.allFinite() ||
      !pose.mRotation.coeffs().allFinite()) {
    return Outcome::kPoseFailed;
  }
  return Outcome::kRelocalized;
}

RelocalizerNode::Outcome RelocalizerNode::relocalizeByCoarseToFineMethod() {
  OKA_PROFILE_BLOCK("RIRERI::SLAM::RelocalizerNode::relocalizeByCoarseToFineMethod");
  mLastMatchCount = 0;
  Attempt attempt;
  // A skipped step returns without calling record, so lastAttempt() keeps the previous attempt.
  if (!mayRelocalize()) return Outcome::kSkipped;

  // Corners of the newest frame.
  const FrameData frame = mState->getLatestFrame();
  attempt.mFrameID = frame.mFrameID;
  // Every later exit goes through finish, which stamps the outcome and stores the attempt under
  // the mutex.
  const auto finish = [this, &attempt](Outcome outcome) {
    attempt.mOutcome = outcome;
    return record(attempt);
  };
  const std::vector<Keypoint> queries = detectQueries(frame);
  attempt.mCorners = queries.size();
  if (queries.empty()) return finish(Outcome::kNoCorners);

  // The keyframes with the most votes and their observations.
  std::vector<TrainSet> trains;
  {
    OKA_PROFILE_BLOCK("FeatureQuery");
    const Outcome selected = selectTrainSets(queries, trains);
    if (selected != Outcome::kRelocalized) return finish(selected);
  }
  std::vector<std::vector<OKAVision::BinaryDescriptor>> queryDescriptors;
  queryDescriptors.reserve(queries.size());
  for (const Keypoint& keypoint : queries) queryDescriptors.push_back(keypoint.mDescriptors);
  // Without a fixed seed, the seed is derived from the frame id, truncated to 32 bits. The same
  // frame therefore always reproduces the same RANSAC run.
  mRansac.mParameters.mFixedSeed =
      mRansacSeed ? *mRansacSeed
                  : static_cast<std::uint32_t>(static_cast<std::uint64_t>(frame.mFrameID.mID) *
                                               2654435761u);

  // If no train set succeeds, the outcome of the last one tried is reported.
  Outcome outcome = Outcome::kTooFewMatches;
  const TrainSet* chosen = nullptr;
  for (const TrainSet& train : trains) {
    outcome = tryTrainSet(queries, queryDescriptors, train, attempt);
    if (outcome == Outcome::kRelocalized) {
      chosen = &train;
      break;
    }
  }
  if (chosen == nullptr) return finish(outcome);
  // mBestModel still holds the chosen train set's pose, because the loop stops right after it.
  const OKAVision::SE3d& pose = mRansac.mBestModel;
  const TrainSet& train = *chosen;
  TrackResult result;
  result.mName = train.mMapName;
  result.mFrameID = frame.mFrameID;
  result.mPose = pose;
  result.mInlierCount = mRansac.mBestResiduals.mInliers.size();
  result.mSuccess = true;
  // The result is keyed by the frame id and carries the matched map's name, so a consumer can tell
  // which map was relocalised.
  mState->mRelocalizationResults.push(frame.mFrameID, result);
  return finish(Outcome::kRelocalized);
}

}  // namespace SLAM
}  // namespace RIRERI
