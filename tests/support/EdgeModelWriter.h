#pragma once

#include <filesystem>
#include <string>

#include "OKAVision/Renderer/EdgeModel.h"

namespace okaapi_test {

// The bytes of an edge-model file holding `model`, written through cereal's portable binary
// archive: little-endian with marker 1, or big-endian with marker 0 when `bigEndian`.
std::string EdgeModelFileBytes(const OKAVision::EdgeModel& model, bool bigEndian = false);

// Writes EdgeModelFileBytes(model, bigEndian) to `path`, creating missing folders. False, with
// the reason in `error` (may be null), when the file cannot be written.
bool WriteEdgeModelFile(const OKAVision::EdgeModel& model, const std::filesystem::path& path,
                        bool bigEndian = false, std::string* error = nullptr);

}  // namespace okaapi_test
