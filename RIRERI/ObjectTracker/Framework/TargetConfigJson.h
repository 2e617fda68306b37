#pragma once

#include <string>
#include <vector>

namespace RIRERI {

// One value held by the first member of a target configuration file, as far as the target
// readers look at it.
struct TargetConfigValue {
  enum class Kind { kNull, kBool, kNumber, kString, kContainer };
  Kind kind = Kind::kNull;
  std::string name;       // member name; empty for an array element
  double number = 0.0;    // kNumber
  bool integral = false;  // kNumber written as an integer (no fraction, no exponent)
  std::string text;       // kString; for kNumber the number as written
  // kContainer, filled only by ParseTargetConfigTree: the members or elements in document order.
  std::vector<TargetConfigValue> children;
};

// Parses a target configuration file `text`: one JSON object or array (with optional white space
// around it) whose first member is an object or array. On success `values` holds that member's
// children in document order (names may repeat; nested containers are not expanded) and the
// result is true. False with `reason` set for text that is not JSON, nesting deeper than 100
// levels, a number outside the range of double, or a root or first member that is not an
// object or array; `values` is then unchanged. Never throws.
bool ParseTargetConfigValues(const std::string& text, std::vector<TargetConfigValue>& values,
                             std::string& reason);

// Parses a whole JSON document `text` (one value with optional white space around it) into
// `root`, every container with its children in document order (names may repeat). False with
// `reason` set for text that is not JSON, nesting deeper than 100 levels or a number outside the
// range of double; `root` is then unchanged. Never throws.
bool ParseTargetConfigTree(const std::string& text, TargetConfigValue& root, std::string& reason);

// The first child of `container` named `name`; null when there is none.
const TargetConfigValue* FindTargetConfigMember(const TargetConfigValue& container,
                                                const std::string& name);

}  // namespace RIRERI
