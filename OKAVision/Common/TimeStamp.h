#pragma once

#include <string>

namespace OKAVision {

// The current local time as "%Y%m%d_%H%M%S" (15 characters, e.g. "20240131_235959"), formatted
// in the classic locale. Used to name recording folders. Thread-safe; cannot fail.
std::string MakeTimestampString();

}  // namespace OKAVision
