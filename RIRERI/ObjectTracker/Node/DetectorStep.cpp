/*
 * Runs a step's search only once its detector is built and the frame state has a target manager.
 */
#include "RIRERI/ObjectTracker/Node/DetectorStep.h"

namespace RIRERI {

void DetectorStep::detect(const DetectorFrame& frame, DetectorNodeData& out) {
  const TargetManager* manager = frame.state.mTargetManager.get();
  if (!ready() || manager == nullptr) return;
  search(frame, *manager, out);
}

}  // namespace RIRERI
