#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "OKAVision/Common/Types.h"

// Thin wrapper over the stb image decoder and encoder. The stb implementation is compiled with
// static linkage in ImageCodec.cpp only, so no other library's copy of stb can clash with ours.
// The codec's own vertical-flip switches are never set: callers flip rows themselves, which keeps
// the process-wide flip settings (ImageFile.h) free of data races.
namespace OKAVision {
namespace ImageCodec {

struct FreeDeleter {
  void operator()(uint8* pixels) const { std::free(pixels); }
};

// Pixels decoded by the codec: width x height pixels of `channels` bytes each, rows from the
// top, no padding. `pixels` is null when decoding failed.
struct DecodedPixels {
  std::unique_ptr<uint8, FreeDeleter> pixels;
  int32 width = 0;
  int32 height = 0;
  int32 channels = 0;
};

// Largest image the decoders accept (8192 x 4096 pixels); larger ones fail as corrupt data do.
inline constexpr long long kMaxDecodedPixels = 8192LL * 4096LL;

// Largest image file read (256 MiB: room for the largest accepted image stored uncompressed).
inline constexpr std::uint64_t kMaxImageFileBytes = std::uint64_t{256} << 20;

// Decodes the file at `path` (PNG, JPEG, BMP, PGM/PPM, TGA, GIF, PSD, HDR, PIC) converted to
// `channels` channels (1: the codec's grey conversion, 3: RGB). Never throws; null pixels on any
// failure (missing file, a special file such as a FIFO or device, a file above
// kMaxImageFileBytes, unknown or corrupt data, channels not 1..4).
DecodedPixels DecodeFile(const std::string& path, int32 channels);

// Decodes an encoded image held in memory (`length` bytes at `data`), as DecodeFile does a file.
// Null pixels on any failure, including null `data`, an empty buffer or one beyond int range.
DecodedPixels DecodeMemory(const uint8* data, std::size_t length, int32 channels);

// Encoders: `pixels` holds height rows of width * channels bytes, `rowBytes` apart (PNG) or back
// to back (BMP, JPEG). Channels 1 to 4. True when the whole file was written; a failed write may
// leave a partial file. JPEG quality is clamped by the codec to 1..100 (0 selects 90).
bool EncodePng(const std::string& path, int32 width, int32 height, int32 channels,
               const uint8* pixels, int32 rowBytes);
bool EncodeBmp(const std::string& path, int32 width, int32 height, int32 channels,
               const uint8* pixels);
bool EncodeJpeg(const std::string& path, int32 width, int32 height, int32 channels,
                const uint8* pixels, int32 quality);

// JPEG encoding into memory: the bytes of the file EncodeJpeg would write. Empty on failure
// (null pixels, a size or channel count out of range).
std::vector<uint8> EncodeJpegToMemory(int32 width, int32 height, int32 channels,
                                      const uint8* pixels, int32 quality);

}  // namespace ImageCodec
}  // namespace OKAVision
