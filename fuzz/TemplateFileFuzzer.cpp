// Feeds arbitrary bytes to the CAD trained-template reader (TRACK_CAD_TARGET_TEMPLATE.dat).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "OKAVision/Detection/TemplateFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
  OKAVision::Linemod::TrainedTemplateClass templates;
  OKAVision::Linemod::readTemplateFile(stream, templates);
  return 0;
}
