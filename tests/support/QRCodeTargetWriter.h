#pragma once

#include <bitset>
#include <cstdint>
#include <filesystem>
#include <string>

#include "OKAVision/Image/Image.h"
#include "support/TexturedScene.h"

namespace okaapi_test {

// The 625 modules of a version-2 code (25 x 25), bit i = module (i % 25, i / 25), set when the
// module is light.
using QRCodeModules = std::bitset<625>;

inline constexpr int kQRCodeSide = 25;  // modules per side

// A version-2 code pattern: the three finder patterns at modules (0, 0), (18, 0), (0, 18) and
// the alignment pattern at (16, 16) as the QR-code model defines them, light separators around
// the finders, the two timing lines (row and column 6), and reproducible random modules
// everywhere else (about half light). Not a decodable QR symbol: the tracker only compares module
// colours. The same seed gives the same pattern.
QRCodeModules MakeQRCodeModules(std::uint32_t seed);

// The code picture: 25 N x 25 N pixels, module (c, r) the N x N block at (c N, r N), 255 for a
// light module and 0 for a dark one. Empty for N < 1.
OKAVision::GrayImage QRCodePicture(const QRCodeModules& modules, int pixelsPerBlock);

// Settings of a QR-code target's files.
struct QRCodeTargetOptions {
  std::string name = "qrcode";  // folder "TRACK_" + name and "Target Name"
  double width = 0.1;           // "Target Width (m)"
  double height = 0.1;          // "Target Height (m)"
  int pixelsPerBlock = 15;      // "Pixel per Block"
  std::uint32_t seed = 1;       // module pattern
};

// The configuration file text: a JSON archive whose first member holds "Target Name",
// "Target Width (m)", "Target Height (m)" (numbers) and "Pixel per Block" (an integer).
std::string QRCodeTargetConfigJson(const QRCodeTargetOptions& options);

// Writes TRACK_QRCODE_TARGET_CONFIG.json and TRACK_QRCODE_TARGET_IMG.png (the picture of
// MakeQRCodeModules(seed)) into <targetDataPath>/"TRACK_" + name, creating the folders. False,
// with the reason in `error` (may be null), for an unsafe name, a width that is not positive and
// finite, a height that is negative or not finite, pixels per block outside 1..100, or a file
// that cannot be written.
bool WriteQRCodeTarget(const std::filesystem::path& targetDataPath,
                       const QRCodeTargetOptions& options, std::string* error = nullptr);

// Adds the printed code to a scene: the picture of `modules` `width` metres wide (the code
// itself, without margin) inside a light quiet zone of `quietModules` modules on every side,
// centred at T_world_target, so the code's model centre is the target's origin. Returns the
// plane's index, or -1 as TexturedScene::addPlane does.
int AddQRCodeToScene(TexturedScene& scene, const std::string& name, const QRCodeModules& modules,
                     double width, const SE3d& T_world_target, int quietModules = 4);

}  // namespace okaapi_test
