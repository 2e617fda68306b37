/*
 * Builds and tears down the SLAM node graph. initialize creates the tracker, the mapper and the
 * relocaliser in that order over the shared frame state, undoing everything at the first failure.
 * It then links the tracker to both others and makes it the root. run and stop forward to the base
 * framework's stepping and stopping.
 */
#include "RIRERI/SLAM/Framework/SLAMFramework.h"

#include "OKAVision/Common/Profiler.h"
#include "RIRERI/SLAM/Framework/TrackerNode.h"
#include "RIRERI/SLAM/Mapper/MapperNode.h"
#include "RIRERI/SLAM/Relocalizer/RelocalizerNode.h"

namespace RIRERI {
namespace SLAM {

SLAMFramework::SLAMFramework(const SLAMConfig& config)
    : mConfig(config), mFrameState(std::make_shared<SLAMFrameState>()) {}

SLAMFramework::~SLAMFramework() {
  // The nodes are stopped and their workers joined before the state they point to is released.
  stop();
  takeDown();
  mFrameState.reset();
}

void SLAMFramework::takeDown() {
  // Workers stop before their nodes are deleted; the null checks let takeDown run repeatedly.
  if (mMapperNode) mMapperNode->stopThread();
  if (mRelocalizerNode) mRelocalizerNode->stopThread();
  mRoot = nullptr;
  mExecutionOrder.clear();
  mNodes.clear();
  mLinks.clear();
  mMapperNode.reset();
  mRelocalizerNode.reset();
  mTrackerNode.reset();
  mInitialized = false;
}

bool SLAMFramework::initialize() {
  OKA_PROFILE_BLOCK("RIRERI::SLAM::SLAMFramework::initialize");
  // Clears any earlier graph so that a second call replaces it.
  takeDown();
  if (!mConfig.mTrackEnabled.value) return false;

  mTrackerNode = std::make_unique<TrackerNode>("SLAM Tracker Node", mConfig);
  // Must precede initialize, which fails without a state holding a camera.
  mTrackerNode->setState(mFrameState.get());
  if (!mTrackerNode->initialize()) {
    takeDown();
    return false;
  }
  mMapperNode = std::make_unique<MapperNode>(
      MapperNode::kDefaultName, mConfig.mMapperRunOnBackground.value, mFrameState.get(), mConfig);
  if (!mMapperNode->initialize()) {
    takeDown();
    return false;
  }
  mRelocalizerNode = std::make_unique<RelocalizerNode>(
      "SLAM Relocalizer Node", mConfig.mRelocalizerRunOnBackground.value, mConfig);
  mRelocalizerNode->setState(mFrameState.get());
  if (!mRelocalizerNode->initialize()) {
    takeDown();
    return false;
  }

  addNode(mMapperNode.get());
  addNode(mTrackerNode.get());
  addNode(mRelocalizerNode.get());
  link(mTrackerNode.get(), mMapperNode.get());
  link(mTrackerNode.get(), mRelocalizerNode.get());
  mRoot = mTrackerNode.get();
  mExecutionOrder = buildExecutionOrder();
  mFrameworkState = kFrameworkIdle;
  mInitialized = true;
  return true;
}

void SLAMFramework::run() {
  OKA_PROFILE_BLOCK("RIRERI::SLAM::SLAMFramework::run");
  stepNodes();
}

void SLAMFramework::stop() {
  OKA_PROFILE_BLOCK("RIRERI::SLAM::SLAMFramework::stop");
  stopNodes();
}

void SLAMFramework::addMap(const GuardedMaps::View& maps, const std::shared_ptr<Map>& map) {
  if (map == nullptr) return;
  // A map with the same name is replaced in the table before the tracker is told of it.
  maps.maps()[map->mName] = map;
  if (mTrackerNode != nullptr && mTrackerNode->mapPointTracker() != nullptr) {
    mTrackerNode->mapPointTracker()->addMap(map);
  }
}

}  // namespace SLAM
}  // namespace RIRERI
