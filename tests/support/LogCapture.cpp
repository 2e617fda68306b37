/*
 * Reads the interface logger back for tests: the constructor empties the log and removes its
 * callback, lines() reverses the newest-first store into oldest-first order, and payloads() and
 * codes() parse those lines further.
 */
#include "support/LogCapture.h"

#include <cstdlib>

#include "OKAAPI/Private/Logger.h"

namespace okaapi_test {

LogCapture::LogCapture() {
  TALVIQ::Logger::instance().setCallback(nullptr);
  TALVIQ::Logger::instance().clear();
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> lines = TALVIQ::Logger::instance().linesNewestFirst();
  return std::vector<std::string>(lines.rbegin(), lines.rend());
}

std::vector<std::string> LogCapture::payloads() const {
  std::vector<std::string> payloads;
  for (const std::string& line : lines()) {
    // "[TRACK] [level] " prefix and CR LF suffix around the payload.
    const std::size_t start = line.find("] [", line.find("] [") + 3);
    const std::size_t begin = start == std::string::npos ? 0 : start + 2;
    std::string payload = line.substr(begin);
    if (payload.size() >= 2 && payload.compare(payload.size() - 2, 2, "\r\n") == 0) {
      payload.resize(payload.size() - 2);
    }
    payloads.push_back(payload);
  }
  return payloads;
}

std::vector<std::uint32_t> LogCapture::codes() const {
  std::vector<std::uint32_t> codes;
  for (const std::string& payload : payloads()) {
    // Skips the first two characters ("[E" in "[E12201] ...") and reads decimal digits, giving
    // 12201; a payload with no digits there gives 0.
    codes.push_back(static_cast<std::uint32_t>(std::strtoul(payload.c_str() + 2, nullptr, 10)));
  }
  return codes;
}

}  // namespace okaapi_test
