#include "RIRERI/ObjectTracker/Framework/ImageTargetConfig.h"

#include <cmath>
#include <limits>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

namespace RIRERI {

namespace {

constexpr std::size_t kValueCount = 14;

using JsonValue = rapidjson::Value;

// The values of an object's members or an array's elements, in document order.
std::vector<const JsonValue*> childValues(const JsonValue& node) {
  std::vector<const JsonValue*> values;
  if (node.IsObject()) {
    for (auto it = node.MemberBegin(); it != node.MemberEnd(); ++it) values.push_back(&it->value);
  } else if (node.IsArray()) {
    for (auto it = node.Begin(); it != node.End(); ++it) values.push_back(&*it);
  }
  return values;
}

bool readNumber(const JsonValue& value, std::size_t index, double& out, std::string& reason) {
  if (!value.IsNumber()) {
    reason = "configuration value " + std::to_string(index + 1) + " is not a number";
    return false;
  }
  out = value.GetDouble();
  return true;
}

bool readFloat(const JsonValue& value, std::size_t index, float& out, std::string& reason) {
  double number = 0.0;
  if (!readNumber(value, index, number, reason)) return false;
  if (std::fabs(number) > static_cast<double>(std::numeric_limits<float>::max())) {
    reason = "configuration value " + std::to_string(index + 1) + " is outside the float range";
    return false;
  }
  out = static_cast<float>(number);
  return true;
}

}  // namespace

bool readImageTargetConfig(ImageTargetDetectableData& data, const std::string& text,
                           std::string& reason) {
  try {
    rapidjson::Document document;
    // Iterative parsing: nesting depth cannot exhaust the stack.
    document.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag>(
        text.data(), text.size());
    if (document.HasParseError()) {
      reason = std::string("configuration is not JSON: ") +
               rapidjson::GetParseError_En(document.GetParseError()) + " at offset " +
               std::to_string(document.GetErrorOffset());
      return false;
    }
    const std::vector<const JsonValue*> outer = childValues(document);
    if (outer.empty() || !(outer[0]->IsObject() || outer[0]->IsArray())) {
      reason = "configuration does not hold an object or array as its first member";
      return false;
    }
    const std::vector<const JsonValue*> values = childValues(*outer[0]);
    if (values.size() < kValueCount) {
      reason = "configuration holds " + std::to_string(values.size()) + " values, expected " +
               std::to_string(kValueCount);
      return false;
    }

    if (!values[0]->IsString()) {
      reason = "configuration value 1 (name) is not a string";
      return false;
    }
    const std::string name(values[0]->GetString(), values[0]->GetStringLength());
    if (!values[3]->IsUint64()) {
      reason = "configuration value 4 (template count) is not a non-negative integer";
      return false;
    }
    const OKAVision::uint64 templateCount = values[3]->GetUint64();
    if (templateCount < 1 || templateCount > kMaxTemplateImages) {
      reason = "template count " + std::to_string(templateCount) + " is outside 1 .. " +
               std::to_string(kMaxTemplateImages);
      return false;
    }
    double numbers[kValueCount] = {};
    for (std::size_t i : {1u, 2u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u}) {
      if (!readNumber(*values[i], i, numbers[i], reason)) return false;
    }
    std::array<float, 2> floats{};
    if (!readFloat(*values[12], 12, floats[0], reason) ||
        !readFloat(*values[13], 13, floats[1], reason)) {
      return false;
    }

    data.mName = name;
    data.mSize = Eigen::Vector3d(numbers[1], numbers[2], 0.0);
    data.mBoundingBoxMin = Eigen::Vector2d(numbers[4], numbers[5]);
    data.mBoundingBoxMax = Eigen::Vector2d(numbers[6], numbers[7]);
    data.mPlaneOffset = Eigen::Vector2d(numbers[8], numbers[9]);
    data.mPlaneScale = Eigen::Vector2d(numbers[10], numbers[11]);
    data.mConfigValues = floats;
    data.mTemplateImages.resize(static_cast<std::size_t>(templateCount));
    return true;
  } catch (const std::exception& e) {
    reason = std::string("configuration could not be read: ") + e.what();
    return false;
  }
}

}  // namespace RIRERI
