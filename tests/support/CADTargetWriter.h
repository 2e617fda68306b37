#pragma once

#include <filesystem>
#include <string>

#include "support/CADSolids.h"
#include "OKAVision/Renderer/EdgeModelGenerator.h"

namespace okaapi_test {

struct CADTargetOptions {
  std::string name = "cad";      // folder "TRACK_" + name
  bool writeEdgeModel = true;    // TRACK_CAD_TARGET_EDGE_MODEL.dat
  bool writeTemplates = true;    // TRACK_CAD_TARGET_TEMPLATE.dat
  int textureSize = 64;          // 0: no texture
  OKAVision::RGBImage texture;   // the texture itself when not empty (textureSize is then unused)
  OKAVision::EdgeModelGeneratorOptions edgeOptions;
};

// Writes a CAD target folder <targetDataPath>/"TRACK_" + name holding the model of `solid`
// (TRACK_CAD_TARGET_CAD_MODEL.obj with its .mtl and .png), its edge model generated from the
// model as the system reads it (unit scale 0.001), and a small trained-template file (one
// pyramid of two levels, class id = name, a 640 x 480 camera). False, with the reason in `error`
// (may be null), for a name unusable in a path (isSafeTargetName), or when a file cannot be
// written or the model cannot be read back.
bool WriteCADTarget(const std::filesystem::path& targetDataPath, const CADSolid& solid,
                    const CADTargetOptions& options = {}, std::string* error = nullptr);

}  // namespace okaapi_test
