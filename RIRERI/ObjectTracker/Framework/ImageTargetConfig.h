#pragma once

#include <string>

#include "RIRERI/ObjectTracker/Framework/ImageTargetDetectableData.h"

namespace RIRERI {

// Largest template-image count accepted from a configuration file (levels are 8-bit).
inline constexpr OKAVision::uint64 kMaxTemplateImages = 255;

// Reads the configuration JSON of an image target from `text`: an object or array whose first
// member is an object or array holding, in order (member names are not looked at; values after
// the fourteenth are ignored): name (string), width, height (numbers), template count (integral
// 1 .. kMaxTemplateImages), bounding-box min x, min y, max x, max y, the four plane values
// (numbers), two float values (numbers within float range).
//
// On success sets the name, size (width, height, 0), box, plane values and float values of
// `data` and resizes its template images to the count (new images empty), and returns true. On
// failure (not JSON, wrong shape, fewer than 14 values, a value of the wrong type or range)
// returns false with `reason` set and leaves `data` unchanged. Never throws.
bool readImageTargetConfig(ImageTargetDetectableData& data, const std::string& text,
                           std::string& reason);

}  // namespace RIRERI
