#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "OKAVision/Image/Image.h"
#include "RIRERI/ObjectTracker/Framework/TargetKeypoint.h"

namespace okaapi_test {

enum class ByteOrder { kLittle, kBig };

// Everything the four image-target files hold, written as given (so tests can also write
// values the reader must refuse, e.g. a picture channel count other than 1).
struct ImageTargetFileRecord {
  // Configuration file.
  std::string name = "target";
  double width = 0.2;
  double height = 0.15;
  std::uint64_t templateCount = 1;
  std::array<double, 2> boxMin{-0.1, -0.075};
  std::array<double, 2> boxMax{0.1, 0.075};
  std::array<double, 4> planeValues{0.0, 0.0, 1.0, 1.0};  // ox, oy, sx, sy
  std::array<float, 2> configValues{0.0f, 0.0f};
  // Keypoint file.
  std::vector<RIRERI::TargetKeypoint> keypoints;
  // Picture file: header fields and pixels (row by row, top first).
  std::int32_t pictureChannels = 1;
  OKAVision::GrayImage picture;
  // Camera file.
  std::array<std::int32_t, 2> cameraResolution{64, 48};
  std::array<double, 2> focalLength{60.0, 60.0};
  std::array<double, 2> principalPoint{32.0, 24.0};
  std::array<double, 5> distortion{0.0, 0.0, 0.0, 0.0, 0.0};
  bool distortionAsRow = false;  // write the distortion as 1 x 5 instead of 5 x 1
};

// A small valid record: a 64 x 48 random picture, five keypoints (the fourth of level 2), a
// camera with distortion and distinct configuration values. Reproducible from `seed`.
ImageTargetFileRecord SampleImageTargetRecord(unsigned seed);

// The file contents (cereal archives: JSON with members "value0".."value13" inside "value0";
// portable binary with the byte-order marker of `order`).
std::string ImageTargetConfigJson(const ImageTargetFileRecord& record);
std::string ImageTargetKeypointBytes(const ImageTargetFileRecord& record, ByteOrder order);
std::string ImageTargetPictureBytes(const ImageTargetFileRecord& record, ByteOrder order);
std::string ImageTargetCameraBytes(const ImageTargetFileRecord& record, ByteOrder order);

// Writes the four files of an image target into `folder` (created when missing; normally
// <target data path>/"TRACK_" + name). Returns false when a file cannot be written.
bool WriteImageTargetFiles(const std::filesystem::path& folder, const ImageTargetFileRecord& record,
                           ByteOrder order = ByteOrder::kLittle);

// Writes the image target `name` into <target data path>/"TRACK_" + name whole: the four files
// go into a staging folder that replaces the target folder only once all of them are written
// (RIRERI::StagedTargetFolder), so a failure, a full disk or a kill leaves an earlier target of
// that name as it was. False, with the reason naming the folder in `error` when given, for a
// name unusable in a path or a file or folder that cannot be written or moved.
bool WriteImageTargetFolder(const std::filesystem::path& targetDataPath, const std::string& name,
                            const ImageTargetFileRecord& record, std::string* error = nullptr);

// Writes `bytes` to `file`, replacing it. False on failure (also when the bytes cannot be
// flushed to the file, as on a full disk).
bool WriteFileBytes(const std::filesystem::path& file, const std::string& bytes);

// The whole content of `file`; empty when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& file);

}  // namespace okaapi_test
