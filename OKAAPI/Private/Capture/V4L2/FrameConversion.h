#pragma once

#include <cstddef>

#include "OKAVision/Common/Types.h"

// Conversions of the pixel formats that V4L2 cameras deliver into packed top-down RGB frames.
// Each writes width x height x 3 bytes to `destination` and reads rows of `sourceStride` bytes;
// it returns false, writing nothing, when `sourceLength` is too short for the frame.
namespace TALVIQ {
namespace Capture {

using OKAVision::uint32;
using OKAVision::uint8;

// The pixel formats a V4L2 stream can convert.
bool IsConvertiblePixelFormat(uint32 fourcc);

// Dispatches on the V4L2 fourcc (YUYV, MJPG, RGB3, BGR3, GREY); false for another format.
// MJPG frames are decoded by the image decoder and must decode to width x height.
bool ConvertFrameToRgb(uint32 fourcc, const uint8* source, std::size_t sourceLength,
                       uint32 sourceStride, uint32 width, uint32 height, uint8* destination);

// YUYV 4:2:2 with BT.601 limited-range coefficients (integer arithmetic); width must be even.
bool ConvertYuyvToRgb(const uint8* source, std::size_t sourceLength, uint32 sourceStride,
                      uint32 width, uint32 height, uint8* destination);

// Packed 3-byte pixels; `swapRedBlue` for BGR24 sources.
bool ConvertPacked24ToRgb(const uint8* source, std::size_t sourceLength, uint32 sourceStride,
                          uint32 width, uint32 height, bool swapRedBlue, uint8* destination);

// A motion-JPEG frame decoded by the image decoder; false when it does not decode or does not
// decode to width x height. Frames without their own Huffman tables are not decoded.
bool DecodeMjpegToRgb(const uint8* source, std::size_t sourceLength, uint32 width, uint32 height,
                      uint8* destination);

// 8-bit grey, each value copied into all three channels.
bool ConvertGreyToRgb(const uint8* source, std::size_t sourceLength, uint32 sourceStride,
                      uint32 width, uint32 height, uint8* destination);

}  // namespace Capture
}  // namespace TALVIQ
