#pragma once

#include "OKAVision/Common/Types.h"

// Diagnostics of the capture layer. They go straight to standard error, independently of the
// interface's logger.
namespace TALVIQ {
namespace Capture {

using OKAVision::int32;

// Levels of captureLog lines.
enum CaptureLogLevel : int32 {
  kCaptureLogCritical = 2,
  kCaptureLogError = 3,
  kCaptureLogWarning = 4,
  kCaptureLogInfo = 6,
  kCaptureLogDebug = 7,
  kCaptureLogVerbose = 8,
};

// The fixed verbosity: lines with a level above it are dropped before formatting.
constexpr int32 kCaptureLogVerbosity = 5;

// Writes one printf-style line to standard error, prefixed by its level ("[CRIT] ", "[ERR ] ",
// "[INFO] ", "[DBG ] ", "[VERB] ", none for other levels). No line end is added. The whole text
// holds at most 1,023 characters; a longer message is cut. Keeps no state; any thread may call.
void captureLog(int32 level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace Capture
}  // namespace TALVIQ
