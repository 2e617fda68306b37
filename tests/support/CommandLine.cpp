/*
 * Parses a tool's arguments against fixed sets of valued options and flags, stores the values by
 * option name, and converts them on request. parse() must run first. The typed getters then return
 * the fallback when an option is absent, or nullopt with error() set when it is present but
 * malformed. All number parsing goes through one helper that uses the classic locale and insists
 * that the whole text is consumed.
 */
#include "support/CommandLine.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <locale>
#include <sstream>

namespace okaapi_test {

namespace {

std::optional<double> parseDouble(const std::string& text) {
  std::istringstream stream(text);
  // The classic locale keeps '.' as the decimal mark whatever the global locale is.
  stream.imbue(std::locale::classic());
  double value = 0.0;
  stream >> value;
  // "12abc" leaves the stream short of eof and is rejected. Empty text sets fail. A result that is
  // not finite is refused as well.
  if (stream.fail() || !stream.eof() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

CommandLine::CommandLine(std::set<std::string> valued, std::set<std::string> flags)
    : mValued(std::move(valued)), mFlags(std::move(flags)) {}

bool CommandLine::parse(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    // A null argv entry is treated as an empty word and then goes through the same lookups as any
    // other word.
    const std::string word = argv[i] != nullptr ? argv[i] : "";
    // Flags are checked before valued options, so a name registered in both sets is taken as a
    // flag.
    if (mFlags.count(word) != 0) {
      mSeenFlags.insert(word);
    } else if (mValued.count(word) != 0) {
      if (i + 1 >= argc || argv[i + 1] == nullptr) {
        mError = "option " + word + " needs a value";
        return false;
      }
      // The next word is consumed as the value even when it starts with "--". A repeated option
      // overwrites the earlier value.
      mValues[word] = argv[++i];
    } else {
      mError = "unknown option \"" + word + "\"";
      return false;
    }
  }
  return true;
}

bool CommandLine::has(const std::string& key) const {
  // A flag is recorded only in mSeenFlags and a valued option only in mValues, so both must be
  // checked.
  return mValues.count(key) != 0 || mSeenFlags.count(key) != 0;
}

std::string CommandLine::text(const std::string& key, const std::string& fallback) const {
  const auto it = mValues.find(key);
  return it == mValues.end() ? fallback : it->second;
}

std::optional<double> CommandLine::number(const std::string& key, double fallback) {
  const auto it = mValues.find(key);
  if (it == mValues.end()) return fallback;
  const std::optional<double> value = parseDouble(it->second);
  if (!value) mError = "option " + key + " needs a number, not \"" + it->second + "\"";
  return value;
}

std::optional<long long> CommandLine::integer(const std::string& key, long long fallback) {
  // The fallback passes through number() as a double and comes back unchanged when the option is
  // absent.
  const std::optional<double> value = number(key, static_cast<double>(fallback));
  if (!value) return std::nullopt;
  // Whole numbers of magnitude up to 1e15 are accepted, while "2.5" or "1e16" fail. The bound
  // keeps the value within long long and exactly representable as a double.
  if (*value != std::trunc(*value) || std::abs(*value) > 1e15) {
    mError = "option " + key + " needs a whole number";
    return std::nullopt;
  }
  return static_cast<long long>(*value);
}

std::optional<std::pair<int, int>> CommandLine::size(const std::string& key,
                                                     std::pair<int, int> fallback) {
  const auto it = mValues.find(key);
  if (it == mValues.end()) return fallback;
  // The value is split at the first 'x': "640x480" gives 640 and 480, while "640" alone or "640x"
  // fail.
  const std::size_t x = it->second.find('x');
  const std::optional<double> w =
      x == std::string::npos ? std::nullopt : parseDouble(it->second.substr(0, x));
  const std::optional<double> h =
      x == std::string::npos ? std::nullopt : parseDouble(it->second.substr(x + 1));
  // Each side must be a whole number from 1 to 16384.
  if (!w || !h || *w < 1 || *h < 1 || *w > 16384 || *h > 16384 || *w != std::trunc(*w) ||
      *h != std::trunc(*h)) {
    mError = "option " + key + " needs a size such as 640x480, not \"" + it->second + "\"";
    return std::nullopt;
  }
  return std::make_pair(static_cast<int>(*w), static_cast<int>(*h));
}

std::optional<std::vector<double>> CommandLine::numbers(const std::string& key,
                                                        std::size_t count,
                                                        std::vector<double> fallback) {
  const auto it = mValues.find(key);
  if (it == mValues.end()) return fallback;
  std::vector<double> values;
  std::istringstream list(it->second);
  // Parsing stops at the first bad item, and the size check below then rejects the list.
  for (std::string item; std::getline(list, item, ',');) {
    const std::optional<double> value = parseDouble(item);
    if (!value) break;
    values.push_back(*value);
  }
  // The comma count also rejects a trailing comma: "1,2," yields two values but has two commas, so
  // a count of 2 fails.
  if (values.size() != count ||
      static_cast<std::size_t>(std::count(it->second.begin(), it->second.end(), ',')) != count - 1) {
    mError = "option " + key + " needs " + std::to_string(count) + " comma-separated numbers";
    return std::nullopt;
  }
  return values;
}

int ReportToolFailure(const char* tool, const std::string& message) {
  std::cerr << tool << ": " << message << "\n(see --help)\n";
  return 2;
}

std::string AboutFile(const std::string& file, const std::string& message) {
  // A message that already contains the file name is returned unchanged; for example, "a.png: bad"
  // stays as it is for file "a.png".
  if (!file.empty() && message.find(file) != std::string::npos) return message;
  return file + ": " + message;
}

}  // namespace okaapi_test
