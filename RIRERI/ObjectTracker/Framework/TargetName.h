#pragma once

#include <cstddef>
#include <string>

namespace RIRERI {

// Longest name accepted by isValidTargetName.
inline constexpr std::size_t kMaxNewTargetNameLength = 26;

// The rule for the name of a new (map) target: 1 to 26 characters, each of a-z, A-Z, 0-9, '_'.
bool isValidTargetName(const std::string& name);

// Whether `name` may become part of a file path: the folder "TRACK_" + name must stay a single
// folder directly under the target data path. False for an empty name and for names holding
// '/', '\\', ':', "..", NUL or any other control character (bytes below 0x20 and 0x7F).
bool isSafeTargetName(const std::string& name);

}  // namespace RIRERI
