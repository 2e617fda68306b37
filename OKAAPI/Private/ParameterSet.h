#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "OKAAPI/Private/ParameterType.h"

namespace TALVIQ {

template <class T>
class Parameter;

// Base of every record of typed parameters (FrameworkConfig, CalibrationParameters, the SLAM
// configuration). Each Parameter member registers itself under its key; the registry maps keys,
// in byte-wise order, to the member and its type code, so that a generic reader can fill any
// derived record.
//
// The registry stores each member's offset from the set rather than its address, so copies and
// assignments of a whole derived record keep pointing at their own members. Copying is therefore
// only allowed through the derived class (no slicing). Registering a key twice replaces the first
// entry. Not thread-safe: fill a set on one thread, then share it read-only.
class ParameterSet {
 public:
  struct RegistryEntry {
    std::uintptr_t offset;  // of the Parameter<T> member from the set
    ParameterType type;
  };
  using Registry = std::map<std::string, RegistryEntry>;

  const Registry& registry() const { return mRegistry; }

  // The parameter registered under `key` when its value type is T; nullptr when the key is not
  // registered or has another type.
  template <class T>
  Parameter<T>* find(const std::string& key) {
    return static_cast<Parameter<T>*>(lookUp(key, ParameterTypeOf<T>::value));
  }
  template <class T>
  const Parameter<T>* find(const std::string& key) const {
    return static_cast<const Parameter<T>*>(
        const_cast<ParameterSet*>(this)->lookUp(key, ParameterTypeOf<T>::value));
  }

 protected:
  ParameterSet() = default;
  ParameterSet(const ParameterSet&) = default;
  ParameterSet& operator=(const ParameterSet&) = default;
  ~ParameterSet() = default;

 private:
  template <class T>
  friend class Parameter;

  void registerParameter(const std::string& key, void* parameter, ParameterType type);
  void* lookUp(const std::string& key, ParameterType type);

  Registry mRegistry;
};

}  // namespace TALVIQ
