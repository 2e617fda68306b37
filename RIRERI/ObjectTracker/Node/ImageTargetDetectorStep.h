#pragma once

#include <memory>

#include "RIRERI/ObjectTracker/Detector/Image/DetectorBinaryImpl.h"
#include "RIRERI/ObjectTracker/Node/DetectorStep.h"

namespace RIRERI {

// The image-target step of the detector node: the keypoint-tree detector over every loaded
// image target, switched by "Detect.ImageTarget.Enabled".
// - initialize() creates the detector on its first call and keeps it across later calls, gives
//   it the state's camera and the "Detect.ImageTarget." settings and, with image detection
//   enabled, registers every loaded image target (name order) and trains the tree once; true
//   when the tree trained and the settings were accepted.
// - detect() records every image target the detector reached: found (status 3) when its inliers
//   exceed "Detect.ImageTarget.MinInlierForGoodDetect", else status 0. With a relocator, lost
//   targets it places again are recorded found with its poses and skip the detector.
std::unique_ptr<DetectorStep> MakeImageTargetDetectorStep();

// The detector of `step` when MakeImageTargetDetectorStep() made it; null for another step and
// before initialize(). For settings that only tests and tools change (a fixed RANSAC seed).
DetectorImpl* ImageTargetDetectorOf(const DetectorStep& step);

}  // namespace RIRERI
