#pragma once

#include "OKAVision/Renderer/EdgeModel.h"
#include "OKAVision/Renderer/MeshModel.h"

namespace OKAVision {

// Settings of the offline edge-model generator; they are recorded in the model's
// mGenerationParameters.
struct EdgeModelGeneratorOptions {
  float sampleSpacing = 0.004f;  // metres between sample points along an edge
  float creaseAngle = 44.0f;     // degrees between face normals from which an edge is sharp
  float flatAngle = 1.0f;        // degrees up to which an edge is dropped (flat diagonals)
};

// The edge model of a triangle mesh (positions in metres). Vertices are joined by position (to
// 1e-6 m), so split corners of one point count once. Each mesh edge shared by two triangles whose
// normals differ by at least creaseAngle becomes a sharp edge; by more than flatAngle but less, a
// silhouette candidate; otherwise it is dropped. Edges of one triangle only (open borders) and
// edges of more than two triangles are sharp. Sharp edges come first, candidates after; both
// groups in order of their joined vertex pairs, so the result depends only on the mesh.
// mNumSharpEdges and mSilhouetteRangeEnd (the edge count) follow; each edge gets
// floor(length / spacing) + 1 sample points spaced sampleSpacing apart and centred on the edge
// (its midpoint alone with a spacing that is not positive). The generation parameters record the
// spacing and crease angle, then 1.0 and 1000. An empty mesh gives an empty model.
EdgeModel generateEdgeModel(const MeshModel& mesh, const EdgeModelGeneratorOptions& options = {});

}  // namespace OKAVision
