#include "OKAAPI/Private/Logger.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>

namespace TALVIQ {

namespace {

spdlog::level::level_enum ToSpdlogLevel(std::int32_t level) {
  switch (level) {
    case 1:
      return spdlog::level::info;
    case 2:
      return spdlog::level::warn;
    default:
      return spdlog::level::err;
  }
}

LOG::LogLevel ToLogLevel(std::int32_t level) {
  switch (level) {
    case 1:
      return LOG::LogLevel::Info;
    case 2:
      return LOG::LogLevel::Warning;
    default:
      return LOG::LogLevel::Error;
  }
}

// Set while the host callback runs on this thread: a line the callback causes (by calling the
// library) is stored but not forwarded, so a callback cannot recurse into itself.
thread_local bool tInsideCallback = false;

// Marks the calling thread as inside the host callback for its lifetime.
class CallbackScope {
 public:
  CallbackScope() { tInsideCallback = true; }
  ~CallbackScope() { tInsideCallback = false; }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;
};

}  // namespace

Logger& Logger::instance() {
  // Never destroyed: handles and callbacks may log from static destructors that run after the
  // library's own, in any order. Reachable through this pointer until the process ends.
  static Logger* const logger = new Logger();
  return *logger;
}

Logger::Logger() {
  mSink = std::make_shared<spdlog::sinks::ostream_sink_mt>(mStream, false);
  mSpdLogger = std::make_shared<spdlog::logger>("TRACK", mSink);
  mSpdLogger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "[%n] [%l] %v", spdlog::pattern_time_type::local, std::string("\r\n")));
  mSpdLogger->flush_on(spdlog::level::off);
}

Logger::~Logger() = default;

void Logger::writeFormatted(const LogMessage& message, fmt::format_args args) noexcept {
  try {
    const std::string format = formatLogMessage(message);
    std::string payload;
    try {
      payload = fmt::vformat(format, args);
    } catch (const fmt::format_error&) {
      payload = format;
    }
    write(message, &payload);
  } catch (...) {
    // Out of memory while formatting: the message is lost, the caller carries on.
  }
}

void Logger::write(const LogMessage& message, const std::string* payload) noexcept {
  try {
    const std::string rendered = payload ? std::string() : formatLogMessage(message);
    const std::string& text = payload ? *payload : rendered;
    std::string line;
    LOG::LogCallback callback = nullptr;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mSpdLogger->log(ToSpdlogLevel(message.level),
                      spdlog::string_view_t(text.data(), text.size()));
      line = mStream.str();
      mStream.str(std::string());
      mStream.clear();
      mRing.push_back(line);
      while (mRing.size() > kRingCapacity) mRing.pop_front();
      callback = mCallback;
    }
    if (callback != nullptr && !tInsideCallback) {
      CallbackScope scope;
      callback(line, ToLogLevel(message.level));
    }
  } catch (...) {
    // Logging never fails its caller; a throwing host callback is ignored as well.
  }
}

void Logger::clear() {
  std::lock_guard<std::mutex> lock(mMutex);
  std::deque<std::string>().swap(mRing);
}

void Logger::setCallback(LOG::LogCallback callback) {
  std::lock_guard<std::mutex> lock(mMutex);
  mCallback = callback;
}

std::vector<std::string> Logger::linesNewestFirst() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return std::vector<std::string>(mRing.rbegin(), mRing.rend());
}

std::string Logger::newestLine() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mRing.empty() ? std::string() : mRing.back();
}

}  // namespace TALVIQ
