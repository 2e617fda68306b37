/*
 * Test switches for CAD runs: a CAD_PACED check cached on first use, and a rebuild of the
 * framework with an inline detector and seeded CAD tracker noise.
 */
#include "support/RepeatableCADRun.h"

#include <cstdlib>

#include "OKAAPI/Private/InterfaceContext.h"
#include "RIRERI/ObjectTracker/Framework/ObjectTrackerFramework.h"

namespace okaapi_test {

bool CADRunsPaced() {
  static const bool paced = std::getenv("CAD_PACED") != nullptr;
  return paced;
}

bool MakeCADRunRepeatable(std::int32_t seed) {
  TALVIQ::InterfaceContext& context = TALVIQ::InterfaceContext::instance();
  if (context.framework == nullptr) return false;
  context.config.mDetectThreadedMode.value = false;
  context.config.mTrackerCADTargetNoiseSeed.value = seed;
  // Both settings are written before initialize() rebuilds; success also needs a detector node
  // that is not threaded.
  return context.framework->initialize() && context.framework->detectorNode() != nullptr &&
         !context.framework->detectorNode()->isThreaded();
}

}  // namespace okaapi_test
