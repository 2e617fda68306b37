#pragma once

#include <memory>
#include <vector>

namespace RIRERI {

// The first non-null `lookUp(*step)` over `steps` (a node's registered steps, in order); null
// when there is none. `lookUp` takes a step and returns a pointer.
template <typename Step, typename LookUp>
auto FirstFound(const std::vector<std::unique_ptr<Step>>& steps, LookUp lookUp)
    -> decltype(lookUp(*steps.front())) {
  for (const auto& step : steps) {
    if (auto* found = lookUp(*step)) return found;
  }
  return nullptr;
}

}  // namespace RIRERI
