#pragma once

#include <fmt/format.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "OKAAPI/Log.h"
#include "OKAAPI/Private/LogMessage.h"

namespace spdlog {
class logger;
namespace sinks {
class sink;
}
}  // namespace spdlog

namespace TALVIQ {

namespace detail {
// Paths are logged as their plain text (fmt would quote them); everything else as given.
inline std::string LogArgument(const std::filesystem::path& path) { return path.string(); }
template <class T,
          class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, std::filesystem::path>>>
const T& LogArgument(const T& value) {
  return value;
}
}  // namespace detail

// The process-wide logger of the interface. Each logged message is rendered
// (formatLogMessage), its placeholders filled, written through the spdlog logger "TRACK" (pattern
// "[%n] [%l] %v", CR LF line end) into memory, stored in a ring of the newest 100 lines and passed
// to the registered host callback. A line logged while the callback runs on the same thread (the
// callback called the library) is stored but not forwarded, so the callback never recurses.
//
// Thread safety: every member function may be called from any thread. One mutex makes the write,
// the hand-over of the written line and the ring update atomic; the callback is called after that
// mutex is released, so a callback may itself read the ring. Lock order: mMutex, then the spdlog
// sink's own mutex.
class Logger {
 public:
  static constexpr std::size_t kRingCapacity = 100;

  // The one logger, created on first use (thread-safe) and never destroyed, so that it can be
  // used from any static destructor at exit.
  static Logger& instance();

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  ~Logger();

  // Logs `message`. Without arguments the text is logged as it stands ("{}" stays literal). With
  // arguments the rendered text is the fmt format string and the arguments fill its "{}" in
  // order; std::filesystem::path arguments appear as plain text. A message whose placeholders do
  // not fit the arguments is logged unformatted. Never throws.
  template <class... Args>
  void log(const LogMessage& message, const Args&... args) noexcept {
    if constexpr (sizeof...(Args) == 0) {
      write(message, nullptr);
    } else {
      writeFormatted(message, fmt::make_format_args(detail::LogArgument(args)...));
    }
  }

  // Empties the ring and frees its storage; the callback stays registered.
  void clear();

  // Replaces the callback; nullptr switches forwarding off.
  void setCallback(LOG::LogCallback callback);

  // The ring's lines newest first (empty when nothing is stored).
  std::vector<std::string> linesNewestFirst() const;

  // The newest line, or an empty string when nothing is stored.
  std::string newestLine() const;

 private:
  Logger();

  void writeFormatted(const LogMessage& message, fmt::format_args args) noexcept;
  // Writes the rendered message, or `payload` when given, and stores and forwards the line.
  void write(const LogMessage& message, const std::string* payload) noexcept;

  mutable std::mutex mMutex;  // guards everything below
  LOG::LogCallback mCallback = nullptr;
  std::deque<std::string> mRing;  // oldest at the front
  std::ostringstream mStream;     // receives what the spdlog logger writes
  std::shared_ptr<spdlog::sinks::sink> mSink;
  std::shared_ptr<spdlog::logger> mSpdLogger;
};

}  // namespace TALVIQ
