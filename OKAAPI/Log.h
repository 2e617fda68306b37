#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OKAAPI/Export.h"

// Access to the library's coded log messages. None of these functions needs an initialised
// framework; all of them may be called from any thread.
namespace TALVIQ {
namespace LOG {

// Level of a log line, as handed to the log callback.
enum class LogLevel : std::int32_t { Info = 1, Warning = 2, Error = 3 };

// Host function that receives every logged line (pattern "[TRACK] [<level>] <message>" followed
// by CR LF) and its level. Called on the thread that logged, after the line was stored; the string
// is valid only for the duration of the call. It must not throw. It may call the library; lines
// logged by such calls are stored but not passed to the callback again.
using LogCallback = void (*)(const std::string& line, LogLevel level);

// Stores `callback` for all later log lines; a later call replaces it, nullptr switches
// forwarding off. Lines logged earlier are not replayed.
OKAAPI_EXPORT void registerLogCallbackFunction(LogCallback callback);

// The newest stored line, or "[I10000] [No log message available yet]" when none is stored.
OKAAPI_EXPORT const std::string getLastLogMessage();

// All stored lines (at most the last 100), newest first; a one-element list with
// "[I10000] [No log message available yet]" when none is stored.
OKAAPI_EXPORT const std::vector<std::string> getAllLogMessages();

}  // namespace LOG
}  // namespace TALVIQ
