// Feeds arbitrary bytes to the JSON configuration reader: the text clean-up of readJsonText, the
// parser with its key table, and the conversion into the calibration and framework records.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "OKAAPI/Private/CalibrationParameters.h"
#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAAPI/Private/JsonConfigurationLoader.h"
#include "OKAAPI/Private/JsonDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](char c) { return c == '\r' || c == '\n' || c == '\t'; }),
             text.end());
  TALVIQ::JsonDocument document;
  if (document.parse(text) != TALVIQ::JsonDocument::Status::Ok) return 0;
  TALVIQ::CalibrationParameters calibration;
  TALVIQ::applyJsonDocument(calibration, document);
  TALVIQ::FrameworkConfig config;
  TALVIQ::applyJsonDocument(config, document);
  return 0;
}
