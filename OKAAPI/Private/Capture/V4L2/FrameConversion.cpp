/*
 * Turns one captured V4L2 frame into packed RGB with three bytes per pixel and rows of width x 3
 * bytes. ConvertFrameToRgb picks a converter by fourcc. The YUYV, packed 24-bit and grey
 * converters first check through FitsFrame that source rows of sourceStride bytes cover the frame,
 * then walk it row by row. The motion-JPEG path hands the buffer to the image decoder and copies
 * the result only when its size matches. IsConvertiblePixelFormat accepts the same five formats
 * that ConvertFrameToRgb dispatches on.
 */
#include "OKAAPI/Private/Capture/V4L2/FrameConversion.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>

#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Image/ImageCodec.h"

namespace TALVIQ {
namespace Capture {

namespace {

// The last row needs only rowBytes, not a whole stride: with a stride of 1300, 1280 bytes per row
// and 2 rows, 2580 bytes suffice. Height 0, or a stride shorter than a row, is refused.
bool FitsFrame(std::size_t sourceLength, uint32 sourceStride, uint32 rowBytes, uint32 height) {
  if (height == 0 || sourceStride < rowBytes) return false;
  const std::size_t needed = static_cast<std::size_t>(sourceStride) * (height - 1) + rowBytes;
  return sourceLength >= needed;
}

inline uint8 ClampByte(int value) { return static_cast<uint8>(std::clamp(value, 0, 255)); }

// Fixed-point conversion with factors scaled by 256, where the added 128 rounds before the shift.
// Y 16 with U and V at 128 gives c = 0, which is black; Y 235 gives (65262 + 128) >> 8 = 255,
// which is white.
inline void YuvToRgb(int y, int u, int v, uint8* out) {
  const int c = 298 * (y - 16);
  const int d = u - 128;
  const int e = v - 128;
  out[0] = ClampByte((c + 409 * e + 128) >> 8);
  out[1] = ClampByte((c - 100 * d - 208 * e + 128) >> 8);
  out[2] = ClampByte((c + 516 * d + 128) >> 8);
}

}  // namespace

bool IsConvertiblePixelFormat(uint32 fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_GREY:
      return true;
    default:
      return false;
  }
}

bool ConvertYuyvToRgb(const uint8* source, std::size_t sourceLength, uint32 sourceStride,
                      uint32 width, uint32 height, uint8* destination) {
  OKA_PROFILE_BLOCK("TALVIQ::Capture::ConvertYuyvToRgb");
  if (source == nullptr || width % 2 != 0 ||
      !FitsFrame(sourceLength, sourceStride, width * 2, height)) {
    return false;
  }
  for (uint32 y = 0; y < height; ++y) {
    const uint8* in = source + static_cast<std::size_t>(y) * sourceStride;
    uint8* out = destination + static_cast<std::size_t>(y) * width * 3;
    // Each 4-byte group holds Y0, U, Y1, V: two pixels that share one U and one V, so each step
    // writes 6 output bytes.
    for (uint32 x = 0; x < width; x += 2, in += 4, out += 6) {
      YuvToRgb(in[0], in[1], in[3], out);
      YuvToRgb(in[2], in[1], in[3], out + 3);
    }
  }
  return true;
}

bool ConvertPacked24ToRgb(const uint8* source, std::size_t sourceLength, uint32 sourceStride,
                          uint32 width, uint32 height, bool swapRedBlue, uint8* destination) {
  OKA_PROFILE_BLOCK("TALVIQ::Capture::ConvertPacked24ToRgb");
  const uint32 rowBytes = width * 3;
  if (source == nullptr || !FitsFrame(sourceLength, sourceStride, rowBytes, height)) return false;
  for (uint32 y = 0; y < height; ++y) {
    const uint8* in = source + static_cast<std::size_t>(y) * sourceStride;
    uint8* out = destination + static_cast<std::size_t>(y) * rowBytes;
    if (!swapRedBlue) {
      // Source rows are stride apart while destination rows are packed, so each row is copied
      // separately.
      std::memcpy(out, in, rowBytes);
      continue;
    }
    // Bytes 0 and 2 of each pixel trade places, and the middle byte stays.
    for (uint32 x = 0; x < rowBytes; x += 3) {
      out[x] = in[x + 2];
      out[x + 1] = in[x + 1];
      out[x + 2] = in[x];
    }
  }
  return true;
}

bool DecodeMjpegToRgb(const uint8* source, std::size_t sourceLength, uint32 width, uint32 height,
                      uint8* destination) {
  OKA_PROFILE_BLOCK("TALVIQ::Capture::DecodeMjpegToRgb");
  if (source == nullptr) return false;
  const OKAVision::ImageCodec::DecodedPixels decoded =
      OKAVision::ImageCodec::DecodeMemory(source, sourceLength, 3);
  if (!decoded.pixels || decoded.width != static_cast<OKAVision::int32>(width) ||
      decoded.height != static_cast<OKAVision::int32>(height)) {
    return false;
  }
  // The decoded pixels are copied only after their width and height matched the request, so
  // exactly width x height x 3 bytes are taken.
  std::memcpy(destination, decoded.pixels.get(), static_cast<std::size_t>(width) * height * 3);
  return true;
}

bool ConvertGreyToRgb(const uint8* source, std::size_t sourceLength, uint32 sourceStride,
                      uint32 width, uint32 height, uint8* destination) {
  OKA_PROFILE_BLOCK("TALVIQ::Capture::ConvertGreyToRgb");
  if (source == nullptr || !FitsFrame(sourceLength, sourceStride, width, height)) return false;
  for (uint32 y = 0; y < height; ++y) {
    const uint8* in = source + static_cast<std::size_t>(y) * sourceStride;
    uint8* out = destination + static_cast<std::size_t>(y) * width * 3;
    for (uint32 x = 0; x < width; ++x, out += 3) out[0] = out[1] = out[2] = in[x];
  }
  return true;
}

bool ConvertFrameToRgb(uint32 fourcc, const uint8* source, std::size_t sourceLength,
                       uint32 sourceStride, uint32 width, uint32 height, uint8* destination) {
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
      return ConvertYuyvToRgb(source, sourceLength, sourceStride, width, height, destination);
    case V4L2_PIX_FMT_MJPEG:
      // Motion-JPEG frames have no fixed row stride, so sourceStride is not passed.
      return DecodeMjpegToRgb(source, sourceLength, width, height, destination);
    case V4L2_PIX_FMT_RGB24:
      return ConvertPacked24ToRgb(source, sourceLength, sourceStride, width, height, false,
                                  destination);
    case V4L2_PIX_FMT_BGR24:
      return ConvertPacked24ToRgb(source, sourceLength, sourceStride, width, height, true,
                                  destination);
    case V4L2_PIX_FMT_GREY:
      return ConvertGreyToRgb(source, sourceLength, sourceStride, width, height, destination);
    default:
      return false;
  }
}

}  // namespace Capture
}  // namespace TALVIQ
