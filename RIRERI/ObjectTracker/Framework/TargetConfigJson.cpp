#include "RIRERI/ObjectTracker/Framework/TargetConfigJson.h"

#include <picojson.h>

#include <cmath>
#include <cstdlib>
#include <exception>

namespace RIRERI {

namespace {

// Deepest nesting of arrays and objects accepted (the parser recurses once per level).
constexpr int kMaxDepth = 100;

using Kind = TargetConfigValue::Kind;

// An optional minus sign followed by digits only.
bool IsIntegerText(const std::string& text) {
  const std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  if (start == text.size()) return false;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// picojson parse context that keeps, in document order, the values held by the first member of
// the root and drops everything else. Numbers are read here rather than by picojson so that
// integers stay distinguishable from other numbers. It limits the nesting depth and notes
// numbers outside the range of double.
class ConfigParseContext {
 public:
  struct Shared {
    std::vector<TargetConfigValue> values;  // children of the root's first member
    bool numberOutOfRange = false;
    bool keepTree = false;  // every container keeps its children (ParseTargetConfigTree)
  };

  // `out` receives this value (may be null); `children` receives this container's children (may
  // be null); `isRoot` makes this the root, whose first child's children go to the shared list.
  ConfigParseContext(Shared& shared, int depthLeft, TargetConfigValue* out,
                     std::vector<TargetConfigValue>* children, bool isRoot)
      : mShared(shared), mDepthLeft(depthLeft), mOut(out), mChildren(children), mIsRoot(isRoot) {}

  TargetConfigValue mFirstChild;  // the root's first member (root only)

  bool set_null() { return set(Kind::kNull); }
  bool set_bool(bool) { return set(Kind::kBool); }
  bool set_number(double number) { return setNumber(number, false, std::string()); }
  template <typename Iter>
  bool parse_string(picojson::input<Iter>& in) {
    std::string text;
    if (!picojson::_parse_string(text, in)) return false;
    if (mOut != nullptr) mOut->text = std::move(text);
    return set(Kind::kString);
  }
  bool parse_array_start() { return startContainer(); }
  template <typename Iter>
  bool parse_array_item(picojson::input<Iter>& in, std::size_t index) {
    return parseChild(in, index, std::string());
  }
  bool parse_array_stop(std::size_t) { return true; }
  bool parse_object_start() { return startContainer(); }
  template <typename Iter>
  bool parse_object_item(picojson::input<Iter>& in, const std::string& name) {
    return parseChild(in, mItemCount, name);
  }
  bool parse_object_stop() { return true; }

 private:
  bool set(Kind kind) {
    if (mOut != nullptr) mOut->kind = kind;
    return true;
  }
  bool setNumber(double number, bool integral, const std::string& text) {
    if (!std::isfinite(number)) mShared.numberOutOfRange = true;
    if (mOut != nullptr) {
      mOut->number = number;
      mOut->integral = integral;
      mOut->text = text;
    }
    return set(Kind::kNumber);
  }
  bool startContainer() {
    if (mDepthLeft == 0) return false;
    return set(Kind::kContainer);
  }
  // A number as picojson reads it (its characters, then strtod over all of them).
  template <typename Iter>
  static bool parseNumber(picojson::input<Iter>& in, ConfigParseContext& target) {
    const std::string text = picojson::_parse_number(in);
    if (text.empty()) return false;
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return false;
    return target.setNumber(number, IsIntegerText(text), text);
  }
  template <typename Iter>
  bool parseChild(picojson::input<Iter>& in, std::size_t index, const std::string& name) {
    ++mItemCount;
    TargetConfigValue* out = nullptr;
    std::vector<TargetConfigValue>* children = nullptr;
    if (mIsRoot && index == 0) {
      out = &mFirstChild;
      children = &mShared.values;
    } else if (mChildren != nullptr) {
      mChildren->emplace_back();
      out = &mChildren->back();
      out->name = name;
      if (mShared.keepTree) children = &out->children;
    }
    ConfigParseContext child(mShared, mDepthLeft - 1, out, children, false);
    in.skip_ws();
    const int next = in.getc();
    in.ungetc();
    if (next == '-' || (next >= '0' && next <= '9')) return parseNumber(in, child);
    return picojson::_parse(child, in);
  }

  Shared& mShared;
  int mDepthLeft;
  TargetConfigValue* mOut;
  std::vector<TargetConfigValue>* mChildren;
  bool mIsRoot;
  std::size_t mItemCount = 0;
};

// Runs `context` (the root's) over the whole of `text`: one JSON value with optional white space
// around it, no number outside the range of double. False with `reason` otherwise.
bool parseDocument(const std::string& text, ConfigParseContext& context,
                   const ConfigParseContext::Shared& shared, std::string& reason) {
  picojson::input<std::string::const_iterator> in(text.begin(), text.end());
  bool ok = picojson::_parse(context, in);
  if (ok) {
    in.skip_ws();
    ok = in.getc() == -1;
  }
  if (!ok) {
    reason = "configuration is not JSON (or nested deeper than " + std::to_string(kMaxDepth) +
             ") near line " + std::to_string(in.line());
    return false;
  }
  if (shared.numberOutOfRange) {
    reason = "configuration holds a number outside the range of double";
    return false;
  }
  return true;
}

}  // namespace

bool ParseTargetConfigTree(const std::string& text, TargetConfigValue& root, std::string& reason) {
  try {
    ConfigParseContext::Shared shared;
    shared.keepTree = true;
    TargetConfigValue parsed;
    ConfigParseContext context(shared, kMaxDepth, &parsed, &parsed.children, false);
    if (!parseDocument(text, context, shared, reason)) return false;
    root = std::move(parsed);
    return true;
  } catch (const std::exception& e) {
    reason = std::string("configuration could not be read: ") + e.what();
    return false;
  }
}

const TargetConfigValue* FindTargetConfigMember(const TargetConfigValue& container,
                                                const std::string& name) {
  for (const TargetConfigValue& child : container.children) {
    if (child.name == name) return &child;
  }
  return nullptr;
}

bool ParseTargetConfigValues(const std::string& text, std::vector<TargetConfigValue>& values,
                             std::string& reason) {
  try {
    ConfigParseContext::Shared shared;
    TargetConfigValue root;
    ConfigParseContext context(shared, kMaxDepth, &root, nullptr, true);
    if (!parseDocument(text, context, shared, reason)) return false;
    if (root.kind != Kind::kContainer || context.mFirstChild.kind != Kind::kContainer) {
      reason = "configuration does not hold an object or array as its first member";
      return false;
    }
    values = std::move(shared.values);
    return true;
  } catch (const std::exception& e) {
    reason = std::string("configuration could not be read: ") + e.what();
    return false;
  }
}

}  // namespace RIRERI
