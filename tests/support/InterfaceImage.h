#pragma once

#include "OKAAPI/Types.h"
#include "OKAVision/Image/Image.h"

namespace okaapi_test {

// A grey frame as the 3-channel interleaved image a host hands the interface (grey in every
// channel).
TALVIQ::Image<3> InterfaceImage(const OKAVision::GrayImage& grey);

}  // namespace okaapi_test
