#include "OKAAPI/Log.h"

#include "OKAAPI/Private/LogCatalogue.h"
#include "OKAAPI/Private/Logger.h"

namespace TALVIQ {
namespace LOG {

void registerLogCallbackFunction(LogCallback callback) {
  try {
    Logger::instance().setCallback(callback);
  } catch (...) {
    // Only a failure to create the logger or lock its mutex can land here; nothing to report to.
  }
}

const std::string getLastLogMessage() {
  try {
    std::string line = Logger::instance().newestLine();
    return line.empty() ? formatLogMessage(Messages::kNoLogMessageAvailable) : line;
  } catch (...) {
    return std::string();
  }
}

const std::vector<std::string> getAllLogMessages() {
  try {
    std::vector<std::string> lines = Logger::instance().linesNewestFirst();
    if (lines.empty()) lines.push_back(formatLogMessage(Messages::kNoLogMessageAvailable));
    return lines;
  } catch (...) {
    return {};
  }
}

}  // namespace LOG
}  // namespace TALVIQ
