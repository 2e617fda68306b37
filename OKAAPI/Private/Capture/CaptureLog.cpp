/*
 * Formats capture diagnostics with a level tag and writes them directly to standard error. Lines
 * above the fixed verbosity are dropped before any formatting work.
 */
#include "OKAAPI/Private/Capture/CaptureLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace TALVIQ {
namespace Capture {

namespace {

const char* LevelPrefix(int32 level) {
  switch (level) {
    case kCaptureLogCritical:
      return "[CRIT] ";
    case kCaptureLogError:
      return "[ERR ] ";
    case kCaptureLogInfo:
      return "[INFO] ";
    case kCaptureLogDebug:
      return "[DBG ] ";
    case kCaptureLogVerbose:
      return "[VERB] ";
    default:
      return "";
  }
}

}  // namespace

void captureLog(int32 level, const char* format, ...) {
  // With verbosity 5, critical, error and warning lines pass; info (6), debug and verbose lines
  // return here.
  if (level > kCaptureLogVerbosity || format == nullptr) return;
  char text[1024];
  // Warning has no case in LevelPrefix, so warning lines get no prefix.
  const char* prefix = LevelPrefix(level);
  const std::size_t prefixLength = std::strlen(prefix);
  std::memcpy(text, prefix, prefixLength);
  va_list arguments;
  va_start(arguments, format);
  // At most 1,017 bytes (terminator included) follow the 7-byte prefix, whatever the prefix.
  std::vsnprintf(text + prefixLength, 1017, format, arguments);
  va_end(arguments);
  // The text ends with a line break only if the format supplies one.
  std::fputs(text, stderr);
}

}  // namespace Capture
}  // namespace TALVIQ
