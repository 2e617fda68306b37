// Flat exports over the per-target records: target names, tracking results and target
// information.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "PluginGuard.h"
#include "PluginInterface.h"
#include "PluginLog.h"
#include "PluginState.h"

using okaapi_shared::GuardedCall;
using okaapi_shared::GuardedCallVoid;
using okaapi_shared::MessageLevel;
using okaapi_shared::PluginState;
using okaapi_shared::SendPluginMessage;

// These assertions fix the host-visible layout so that hosts in other languages can mirror it: 120
// = 8 name pointer + 8 reserved + 24 translation + 72 rotation + 4 type + 4 state.
static_assert(sizeof(PluginTrackingResult) == 120, "PluginTrackingResult is 120 bytes");
static_assert(offsetof(PluginTrackingResult, translation) == 16, "translation at byte 16");
static_assert(offsetof(PluginTrackingResult, rotation) == 40, "rotation at byte 40");
static_assert(offsetof(PluginTrackingResult, targetType) == 112, "targetType at byte 112");
static_assert(offsetof(PluginTrackingResult, trackingState) == 116, "trackingState at byte 116");
// 64 = 8 name + 48 for the six box doubles + 4 type + 1 listed + 3 padding.
static_assert(sizeof(PluginTargetInfo) == 64, "PluginTargetInfo is 64 bytes");
static_assert(offsetof(PluginTargetInfo, minX) == 8, "bounding box at byte 8");
static_assert(offsetof(PluginTargetInfo, targetType) == 56, "targetType at byte 56");
static_assert(offsetof(PluginTargetInfo, listed) == 60, "listed at byte 60");

namespace {

// Looks the record's name up in `map`; a missing (or null) name gives the missing-name message
// unless map-target generation is set. Null when not found.
template <typename Map>
auto FindByName(Map& map, const char* name, const PluginState& state)
    -> decltype(&map.begin()->second) {
  // A null name returns at once, with no message, before any lookup.
  if (name == nullptr) return nullptr;
  const auto found = map.find(name);
  // The pointer's constness follows the map's through the decltype return type: setTargetInfo gets
  // a writable element of its own copy, and the getters get a const one.
  if (found != map.end()) return &found->second;
  if (!state.mapTargetGeneration()) {
    SendPluginMessage(MessageLevel::Warning, okaapi_shared::NotInResultsMessage(name));
  }
  return nullptr;
}

// The checks of an array argument, in this order: count 0 sends `zeroCountMessage`, a negative
// count `negativeCountMessage` when one is given, a null array `nullMessage` (all errors). True
// when they pass; without `negativeCountMessage` a negative count passes (no element is then
// read).
bool CheckArray(const void* array, int32_t count, const char* zeroCountMessage,
                const char* nullMessage, const char* negativeCountMessage = nullptr) {
  if (count == 0) {
    SendPluginMessage(MessageLevel::Error, zeroCountMessage);
    return false;
  }
  // Only setTargetNames and setTargetInfo pass this message. getTrackingResult and getTargetInfo
  // let a negative count through, and their loops then run zero times.
  if (count < 0 && negativeCountMessage != nullptr) {
    SendPluginMessage(MessageLevel::Error, negativeCountMessage);
    return false;
  }
  // The count is checked before the array, so a zero count with a null array reports the count.
  if (array == nullptr) {
    SendPluginMessage(MessageLevel::Error, nullMessage);
    return false;
  }
  return true;
}

// The record's `listed` byte: any non-zero value is true. Hosts in other languages may store
// other values than 0 and 1 there, and reading such a byte as a bool is undefined.
bool ListedFlag(const PluginTargetInfo& record) {
  unsigned char byte = 0;
  // Copying the byte out reads it as an unsigned char, which can hold any value: 2 gives true, 0
  // gives false.
  std::memcpy(&byte, &record.listed, 1);
  return byte != 0;
}

bool CheckTargetInfoArguments(const PluginTargetInfo* infos, int32_t count,
                              const char* negativeCountMessage = nullptr) {
  return CheckArray(infos, count, "Target info size is 0",
                    "Provided null pointer for target infos", negativeCountMessage);
}

}  // namespace

extern "C" {

bool setTargetNames(const char** names, int32_t count) {
  return GuardedCall(false, [&] {
    if (!CheckArray(names, count, "Target names size is 0", "Target names are null",
                    "Target names size is negative")) {
      return false;
    }
    std::vector<std::string> list;
    for (int32_t i = 0; i < count; ++i) {
      // Null and empty names are reported by index and skipped, so the library gets only the rest;
      // three names of which one is empty pass two.
      if (names[i] == nullptr) {
        SendPluginMessage(MessageLevel::Error,
                          "Target name \"" + std::to_string(i) + "\" is null-pointer");
      } else if (names[i][0] == '\0') {
        SendPluginMessage(MessageLevel::Error, "Target name " + std::to_string(i) + " is empty");
      } else {
        list.emplace_back(names[i]);
      }
    }
    // A list left empty by the skips is still forwarded; the result is whatever the library
    // answers.
    if (!PluginState::instance().framework().setTargetNames(list)) {
      SendPluginMessage(MessageLevel::Info, "Could not set target names");
      return false;
    }
    // The message counts the names forwarded, not `count`.
    SendPluginMessage(MessageLevel::Info, std::to_string(list.size()) + " Targets got set");
    return true;
  });
}

void getTrackingResult(PluginTrackingResult* results, int32_t count) {
  GuardedCallVoid([&] {
    if (!CheckArray(results, count, "Tracker result size is 0",
                    "Provided null pointer for targets")) {
      return;
    }
    PluginState& state = PluginState::instance();
    // One snapshot of the results serves every record, so all records come from the same answer.
    const auto tracked = state.framework().getTrackingResult();
    for (int32_t i = 0; i < count; ++i) {
      PluginTrackingResult& record = results[i];
      // Each record is matched by its own name: duplicate names in the host array all get the same
      // result, and unmatched records keep their old contents.
      const TALVIQ::ObjectTrackResult* result = FindByName(tracked, record.targetName, state);
      if (result == nullptr) continue;
      for (std::size_t k = 0; k < 3; ++k) record.translation[k] = result->translation[k];
      for (std::size_t k = 0; k < 9; ++k) record.rotation[k] = result->rotation[k];
      record.targetType = result->targetType;
      record.trackingState = result->trackingState;
    }
  });
}

void getTargetInfo(PluginTargetInfo* infos, int32_t count) {
  GuardedCallVoid([&] {
    if (!CheckTargetInfoArguments(infos, count)) return;
    PluginState& state = PluginState::instance();
    const auto information = state.framework().getTargetInformation();
    for (int32_t i = 0; i < count; ++i) {
      PluginTargetInfo& record = infos[i];
      const TALVIQ::TargetInformation* info = FindByName(information, record.targetName, state);
      if (info == nullptr) continue;
      record.minX = info->minX;
      record.minY = info->minY;
      record.minZ = info->minZ;
      record.maxX = info->maxX;
      record.maxY = info->maxY;
      record.maxZ = info->maxZ;
      record.targetType = static_cast<uint32_t>(info->targetType);
      record.listed = info->listed;
    }
  });
}

bool setTargetInfo(const PluginTargetInfo* infos, int32_t count) {
  return GuardedCall(false, [&] {
    if (!CheckTargetInfoArguments(infos, count, "Target info size is negative")) return false;
    PluginState& state = PluginState::instance();
    // Read-modify-write: the library's current information is copied, only the named entries are
    // changed, and the whole map is written back, so entries the host leaves out keep their
    // values.
    auto information = state.framework().getTargetInformation();
    for (int32_t i = 0; i < count; ++i) {
      const PluginTargetInfo& record = infos[i];
      TALVIQ::TargetInformation* info = FindByName(information, record.targetName, state);
      if (info == nullptr) continue;
      info->minX = record.minX;
      info->minY = record.minY;
      info->minZ = record.minZ;
      info->maxX = record.maxX;
      info->maxY = record.maxY;
      info->maxZ = record.maxZ;
      // targetType is not copied back, so each target keeps the library's type.
      info->listed = ListedFlag(record);
    }
    // Called even when no record matched, which writes back the unchanged copy.
    return state.framework().setTargetInformation(information);
  });
}

}  // extern "C"
