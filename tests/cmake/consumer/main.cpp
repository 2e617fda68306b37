// Uses every installed header of OKAAPI and a few calls across the library boundary: strings,
// containers and a callback. Exit status 0 when the library answers as documented.
#include <cstdio>
#include <string>
#include <vector>

#include <OKAAPI/Export.h>
#include <OKAAPI/Log.h>
#include <OKAAPI/Tools.h>
#include <OKAAPI/TrackingFramework.h>
#include <OKAAPI/Types.h>

namespace {

// Counts the lines that reach CountLine; main reads it only after the callback is cleared.
int gCallbackLines = 0;

// Counts a line only when it is non-empty and its level converts to 1, 2 or 3; every other level
// is ignored.
void CountLine(const std::string& line, TALVIQ::LOG::LogLevel level) {
  const int value = static_cast<int>(level);
  if (!line.empty() && value >= 1 && value <= 3) ++gCallbackLines;
}

}  // namespace

// The one argument must name a missing folder; a wrong count exits with 2, apart from the 1 of a
// failed check.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: okaapi_consumer <missing folder>\n");
    return 2;
  }
  // Registered before the framework is built, so lines it logs from then on are counted.
  TALVIQ::LOG::registerLogCallbackFunction(&CountLine);
  TALVIQ::TrackingFramework framework;
  std::printf("version %s\n", framework.getVersion().c_str());

  const bool pathSet = framework.setTargetDataPath(argv[1]);
  const std::string last = TALVIQ::LOG::getLastLogMessage();
  std::printf("last message %s", last.c_str());
  TALVIQ::CameraCalibration calibration;
  const bool calibrationRead = TALVIQ::TOOLS::readCalibrationFile(argv[1], calibration);
  const std::vector<std::string> all = TALVIQ::LOG::getAllLogMessages();
  TALVIQ::LOG::registerLogCallbackFunction(nullptr);

  std::printf("framework state %d, %zu stored lines, %d lines passed to the callback\n",
              static_cast<int>(framework.getFrameworkState()), all.size(), gCallbackLines);
  // Passes only when both calls on the missing folder fail, the last message holds "12101", at
  // least three lines are stored and counted, and the state is 0.
  const bool ok = !pathSet && last.find("12101") != std::string::npos && !calibrationRead &&
                  all.size() >= 3 && gCallbackLines >= 3 && framework.getFrameworkState() == 0;
  std::printf("%s\n", ok ? "consumer ok" : "consumer FAILED");
  return ok ? 0 : 1;
}
