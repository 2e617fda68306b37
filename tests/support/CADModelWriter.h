#pragma once

#include <filesystem>
#include <string>

#include "OKAVision/Image/Image.h"
#include "support/CADSolids.h"

namespace okaapi_test {

// Writes `solid` as a Wavefront OBJ file at `objPath` (positions in the solid's millimetres, one
// normal and one texture coordinate per face corner, polygons as they are), with its material
// file beside it (same stem, ".mtl", one material "surface"). When `texture` is not empty it is
// written as PNG beside them (same stem, ".png") and named as the material's diffuse map.
// Creates missing folders. False, with the reason in `error` (may be null), when a file cannot
// be written.
bool WriteCADModelFiles(const CADSolid& solid, const std::filesystem::path& objPath,
                        const OKAVision::RGBImage& texture, std::string* error = nullptr);

}  // namespace okaapi_test
