/*
 * Loads an image target from its folder: the configuration JSON first, then three binary files
 * (keypoints, picture, camera). Each binary file goes through readBinaryFile, which reads the
 * whole file with readTargetFile and parses it with a PortableBinaryReader positioned after the
 * byte-order marker. Every step returns at its first failure with a TargetReadResult naming the
 * file, so no later file is opened after an earlier one fails. loadTargetCamera checks the decoded
 * camera before it touches the caller's object.
 */
#include "RIRERI/ObjectTracker/Framework/ImageTargetReader.h"

#include <cmath>
#include <sstream>
#include <utility>

#include "OKAVision/Image/BinaryImage.h"
#include "RIRERI/ObjectTracker/Framework/ImageTargetConfig.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetKeypoint.h"
#include "RIRERI/ObjectTracker/Framework/TargetName.h"

namespace RIRERI {

namespace {

// Reads `file` and runs `readBody` on a reader positioned after its marker. Bytes after the
// fields are ignored.
template <class ReadBody>
TargetReadResult readBinaryFile(const std::filesystem::path& file, ReadBody&& readBody) {
  std::string bytes;
  TargetReadResult read = readTargetFile(file, bytes);
  if (!read.ok()) return read;
  // The bytes are moved into the stream, so the file's contents are held once rather than copied.
  std::istringstream stream(std::move(bytes), std::ios::binary);
  OKAVision::PortableBinaryReader reader(stream);
  // The body runs only when the marker was read. Success is then judged by the reader's state, not
  // by the body's return value, so a body must report its failures through the reader.
  if (reader.ok()) readBody(reader);
  if (!reader.ok()) return TargetReadResult::make(TargetFileStatus::kCorrupt, file, reader.error());
  return TargetReadResult();
}

bool allFinite(const double* values, int count) {
  for (int i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

}  // namespace

bool loadTargetCamera(OKAVision::PortableBinaryReader& reader, OKAVision::CameraD& camera) {
  OKAVision::int32 resolution[2] = {0, 0};
  double focalLength[2] = {0.0, 0.0};
  double principalPoint[2] = {0.0, 0.0};
  double distortion[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
  // The four blocks are read in this fixed order. The first short or malformed block stops the
  // chain, and the reader keeps its own reason.
  if (!reader.readMatrix(resolution, 2, "camera resolution") ||
      !reader.readMatrix(focalLength, 2, "camera focal length") ||
      !reader.readMatrix(principalPoint, 2, "camera principal point") ||
      !reader.readMatrix(distortion, 5, "camera distortion")) {
    return false;
  }
  // Non-finite coefficients are rejected here, before any camera is built from them.
  if (!allFinite(distortion, 5)) return reader.fail("camera distortion is not finite");
  OKAVision::CameraD loaded;
  loaded.setIntrinsics(resolution[0], resolution[1], focalLength[0], focalLength[1],
                       principalPoint[0], principalPoint[1]);
  loaded.setDistortion(distortion[0], distortion[1], distortion[2], distortion[3], distortion[4]);
  if (!loaded.isValid()) {
    return reader.fail("camera " + std::to_string(resolution[0]) + " x " +
                       std::to_string(resolution[1]) + " with focal length " +
                       std::to_string(focalLength[0]) + ", " + std::to_string(focalLength[1]) +
                       " is not usable");
  }
  // The caller's camera is assigned only after every check, so on any failure it keeps its
  // previous value.
  camera = loaded;
  return true;
}

TargetReadResult readImageTarget(const std::filesystem::path& targetDataPath,
                                 const std::string& name, ImageTargetDetectableData& data) {
  try {
    // The name is checked before any path is built from it, so a rejected name opens no file.
    if (!isSafeTargetName(name)) {
      return TargetReadResult::make(TargetFileStatus::kInvalidName, {}, "target name is not usable in a path");
    }
    const std::filesystem::path folder = targetFolder(targetDataPath, name);
    const std::filesystem::path configFile = folder / TargetFiles::kImageConfigFile;
    std::string text;
    TargetReadResult read = readTargetFile(configFile, text);
    if (!read.ok()) return read;
    std::string reason;
    // The configuration must come first because it resizes mTemplateImages to its template count
    // (at least 1). That makes element 0 valid for the picture file below.
    if (!readImageTargetConfig(data, text, reason)) {
      return TargetReadResult::make(TargetFileStatus::kCorrupt, configFile, reason);
    }

    TargetReadResult result =
        readBinaryFile(folder / TargetFiles::kImageKeypointFile,
                       [&](auto& reader) { return loadTargetKeypoints(reader, data.mKeypoints); });
    if (!result.ok()) return result;
    result = readBinaryFile(folder / TargetFiles::kImagePictureFile, [&](auto& reader) {
      return loadBinaryImage(data.mTemplateImages[0], reader);
    });
    if (!result.ok()) return result;
    return readBinaryFile(folder / TargetFiles::kImageCameraFile,
                          [&](auto& reader) { return loadTargetCamera(reader, data.mCamera); });
  } catch (const std::exception& e) {
    // Any exception from the filesystem or the readers becomes kCorrupt with no file name, which
    // keeps the function from throwing.
    return TargetReadResult::make(TargetFileStatus::kCorrupt, {}, e.what());
  }
}

}  // namespace RIRERI
