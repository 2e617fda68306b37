// Feeds arbitrary bytes to the CAD edge-model reader (TRACK_CAD_TARGET_EDGE_MODEL.dat).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "OKAVision/Renderer/EdgeModelFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
  const OKAVision::EdgeModelLoadResult result = OKAVision::readEdgeModel(stream);
  if (result.ok()) {
    // A loaded model keeps its invariants: the silhouette walk stays inside the edge list.
    const OKAVision::EdgeModel& model = *result.mModel;
    if (model.sharpEdgeCount() > model.mEdges.size()) __builtin_trap();
    model.getSilhouetteEdges(OKAVision::SE3<float>(), true);
  }
  return 0;
}
