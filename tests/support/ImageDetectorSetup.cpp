/*
 * Prepares an image detector for tests. It sets the camera and fixed match thresholds, applies the
 * optional thread and iteration overrides, then calls setParameters.
 */
#include "support/ImageDetectorSetup.h"

#include <utility>

namespace okaapi_test {

bool SetUpImageDetector(RIRERI::DetectorImpl& detector,
                        std::shared_ptr<const OKAVision::CameraD> camera,
                        const ImageDetectorSetup& setup) {
  detector.setCamera(std::move(camera));
  RIRERI::DetectorParameters& parameters = detector.parameters();
  parameters.mDescriptorMinDist = 70;
  parameters.mHomographyErrThreshold = 3.0;
  if (setup.threads) parameters.mThreadCount = *setup.threads;
  if (setup.minIterations) parameters.mHomographyMinIter = *setup.minIterations;
  const bool set = detector.setParameters();
  // The RANSAC seed is set even when setParameters fails; the result only reports whether the
  // parameters were accepted.
  detector.setRansacSeed(setup.ransacSeed);
  return set;
}

}  // namespace okaapi_test
