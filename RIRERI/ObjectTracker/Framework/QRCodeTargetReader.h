#pragma once

#include <filesystem>
#include <string>

#include "RIRERI/ObjectTracker/Framework/QRCodeTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/TargetReadResult.h"

namespace RIRERI {

// Reads the QR-code target `name` from <targetDataPath>/"TRACK_" + name: the configuration JSON
// (first member of the root an object holding "Target Name" (string), "Target Width (m)",
// "Target Height (m)" (numbers) and "Pixel per Block" (32-bit integer)) and the code picture
// (PNG, read as grey). Samples module (c, r) at pixel (c N + N/2, r N + N/2) of the picture
// (light when exactly 255) and builds the code model.
//
// The picture must be 25 N x 25 N pixels with N >= 1 ("Pixel per Block"); anything else, a
// width that is not positive, a missing or wrong-typed value or a file that is not JSON fails
// with kCorrupt and the reason. A missing file fails with kMissingFile, an empty path or an
// unsafe name with kMissingFile / kInvalidName, opening nothing. On failure `data` may be partly
// filled: discard it. Never throws.
TargetReadResult readQRCodeTarget(const std::filesystem::path& targetDataPath,
                                  const std::string& name, QRCodeTargetDetectableData& data);

}  // namespace RIRERI
