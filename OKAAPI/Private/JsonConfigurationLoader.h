#pragma once

#include <filesystem>
#include <string>

#include "OKAAPI/Private/ParameterSet.h"

namespace TALVIQ {

class JsonDocument;

// Fills the registered parameters of `set` from the JSON file at `path`. Each registered key found
// as a member name anywhere in the document's objects (not inside arrays) takes that member's
// value converted by the parameter's type; absent keys keep their values:
//   bool: a JSON boolean; integer: a number, truncated toward zero, within int32 range;
//   double: a number; string: a JSON string;
//   integer list: an array of numbers at least as long as the list, whose first entries replace
//     the list's entries (truncated, within int32 range); the list keeps its length;
//   double list / string list: an array of numbers / strings, which the list becomes;
//   a list parameter given a non-array value keeps its value when that value is an object or a
//   scalar of the element kind (a number for number lists, a string for string lists); another
//   scalar (or null) is a conversion failure.
// Returns false, without changing `set`, when the file is missing, not a regular file, empty, not
// valid JSON, too deeply nested, or when a member name occurs twice. Returns false at the first
// key (in key order) whose value does not convert; parameters earlier in key order keep their new
// values, the failing one keeps its old value. Writes no log line. Never throws.
bool loadJsonConfiguration(ParameterSet& set, const std::filesystem::path& path);

// The conversion step of loadJsonConfiguration over an already parsed document: assigns every
// registered key found in `document`, in key order, and returns false at the first value that
// does not convert (earlier keys keep their new values). Never throws.
bool applyJsonDocument(ParameterSet& set, const JsonDocument& document);

// The text of the file at `path` as the loader parses it: the lines joined without separators,
// with every CR, LF and TAB removed (inside JSON strings too). Empty when `path` is empty, or the
// file cannot be read, is no regular file (a FIFO or device is never opened for reading) or is
// larger than 16 MiB.
std::string readJsonText(const std::string& path);

}  // namespace TALVIQ
