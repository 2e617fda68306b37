#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace okaapi_test {

// The options of a test-kit tool: "--key value" pairs and "--flag" switches, each known in
// advance. Parsing fails on anything else (an unknown option, a missing value, a stray word).
class CommandLine {
 public:
  // `valued`: options that take a value; `flags`: options that do not.
  CommandLine(std::set<std::string> valued, std::set<std::string> flags);

  // Reads argv[1..]. False, with the reason in error(), on the failures above; a repeated
  // option keeps its last value.
  bool parse(int argc, const char* const* argv);
  const std::string& error() const { return mError; }

  bool has(const std::string& key) const;
  // True when "--help" or "-h" was given (both must be registered as flags).
  bool wantsHelp() const { return has("--help") || has("-h"); }
  std::string text(const std::string& key, const std::string& fallback) const;
  // The value as a number; nullopt (and error() set) when present but not a number in full.
  std::optional<double> number(const std::string& key, double fallback);
  std::optional<long long> integer(const std::string& key, long long fallback);
  // "W x H" given as "640x480"; nullopt when present and malformed, fallback when absent.
  std::optional<std::pair<int, int>> size(const std::string& key, std::pair<int, int> fallback);
  // A comma-separated list of exactly `count` numbers; nullopt when present and malformed.
  std::optional<std::vector<double>> numbers(const std::string& key, std::size_t count,
                                             std::vector<double> fallback);

 private:
  std::set<std::string> mValued;
  std::set<std::string> mFlags;
  std::map<std::string, std::string> mValues;
  std::set<std::string> mSeenFlags;
  std::string mError;
};

// Prints "<tool>: <message>" and a pointer to --help on standard error; returns the tools'
// exit status for bad usage and failed work, 2.
int ReportToolFailure(const char* tool, const std::string& message);

// `message` about the input `file`, led by the file's name unless the message names it already,
// so that every refusal of a tool's input says which file it concerns.
std::string AboutFile(const std::string& file, const std::string& message);

}  // namespace okaapi_test
