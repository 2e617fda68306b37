#pragma once

#include <filesystem>
#include <string>

#include "OKAVision/Common/Types.h"

namespace RIRERI {

// The kind of the target `name` in `targetDataPath` (a TargetType value: 0 unknown, 1 image,
// 2 QR code, 3 CAD, 4 map), found from which of its files exist: image when all four image
// files exist, else QR code, else CAD (model and template), else map, else 0.
//
// A kind other than 0 is remembered for the life of the process, keyed by the absolute target
// data path together with the name, so another target folder holding a target of the same name
// is probed on its own. Kind 0 is never remembered. Names that fail isSafeTargetName are
// kind 0 and reach no file. Thread-safe (the cache has its own lock); never throws.
OKAVision::int32 getTargetType(std::filesystem::path targetDataPath, std::string name);

}  // namespace RIRERI
