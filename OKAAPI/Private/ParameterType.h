/*
 * Ties each of the seven value types a Parameter can hold to a fixed numeric code, which the
 * registry stores and checks on every typed lookup.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TALVIQ {

// Type code stored with each registry entry.
enum class ParameterType : std::int32_t {
  // Each code is fixed by an explicit initialiser, so reordering the list does not change one.
  Bool = 0,
  Int = 1,
  Double = 2,
  String = 3,
  IntList = 4,
  DoubleList = 5,
  StringList = 6,
};

// Maps each of the seven value types to its type code.
template <class T>
struct ParameterTypeOf;
// Only these seven specialisations exist, with Int meaning exactly std::int32_t; a Parameter of
// any other type fails to compile because the primary template has no definition.
template <>
struct ParameterTypeOf<bool> {
  static constexpr ParameterType value = ParameterType::Bool;
};
template <>
struct ParameterTypeOf<std::int32_t> {
  static constexpr ParameterType value = ParameterType::Int;
};
template <>
struct ParameterTypeOf<double> {
  static constexpr ParameterType value = ParameterType::Double;
};
template <>
struct ParameterTypeOf<std::string> {
  static constexpr ParameterType value = ParameterType::String;
};
template <>
struct ParameterTypeOf<std::vector<std::int32_t>> {
  static constexpr ParameterType value = ParameterType::IntList;
};
template <>
struct ParameterTypeOf<std::vector<double>> {
  static constexpr ParameterType value = ParameterType::DoubleList;
};
template <>
struct ParameterTypeOf<std::vector<std::string>> {
  static constexpr ParameterType value = ParameterType::StringList;
};

}  // namespace TALVIQ
