/*
 * Keeps a ParameterSet's key registry as byte offsets and turns them back into member addresses.
 */
#include "OKAAPI/Private/ParameterSet.h"

namespace TALVIQ {

void ParameterSet::registerParameter(const std::string& key, void* parameter, ParameterType type) {
  // The member lies inside the set, so this unsigned difference is its forward distance.
  const auto offset =
      reinterpret_cast<std::uintptr_t>(parameter) - reinterpret_cast<std::uintptr_t>(this);
  mRegistry[key] = RegistryEntry{offset, type};
}

void* ParameterSet::lookUp(const std::string& key, ParameterType type) {
  const auto it = mRegistry.find(key);
  if (it == mRegistry.end() || it->second.type != type) return nullptr;
  // Adds the stored distance to this set's own address, whichever copy is asked.
  return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(this) + it->second.offset);
}

}  // namespace TALVIQ
