#include "OKAAPI/Private/JsonDocument.h"

#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace TALVIQ {

namespace {

// What the parse contexts of one document share.
struct ParseState {
  std::unordered_map<std::string, std::size_t> names;  // member name -> occurrences
  bool nonFiniteNumber = false;
};

// picojson parse context that counts every member name of objects outside arrays, limits the
// nesting depth of arrays and objects alike and flags non-finite numbers (picojson's own value
// constructor would throw on them, and the parser ignores a refusal from set_number).
class CountingParseContext {
 public:
  CountingParseContext(picojson::value* out, std::size_t depthLeft, bool countMembers,
                       ParseState& state)
      : mOut(out), mDepthLeft(depthLeft), mCountMembers(countMembers), mState(state) {}

  bool set_null() {
    *mOut = picojson::value();
    return true;
  }
  bool set_bool(bool b) {
    *mOut = picojson::value(b);
    return true;
  }
#ifdef PICOJSON_USE_INT64
  bool set_int64(std::int64_t i) {
    *mOut = picojson::value(i);
    return true;
  }
#endif
  bool set_number(double f) {
    if (!std::isfinite(f)) {
      mState.nonFiniteNumber = true;
      return false;
    }
    *mOut = picojson::value(f);
    return true;
  }
  template <typename Iter>
  bool parse_string(picojson::input<Iter>& in) {
    *mOut = picojson::value(picojson::string_type, false);
    return picojson::_parse_string(mOut->get<std::string>(), in);
  }
  bool parse_array_start() {
    if (mDepthLeft == 0) return false;
    --mDepthLeft;
    *mOut = picojson::value(picojson::array_type, false);
    return true;
  }
  template <typename Iter>
  bool parse_array_item(picojson::input<Iter>& in, std::size_t) {
    picojson::array& elements = mOut->get<picojson::array>();
    elements.push_back(picojson::value());
    CountingParseContext element(&elements.back(), mDepthLeft, false, mState);
    return picojson::_parse(element, in);
  }
  bool parse_array_stop(std::size_t) {
    ++mDepthLeft;
    return true;
  }
  bool parse_object_start() {
    if (mDepthLeft == 0) return false;
    --mDepthLeft;
    *mOut = picojson::value(picojson::object_type, false);
    return true;
  }
  template <typename Iter>
  bool parse_object_item(picojson::input<Iter>& in, const std::string& name) {
    picojson::object& members = mOut->get<picojson::object>();
    CountingParseContext member(&members[name], mDepthLeft, mCountMembers, mState);
    if (!picojson::_parse(member, in)) return false;
    if (mCountMembers) ++mState.names[name];
    return true;
  }
  bool parse_object_stop() {
    ++mDepthLeft;
    return true;
  }

 private:
  picojson::value* mOut;
  std::size_t mDepthLeft;
  bool mCountMembers;
  ParseState& mState;
};

}  // namespace

void JsonDocument::clear() {
  mKeyTable.clear();
  mRoot = picojson::value();
}

JsonDocument::Status JsonDocument::parse(const std::string& text) {
  clear();
  try {
    ParseState state;
    CountingParseContext context(&mRoot, kMaxDepth, true, state);
    picojson::input<std::string::const_iterator> in(text.begin(), text.end());
    bool ok = picojson::_parse(context, in) && !state.nonFiniteNumber;
    if (ok) {
      in.skip_ws();
      ok = in.getc() == -1;
    }
    if (!ok) {
      clear();
      return Status::SyntaxError;
    }
    for (const auto& [name, count] : state.names) {
      if (count > 1) {
        clear();
        return Status::RepeatedKey;
      }
    }
    collectMembers(mRoot);
    return Status::Ok;
  } catch (...) {
    clear();
    return Status::SyntaxError;
  }
}

// Walks objects nested in objects (never into arrays), the same members the parse counted.
// Recursion depth is bounded by kMaxDepth.
void JsonDocument::collectMembers(const picojson::value& value) {
  if (!value.is<picojson::object>()) return;
  for (const auto& [name, member] : value.get<picojson::object>()) {
    mKeyTable.emplace(name, &member);
    collectMembers(member);
  }
}

const picojson::value* JsonDocument::find(const std::string& name) const {
  const auto it = mKeyTable.find(name);
  return it == mKeyTable.end() ? nullptr : it->second;
}

}  // namespace TALVIQ
