#pragma once

#include <picojson.h>

#include <cstddef>
#include <map>
#include <string>

namespace TALVIQ {

// A parsed JSON document whose member names are findable at any depth. Every member of the root
// object and of every object nested in an object enters one flat key table; members of objects
// inside arrays do not. A document in which a name occurs twice in that table (in one object or
// in different ones) is rejected, so each name identifies one value.
class JsonDocument {
 public:
  enum class Status { Ok, SyntaxError, RepeatedKey };

  // Deepest nesting of arrays and objects accepted; deeper documents are syntax errors.
  static constexpr std::size_t kMaxDepth = 100;

  JsonDocument() = default;
  // The key table points into the document's own tree: not copyable.
  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;

  // Parses `text` (one JSON value, optionally surrounded by white space). Syntax errors include
  // numbers outside the range of double, nesting deeper than kMaxDepth and trailing characters.
  // On any status other than Ok the document is empty. Never throws (out of memory included:
  // SyntaxError).
  Status parse(const std::string& text);

  const picojson::value& root() const { return mRoot; }

  // The value of the member called `name`, or nullptr when the key table has no such member.
  // The pointer is valid until the next parse or the document's destruction.
  const picojson::value* find(const std::string& name) const;

  std::size_t keyCount() const { return mKeyTable.size(); }

 private:
  void clear();
  void collectMembers(const picojson::value& value);

  picojson::value mRoot;
  std::map<std::string, const picojson::value*> mKeyTable;
};

}  // namespace TALVIQ
