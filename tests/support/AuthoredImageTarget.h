#pragma once

#include <memory>

#include "OKAVision/Image/Image.h"
#include "RIRERI/ObjectTracker/Framework/ImageTargetDetectableData.h"
#include "support/ImageTargetAuthoring.h"

namespace okaapi_test {

// `picture` authored with `options` (MakeImageTargetRecord), written into a temporary target
// folder and read back as the target manager loads it; the folder is removed again. Null when
// the target cannot be made, written or loaded.
std::shared_ptr<RIRERI::ImageTargetDetectableData> AuthoredImageDetectableData(
    const OKAVision::GrayImage& picture, const ImageTargetOptions& options);

}  // namespace okaapi_test
