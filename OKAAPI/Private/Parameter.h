#pragma once

#include <string>
#include <utility>

#include "OKAAPI/Private/ParameterSet.h"
#include "OKAAPI/Private/ParameterType.h"

namespace TALVIQ {

// A named, typed setting. Code that uses it reads `value` directly; the key serves the owning
// set's registry (and so the JSON loader).
//
// Precondition of the registering constructor: the parameter is a data member of `owner` (a
// class derived from ParameterSet), constructed after the ParameterSet base. Copies (as part of a
// copy of the whole set) take key, value, default and description and do not register again.
template <class T>
class Parameter {
 public:
  using ValueType = T;
  static constexpr ParameterType kType = ParameterTypeOf<T>::value;

  Parameter(ParameterSet& owner, std::string parameterKey, T defaultVal, std::string text);

  Parameter(const Parameter&) = default;
  Parameter& operator=(const Parameter&) = default;
  Parameter(Parameter&&) = default;
  Parameter& operator=(Parameter&&) = default;
  ~Parameter() = default;

  std::string key;
  T value;
  T defaultValue;
  std::string description;
};

template <class T>
Parameter<T>::Parameter(ParameterSet& owner, std::string parameterKey, T defaultVal,
                        std::string text)
    : key(std::move(parameterKey)),
      value(defaultVal),
      defaultValue(std::move(defaultVal)),
      description(std::move(text)) {
  owner.registerParameter(key, this, kType);
}

}  // namespace TALVIQ
