/*
 * Formats the current local time as a compact, sortable stamp.
 */
#include "OKAVision/Common/TimeStamp.h"

#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

namespace OKAVision {

std::string MakeTimestampString() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  // The reentrant form fills a struct owned by the caller, so concurrent calls do not share a
  // buffer.
  localtime_r(&now, &local);
#endif
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << std::put_time(&local, "%Y%m%d_%H%M%S");
  return text.str();
}

}  // namespace OKAVision
