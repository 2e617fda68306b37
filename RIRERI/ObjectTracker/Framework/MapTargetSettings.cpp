/*
 * Writes and reads the map-target settings JSON. makeMapTargetSettingsJson serialises the name,
 * axis size and version through a cereal JSON archive. parseMapTargetSettingsJson reads the same
 * three values back through the generic config tree. In both directions the version is nested as
 * "mVersion"."atomic_data". parseUnsigned64 is the strict integer check the parser uses for the
 * version.
 */
#include "RIRERI/ObjectTracker/Framework/MapTargetSettings.h"

#include <cereal/archives/json.hpp>
#include <cereal/types/string.hpp>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "RIRERI/ObjectTracker/Framework/TargetConfigJson.h"

namespace RIRERI {

namespace {

using Kind = TargetConfigValue::Kind;

constexpr int kJsonPrecision = 324;
constexpr unsigned kJsonIndent = 4;

// An unsigned 64-bit integer written without sign, fraction or exponent.
bool parseUnsigned64(const TargetConfigValue& value, OKAVision::uint64& number) {
  // Only numbers marked integral and not starting with '-' are accepted. strtoull would otherwise
  // accept "-1" and return it negated, as 18446744073709551615.
  if (value.kind != Kind::kNumber || !value.integral || value.text.empty() ||
      value.text[0] == '-') {
    return false;
  }
  // errno is cleared first because strtoull sets it only on overflow. For example,
  // "18446744073709551616" gives ERANGE and is rejected.
  errno = 0;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(value.text.c_str(), &end, 10);
  // The end check rejects any text that strtoull does not consume to the last character.
  if (errno == ERANGE || end != value.text.c_str() + value.text.size()) return false;
  number = static_cast<OKAVision::uint64>(parsed);
  return true;
}

}  // namespace

bool makeMapTargetSettingsJson(const MapTargetDetectableData& data, std::string& text,
                               std::string& reason) {
  // The axis size is checked before any archiving, so this failure carries its own specific
  // reason.
  if (!std::isfinite(data.mAxisSize)) {
    reason = "axis size is not finite";
    return false;
  }
  try {
    std::ostringstream stream;
    {
      // The archive lives in its own block because cereal closes the JSON object when the archive
      // is destroyed. stream.str() must therefore be taken after the block ends.
      cereal::JSONOutputArchive archive(
          stream, cereal::JSONOutputArchive::Options(
                      kJsonPrecision, cereal::JSONOutputArchive::Options::IndentChar::space,
                      kJsonIndent));
      archive(cereal::make_nvp("mTargetName", data.mTargetName),
              cereal::make_nvp("mAxisSize", data.mAxisSize));
      // mVersion is written as a nested node holding "atomic_data", which is the shape
      // parseMapTargetSettingsJson looks up.
      archive.setNextName("mVersion");
      archive.startNode();
      archive(cereal::make_nvp("atomic_data", static_cast<OKAVision::uint64>(data.mVersion.load())));
      archive.finishNode();
    }
    text = stream.str();
    return true;
  } catch (const std::exception& e) {
    reason = std::string("settings could not be written: ") + e.what();
    return false;
  }
}

bool parseMapTargetSettingsJson(const std::string& text, MapTargetDetectableData& data,
                                std::string& reason) {
  TargetConfigValue root;
  if (!ParseTargetConfigTree(text, root, reason)) return false;
  // A root whose first member has no name is an array, and an empty object has no first member.
  // Both are rejected.
  if (root.kind != Kind::kContainer || root.children.empty() || root.children[0].name.empty()) {
    reason = "settings are not a JSON object";
    return false;
  }
  const TargetConfigValue* name = FindTargetConfigMember(root, "mTargetName");
  if (name == nullptr || name->kind != Kind::kString) {
    reason = "\"mTargetName\" is missing or not a string";
    return false;
  }
  const TargetConfigValue* axis = FindTargetConfigMember(root, "mAxisSize");
  if (axis == nullptr || axis->kind != Kind::kNumber) {
    reason = "\"mAxisSize\" is missing or not a number";
    return false;
  }
  const TargetConfigValue* version = FindTargetConfigMember(root, "mVersion");
  const TargetConfigValue* atomic =
      version != nullptr ? FindTargetConfigMember(*version, "atomic_data") : nullptr;
  OKAVision::uint64 versionNumber = 0;
  if (atomic == nullptr || !parseUnsigned64(*atomic, versionNumber)) {
    reason = "\"mVersion\".\"atomic_data\" is missing or not an unsigned 64-bit integer";
    return false;
  }
  // data is assigned only after all three values passed, so a failed parse leaves it unchanged.
  data.mTargetName = name->text;
  data.mAxisSize = axis->number;
  data.mVersion.store(versionNumber);
  return true;
}

}  // namespace RIRERI
