#include "OKAAPI/Private/FrameworkConfig.h"

namespace TALVIQ {

// Out of line so that the 85 member initialisers are compiled once.
FrameworkConfig::FrameworkConfig() = default;
FrameworkConfig::FrameworkConfig(const FrameworkConfig&) = default;
FrameworkConfig& FrameworkConfig::operator=(const FrameworkConfig&) = default;
FrameworkConfig::~FrameworkConfig() = default;

}  // namespace TALVIQ
