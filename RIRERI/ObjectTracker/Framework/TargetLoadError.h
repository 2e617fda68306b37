#pragma once

#include <filesystem>
#include <string>

#include "OKAAPI/Private/LogMessage.h"

namespace RIRERI {

// Why the target manager could not load a target: the catalogue message that reports it, the
// target's name, the file or folder concerned and the reader's reason (a diagnostic, not part
// of the message). The manager logs nothing itself; the framework passes these on.
struct TargetLoadError {
  TALVIQ::LogMessage mMessage;
  std::string mTargetName;
  std::filesystem::path mPath;
  std::string mReason;
};

// Logs `error` through the interface logger with the arguments its message takes (the name and
// the path for 12103, none for the others). Never throws.
void logTargetLoadError(const TargetLoadError& error);

}  // namespace RIRERI
