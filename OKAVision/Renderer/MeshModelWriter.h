#pragma once

#include <filesystem>
#include <string>

#include "OKAVision/Renderer/MeshModel.h"

namespace OKAVision {

// Writes `mesh` as a Wavefront OBJ file at `objPath` that MeshModel reads back, with
// unitScale = 1 / fileUnitsPerMetre, to the same triangles: positions in metres times
// fileUnitsPerMetre (1000 for the millimetres of a CAD target) in the mesh's own origin and axes,
// per-vertex colours after the position when the mesh has colours, texture coordinates (u, v),
// normals when the mesh has any, and one group per sub-mesh. The material file goes beside it
// (same stem, ".mtl", one material per sub-mesh); a sub-mesh texture is written once as PNG
// beside them (stem + "_texture" + k + ".png", k counting distinct textures) and named as the
// material's diffuse map. Numbers are printed in the "C" locale with 9 significant digits, so
// the same mesh always gives the same bytes. Creates missing folders. False, with the reason in
// `error` (may be null), for a mesh that was not loaded or has no triangles, or when a file
// cannot be written. Never throws.
bool writeMeshModelObj(const MeshModel& mesh, const std::filesystem::path& objPath,
                       float fileUnitsPerMetre, std::string* error = nullptr);

}  // namespace OKAVision
