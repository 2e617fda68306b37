#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace okaapi_test {

// The kinds of target a host may have loaded when it leaves.
enum class ExitTargetKind {
  kImage,         // the desk's image target "desk_target"
  kQRCode,        // the QR-code target "qrcode" (not in view)
  kMapTracking,   // the map target "desk_map" of the desk
  kMapRecording,  // the map target "desk_rec" recorded from the image target "desk_target"
  kCAD,           // the CAD target "box"
};

inline constexpr ExitTargetKind kExitTargetKinds[] = {
    ExitTargetKind::kImage, ExitTargetKind::kQRCode, ExitTargetKind::kMapTracking,
    ExitTargetKind::kMapRecording, ExitTargetKind::kCAD};

// "image", "qrcode", "map-tracking", "map-recording", "cad".
const char* ExitTargetKindName(ExitTargetKind kind);

// What a host loads for one kind: the target data folder, the names to set, the map target to
// record (empty but for kMapRecording; saved into the folder "recorded" beside the others) and a
// folder of frames with its "calibration.json" (frames "000000.bmp", ... in which the target is
// in view, apart from the QR code).
struct ExitScene {
  std::filesystem::path data;
  std::vector<std::string> names;
  std::string recordedMap;
  std::filesystem::path sequence;
};

// The scene of `kind` below `root` (files not written).
ExitScene ExitSceneOf(ExitTargetKind kind, const std::filesystem::path& root);

// Writes the target and `frames` frames of `kind`'s scene below `root`. Uses worker threads: call
// in a process that ends afterwards when the caller forks later. False, with the reason in
// `error`, when something could not be written.
bool WriteExitScene(ExitTargetKind kind, const std::filesystem::path& root, int frames,
                    std::string* error);

}  // namespace okaapi_test
