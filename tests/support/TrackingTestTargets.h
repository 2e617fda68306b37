#pragma once

#include <filesystem>
#include <string>

namespace okaapi_test {

// Writes a small valid image target named `name` (files and configured name) into
// <dataPath>/"TRACK_" + name. Returns false when a file cannot be written.
bool WriteSampleImageTarget(const std::filesystem::path& dataPath, const std::string& name,
                            unsigned seed = 1);

}  // namespace okaapi_test
