#include "OKAVision/Image/ImageCodec.h"

#include <cstdint>
#include <cstdio>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_FAILURE_USERMSG
#include <stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <string>

#include "OKAVision/Common/RegularFile.h"
#include "OKAVision/Image/CodecInputCheck.h"

namespace OKAVision {
namespace ImageCodec {

namespace {

bool ValidShape(int32 width, int32 height, int32 channels, const uint8* pixels) {
  return pixels != nullptr && width > 0 && height > 0 && channels >= 1 && channels <= 4;
}

// Takes ownership of what the decoder returned; null pixels stay a failed result.
DecodedPixels Adopt(uint8* pixels, int width, int height, int32 channels) {
  DecodedPixels result;
  if (pixels == nullptr) return result;
  result.pixels.reset(pixels);
  result.width = width;
  result.height = height;
  result.channels = channels;
  return result;
}

// Where the encoders' output goes: a file whose every write is checked (the codec's own file
// writer ignores short writes, so a full disk would pass as success).
struct FileSink {
  std::FILE* file = nullptr;
  bool ok = true;
};

void WriteToSink(void* context, void* data, int size) {
  auto* sink = static_cast<FileSink*>(context);
  if (!sink->ok || size <= 0) return;
  if (std::fwrite(data, 1, static_cast<std::size_t>(size), sink->file) !=
      static_cast<std::size_t>(size)) {
    sink->ok = false;
  }
}

// Runs `encode` (a to-function encoder call taking the write function and its context) into a new
// file at `path`. True only when encoding, every write and the closing flush succeeded.
template <typename Encode>
bool EncodeToFile(const std::string& path, Encode&& encode) {
  FileSink sink;
  sink.file = std::fopen(path.c_str(), "wb");
  if (sink.file == nullptr) return false;
  const bool encoded = encode(&WriteToSink, &sink) != 0;
  const bool closed = std::fclose(sink.file) == 0;
  return encoded && sink.ok && closed;
}

}  // namespace

// The whole file is read first so that DecodeMemory's checks apply to files too.
DecodedPixels DecodeFile(const std::string& path, int32 channels) {
  if (channels < 1 || channels > 4) return {};
  std::string bytes;
  if (ReadRegularFile(path, kMaxImageFileBytes, bytes) != FileReadStatus::kOk) return {};
  return DecodeMemory(reinterpret_cast<const uint8*>(bytes.data()), bytes.size(), channels);
}

DecodedPixels DecodeMemory(const uint8* data, std::size_t length, int32 channels) {
  if (data == nullptr || length == 0 || length > static_cast<std::size_t>(INT32_MAX) ||
      channels < 1 || channels > 4) {
    return {};
  }
  if (!CodecInputFits(data, length)) return {};
  // A few header bytes can announce a huge image (TGA, PSD, ...): refuse it before decoding.
  int announcedWidth = 0;
  int announcedHeight = 0;
  int announcedChannels = 0;
  if (stbi_info_from_memory(data, static_cast<int>(length), &announcedWidth, &announcedHeight,
                            &announcedChannels) == 1 &&
      static_cast<long long>(announcedWidth) * announcedHeight > kMaxDecodedPixels) {
    return {};
  }  // crafted input the codec mishandles
  int width = 0;
  int height = 0;
  int encodedChannels = 0;
  uint8* pixels = stbi_load_from_memory(data, static_cast<int>(length), &width, &height,
                                        &encodedChannels, channels);
  return Adopt(pixels, width, height, channels);
}

bool EncodePng(const std::string& path, int32 width, int32 height, int32 channels,
               const uint8* pixels, int32 rowBytes) {
  if (!ValidShape(width, height, channels, pixels)) return false;
  return EncodeToFile(path, [&](stbi_write_func* write, void* context) {
    return stbi_write_png_to_func(write, context, width, height, channels, pixels, rowBytes);
  });
}

bool EncodeBmp(const std::string& path, int32 width, int32 height, int32 channels,
               const uint8* pixels) {
  if (!ValidShape(width, height, channels, pixels)) return false;
  return EncodeToFile(path, [&](stbi_write_func* write, void* context) {
    return stbi_write_bmp_to_func(write, context, width, height, channels, pixels);
  });
}

bool EncodeJpeg(const std::string& path, int32 width, int32 height, int32 channels,
                const uint8* pixels, int32 quality) {
  if (!ValidShape(width, height, channels, pixels)) return false;
  return EncodeToFile(path, [&](stbi_write_func* write, void* context) {
    return stbi_write_jpg_to_func(write, context, width, height, channels, pixels, quality);
  });
}

std::vector<uint8> EncodeJpegToMemory(int32 width, int32 height, int32 channels,
                                      const uint8* pixels, int32 quality) {
  std::vector<uint8> bytes;
  if (!ValidShape(width, height, channels, pixels)) return bytes;
  const auto append = [](void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8>*>(context);
    const auto* first = static_cast<const uint8*>(data);
    out->insert(out->end(), first, first + size);
  };
  if (stbi_write_jpg_to_func(append, &bytes, width, height, channels, pixels, quality) != 1) {
    bytes.clear();
  }
  return bytes;
}

}  // namespace ImageCodec
}  // namespace OKAVision
