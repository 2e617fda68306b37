/*
 * Exercises the Logger singleton through its own log() calls and the public LOG functions. The
 * behaviour covered is a ring of the newest kRingCapacity lines read newest first, the "[TRACK]
 * [level] [payload]\r\n" line format, placeholder filling from log() arguments, and one registered
 * callback that receives each stored line with its level. The fixture clears the two callback
 * recorders before each test and unregisters the callback after it, so no callback fires in a
 * later test. mCapture is used to read back what was logged during a test as full lines, payloads
 * or codes. The first test expects the ring to be empty when a test starts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "OKAAPI/Log.h"
#include "OKAAPI/Tools.h"
#include "OKAAPI/Private/LogCatalogue.h"
#include "OKAAPI/Private/Logger.h"
#include "support/LogCapture.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using TALVIQ::Logger;
using TALVIQ::LOG::LogLevel;
namespace LOG = TALVIQ::LOG;
namespace Messages = TALVIQ::Messages;

// Every (line, level) pair each callback received, in call order; cleared in SetUp.
std::vector<std::pair<std::string, LogLevel>> gFirstCallbackCalls;
std::vector<std::pair<std::string, LogLevel>> gSecondCallbackCalls;
void FirstCallback(const std::string& line, LogLevel level) {
  gFirstCallbackCalls.emplace_back(line, level);
}
void SecondCallback(const std::string& line, LogLevel level) {
  gSecondCallbackCalls.emplace_back(line, level);
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gFirstCallbackCalls.clear();
    gSecondCallbackCalls.clear();
  }
  void TearDown() override { Logger::instance().setCallback(nullptr); }

  okaapi_test::LogCapture mCapture;
};

TEST_F(LoggerTest, EmptyRingReportsMessage10000) {
  // With nothing logged, both reads return the 10000 message alone, without the TRACK prefix or
  // CRLF that stored lines carry.
  EXPECT_EQ(LOG::getLastLogMessage(), "[I10000] [No log message available yet]");
  EXPECT_EQ(LOG::getAllLogMessages(),
            std::vector<std::string>{"[I10000] [No log message available yet]"});
}

TEST_F(LoggerTest, LinesCarryLoggerNameLevelAndCrLf) {
  struct Case {
    TALVIQ::LogMessage message;
    std::string line;
  };
  const std::vector<Case> cases = {
      {Messages::kInitializing, "[TRACK] [info] [I12003] [Initializing tracking framework]\r\n"},
      {Messages::kImageSourceFinished,
       "[TRACK] [warning] [W29001] [Received empty image from image source. Tracking "
       "finished]\r\n"},
      {Messages::kAlreadyInitialized,
       "[TRACK] [error] [E12001] [Could not initialize tracking framework, already "
       "initialized]\r\n"},
  };
  for (const Case& c : cases) {
    Logger::instance().log(c.message);
    // getLastLogMessage returns the whole stored line, whereas mCapture.payloads() used later
    // holds only the bracketed code and text.
    EXPECT_EQ(LOG::getLastLogMessage(), c.line);
  }
}

TEST_F(LoggerTest, ReadsNewestFirstWithoutChangingTheRing) {
  Logger::instance().log(Messages::kInitializing);
  Logger::instance().log(Messages::kInitialized);
  const std::vector<std::string> expected = {
      "[TRACK] [info] [I12004] [Tracking framework successfully initialized]\r\n",
      "[TRACK] [info] [I12003] [Initializing tracking framework]\r\n"};
  EXPECT_EQ(LOG::getAllLogMessages(), expected);
  // Reading twice gives the same result, so reads do not consume lines.
  EXPECT_EQ(LOG::getAllLogMessages(), expected);
  EXPECT_EQ(LOG::getLastLogMessage(), expected.front());
}

TEST_F(LoggerTest, RingKeepsTheNewestHundredLines) {
  // Logging 101 lines with arguments 0 to 100 overflows the 100-line ring by one. The oldest line,
  // "limited to 0", is evicted, leaving 100 at the front (newest) and 1 at the back.
  for (int i = 0; i < 101; ++i) Logger::instance().log(Messages::kTooManyTargets, i);
  const std::vector<std::string> lines = LOG::getAllLogMessages();
  ASSERT_EQ(lines.size(), Logger::kRingCapacity);
  EXPECT_NE(lines.front().find("limited to 100]"), std::string::npos);
  EXPECT_NE(lines.back().find("limited to 1]"), std::string::npos);
  for (const std::string& line : lines) EXPECT_EQ(line.find("limited to 0]"), std::string::npos);
}

TEST_F(LoggerTest, ClearEmptiesTheRingButKeepsTheCallback) {
  LOG::registerLogCallbackFunction(&FirstCallback);
  Logger::instance().log(Messages::kInitializing);
  // clear() empties the ring but leaves the callback registered, so both log() calls reach it,
  // giving 2 calls.
  Logger::instance().clear();
  EXPECT_EQ(LOG::getLastLogMessage(), "[I10000] [No log message available yet]");
  Logger::instance().log(Messages::kInitialized);
  EXPECT_EQ(gFirstCallbackCalls.size(), 2u);
}

TEST_F(LoggerTest, FillsPlaceholdersOnlyWhenGivenArguments) {
  Logger& logger = Logger::instance();
  // With no arguments the "{}" stays as written; with arguments each placeholder is filled in
  // order, as the expected lines show (640.0 prints as "640", 0.5 as "0.5").
  logger.log(Messages::kTargetDataPathInvalid);
  logger.log(Messages::kTargetDataPathInvalid, std::string("/no/such dir"));
  logger.log(Messages::kTargetDoesNotExist, std::string("poster"),
             std::filesystem::path("/data/targets"));
  logger.log(Messages::kFileSequenceImageCorrupt, std::filesystem::path("/seq/000001.jpg"));
  logger.log(Messages::kCalibrationPrincipalPointOutside, 640.0, 0.5);
  logger.log(Messages::kTooManyMapTargets, 3);
  logger.log(Messages::kCalibrationResolutionUnsupported, 800, 600, std::string("[640x480] "));
  const std::vector<std::string> expected = {
      "[E12101] [Configuration Error: The target data path \"{}\" is no valid directory]",
      "[E12101] [Configuration Error: The target data path \"/no/such dir\" is no valid directory]",
      "[E12103] [Configuration Error: Target \"poster\" does not exist in path \"/data/targets\"]",
      "[E42105] [Failed to load image \"/seq/000001.jpg\". File might be corrupted]",
      "[E12202] [Calibration Error: The principal point 640x0.5 is outside of the image plane]",
      "[E12311] [Configuration Error: Maximum amount of map targets is 3]",
      "[E12201] [Calibration Error: The calibration resolution 800x600 is not supported! Supported "
      "resolutions are: [640x480] ]"};
  EXPECT_EQ(mCapture.payloads(), expected);
}

TEST_F(LoggerTest, MismatchedArgumentsLogTheTextUnformatted) {
  // Two placeholders, one argument: fmt rejects it; the message is still logged, never thrown.
  Logger::instance().log(Messages::kTargetNameMismatch, std::string("only one"));
  EXPECT_EQ(mCapture.payloads(),
            std::vector<std::string>{
                "[E24000] [Mismatch: key target name {} does not match entity target name {}]"});
}

TEST_F(LoggerTest, CallbackReceivesStoredLineAndLevel) {
  LOG::registerLogCallbackFunction(&FirstCallback);
  Logger::instance().log(Messages::kInitializing);
  Logger::instance().log(Messages::kImageSourceFinished);
  Logger::instance().log(Messages::kEmptyImage);
  ASSERT_EQ(gFirstCallbackCalls.size(), 3u);
  // mCapture.lines() holds the full stored lines in logging order, so entry i is the line the
  // callback saw on call i.
  const std::vector<std::string> stored = mCapture.lines();
  const LogLevel levels[] = {LogLevel::Info, LogLevel::Warning, LogLevel::Error};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(gFirstCallbackCalls[i].first, stored[i]);
    EXPECT_EQ(gFirstCallbackCalls[i].second, levels[i]);
    // The levels map to 1, 2 and 3 for Info, Warning and Error.
    EXPECT_EQ(static_cast<int>(gFirstCallbackCalls[i].second), static_cast<int>(i) + 1);
  }
}

TEST_F(LoggerTest, LaterCallbackReplacesEarlierAndNullSilences) {
  Logger::instance().log(Messages::kInitializing);  // before registration: not replayed
  LOG::registerLogCallbackFunction(&FirstCallback);
  LOG::registerLogCallbackFunction(&SecondCallback);
  Logger::instance().log(Messages::kInitialized);
  LOG::registerLogCallbackFunction(nullptr);
  Logger::instance().log(Messages::kFrameworkStarted);
  EXPECT_TRUE(gFirstCallbackCalls.empty());
  ASSERT_EQ(gSecondCallbackCalls.size(), 1u);
  EXPECT_NE(gSecondCallbackCalls[0].first.find("[I12004]"), std::string::npos);
  // All three lines are stored even though the second callback saw only one and the first saw
  // none.
  EXPECT_EQ(LOG::getAllLogMessages().size(), 3u);
}

void ReadingCallback(const std::string& line, LogLevel) {
  // The logger's lock is released before the callback, so reading the ring here cannot deadlock.
  gFirstCallbackCalls.emplace_back(LOG::getLastLogMessage(), LogLevel::Info);
}

// The exception leaves the callback; the test expects log() to contain it and still store the
// line.
void ThrowingCallback(const std::string&, LogLevel) { throw std::runtime_error("host failure"); }

TEST_F(LoggerTest, CallbackMayReadTheRingAndItsExceptionsStayOutside) {
  LOG::registerLogCallbackFunction(&ReadingCallback);
  Logger::instance().log(Messages::kInitializing);
  ASSERT_EQ(gFirstCallbackCalls.size(), 1u);
  EXPECT_EQ(gFirstCallbackCalls[0].first, LOG::getLastLogMessage());
  LOG::registerLogCallbackFunction(&ThrowingCallback);
  EXPECT_NO_THROW(Logger::instance().log(Messages::kInitialized));
  // Only 12003 and 12004 are captured, so the throw added no log line of its own.
  EXPECT_EQ(mCapture.codes(), (std::vector<std::uint32_t>{12003, 12004}));
}

// A callback that calls the library (which logs 10001 without a framework) is called once per
// line the host caused; the lines it caused itself are stored but not handed back to it.
int gReentrantCalls = 0;
void ReentrantCallback(const std::string&, LogLevel) {
  ++gReentrantCalls;
  // Without a framework this call logs 10001, which happens while the callback is running.
  TALVIQ::TOOLS::RECORDER::isRecording();
}

TEST_F(LoggerTest, CallbackThatCallsTheLibraryDoesNotRecurse) {
  gReentrantCalls = 0;
  LOG::registerLogCallbackFunction(&ReentrantCallback);
  // The host call logs one 10001, and the callback runs once; its inner call logs a second 10001,
  // which is stored but not forwarded. That gives one call and two codes. The next host call
  // raises the count to 2.
  EXPECT_FALSE(TALVIQ::TOOLS::RECORDER::isRecording());
  EXPECT_EQ(gReentrantCalls, 1);
  EXPECT_EQ(mCapture.codes(), (std::vector<std::uint32_t>{10001, 10001}));
  EXPECT_FALSE(TALVIQ::TOOLS::RECORDER::isRecording());
  EXPECT_EQ(gReentrantCalls, 2);
  LOG::registerLogCallbackFunction(nullptr);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
