// Feeds arbitrary bytes, as a file, to the image loader wrapper: the RGB ReadImageFile (with the
// process-wide load flip on or off) and the grey LoadImage, which decode through the codec. A
// result is either empty or a contiguous image of positive size. The ".pgm" branch of LoadImage is
// our own greymap reader, fuzzed by PgmReaderFuzzer.
#include <cstddef>
#include <cstdint>

#include "FuzzInputFile.h"
#include "OKAVision/Image/ImageFile.h"

namespace {

template <typename P>
void CheckShape(const OKAVision::Image<P>& image) {
  if (image.empty()) return;
  if (image.width() <= 0 || image.height() <= 0 || !image.isContiguous()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const okaapi_fuzz::FuzzInputFile input("input.png");
  const std::string& path = input.write(data, size);
  const bool flip = size % 2 == 1;
  OKAVision::SetFlipVerticallyOnLoad(flip);
  CheckShape(OKAVision::ReadImageFile<OKAVision::PixelRGB8>(path));
  CheckShape(OKAVision::LoadImage(path, !flip));
  return 0;
}
