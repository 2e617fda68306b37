#pragma once

#include "OKAVision/Renderer/EdgeModel.h"
#include "OKAVision/Renderer/MeshModel.h"

namespace okaapi_test {

struct EdgeModelGeneratorOptions {
  float sampleSpacing = 0.004f;  // metres between sample points
  float creaseAngle = 44.0f;     // degrees between face normals from which an edge is sharp
  float flatAngle = 1.0f;        // degrees below which an edge is dropped (flat diagonals)
};

// The offline edge model of a closed triangle mesh. Vertices are joined by position (to 1e-6 m),
// so split corners of one point count once. Each mesh edge shared by two triangles whose normals
// differ by at least creaseAngle becomes a sharp edge; by more than flatAngle but less, a
// silhouette candidate; otherwise it is dropped. Edges of one triangle only (open borders) are
// sharp with both normals equal. Sharp edges come first, candidates after; both groups in order
// of their vertex pairs. mNumSharpEdges and mSilhouetteRangeEnd (the edge count) follow; each
// edge gets floor(length / spacing) + 1 sample points spaced sampleSpacing apart and centred
// on the edge. The generation parameters record the options (then 1.0 and 1000).
OKAVision::EdgeModel GenerateEdgeModel(const OKAVision::MeshModel& mesh,
                                       const EdgeModelGeneratorOptions& options = {});

}  // namespace okaapi_test
