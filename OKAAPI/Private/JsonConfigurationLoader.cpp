/*
 * Fills a ParameterSet from JSON. readJsonText reads a regular file of at most 16 MiB and strips
 * CR, LF and tab. loadJsonConfiguration parses that text and hands the document to
 * applyJsonDocument. applyJsonDocument walks the set's registered keys and converts each value it
 * finds through the Convert overload for the key's registered type. Keys absent from the document
 * keep their values. The first value that cannot be converted returns false, and keys assigned
 * before it stay changed. Any exception becomes false.
 */
#include "OKAAPI/Private/JsonConfigurationLoader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>
#include <type_traits>
#include <vector>

#include "OKAAPI/Private/JsonDocument.h"
#include "OKAVision/Common/RegularFile.h"
#include "OKAAPI/Private/Parameter.h"

namespace TALVIQ {

namespace {

// Numbers are truncated toward zero, so 2.9 gives 2 and -2.9 gives -2. Values outside the int32
// range, such as 3e9, fail, and so does NaN, because every comparison with it is false.
std::optional<std::int32_t> ToInt32(const picojson::value& value) {
  if (!value.is<double>()) return std::nullopt;
  const double truncated = std::trunc(value.get<double>());
  if (!(truncated >= static_cast<double>(std::numeric_limits<std::int32_t>::min()) &&
        truncated <= static_cast<double>(std::numeric_limits<std::int32_t>::max()))) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(truncated);
}

bool Convert(const picojson::value& json, bool& out) {
  if (!json.is<bool>()) return false;
  out = json.get<bool>();
  return true;
}

bool Convert(const picojson::value& json, std::int32_t& out) {
  const auto converted = ToInt32(json);
  if (!converted) return false;
  out = *converted;
  return true;
}

bool Convert(const picojson::value& json, double& out) {
  if (!json.is<double>()) return false;
  out = json.get<double>();
  return true;
}

bool Convert(const picojson::value& json, std::string& out) {
  if (!json.is<std::string>()) return false;
  out = json.get<std::string>();
  return true;
}

// A list given a non-array value keeps its value when that value is of the element kind (or an
// object) and fails on a scalar of another kind.
template <class Element>
bool NonArrayKeepsList(const picojson::value& json) {
  // This returns true without writing the list. A string given to a string list, or an object
  // given to any list, leaves the list unchanged, while 5 given to a string list fails.
  if (json.is<picojson::object>()) return true;
  if constexpr (std::is_same_v<Element, std::string>) {
    return json.is<std::string>();
  } else {
    return json.is<double>();
  }
}

// Integer lists keep their registered length: the array must supply every entry.
bool Convert(const picojson::value& json, std::vector<std::int32_t>& out) {
  if (!json.is<picojson::array>()) return NonArrayKeepsList<std::int32_t>(json);
  const picojson::array& elements = json.get<picojson::array>();
  const bool allNumbers = std::all_of(elements.begin(), elements.end(),
                                      [](const picojson::value& e) { return e.is<double>(); });
  // Every element must be a number, even beyond the registered length. With length 3, [1,2] fails
  // and [1,2,3,4] takes the first three.
  if (!allNumbers || elements.size() < out.size()) return false;
  // Converting into a temporary leaves `out` untouched when any element fails.
  std::vector<std::int32_t> converted(out.size());
  for (std::size_t i = 0; i < converted.size(); ++i) {
    if (!Convert(elements[i], converted[i])) return false;
  }
  out = std::move(converted);
  return true;
}

template <class T>
bool ConvertList(const picojson::value& json, std::vector<T>& out) {
  if (!json.is<picojson::array>()) return NonArrayKeepsList<T>(json);
  const picojson::array& elements = json.get<picojson::array>();
  // Unlike integer lists, these lists take the array's length, so [] empties them.
  std::vector<T> converted(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (!Convert(elements[i], converted[i])) return false;
  }
  out = std::move(converted);
  return true;
}

bool Convert(const picojson::value& json, std::vector<double>& out) {
  return ConvertList(json, out);
}
bool Convert(const picojson::value& json, std::vector<std::string>& out) {
  return ConvertList(json, out);
}

template <class T>
bool Assign(ParameterSet& set, const std::string& key, const picojson::value& json) {
  Parameter<T>* parameter = set.find<T>(key);
  if (!parameter) return false;
  // Conversion starts from the current value so that an integer list knows its registered length;
  // the parameter changes only on success.
  T value = parameter->value;
  if (!Convert(json, value)) return false;
  parameter->value = std::move(value);
  return true;
}

bool AssignByType(ParameterSet& set, const std::string& key, ParameterType type,
                  const picojson::value& json) {
  // A key whose registered type differs from the type looked up is not found by find<T>, which
  // makes the assignment fail.
  switch (type) {
    case ParameterType::Bool:
      return Assign<bool>(set, key, json);
    case ParameterType::Int:
      return Assign<std::int32_t>(set, key, json);
    case ParameterType::Double:
      return Assign<double>(set, key, json);
    case ParameterType::String:
      return Assign<std::string>(set, key, json);
    case ParameterType::IntList:
      return Assign<std::vector<std::int32_t>>(set, key, json);
    case ParameterType::DoubleList:
      return Assign<std::vector<double>>(set, key, json);
    case ParameterType::StringList:
      return Assign<std::vector<std::string>>(set, key, json);
  }
  return false;
}

// Configuration and calibration files are small; anything larger is not one.
constexpr std::uint64_t kMaxJsonFileBytes = std::uint64_t{16} << 20;

}  // namespace

// An empty path, an unreadable or non-regular file, and one over the size limit all give the empty
// string.
std::string readJsonText(const std::string& path) {
  if (path.empty()) return std::string();
  std::string text;
  if (OKAVision::ReadRegularFile(path, kMaxJsonFileBytes, text) != OKAVision::FileReadStatus::kOk) {
    return std::string();
  }
  // The characters are removed everywhere in the text, inside string values too.
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](char c) { return c == '\r' || c == '\n' || c == '\t'; }),
             text.end());
  return text;
}

bool loadJsonConfiguration(ParameterSet& set, const std::filesystem::path& path) {
  try {
    const std::string text = readJsonText(path.string());
    // Empty text covers read failures as well as an empty file.
    if (text.empty()) return false;
    JsonDocument document;
    if (document.parse(text) != JsonDocument::Status::Ok) return false;
    return applyJsonDocument(set, document);
  } catch (...) {
    return false;
  }
}

bool applyJsonDocument(ParameterSet& set, const JsonDocument& document) {
  try {
    for (const auto& [key, entry] : set.registry()) {
      // A key missing from the document is skipped and keeps its value.
      const picojson::value* json = document.find(key);
      if (json && !AssignByType(set, key, entry.type, *json)) return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace TALVIQ
