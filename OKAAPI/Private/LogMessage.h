#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace TALVIQ {

// One coded message of the interface's fixed catalogue (LogCatalogue.h). `text` may hold "{}"
// placeholders that Logger::log fills in order.
struct LogMessage {
  std::int32_t level;  // 1 information, 2 warning, 3 error
  std::uint32_t code;
  std::string_view text;
};

// "[" + I/W/E + decimal code + "] [" + text + "]", placeholders untouched; for example
// "[I12003] [Initializing tracking framework]". A level outside 1..3 renders with "E".
std::string formatLogMessage(const LogMessage& message);

}  // namespace TALVIQ
