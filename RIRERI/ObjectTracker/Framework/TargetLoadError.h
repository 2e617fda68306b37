#pragma once

#include <filesystem>
#include <string>

#include "OKAAPI/Private/LogMessage.h"

namespace RIRERI {

// Why a target could not be loaded: the message that reports it (12103 for a missing file, 12303
// for a name unusable in a path, kTargetNotLoaded for anything else), the target's name, the file
// or folder concerned and the reason. The manager and the framework log nothing themselves; the
// interface logs these (logTargetLoadError) when initialisation fails.
struct TargetLoadError {
  TALVIQ::LogMessage mMessage;
  std::string mTargetName;
  std::filesystem::path mPath;
  std::string mReason;
};

// Logs `error` through the interface logger with the arguments its message takes: the name and
// the path for 12103; the name, the path and the reason for kTargetNotLoaded (12005); none for
// the others. Never throws.
void logTargetLoadError(const TargetLoadError& error);

}  // namespace RIRERI
