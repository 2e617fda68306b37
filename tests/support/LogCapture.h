#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace okaapi_test {

// Reads what the interface logger stored since construction. Constructing one empties the log
// ring and unregisters any log callback, so each test starts from a clean logger.
class LogCapture {
 public:
  LogCapture();

  // Stored lines, oldest first (each "[TRACK] [<level>] <payload>\r\n").
  std::vector<std::string> lines() const;

  // The payload of each stored line ("[E12201] [...]"), oldest first.
  std::vector<std::string> payloads() const;

  // The message code of each stored line, oldest first.
  std::vector<std::uint32_t> codes() const;
};

}  // namespace okaapi_test
