#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "RIRERI/ObjectTracker/Framework/TargetReadResult.h"

// Folder and file names of the target data folder: a target named N lives in
// <target data path>/"TRACK_" + N; its files carry a kind prefix, a part suffix and an extension.
namespace RIRERI {
namespace TargetFiles {

inline constexpr const char* kFolderPrefix = "TRACK_";
inline constexpr const char* kImagePrefix = "TRACK_IMG_TARGET";
inline constexpr const char* kQRCodePrefix = "TRACK_QRCODE_TARGET";
inline constexpr const char* kCADPrefix = "TRACK_CAD_TARGET";
inline constexpr const char* kMapPrefix = "TRACK_MAP_TARGET";

inline constexpr const char* kConfigSuffix = "_CONFIG";
inline constexpr const char* kKeypointSuffix = "_KPT";
inline constexpr const char* kImageSuffix = "_IMG";
inline constexpr const char* kCameraSuffix = "_CAM";
inline constexpr const char* kDataSuffix = "_DATA";
inline constexpr const char* kCADModelSuffix = "_CAD_MODEL";
inline constexpr const char* kCADTemplateSuffix = "_TEMPLATE";
inline constexpr const char* kCADEdgeModelSuffix = "_EDGE_MODEL";

inline constexpr const char* kJsonExtension = ".json";
inline constexpr const char* kDatExtension = ".dat";
inline constexpr const char* kCamExtension = ".cam";
inline constexpr const char* kPngExtension = ".png";
inline constexpr const char* kObjExtension = ".obj";

// Image-target files, in the order type detection probes them.
inline const std::string kImageCameraFile =
    std::string(kImagePrefix) + kCameraSuffix + kCamExtension;
inline const std::string kImagePictureFile =
    std::string(kImagePrefix) + kImageSuffix + kDatExtension;
inline const std::string kImageKeypointFile =
    std::string(kImagePrefix) + kKeypointSuffix + kDatExtension;
inline const std::string kImageConfigFile =
    std::string(kImagePrefix) + kConfigSuffix + kJsonExtension;

inline const std::string kQRCodePictureFile =
    std::string(kQRCodePrefix) + kImageSuffix + kPngExtension;
inline const std::string kQRCodeConfigFile =
    std::string(kQRCodePrefix) + kConfigSuffix + kJsonExtension;

inline const std::string kCADModelFile = std::string(kCADPrefix) + kCADModelSuffix + kObjExtension;
inline const std::string kCADTemplateFile =
    std::string(kCADPrefix) + kCADTemplateSuffix + kDatExtension;
inline const std::string kCADEdgeModelFile =
    std::string(kCADPrefix) + kCADEdgeModelSuffix + kDatExtension;

// Largest target file read (256 MiB).
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{256} << 20;

inline const std::string kMapDataFile = std::string(kMapPrefix) + kDataSuffix + kDatExtension;
inline const std::string kMapConfigFile = std::string(kMapPrefix) + kConfigSuffix + kJsonExtension;

}  // namespace TargetFiles

// <target data path>/"TRACK_" + name. Precondition: isSafeTargetName(name) (Callers check it
// so that the folder always lies directly under the target data path.)
std::filesystem::path targetFolder(const std::filesystem::path& targetDataPath,
                                   const std::string& name);

// True when <target data path>/"TRACK_" + name/fileName exists. False, without touching the
// file system, for a name that fails isSafeTargetName. Never throws.
bool checkTargetFileExists(const std::filesystem::path& targetDataPath, const std::string& name,
                           const std::string& fileName);

// Reads the target file `file` whole into `bytes`. kMissingFile when it does not exist, cannot
// be read or is no regular file (a FIFO or device is never opened for reading); kCorrupt when it
// is larger than TargetFiles::kMaxFileBytes. Never throws.
TargetReadResult readTargetFile(const std::filesystem::path& file, std::string& bytes);

// All files of that kind exist (probed in order, stopping at the first missing one).
bool checkImageTargetFiles(const std::filesystem::path& targetDataPath, const std::string& name);
bool checkQRCodeTargetFiles(const std::filesystem::path& targetDataPath, const std::string& name);
bool checkMapTargetFiles(const std::filesystem::path& targetDataPath, const std::string& name);
// The CAD model and template files exist (the edge-model file is optional).
bool checkCADTargetFiles(const std::filesystem::path& targetDataPath, const std::string& name);

}  // namespace RIRERI
