#include "RIRERI/ObjectTracker/Detector/Image/DetectorBinaryImpl.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Geometry/PlaneHomography.h"
#include "OKAVision/Geometry/Rotation.h"
#include "RIRERI/ObjectTracker/Detector/Image/DetectionDebugImage.h"
#include "RIRERI/ObjectTracker/Detector/Image/NarrowSpread.h"
#include "RIRERI/ObjectTracker/Detector/Image/NeighbourSupport.h"
#include "RIRERI/ObjectTracker/Detector/Image/PairHypotheses.h"
#include "RIRERI/ObjectTracker/Detector/Image/PlanePoseFit.h"
#include "RIRERI/ObjectTracker/Detector/Image/ViewScaleCheck.h"
#include "RIRERI/ObjectTracker/Framework/ImageTargetDetectableData.h"

namespace RIRERI {

using OKAVision::int32;
using OKAVision::int64;
using OKAVision::uint64;
using OKAVision::uint8;

namespace {

constexpr int32 kTrainMode = 1;
constexpr std::size_t kMaxTreeTargets = 256;  // the tree index is 8-bit
constexpr int32 kTrackedStatus = 2;           // tracker statuses from here on mask
// Outlier ratio RANSAC assumes before its first model.
constexpr double kOutlierRatio = 0.5;
// RANSAC budget in sample-pool mode.
constexpr uint64 kPoolMinIterations = 100;
constexpr uint64 kPoolMaxIterations = 300;
constexpr uint64 kMinIterationsPerPool = 50;
constexpr uint64 kIterationsPerPool = 200;
// Rounds that search coarse pyramid levels (no target was found on level 0: a close-up or a steep
// view, where right matches are few among many) afford more samples; their models are screened
// by the matched views' scales (ViewScaleCheck, within kViewScaleTolerance times), so that most
// samples cost a 4-point solve only.
constexpr uint64 kCoarsePoolMaxIterations = 1000;
constexpr uint64 kCoarseIterationsPerPool = 400;
// Outlier ratio assumed before a first model in those rounds: with the default 0.5 a pool whose
// samples the screen all rejects would stop after the 72 samples that ratio asks for.
constexpr double kCoarseOutlierRatio = 0.9;
constexpr double kViewScaleTolerance = 2.0;
constexpr std::size_t kCorrespondencesPerPool = 30;
constexpr std::size_t kMinimalSample = 4;
// Refits of the homography beyond the first while they gain inliers: with few right matches
// among many (close-ups of a tilted target), the best sample's model often fits one part of the
// target and misses the right matches elsewhere by a few pixels.
constexpr OKAVision::uint32 kExtraRefits = 10;
// Neighbour support: frame radius (pixels) and the scale and distance tolerance.
constexpr double kSupportRadius = 40.0;
constexpr double kSupportTolerance = 1.4;
constexpr OKAVision::uint32 kMinSupport = 4;
// Guided matching after RANSAC, for models with few inliers (a close-up of a low-detail part, a
// steep tilt: often fitted on one part of the target): the inlier range searched from, the
// search radii in level-0 pixels (wide, then close), the keypoint view scale's tolerance and the
// refits per search beyond the first. A refit of a model that RANSAC rejected counts only when its
// inliers are at least kGuidedMinShare of the keypoints looked for: a right model finds 5-15 % of
// them again, a wrong one that chance pairs in a textured frame draw along 2-4 %. A model that
// RANSAC accepted stands either way, so its refit counts whenever it keeps more inliers: on a
// close-up it moves a model fitted to one textured part towards the rest of the view.
constexpr std::size_t kGuidedMinInliers = 8;
constexpr std::size_t kGuidedMaxInliers = 60;
constexpr double kGuidedRadii[] = {8.0, 4.0};
constexpr double kGuidedScaleTolerance = 1.5;
constexpr OKAVision::uint32 kGuidedExtraRefits = 2;
constexpr double kGuidedMinShare = 0.05;
// A rival model is fitted on the matches farther than this many inlier thresholds from the
// model that guided matching kept.
constexpr double kRivalExclusion = 3.0;
// A pose from few inliers is reported only when, of the keypoints paired within the wide guided
// radius of where the pose puts them, at least this share lies within the close one. Around a
// right pose most pairs are right and close (0.69-0.95 on hard views); a pose fitted to one patch
// of the view (its few right matches lie in one part, and the pose tilts away from the rest)
// pairs the rest by chance, spread evenly over the wide disc (0.0-0.63). A coarse round whose
// RANSAC pose is turned down searches pairs of neighbouring matches as when RANSAC finds none.
constexpr double kPoseCloseShare = 0.65;
// Nor when the close pairs spread across less than this share of the view's narrow side
// (NarrowSpread): a pose fitted to matches along one band of a steep view tilts freely across
// it, and its pairs lie in the band (0.21-0.24 of the view on hard views, a right pose's 0.29
// and more).
constexpr double kPoseMinNarrowSpread = 0.25;
// The pose is fitted on at most this many of the homography's inliers, taken evenly over them:
// a right homography's inliers already fix the pose closely, and each further point adds to
// every step of the fit from both starts (the homography's pose and its mirror image).
constexpr std::size_t kMaxPoseFitPoints = 100;

// Pixels per plane unit of each keypoint level's view: the spread of the keypoints in the view's
// image over their spread on the plane (0 where it is undefined).
std::unordered_map<int32, double> LevelScales(const std::vector<TargetKeypoint>& keypoints) {
  struct Sums {
    Eigen::Vector2d view = Eigen::Vector2d::Zero(), plane = Eigen::Vector2d::Zero();
    double viewSquared = 0.0, planeSquared = 0.0;
    double count = 0.0;
  };
  std::unordered_map<int32, Sums> sums;
  for (const TargetKeypoint& k : keypoints) {
    Sums& s = sums[k.mLevel];
    s.view += k.mPosRes;
    s.plane += k.mObjPos;
    s.viewSquared += k.mPosRes.squaredNorm();
    s.planeSquared += k.mObjPos.squaredNorm();
    s.count += 1.0;
  }
  std::unordered_map<int32, double> scales;
  for (const auto& [level, s] : sums) {
    const double viewSpread = s.viewSquared / s.count - (s.view / s.count).squaredNorm();
    const double planeSpread = s.planeSquared / s.count - (s.plane / s.count).squaredNorm();
    const double scale = planeSpread > 0.0 && viewSpread > 0.0 ? std::sqrt(viewSpread / planeSpread)
                                                               : 0.0;
    scales[level] = std::isfinite(scale) ? scale : 0.0;
  }
  return scales;
}

}  // namespace

struct DetectorImpl::Correspondence {
  Eigen::Vector2d mPlane;          // target plane (keypoint mObjPos)
  Eigen::Vector2d mNormalized;     // normalised undistorted frame position
  double mDistance = 0.0;          // Hamming distance of the tree match
  Eigen::Vector2d mTemplatePixel;  // keypoint mPos (debug images)
  Eigen::Vector2d mFramePixel;     // corner position in the frame (debug images)
  double mScale = 0.0;             // view pixels per plane unit of the keypoint's level
  OKAVision::uint32 mSupport = 0;  // agreeing frame neighbours
};

DetectorImpl::DetectorImpl() {
  RansacBlock& block = mConfiguredRansac;
  block.mEstimatorOptions.mNormalize = mParameters.mHomographyNormalizationEnabled;
  block.mEstimatorOptions.mMethod = mParameters.mHomographyMethod;
  block.mConfidence = 0.99;
  block.mOutlierRatio = kOutlierRatio;
  block.mMinIterations = static_cast<uint64>(mParameters.mHomographyMinIter);
  block.mMaxIterations = 5000;
  block.mStopInlierRatio = 0.9;
  block.mRefineOnInliers = true;
  block.mMaxExtraRefits = kExtraRefits;
  block.mNumSamplePools = 5;
  block.mMinPoolSize = 15;
  block.mPoolPolicy = 0;
  block.mMinIterationsPerPool = kMinIterationsPerPool;
  block.mIterationsPerPool = kIterationsPerPool;
  block.mMaxPoolsWithoutUpdate = 3;
  block.mBoundByPoolRatio = true;
  setParameters();
}

DetectorImpl::~DetectorImpl() = default;

bool DetectorImpl::setParameters() {
  const DetectorParameters& p = mParameters;
  RansacBlock& block = mConfiguredRansac;
  if (p.mHomographyMethod == 0 || p.mHomographyMethod == 1) {
    block.mEstimatorOptions.mMethod = p.mHomographyMethod;
  }
  block.mEstimatorOptions.mNormalize = p.mHomographyNormalizationEnabled;
  block.mEstimatorOptions.mThreshold = p.mHomographyErrThreshold;  // pixels until detect()
  block.mMinIterations = p.mHomographyMinIter > 0 ? static_cast<uint64>(p.mHomographyMinIter) : 0;
  mRansac.mParameters = block;
  if (mCamera != nullptr && mCamera->width() > 0 && mCamera->height() > 0) {
    mMask.reallocate(mCamera->width(), mCamera->height());
    mMask.fill(OKAVision::PixelGray8{0});
  }
  mParametersUsable = p.mFastGridBinSize[0] > 0 && p.mFastGridBinSize[1] > 0 &&
                      p.mFastExpectedRawCorners > 0 && std::isfinite(p.mHomographyErrThreshold) &&
                      p.mHomographyErrThreshold > 0.0 && p.mDescriptorMinDist > 0 &&
                      p.mDescriptorMinDist <= OKAVision::BinaryDescriptor::kBits + 1;
  // A new corner budget or grid takes effect with fresh corner detectors.
  mCornerDetector.reset();
  for (auto& detector : mCoarseCornerDetectors) detector.reset();
  return mParametersUsable;
}

bool DetectorImpl::addTarget(const ImageTargetDetectableData* target, bool train) {
  if (target == nullptr || mTargets.count(target->mName) != 0 ||
      mTargetsByIndex.size() >= kMaxTreeTargets) {
    return false;
  }
  const int32 index = static_cast<int32>(mTargetsByIndex.size());
  mTargets.emplace(target->mName, target);
  mTargetsByIndex.push_back(target);
  mLevelScales.push_back(LevelScales(target->mKeypoints));
  mTreeIndex.emplace(target->mName, static_cast<uint8>(index));
  std::vector<OKAVision::BinaryDescriptor> descriptors;
  descriptors.reserve(target->mKeypoints.size());
  for (const TargetKeypoint& keypoint : target->mKeypoints)
    descriptors.push_back(keypoint.mDescriptor);
  mTree.add(descriptors, index);  // false only for a target without keypoints
  return train ? trainTree() : true;
}

bool DetectorImpl::trainTree() {
  mSeparateRoundWait = 0;
  mTree.setSearchTrees(SearchTreesFor(mParameters, mTree.numberAdded()),
                      mParameters.mSearchTreeLeafSize);
  if (!mTree.train(kTrainMode)) return false;
  // A target's own tree holds its descriptors alone.
  mTree.setObjectSearchTrees(std::max<OKAVision::uint32>(mParameters.mSearchTrees, 1),
                             mParameters.mSearchTreeLeafSize);
  // With several targets, each also gets a tree of its own for frames the whole tree fails.
  if (mTargetsByIndex.size() > 1) mTree.trainObjectTrees(kTrainMode);
  return true;
}

OKAVision::uint32 DetectorImpl::SearchTreesFor(const DetectorParameters& parameters,
                                               OKAVision::uint64 descriptors) {
  return descriptors <= parameters.mSearchTreesMaxDescriptors
             ? std::max<OKAVision::uint32>(parameters.mSearchTrees, 1)
             : 1u;
}

OKAVision::uint32 DetectorImpl::AlternateBranchesFor(const DetectorParameters& parameters,
                                                    OKAVision::uint32 searchTrees) {
  return searchTrees > 1 ? 0u : parameters.mAlternateBranches;
}

bool DetectorImpl::detect(const OKAVision::GrayImagePyramid& pyramid,
                          const std::unordered_set<std::string>& names,
                          const TrackerNodeData& trackerData) {
  OKA_PROFILE_BLOCK("RIRERI::DetectorImpl::detect");
  mResults.clear();
  mStatistics = Statistics();
  mSeparateTargets.clear();
  if (pyramid.getNumBuiltLevels() == 0) return false;
  if (mTargets.empty() || names.empty()) return false;
  const OKAVision::GrayImage& level0 = pyramid.getImage(0);
  // The mask and the corner grid have the camera's size: other frames are refused.
  if (mCamera == nullptr || !mParametersUsable || level0.empty() ||
      level0.width() != mCamera->width() || level0.height() != mCamera->height() ||
      mMask.width() != level0.width() || mMask.height() != level0.height()) {
    return false;
  }
  if (!detectCorners(level0, mCornerDetector)) return false;
  mStatistics.mCorners = mCornerDetector->featurePoints().size();
  buildMask(trackerData);
  mFrame = &level0;
  mQueryPoints.clear();
  mQueryPixels.clear();
  mQueryToFrame.clear();
  // mMatches is replaced by the level-0 search, which reuses the last frame's match records.
  forgetSupportCounts();
  addLevelMatches(*mCornerDetector, 1.0);
  mStatistics.mUnmaskedCorners = mQueryPoints.size();
  mStatistics.mMatches = mMatches.size();
  bool reached = estimateRankedTargets(names, false);
  if (anyTargetFound()) {
    mSeparateRoundWait = 0;
  } else if (mTree.hasObjectTrees() && takeSeparateRound()) {
    reached = searchTargetsSeparately(names) || reached;
  }
  for (std::size_t level = 1; level <= kCoarseLevels && !anyTargetFound() &&
                              level < pyramid.getNumBuiltLevels();
       ++level) {
    const double toLevel0 = pyramid.getInvScale(level);
    std::unique_ptr<OKAVision::FastCornerDetector>& detector = mCoarseCornerDetectors[level - 1];
    if (!std::isfinite(toLevel0) || !(toLevel0 > 1.0) ||
        !detectCorners(pyramid.getImage(level), detector)) {
      break;
    }
    mStatistics.mCoarseLevels = static_cast<uint64>(level);
    addLevelMatches(*detector, toLevel0);
    reached = estimateRankedTargets(names, true) || reached;
  }
  mFrame = nullptr;
  return reached;
}

bool DetectorImpl::takeSeparateRound() {
  if (mSeparateRoundWait > 0) {
    --mSeparateRoundWait;
    return false;
  }
  mSeparateRoundWait = std::max<OKAVision::uint32>(mParameters.mSeparateRoundInterval, 1) - 1;
  return true;
}

void DetectorImpl::addLevelMatches(const OKAVision::FastCornerDetector& detector,
                                   double toLevel0) {
  const std::size_t first = mQueryPoints.size();
  for (const OKAVision::FeaturePoint& point : detector.featurePoints()) {
    if (point.mDescriptors.empty()) continue;
    // A level pixel's centre, in level-0 pixels (the levels average whole pixel areas).
    const Eigen::Vector2d pixel((point.mX + 0.5) * toLevel0 - 0.5,
                                (point.mY + 0.5) * toLevel0 - 0.5);
    const int32 x = static_cast<int32>(pixel.x());
    const int32 y = static_cast<int32>(pixel.y());
    if (!mMask.isInside(x, y) || mMask.at(x, y)[0] != 0) continue;
    mQueryPoints.push_back(&point);
    mQueryPixels.push_back(pixel);
    mQueryToFrame.push_back(toLevel0);
  }
  matchQueries(first);
}

void DetectorImpl::matchQueries(std::size_t first) {
  if (mQueryPoints.size() <= first) {
    if (first == 0) mMatches.clear();  // no queries, no matches
    return;
  }
  {
    OKA_PROFILE_BLOCK("Binary Tree - set query");
    std::vector<OKAVision::BinaryDescriptor> descriptors;
    descriptors.reserve(mQueryPoints.size() - first);
    mQueryWeakBits.clear();
    for (std::size_t q = first; q < mQueryPoints.size(); ++q) {
      descriptors.push_back(mQueryPoints[q]->mDescriptors.front());
      mQueryWeakBits.push_back(mQueryPoints[q]->mWeakBits.words);
    }
    mTree.makeMatchables(descriptors, mQuery);
  }
  {
    OKA_PROFILE_BLOCK("Binary Tree - match");
    const uint8 threads = static_cast<uint8>(std::clamp(mParameters.mThreadCount, 1, 255));
    const std::vector<OKAVision::PackedDescriptor>* weakBits =
        mParameters.mWeakBitLimit > 0 ? &mQueryWeakBits : nullptr;
    const OKAVision::uint32 alternates =
        AlternateBranchesFor(mParameters, mTree.tree().searchTrees());
    if (mSeparateTargets.empty()) {
      std::vector<OKAVision::DescriptorMatch>& matches = first == 0 ? mMatches : mLevelMatches;
      // Replaces the previous search's matches, reusing their storage.
      mTree.matchClosest(mQuery, matches, mParameters.mDescriptorMinDist, threads,
                         alternates, weakBits);
      if (first != 0) appendLevelMatches(first);
    } else {
      // Each candidate's own tree: a query may match several targets.
      const OKAVision::uint32 objectAlternates =
          AlternateBranchesFor(mParameters, mParameters.mSearchTrees);
      for (const int32 target : mSeparateTargets) {
        if (!mTree.matchClosestInObject(target, mQuery, mLevelMatches,
                                        mParameters.mDescriptorMinDist, threads,
                                        objectAlternates, weakBits)) {
          continue;
        }
        appendLevelMatches(first);
      }
    }
    mTree.releaseMatchables(mQuery);
    mQuery.clear();
  }
  // Undistorted once per matched corner, not once per target that looks at it.
  mQueryNormalized.resize(mQueryPoints.size());
  for (std::size_t m = 0; m < mMatches.size(); ++m) {
    const std::size_t query = static_cast<std::size_t>(mMatches[m].mQueryObject);
    if (query < first || query >= mQueryPoints.size()) continue;
    mQueryNormalized[query] = mCamera->unproject(mQueryPixels[query]);
  }
}

void DetectorImpl::appendLevelMatches(std::size_t first) {
  for (OKAVision::DescriptorMatch& match : mLevelMatches) {
    match.mQueryObject += first;
    mMatches.push_back(std::move(match));
  }
}

bool DetectorImpl::searchTargetsSeparately(const std::unordered_set<std::string>& names) {
  // Candidates: the names asked for, most whole-tree matches first.
  groupMatchesByTarget();
  std::vector<std::pair<std::size_t, int32>> candidates;
  std::size_t collected = 0;
  for (const std::string& name : names) {
    if (collected++ >= mParameters.mMaxTargetsPerFrame) break;
    const auto index = mTreeIndex.find(name);
    if (index == mTreeIndex.end()) continue;
    candidates.emplace_back(mTargetMatches[index->second].size(), index->second);
  }
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  const std::size_t kept = std::max<std::size_t>(mParameters.mSeparateRoundTargets, 1);
  if (candidates.size() > kept) candidates.resize(kept);
  mSeparateTargets.clear();
  for (const auto& candidate : candidates) mSeparateTargets.push_back(candidate.second);
  mMatches.clear();
  forgetSupportCounts();
  matchQueries(0);
  ++mStatistics.mSeparateSearches;
  mStatistics.mSeparateTargets = mSeparateTargets.size();
  return estimateRankedTargets(names, false);
}

std::vector<DetectorImpl::Correspondence> DetectorImpl::supportedCorrespondences(
    int32 targetIndex) {
  std::vector<Correspondence> correspondences = collectCorrespondences(targetIndex);
  setSupport(targetIndex, correspondences);
  return correspondences;
}

void DetectorImpl::forgetSupportCounts() {
  mSupportCounts.resize(mTargetsByIndex.size());
  for (std::vector<OKAVision::uint32>& counts : mSupportCounts) counts.clear();
}

void DetectorImpl::setSupport(int32 targetIndex, std::vector<Correspondence>& correspondences) {
  std::vector<SupportPoint> points;
  points.reserve(correspondences.size());
  for (const Correspondence& c : correspondences)
    points.push_back({c.mFramePixel, c.mPlane, c.mScale});
  mSupportCounts.resize(mTargetsByIndex.size());
  std::vector<OKAVision::uint32>& support = mSupportCounts[static_cast<std::size_t>(targetIndex)];
  // The target's matches counted before are the first of these (a coarse level appends).
  ExtendNeighbourSupport(points, support.size(), kSupportRadius, kSupportTolerance, support);
  // A few agreeing neighbours happen by chance (or every match gets only those when the
  // keypoints' view scales do not describe the frame): such matches count as unsupported.
  for (std::size_t i = 0; i < correspondences.size(); ++i)
    correspondences[i].mSupport = support[i] >= kMinSupport ? support[i] : 0;
}

bool DetectorImpl::estimateRankedTargets(const std::unordered_set<std::string>& names,
                                         bool coarse) {
  const uint64 minInliers = minimumInliers();
  if (mQueryPoints.size() < minInliers || mMatches.size() < minInliers || mMatches.empty()) {
    return false;
  }
  mConfiguredRansac.mEstimatorOptions.mThreshold =
      mParameters.mHomographyErrThreshold * mCamera->mInverseFocalLength.x();
  if (mParameters.mUseSamplePools) {
    mConfiguredRansac.mMinIterations = kPoolMinIterations;
    mConfiguredRansac.mMaxIterations = coarse ? kCoarsePoolMaxIterations : kPoolMaxIterations;
    mConfiguredRansac.mMinIterationsPerPool = kMinIterationsPerPool;
    mConfiguredRansac.mIterationsPerPool = coarse ? kCoarseIterationsPerPool : kIterationsPerPool;
    mConfiguredRansac.mOutlierRatio = coarse ? kCoarseOutlierRatio : kOutlierRatio;
  }
  mRansac.mParameters = mConfiguredRansac;

  groupMatchesByTarget();
  mGuidedCornersSet = false;
  std::unordered_map<int32, std::vector<Correspondence>> supported;
  const std::vector<std::string> ranked = rankTargetsByMatches(names, supported);
  const std::size_t tries = std::min<std::size_t>(
      ranked.size(), static_cast<std::size_t>(std::max(mParameters.mLastRank + 1, 0)));
  for (std::size_t rank = 0; rank < tries; ++rank) {
    const int32 index = static_cast<int32>(mTreeIndex.at(ranked[rank]));
    // The ranking's supported matches, when it counted them, are this target's matches.
    const auto ranking = supported.find(index);
    std::vector<Correspondence> correspondences = ranking != supported.end()
                                                      ? std::move(ranking->second)
                                                      : supportedCorrespondences(index);
    mResults[ranked[rank]] =
        estimateTarget(ranked[rank], index, std::move(correspondences), coarse);
  }
  return true;
}

uint64 DetectorImpl::minimumInliers() const {
  return mParameters.mMinInlierForGoodDetect > 0
             ? static_cast<uint64>(mParameters.mMinInlierForGoodDetect)
             : 0;
}

bool DetectorImpl::anyTargetFound() const {
  for (const auto& entry : mResults) {
    if (entry.second.mNumInliers > 0) return true;
  }
  return false;
}

OKAVision::FastCornerDetector::Settings DetectorImpl::CornerSettings(
    const DetectorParameters& parameters, double areaShare) {
  OKAVision::FastCornerDetector::Settings s;
  s.mGridColumns = parameters.mFastGridBinSize[0];
  s.mGridRows = parameters.mFastGridBinSize[1];
  // A smaller level shows the same scene in fewer pixels: a share of the budget by area.
  s.mMaximumFeatures = static_cast<uint64>(std::max<double>(
      1.0, std::ceil(static_cast<double>(parameters.mFastExpectedRawCorners) *
                     std::min(areaShare, 1.0))));
  s.mThreadCount = parameters.mThreadCount;
  s.mWeakBitLimit = parameters.mWeakBitLimit;
  s.mSuppressionRadius = static_cast<OKAVision::int8>(std::min<int32>(
      parameters.mMinDistanceBetweenCorners, std::numeric_limits<OKAVision::int8>::max()));
  return s;
}

bool DetectorImpl::detectCorners(const OKAVision::GrayImage& image,
                                 std::unique_ptr<OKAVision::FastCornerDetector>& detector) {
  OKA_PROFILE_BLOCK("FAST Corner Detection");
  if (detector == nullptr || detector->selectionMask().width() != image.width() ||
      detector->selectionMask().height() != image.height()) {
    auto made = std::make_unique<OKAVision::FastCornerDetector>();
    const double area = static_cast<double>(image.width()) * image.height() /
                        (static_cast<double>(mCamera->width()) * mCamera->height());
    made->settings() = CornerSettings(mParameters, area);
    if (!made->initialize(image.width(), image.height())) return false;
    detector = std::move(made);
  }
  // One descriptor per corner, on the level's own pixels.
  if (!detector->detectOnLevels({image}, {1.0})) return false;
  return true;
}

void DetectorImpl::buildMask(const TrackerNodeData& trackerData) {
  mMask.fill(OKAVision::PixelGray8{0});
  const int32 half = mParameters.mMaskSize / 2;
  const int32 width = mMask.width();
  const int32 height = mMask.height();
  for (const auto& entry : trackerData.mResults) {
    const TrackingResult& result = entry.second;
    if (result.mStatus < kTrackedStatus) continue;
    for (const auto& record : result.mExtraData) {
      const Eigen::Vector2d& position = record.second.mPosition[0];
      const double px = position.x() + 0.5;
      const double py = position.y() + 0.5;
      // Far-off and non-finite positions cannot be cast safely.
      if (!(px > -1e6 && px < 1e6 && py > -1e6 && py < 1e6)) continue;
      const int32 u = static_cast<int32>(px);
      const int32 v = static_cast<int32>(py);
      if (u - half < 0 || v - half < 0 || u + half >= width || v + half >= height) continue;
      for (int32 y = v - half; y <= v + half; ++y) {
        OKAVision::PixelGray8* row = mMask.row(y);
        for (int32 x = u - half; x <= u + half; ++x) row[x][0] = 255;
      }
    }
  }
}

void DetectorImpl::groupMatchesByTarget() {
  mTargetMatches.resize(mTargetsByIndex.size());
  for (std::vector<TargetMatch>& list : mTargetMatches) list.clear();
  for (std::size_t m = 0; m < mMatches.size(); ++m) {
    for (uint64 reference : mMatches[m].mReferenceObjects) {
      const OKAVision::BinarySearchTree::Origin* origin = mTree.origin(reference);
      if (origin == nullptr || origin->objectId < 0 ||
          static_cast<std::size_t>(origin->objectId) >= mTargetMatches.size()) {
        continue;
      }
      mTargetMatches[static_cast<std::size_t>(origin->objectId)].push_back(
          {static_cast<OKAVision::uint32>(m), static_cast<OKAVision::uint32>(origin->index)});
    }
  }
}

std::vector<std::string> DetectorImpl::rankTargetsByMatches(
    const std::unordered_set<std::string>& names,
    std::unordered_map<int32, std::vector<Correspondence>>& supported) {
  std::vector<std::pair<int64, std::string>> ranking;
  std::size_t collected = 0;
  for (const std::string& name : names) {
    if (collected++ >= mParameters.mMaxTargetsPerFrame) break;
    const auto index = mTreeIndex.find(name);
    if (index == mTreeIndex.end()) continue;
    const int64 count = static_cast<int64>(mTargetMatches[index->second].size());
    if (count <= mParameters.mRankingMinMatches) continue;
    // Matched in its own tree, every candidate draws about as many chance matches as corners
    // fall near its descriptors: the matches that neighbours confirm rank it instead, and it
    // needs as many of them as a target needs matches.
    int64 key = count;
    if (!mSeparateTargets.empty()) {
      std::vector<Correspondence> correspondences = supportedCorrespondences(index->second);
      key = std::count_if(correspondences.begin(), correspondences.end(),
                          [](const Correspondence& c) { return c.mSupport > 0; });
      supported[index->second] = std::move(correspondences);
    }
    if (key > mParameters.mRankingMinMatches) ranking.emplace_back(key, name);
  }
  std::sort(ranking.begin(), ranking.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<std::string> ranked;
  ranked.reserve(ranking.size());
  for (auto& entry : ranking) ranked.push_back(std::move(entry.second));
  return ranked;
}

std::vector<DetectorImpl::Correspondence> DetectorImpl::collectCorrespondences(
    int32 targetIndex) const {
  const ImageTargetDetectableData& target = *mTargetsByIndex[static_cast<std::size_t>(targetIndex)];
  const std::unordered_map<int32, double>& levelScales =
      mLevelScales[static_cast<std::size_t>(targetIndex)];
  const std::vector<TargetMatch>& references =
      mTargetMatches[static_cast<std::size_t>(targetIndex)];
  std::vector<Correspondence> correspondences;
  correspondences.reserve(references.size());
  for (const TargetMatch& reference : references) {
    const OKAVision::DescriptorMatch& match = mMatches[reference.mMatch];
    const std::size_t query = static_cast<std::size_t>(match.mQueryObject);
    // Origin indices are not negative: a negative one wraps to a value past every keypoint.
    if (query >= mQueryPoints.size() || reference.mKeypoint >= target.mKeypoints.size()) continue;
    const TargetKeypoint& keypoint = target.mKeypoints[reference.mKeypoint];
    Correspondence c;
    c.mPlane = keypoint.mObjPos;
    c.mTemplatePixel = keypoint.mPos;
    c.mFramePixel = mQueryPixels[query];
    c.mNormalized = mQueryNormalized[query];
    c.mDistance = match.mDistance;
    // The keypoint's view matched at the searched level's size: in frame pixels it is larger.
    const auto scale = levelScales.find(keypoint.mLevel);
    c.mScale = scale != levelScales.end() ? scale->second * mQueryToFrame[query] : 0.0;
    correspondences.push_back(c);
  }
  return correspondences;
}

void DetectorImpl::sortBySupport(std::vector<Correspondence>& correspondences) {
  // Well supported, then closest matches first: the sample pools are prefixes of this order.
  // Equal ones keep their order. The order is found on the keys alone, and each match moved once.
  struct Key {
    OKAVision::uint32 mSupport;
    OKAVision::uint32 mIndex;
    double mDistance;
  };
  std::vector<Key> keys;
  keys.reserve(correspondences.size());
  for (std::size_t i = 0; i < correspondences.size(); ++i) {
    keys.push_back({correspondences[i].mSupport, static_cast<OKAVision::uint32>(i),
                    correspondences[i].mDistance});
  }
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    return a.mSupport != b.mSupport ? a.mSupport > b.mSupport : a.mDistance < b.mDistance;
  });
  std::vector<Correspondence> sorted;
  sorted.reserve(correspondences.size());
  for (const Key& key : keys) sorted.push_back(correspondences[key.mIndex]);
  correspondences = std::move(sorted);
}

bool DetectorImpl::growFromPairs(int32 targetIndex, std::vector<Correspondence>& correspondences,
                                 Eigen::Matrix3d& model, std::vector<uint64>& inliers,
                                 double& score) {
  // Too few right matches for four to meet in a sample: a model grown from neighbouring pairs,
  // refitted likewise, replaces the current one when it keeps more inliers.
  OKA_PROFILE_BLOCK("Pair Hypotheses");
  std::vector<PairMatch> pairMatches;
  pairMatches.reserve(correspondences.size());
  for (const Correspondence& c : correspondences)
    pairMatches.push_back({c.mFramePixel, c.mPlane, c.mNormalized, c.mScale});
  PairSearchOptions options;
  options.mFocalLength = mCamera->mFocalLength.x();
  options.mThreshold = mRansac.mParameters.mEstimatorOptions.mThreshold;
  options.mExtraRefits = kExtraRefits;
  std::optional<PairModel> grown = GrowPairHypotheses(pairMatches, options);
  if (!grown) return false;
  Eigen::Matrix3d pairModel = grown->mHomography;
  std::vector<uint64> pairInliers = std::move(grown->mResiduals.mInliers);
  double pairScore = grown->mResiduals.mScore;
  refineByGuidedMatching(targetIndex, pairModel, correspondences, pairInliers, pairScore);
  if (pairInliers.size() <= inliers.size()) return false;
  model = pairModel;
  inliers = std::move(pairInliers);
  score = pairScore;
  return true;
}

ImageDetectionResult DetectorImpl::estimateTarget(const std::string& name, int32 targetIndex,
                                                  std::vector<Correspondence> correspondences,
                                                  bool coarse) {
  OKA_PROFILE_BLOCK("Compute Homography");
  ImageDetectionResult result;
  result.mTargetName = name;
  result.mRMSE = mConfiguredRansac.mEstimatorOptions.mThreshold;
  if (correspondences.size() < kMinimalSample) return result;
  sortBySupport(correspondences);
  const Estimator::Data data = estimatorDataOf(correspondences);
  std::vector<double> scales;
  Ransac::ModelCheck check;  // coarse rounds only
  if (coarse) {
    scales = scalesOf(correspondences);
    check = ViewScaleCheck(data.mSourcePoints, scales, mCamera->mFocalLength, kViewScaleTolerance);
  }
  bool ok = runRansac(data, check);
  ++mStatistics.mRansacRuns;
  mStatistics.mMaxRansacIterations =
      std::max(mStatistics.mMaxRansacIterations, mRansac.mIterations);

  const uint64 minInliers = minimumInliers();
  Eigen::Matrix3d model = mRansac.mBestModel;
  std::vector<uint64> inliers = mRansac.mBestResiduals.mInliers;
  double score = mRansac.mBestResiduals.mScore;
  // The pair search, which a coarse round needs when RANSAC and its refit found no detection
  // (or one whose pose lacks support), starts from the matches as RANSAC saw them, whatever the
  // refit makes of them (the refit can also lose a detection RANSAC had found).
  std::vector<Correspondence> pairCorrespondences;
  if (coarse) pairCorrespondences = correspondences;
  std::vector<Correspondence> ransacCorrespondences;
  if (ok && guidedMatchingApplies(model, inliers)) ransacCorrespondences = correspondences;
  if (ok) refineByGuidedMatching(targetIndex, model, correspondences, inliers, score);
  // Only a model that would be reported: a rejected one costs no second search.
  if (!ransacCorrespondences.empty() && inliers.size() > minInliers) {
    tryRivalModel(targetIndex, ransacCorrespondences, coarse, model, correspondences, inliers,
                  score);
  }
  std::optional<OKAVision::SE3<double>> pose;
  if (ok) pose = supportedPose(targetIndex, correspondences, model, inliers);
  if (coarse && !pose) {
    Eigen::Matrix3d pairModel = model;
    std::vector<uint64> pairInliers;
    double pairScore = score;
    if (growFromPairs(targetIndex, pairCorrespondences, pairModel, pairInliers, pairScore)) {
      pose = supportedPose(targetIndex, pairCorrespondences, pairModel, pairInliers);
      if (pose) {
        model = pairModel;
        inliers = std::move(pairInliers);
        score = pairScore;
        correspondences = std::move(pairCorrespondences);
      }
    }
  }
  if (pose) {
    result.mHomography = model;
    result.mRMSE = score;
    result.mNumInliers = inliers.size();
    result.mPose = *pose;
    if (mParameters.mWriteImageEnabled) {
      std::vector<DebugMatch> matches;
      for (uint64 i : inliers) {
        const Correspondence& c = correspondences[static_cast<std::size_t>(i)];
        matches.push_back({c.mTemplatePixel, c.mFramePixel});
      }
      WriteDetectionDebugImage(mParameters.mDebugOutputPath, *mFrame,
                               *mTargetsByIndex[static_cast<std::size_t>(targetIndex)], matches,
                               *mCamera, result.mPose);
    }
  }
  return result;
}

std::optional<OKAVision::SE3<double>> DetectorImpl::supportedPose(
    int32 targetIndex, const std::vector<Correspondence>& correspondences,
    const Eigen::Matrix3d& model, const std::vector<uint64>& inliers) {
  if (inliers.size() <= minimumInliers() || !model.allFinite()) return std::nullopt;
  OKA_PROFILE_BLOCK("Pose Estimation");
  std::optional<OKAVision::SE3<double>> pose = estimatePose(correspondences, model, inliers);
  // A model with many inliers spans the view; one with few may fit one patch of it.
  if (pose && inliers.size() < kGuidedMaxInliers && !poseSupportHolds(targetIndex, *pose)) {
    ++mStatistics.mPosesRejected;
    return std::nullopt;
  }
  return pose;
}

bool DetectorImpl::refineByGuidedMatching(int32 targetIndex, Eigen::Matrix3d& model,
                                          std::vector<Correspondence>& correspondences,
                                          std::vector<uint64>& inliers, double& score) {
  if (!guidedMatchingApplies(model, inliers)) return false;
  OKA_PROFILE_BLOCK("Guided Matching");
  const std::size_t index = static_cast<std::size_t>(targetIndex);
  const ImageTargetDetectableData& target = *mTargetsByIndex[index];
  setGuidedCorners();
  Estimator fitter(mConfiguredRansac.mEstimatorOptions);
  const bool accepted = inliers.size() > minimumInliers();
  Eigen::Matrix3d current = model;
  bool replaced = false;
  for (const double radius : kGuidedRadii) {
    std::size_t searched = 0;
    const std::vector<GuidedMatcher::Pair> pairs = mGuidedMatcher.match(
        target.mKeypoints, mLevelScales[index], current, *mCamera, radius, kGuidedScaleTolerance,
        static_cast<OKAVision::uint32>(mParameters.mDescriptorMinDist), &searched);
    if (pairs.size() <= inliers.size()) break;
    std::vector<Correspondence> found;
    found.reserve(pairs.size());
    Estimator::Data data;
    for (const GuidedMatcher::Pair& pair : pairs) {
      const TargetKeypoint& keypoint = target.mKeypoints[pair.mKeypoint];
      const GuidedMatcher::Corner& corner = mGuidedMatcher.corners()[pair.mCorner];
      Correspondence c;
      c.mPlane = keypoint.mObjPos;
      c.mTemplatePixel = keypoint.mPos;
      c.mFramePixel = corner.mPixel;
      c.mNormalized = mCamera->unproject(corner.mPixel);
      c.mDistance = pair.mDistance;
      data.mSourcePoints.push_back(c.mPlane);
      data.mTargetPoints.push_back(c.mNormalized);
      found.push_back(c);
    }
    // Every pair lies near the model: refit on those within the inlier threshold.
    Estimator::Result residuals = fitter.computeResiduals(data, current, {});
    OKAVision::RefitWhileInliersGrow(fitter, data, kGuidedExtraRefits, current, residuals);
    if (residuals.mInliers.size() <= inliers.size() ||
        (!accepted && static_cast<double>(residuals.mInliers.size()) <
                          kGuidedMinShare * static_cast<double>(searched))) {
      break;
    }
    model = current;
    correspondences = std::move(found);
    inliers = residuals.mInliers;
    score = residuals.mScore;
    replaced = true;
  }
  if (replaced) ++mStatistics.mGuidedRefits;
  return replaced;
}

void DetectorImpl::setGuidedCorners() {
  // Once per estimation round, and only in rounds that need it.
  if (mGuidedCornersSet) return;
  std::vector<GuidedMatcher::Corner> corners;
  corners.reserve(mQueryPoints.size());
  for (std::size_t q = 0; q < mQueryPoints.size(); ++q) {
    corners.push_back({mQueryPixels[q], mQueryToFrame[q], &mQueryPoints[q]->mDescriptors.front()});
  }
  mGuidedMatcher.setCorners(std::move(corners), mCamera->width(), mCamera->height());
  mGuidedCornersSet = true;
}

bool DetectorImpl::poseSupportHolds(int32 targetIndex, const OKAVision::SE3<double>& pose) {
  OKA_PROFILE_BLOCK("Pose Support");
  const std::size_t index = static_cast<std::size_t>(targetIndex);
  setGuidedCorners();
  const Eigen::Matrix3d homography = PlaneHomography(pose);
  if (!homography.allFinite()) return false;
  const ImageTargetDetectableData& target = *mTargetsByIndex[index];
  std::array<std::vector<GuidedMatcher::Pair>, 2> paired;
  for (std::size_t r = 0; r < paired.size(); ++r) {
    paired[r] = mGuidedMatcher.match(target.mKeypoints, mLevelScales[index], homography, *mCamera,
                                     kGuidedRadii[r], kGuidedScaleTolerance,
                                     static_cast<OKAVision::uint32>(mParameters.mDescriptorMinDist));
  }
  if (paired[0].empty() || static_cast<double>(paired[1].size()) <
                               kPoseCloseShare * static_cast<double>(paired[0].size())) {
    return false;
  }
  std::vector<Eigen::Vector2d> close;
  close.reserve(paired[1].size());
  for (const GuidedMatcher::Pair& pair : paired[1])
    close.push_back(mGuidedMatcher.corners()[pair.mCorner].mPixel);
  return NarrowSpread(close, homography, target.mBoundingBoxMin, target.mBoundingBoxMax,
                      *mCamera) >= kPoseMinNarrowSpread;
}

DetectorImpl::Estimator::Data DetectorImpl::estimatorDataOf(
    const std::vector<Correspondence>& correspondences) {
  Estimator::Data data;
  data.mSourcePoints.reserve(correspondences.size());
  data.mTargetPoints.reserve(correspondences.size());
  for (const Correspondence& c : correspondences) {
    data.mSourcePoints.push_back(c.mPlane);
    data.mTargetPoints.push_back(c.mNormalized);
  }
  return data;
}

std::vector<double> DetectorImpl::scalesOf(const std::vector<Correspondence>& correspondences) {
  std::vector<double> scales;
  scales.reserve(correspondences.size());
  for (const Correspondence& c : correspondences) scales.push_back(c.mScale);
  return scales;
}

bool DetectorImpl::guidedMatchingApplies(const Eigen::Matrix3d& model,
                                         const std::vector<uint64>& inliers) {
  return inliers.size() >= kGuidedMinInliers && inliers.size() < kGuidedMaxInliers &&
         model.allFinite();
}

bool DetectorImpl::runRansac(const Estimator::Data& data, const Ransac::ModelCheck& check) {
  if (!mParameters.mUseSamplePools) return mRansac.run(data, check);
  mConfiguredRansac.mNumSamplePools = data.mSourcePoints.size() / kCorrespondencesPerPool + 1;
  mRansac.mParameters = mConfiguredRansac;
  return mRansac.runWithSamplePools(data, check);
}

bool DetectorImpl::tryRivalModel(int32 targetIndex, const std::vector<Correspondence>& matches,
                                 bool coarse, Eigen::Matrix3d& model,
                                 std::vector<Correspondence>& correspondences,
                                 std::vector<uint64>& inliers, double& score) {
  if (!guidedMatchingApplies(model, inliers)) return false;
  OKA_PROFILE_BLOCK("Rival Model");
  Estimator::Options wide = mConfiguredRansac.mEstimatorOptions;
  wide.mThreshold *= kRivalExclusion;
  const Estimator excluder(wide);
  std::vector<bool> explained(matches.size(), false);
  for (const uint64 i : excluder.computeResiduals(estimatorDataOf(matches), model, {}).mInliers) {
    if (i < explained.size()) explained[static_cast<std::size_t>(i)] = true;
  }
  std::vector<Correspondence> rest;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    if (!explained[i]) rest.push_back(matches[i]);
  }
  if (rest.size() < kGuidedMinInliers) return false;
  const Estimator::Data data = estimatorDataOf(rest);
  std::vector<double> scales;
  Ransac::ModelCheck check;
  if (coarse) {
    scales = scalesOf(rest);
    check = ViewScaleCheck(data.mSourcePoints, scales, mCamera->mFocalLength, kViewScaleTolerance);
  }
  ++mStatistics.mRivalSearches;
  if (!runRansac(data, check)) return false;
  Eigen::Matrix3d rivalModel = mRansac.mBestModel;
  std::vector<uint64> rivalInliers = mRansac.mBestResiduals.mInliers;
  double rivalScore = mRansac.mBestResiduals.mScore;
  if (!refineByGuidedMatching(targetIndex, rivalModel, rest, rivalInliers, rivalScore) ||
      rivalInliers.size() <= inliers.size()) {
    return false;
  }
  model = rivalModel;
  correspondences = std::move(rest);
  inliers = std::move(rivalInliers);
  score = rivalScore;
  ++mStatistics.mRivalModels;
  return true;
}

std::optional<OKAVision::SE3<double>> DetectorImpl::estimatePose(
    const std::vector<Correspondence>& data, const Eigen::Matrix3d& homography,
    const std::vector<uint64>& inliers) const {
  std::vector<Eigen::Vector3d> points;
  std::vector<Eigen::Vector2d> observations;
  const std::size_t taken = std::min(kMaxPoseFitPoints, inliers.size());
  points.reserve(taken);
  observations.reserve(taken);
  // Evenly over the inliers, which keep the order of the matches.
  for (std::size_t k = 0; k < taken; ++k) {
    const uint64 i = inliers[k * inliers.size() / taken];
    if (i >= data.size()) continue;
    const Correspondence& c = data[static_cast<std::size_t>(i)];
    points.emplace_back(c.mPlane.x(), c.mPlane.y(), 0.0);
    observations.push_back(c.mNormalized);
  }
  const OKAVision::SE3<double> fromHomography = OKAVision::PoseFromHomography(homography);
  // The homography's columns are not exactly orthogonal: start from the nearest rotation.
  const Eigen::Matrix3d rotation =
      OKAVision::ProjectToSO3<double>(fromHomography.mRotation.normalized().toRotationMatrix());
  const OKAVision::SE3<double> start(Eigen::Quaterniond(rotation).normalized(),
                                     fromHomography.mTranslation);
  return FitPlanePose(points, observations, start, mConfiguredRansac.mEstimatorOptions.mThreshold);
}

}  // namespace RIRERI
