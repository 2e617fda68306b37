#pragma once

#include <memory>
#include <optional>

#include "OKAVision/Geometry/Camera.h"
#include "RIRERI/ObjectTracker/Detector/Image/DetectorBinaryImpl.h"

namespace okaapi_test {

// What the image-detector tests and benchmarks vary; unset values keep the detector's defaults.
struct ImageDetectorSetup {
  std::optional<OKAVision::int32> threads;
  std::optional<OKAVision::int64> minIterations;  // RANSAC's least iterations
  OKAVision::uint32 ransacSeed = 1u;
};

// Sets `detector` up on `camera` as the tracker node does for image targets (tree matches below
// Hamming distance 70, homography inliers within 3 px) with `setup`'s threads, iterations and
// fixed RANSAC seed. Returns DetectorImpl::setParameters()'s result.
bool SetUpImageDetector(RIRERI::DetectorImpl& detector,
                        std::shared_ptr<const OKAVision::CameraD> camera,
                        const ImageDetectorSetup& setup = {});

}  // namespace okaapi_test
