// Feeds arbitrary bytes, as TRACK_QRCODE_TARGET_CONFIG.json, to the QR-code target reader as the
// target manager calls it, beside a valid code picture of 2 pixels per block (50 x 50). The
// picture decoder itself is fuzzed by ImageFileFuzzer. A successful read must hold a model and
// the configured picture.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInputFile.h"
#include "OKAVision/Image/ImageFile.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTargetReader.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"

namespace {

constexpr int kPixelsPerBlock = 2;
constexpr int kSide = 25 * kPixelsPerBlock;

// The configuration file of target "qrcode", with the picture written beside it once.
const okaapi_fuzz::FuzzInputFile& ConfigFile() {
  static const okaapi_fuzz::FuzzInputFile config("TRACK_qrcode/" +
                                                 RIRERI::TargetFiles::kQRCodeConfigFile);
  static const bool pictureWritten = [] {
    OKAVision::GrayImage picture(kSide, kSide, OKAVision::PixelGray8{{0}});
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        if ((x / kPixelsPerBlock + y / kPixelsPerBlock) % 3 == 0) picture.at(x, y)[0] = 255;
      }
    }
    const auto file = config.folder() / "TRACK_qrcode" / RIRERI::TargetFiles::kQRCodePictureFile;
    return OKAVision::SaveImage(picture, file.string(), false, 80);
  }();
  if (!pictureWritten) __builtin_trap();
  return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const okaapi_fuzz::FuzzInputFile& config = ConfigFile();
  config.write(data, size);
  RIRERI::QRCodeTargetDetectableData detectable;
  const RIRERI::TargetReadResult read =
      RIRERI::readQRCodeTarget(config.folder(), "qrcode", detectable);
  if (read.ok() && (!detectable.mModel || detectable.mImage.width() != kSide)) __builtin_trap();
  return 0;
}
