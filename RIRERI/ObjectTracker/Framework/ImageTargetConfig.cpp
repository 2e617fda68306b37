#include "RIRERI/ObjectTracker/Framework/ImageTargetConfig.h"

#include <picojson.h>

#include <cmath>
#include <limits>
#include <vector>

namespace RIRERI {

namespace {

constexpr std::size_t kValueCount = 14;
// Deepest nesting of arrays and objects accepted (the parser recurses once per level).
constexpr int kMaxDepth = 100;

// One JSON value of the configuration, as far as the reader looks at it.
struct ConfigValue {
  enum class Kind { kNull, kBool, kNumber, kString, kContainer };
  Kind kind = Kind::kNull;
  double number = 0.0;
  std::string text;
};

// picojson parse context that keeps, in document order, the values held by the first member of
// the root (member names are not looked at and may repeat) and drops everything else. It limits
// the nesting depth and notes numbers outside the range of double.
class ConfigParseContext {
 public:
  struct Shared {
    std::vector<ConfigValue> values;  // children of the root's first member
    bool numberOutOfRange = false;
  };

  // `out` receives this value's kind (may be null); `children` receives this container's
  // children (may be null); `firstChildren` makes this the root: its first child's children are
  // collected there.
  ConfigParseContext(Shared& shared, int depthLeft, ConfigValue* out,
                     std::vector<ConfigValue>* children, bool isRoot)
      : mShared(shared), mDepthLeft(depthLeft), mOut(out), mChildren(children), mIsRoot(isRoot) {}

  ConfigValue mFirstChild;  // kind of the root's first member (root only)

  bool set_null() { return set(ConfigValue::Kind::kNull); }
  bool set_bool(bool) { return set(ConfigValue::Kind::kBool); }
  bool set_number(double number) {
    if (!std::isfinite(number)) mShared.numberOutOfRange = true;
    if (mOut != nullptr) mOut->number = number;
    return set(ConfigValue::Kind::kNumber);
  }
  template <typename Iter>
  bool parse_string(picojson::input<Iter>& in) {
    std::string text;
    if (!picojson::_parse_string(text, in)) return false;
    if (mOut != nullptr) mOut->text = std::move(text);
    return set(ConfigValue::Kind::kString);
  }
  bool parse_array_start() { return startContainer(); }
  template <typename Iter>
  bool parse_array_item(picojson::input<Iter>& in, std::size_t index) {
    return parseChild(in, index);
  }
  bool parse_array_stop(std::size_t) { return true; }
  bool parse_object_start() { return startContainer(); }
  template <typename Iter>
  bool parse_object_item(picojson::input<Iter>& in, const std::string&) {
    return parseChild(in, mItemCount);
  }
  bool parse_object_stop() { return true; }

 private:
  bool set(ConfigValue::Kind kind) {
    if (mOut != nullptr) mOut->kind = kind;
    return true;
  }
  bool startContainer() {
    if (mDepthLeft == 0) return false;
    return set(ConfigValue::Kind::kContainer);
  }
  template <typename Iter>
  bool parseChild(picojson::input<Iter>& in, std::size_t index) {
    ++mItemCount;
    ConfigValue* out = nullptr;
    std::vector<ConfigValue>* children = nullptr;
    if (mIsRoot && index == 0) {
      out = &mFirstChild;
      children = &mShared.values;
    } else if (mChildren != nullptr) {
      mChildren->emplace_back();
      out = &mChildren->back();
    }
    ConfigParseContext child(mShared, mDepthLeft - 1, out, children, false);
    return picojson::_parse(child, in);
  }

  Shared& mShared;
  int mDepthLeft;
  ConfigValue* mOut;
  std::vector<ConfigValue>* mChildren;
  bool mIsRoot;
  std::size_t mItemCount = 0;
};

std::string position(std::size_t index) {
  return "configuration value " + std::to_string(index + 1);
}

bool readNumber(const ConfigValue& value, std::size_t index, double& out, std::string& reason) {
  if (value.kind != ConfigValue::Kind::kNumber) {
    reason = position(index) + " is not a number";
    return false;
  }
  out = value.number;
  return true;
}

bool readFloat(const ConfigValue& value, std::size_t index, float& out, std::string& reason) {
  double number = 0.0;
  if (!readNumber(value, index, number, reason)) return false;
  if (std::fabs(number) > static_cast<double>(std::numeric_limits<float>::max())) {
    reason = position(index) + " is outside the float range";
    return false;
  }
  out = static_cast<float>(number);
  return true;
}

// Parses `text` and returns the values of the root's first member.
bool parseConfigValues(const std::string& text, std::vector<ConfigValue>& values,
                       std::string& reason) {
  ConfigParseContext::Shared shared;
  ConfigValue root;
  ConfigParseContext context(shared, kMaxDepth, &root, nullptr, true);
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
  if (root.kind != ConfigValue::Kind::kContainer ||
      context.mFirstChild.kind != ConfigValue::Kind::kContainer) {
    reason = "configuration does not hold an object or array as its first member";
    return false;
  }
  values = std::move(shared.values);
  return true;
}

}  // namespace

bool readImageTargetConfig(ImageTargetDetectableData& data, const std::string& text,
                           std::string& reason) {
  try {
    std::vector<ConfigValue> values;
    if (!parseConfigValues(text, values, reason)) return false;
    if (values.size() < kValueCount) {
      reason = "configuration holds " + std::to_string(values.size()) + " values, expected " +
               std::to_string(kValueCount);
      return false;
    }
    if (values[0].kind != ConfigValue::Kind::kString) {
      reason = position(0) + " (name) is not a string";
      return false;
    }
    const double count = values[3].number;
    if (values[3].kind != ConfigValue::Kind::kNumber || std::floor(count) != count || count < 1.0 ||
        count > static_cast<double>(kMaxTemplateImages)) {
      reason = position(3) + " (template count) is not an integer in 1 .. " +
               std::to_string(kMaxTemplateImages);
      return false;
    }
    double numbers[kValueCount] = {};
    for (std::size_t i : {1u, 2u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u}) {
      if (!readNumber(values[i], i, numbers[i], reason)) return false;
    }
    std::array<float, 2> floats{};
    if (!readFloat(values[12], 12, floats[0], reason) ||
        !readFloat(values[13], 13, floats[1], reason)) {
      return false;
    }

    data.mName = values[0].text;
    data.mSize = Eigen::Vector3d(numbers[1], numbers[2], 0.0);
    data.mBoundingBoxMin = Eigen::Vector2d(numbers[4], numbers[5]);
    data.mBoundingBoxMax = Eigen::Vector2d(numbers[6], numbers[7]);
    data.mPlaneOffset = Eigen::Vector2d(numbers[8], numbers[9]);
    data.mPlaneScale = Eigen::Vector2d(numbers[10], numbers[11]);
    data.mConfigValues = floats;
    data.mTemplateImages.resize(static_cast<std::size_t>(count));
    return true;
  } catch (const std::exception& e) {
    reason = std::string("configuration could not be read: ") + e.what();
    return false;
  }
}

}  // namespace RIRERI
