/*
 * Reads an image target's configuration text into ImageTargetDetectableData.
 * ParseTargetConfigValues splits it into typed values, each position's kind and range is checked,
 * and only then are the fields written. So a failed check leaves `data` unchanged, and exceptions
 * become a reason string. Values after the fourteenth are not read.
 */
#include "RIRERI/ObjectTracker/Framework/ImageTargetConfig.h"

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "RIRERI/ObjectTracker/Framework/TargetConfigJson.h"

namespace RIRERI {

namespace {

constexpr std::size_t kValueCount = 14;

using ConfigValue = TargetConfigValue;

// Positions are one-based in messages: index 3 gives "configuration value 4".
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
  // Magnitudes beyond the float maximum, infinities included, are refused before the cast, e.g.
  // 1e39 fails while 3e38 passes.
  if (std::fabs(number) > static_cast<double>(std::numeric_limits<float>::max())) {
    reason = position(index) + " is outside the float range";
    return false;
  }
  out = static_cast<float>(number);
  return true;
}

}  // namespace

bool readImageTargetConfig(ImageTargetDetectableData& data, const std::string& text,
                           std::string& reason) {
  try {
    std::vector<ConfigValue> values;
    if (!ParseTargetConfigValues(text, values, reason)) return false;
    if (values.size() < kValueCount) {
      reason = "configuration holds " + std::to_string(values.size()) + " values, expected " +
               std::to_string(kValueCount);
      return false;
    }
    // Position 0 holds the name, position 3 the template count, and positions 12 and 13 the two
    // floats; every other position is a plain number.
    if (values[0].kind != ConfigValue::Kind::kString) {
      reason = position(0) + " (name) is not a string";
      return false;
    }
    const double count = values[3].number;
    // The kind is tested before the number is used; e.g. 2.5 fails the floor test, and 0 fails the
    // lower bound.
    if (values[3].kind != ConfigValue::Kind::kNumber || std::floor(count) != count || count < 1.0 ||
        count > static_cast<double>(kMaxTemplateImages)) {
      reason = position(3) + " (template count) is not an integer in 1 .. " +
               std::to_string(kMaxTemplateImages);
      return false;
    }
    double numbers[kValueCount] = {};
    // Indices into `numbers` match the positions, so numbers[0], numbers[3], numbers[12] and
    // numbers[13] stay zero.
    for (std::size_t i : {1u, 2u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u}) {
      if (!readNumber(values[i], i, numbers[i], reason)) return false;
    }
    std::array<float, 2> floats{};
    if (!readFloat(values[12], 12, floats[0], reason) ||
        !readFloat(values[13], 13, floats[1], reason)) {
      return false;
    }

    data.mName = values[0].text;
    // The size has no depth; its third component is always 0.
    data.mSize = Eigen::Vector3d(numbers[1], numbers[2], 0.0);
    data.mBoundingBoxMin = Eigen::Vector2d(numbers[4], numbers[5]);
    data.mBoundingBoxMax = Eigen::Vector2d(numbers[6], numbers[7]);
    data.mPlaneOffset = Eigen::Vector2d(numbers[8], numbers[9]);
    data.mPlaneScale = Eigen::Vector2d(numbers[10], numbers[11]);
    data.mConfigValues = floats;
    // Only the count of template images is set here, as that many default entries.
    data.mTemplateImages.resize(static_cast<std::size_t>(count));
    return true;
  } catch (const std::exception& e) {
    reason = std::string("configuration could not be read: ") + e.what();
    return false;
  }
}

}  // namespace RIRERI
