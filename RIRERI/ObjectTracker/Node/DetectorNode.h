#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>

#include "OKAVision/Geometry/SE3.h"
#include "RIRERI/ObjectTracker/Detector/Image/DetectorBinaryImpl.h"
#include "RIRERI/ObjectTracker/Framework/FrameRecords.h"
#include "RIRERI/ObjectTracker/Framework/TargetFrameState.h"
#include "RIRERI/ObjectTracker/Node/ProcessNode.h"
#include "RIRERI/SLAM/Common/ElementID.h"

namespace TALVIQ {
class FrameworkConfig;
}

namespace RIRERI {

class QRCodeDetectorImpl;
class Relocator;
class TargetManager;

// The pipeline node that finds targets in a frame from scratch: for each frame it accepts it
// looks for the targets that the tracker node does not follow in its newest output and that are
// not excluded, runs the image-target detector and the QR-code detector (CAD detection is not
// part of this build) and stores one DetectorNodeData record under the frame's id in the frame
// state's detector history. With a relocator, image targets that it places again are reported
// with its poses and skip the image detector.
//
// Threads: initalize() runs on the framework's thread before any frame. precondition() runs on
// the stepping thread; process() on the worker when threaded, else inline. mBusy marks the node
// from an accepted precondition() to the end of process(), so that precondition() never touches
// mLastFrameID or mNodeData while a detection runs. The detector, mNodeData and mCameraData are
// used only by process() afterwards. Frame-state data is reached only through its locked
// operations.
class DetectorNode : public ProcessNode<TargetFrameState> {
 public:
  // `config` is not owned and must outlive the node. Nothing is created until initalize().
  DetectorNode(std::string name, bool threaded, const TALVIQ::FrameworkConfig* config);
  // Stops and joins the worker before the members it uses go away.
  ~DetectorNode() override;

  // Creates the image detector (kept across later calls) and, with "Detect.QRCode.Enabled", a
  // new QR-code detector, gives them the frame state's camera, applies the configuration and
  // registers every loaded image target (tree trained once) and QR-code target. True when image
  // targets were registered and the tree trained with a usable configuration (image detection
  // enabled) or the last QR-code registration succeeded; otherwise the value of
  // "Config.MapTargetTracker.Enabled". Also that value when the state has no target manager;
  // false without a state or configuration.
  bool initalize();

  // Shared with the tracker node; null (the default) detects every lost image target. Set
  // before the first frame.
  void setRelocator(std::shared_ptr<Relocator> relocator) { mRelocator = std::move(relocator); }

  // Declines while busy or when the current frame id is the last accepted one; otherwise marks
  // the node busy, takes the current frame id and empties the results.
  bool precondition() override;

  // Detects on the accepted frame (when its camera data is still in the history), stores the
  // record and clears the busy mark, also when a step throws.
  void process() override;

  bool isBusy() const { return mBusy.load(); }
  const ElementID& lastFrameID() const { return mLastFrameID; }
  // Null before initalize().
  const DetectorImpl* imageDetector() const { return mImageDetector.get(); }
  // Null before initalize(). For settings that only tests and tools change (a fixed RANSAC seed);
  // not to be called while the node's worker runs.
  DetectorImpl* imageDetector() { return mImageDetector.get(); }
  // Null before initalize() and without "Detect.QRCode.Enabled".
  const QRCodeDetectorImpl* qrCodeDetector() const { return mQRCodeDetector.get(); }

 private:
  void processImageTarget();
  // Asks the relocator for the targets in `names` on the newest frame; each restored target is
  // reported found with the relocator's pose and leaves `names`.
  void restoreImageTargets(std::unordered_set<std::string>& names);
  // The frame's record of image target `name` (a fresh one when absent), marked as an image
  // target of the accepted frame.
  DetectionResult& imageRecord(const std::string& name);
  // The QR-code step: looks for the untracked codes (tracked ones painted out) in the frame's
  // grey image and records every requested code, found (status 3) or not (status 0).
  void processQRCode();
  void configureDetectors();
  // Replaces the QR-code detector by a new one with the frame state's camera.
  void createQRCodeDetector();
  // Copies the "Detect.QRCode." keys into the QR-code detector's settings.
  void configureQRCodeDetector();
  // Registers every QR-code target of `manager` in name order; the last registration's result.
  bool registerQRCodeTargets(const TargetManager& manager);

  // Image targets that are neither tracked (status other than 0 in the newest tracker output)
  // nor excluded.
  std::unordered_set<std::string> findImageTargetsToDetect() const;
  // QR-code targets to look for, and the poses of the tracked ones (status 3) in `tracked`.
  std::set<std::string> findQRCodeTargetsToDetect(
      std::map<std::string, OKAVision::SE3<double>>& tracked) const;

  ElementID mLastFrameID;
  DetectorNodeData mNodeData;
  CameraNodeData mCameraData;
  std::atomic<bool> mBusy{false};
  const TALVIQ::FrameworkConfig* mConfig;  // not owned
  std::unique_ptr<DetectorImpl> mImageDetector;
  std::unique_ptr<QRCodeDetectorImpl> mQRCodeDetector;
  bool mImageDetectorUsable = false;  // configuration accepted by the image detector
  std::shared_ptr<Relocator> mRelocator;
};

}  // namespace RIRERI
