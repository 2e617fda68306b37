#pragma once

#include <memory>
#include <string>

#include "OKAAPI/Private/ImageSource/ImageSource.h"

// Making image sources for the TOOLS exports. The exports check the framework first (10001,
// 10002), then call these and make a non-null result the active source; on null the previous
// source stays active. Host thread only.
namespace TALVIQ {

// A file-sequence source over the image files of the folder `path`, read in name order and
// looping when `loop` is set. Logs 42101 with the path when it is not an existing folder (also
// when its status cannot be read) and 42100 when it holds no image file, returning null; logs
// 42102 and returns the source on success.
std::shared_ptr<ImageSource> MakeFileSequenceSource(
    std::shared_ptr<const OKAVision::CameraD> cameraModel, const std::string& path, bool loop);

// A USB camera source on the capture device `deviceIndex`, opened at the camera model's size
// with automatic or default manual exposure, focus and gain. Logs 42200 and returns null when the
// camera cannot be started; logs 42202 and returns the source on success.
std::shared_ptr<ImageSource> MakeUSBCameraSource(
    std::shared_ptr<const OKAVision::CameraD> cameraModel, int deviceIndex, bool automatic);

}  // namespace TALVIQ
