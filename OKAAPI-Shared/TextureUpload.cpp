#include "TextureUpload.h"

#include <array>
#include <cstddef>

namespace okaapi_shared {

namespace {

constexpr std::uint32_t kTexture2D = 0x0DE1;
constexpr std::uint32_t kRGB = 0x1907;
constexpr std::uint32_t kUnsignedByte = 0x1401;
constexpr std::uint32_t kUnpackRowLength = 0x0CF2;
constexpr std::uint32_t kUnpackSkipRows = 0x0CF3;
constexpr std::uint32_t kUnpackSkipPixels = 0x0CF4;
constexpr std::uint32_t kUnpackAlignment = 0x0CF5;

// Unpack settings for tightly packed rows: name and value.
constexpr std::array<std::array<std::int32_t, 2>, 4> kPackedUnpackState{{
    {static_cast<std::int32_t>(kUnpackAlignment), 1},
    {static_cast<std::int32_t>(kUnpackRowLength), 0},
    {static_cast<std::int32_t>(kUnpackSkipRows), 0},
    {static_cast<std::int32_t>(kUnpackSkipPixels), 0},
}};

}  // namespace

bool UploadImage(const GLEntryPoints& gl, std::uint32_t texture, const TALVIQ::Image<3>& image) {
  if (image.width < 1 || image.width > kMaxUploadWidth || image.height < 1) return false;
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 3;
  if (image.data.size() < rowBytes * static_cast<std::size_t>(image.height)) return false;
  if (!gl.canUpload()) return false;
  // With the default alignment of 4, rows whose length is no multiple of 4 would be read with
  // padding, past the end of the data; such rows need the unpack state.
  const bool setUnpack = gl.canSetUnpackState();
  if (!setUnpack && rowBytes % 4 != 0) return false;

  std::array<std::int32_t, kPackedUnpackState.size()> saved{};
  if (setUnpack) {
    for (std::size_t i = 0; i < kPackedUnpackState.size(); ++i) {
      const auto name = static_cast<std::uint32_t>(kPackedUnpackState[i][0]);
      gl.getIntegerv()(name, &saved[i]);
      gl.pixelStorei()(name, kPackedUnpackState[i][1]);
    }
  }
  gl.bindTexture()(kTexture2D, texture);
  gl.texSubImage2D()(kTexture2D, 0, 0, 0, image.width, image.height, kRGB, kUnsignedByte,
                     image.data.data());
  gl.bindTexture()(kTexture2D, 0);
  if (setUnpack) {
    for (std::size_t i = 0; i < kPackedUnpackState.size(); ++i) {
      gl.pixelStorei()(static_cast<std::uint32_t>(kPackedUnpackState[i][0]), saved[i]);
    }
  }
  return true;
}

}  // namespace okaapi_shared
