#pragma once

#include <cstdint>
#include <string>

#include "OKAAPI/Log.h"
#include "PluginInterface.h"

// The host's one log callback, and the two ways texts reach it: the plug-in's own messages and
// the library's log lines. Safe to use from any thread. A text sent while the callback runs on
// the same thread (the callback called the plug-in) is dropped: the callback never recurses.
namespace okaapi_shared {

enum class MessageLevel : std::int32_t { Info = 1, Warning = 2, Error = 3 };

// Stores a non-null callback (a null one keeps the callback set before).
void SetHostLogCallback(PluginLogCallback callback);

// Passes `text` with `level` to the host callback at once, on the calling thread; dropped when no
// callback is set. The plug-in's messages carry no code, prefix or line end and never enter the
// library's log ring.
void SendPluginMessage(MessageLevel level, const std::string& text);

// Registers ForwardLogMessage as the library's log callback (on every call). When the plug-in
// unloads, the registration is withdrawn again, so that the library never calls into unloaded
// code.
void RegisterLogBridge();

// The library's log callback: hands the stored line (line end included) and its level to the
// host callback unchanged; does nothing without one.
void ForwardLogMessage(const std::string& line, TALVIQ::LOG::LogLevel level);

// The message for a name missing from the library's answer: "\"<name>\" is not in tracking
// results".
std::string NotInResultsMessage(const char* name);

}  // namespace okaapi_shared
