/*
 * Reads and writes one template class as a cereal portable binary archive. Reading goes through
 * PortableBinaryReader: ReadClass walks the class id, levels and camera, then every pyramid
 * through ReadTemplate. Each count is checked against the bytes left before anything is resized,
 * so a damaged count cannot force a huge allocation. The result is built in a local and moved into
 * `out` only after the whole read succeeds. writeTemplateClass writes the same fields in the same
 * order, and writeTemplateFile adds folder creation and stream checks. Every entry point turns
 * exceptions into a status.
 */
#include "OKAVision/Detection/TemplateFile.h"

#include <fstream>
#include <system_error>

#include "OKAVision/Common/PortableBinaryReader.h"
#include "OKAVision/Common/Profiler.h"

namespace OKAVision {
namespace Linemod {

namespace {

// Bytes of one stored Feature: int32 x, int32 y and uint8 label, packed with no padding.
constexpr uint64 kFeatureBytes = 9;
// Smallest template: mSize 16, mOffset 16, level 4, rotation 24, translation 20, feature count 8.
constexpr uint64 kMinTemplateBytes = 16 + 16 + 4 + 24 + 20 + 8;

TemplateFileResult Result(TemplateFileStatus status, std::string error) {
  TemplateFileResult result;
  result.mStatus = status;
  result.mError = std::move(error);
  return result;
}

// Rejects a count that cannot fit in the remaining bytes at `bytesEach` per item. Dividing
// remaining() instead of multiplying the count avoids overflow. Example: with 100 bytes left and
// 9-byte features, at most 11 fit, so a count of 12 fails through reader.fail with a message.
bool CountFits(PortableBinaryReader& reader, uint64 count, uint64 bytesEach, const char* what) {
  if (count > reader.remaining() / bytesEach) {
    return reader.fail(std::string(what) + " " + std::to_string(count) + " exceeds the file");
  }
  return true;
}

bool ReadTemplate(PortableBinaryReader& reader, Template& t) {
  if (!reader.readMatrix(t.mSize.data(), 2, "template size") ||
      !reader.readMatrix(t.mOffset.data(), 2, "template offset") || !reader.read(t.pyramidLevel) ||
      !reader.readMatrix(t.rotation.coeffs().data(), 4, "template rotation") ||
      !reader.readMatrix(t.translation.data(), 3, "template translation")) {
    return false;
  }
  // The feature count is stored as uint64 and is bounded by CountFits before the vector is sized.
  uint64 features = 0;
  if (!reader.read(features) || !CountFits(reader, features, kFeatureBytes, "feature count")) {
    return false;
  }
  t.features.resize(static_cast<std::size_t>(features));
  for (Feature& f : t.features) {
    if (!reader.read(f.x) || !reader.read(f.y) || !reader.read(f.label)) return false;
  }
  return true;
}

bool ReadClass(PortableBinaryReader& reader, TrainedTemplateClass& read) {
  uint64 length = 0;
  // The length is checked at one byte per character before the string is sized and filled.
  if (!reader.read(length) || !CountFits(reader, length, 1, "class id length")) return false;
  read.mClassId.resize(static_cast<std::size_t>(length));
  if (!reader.readBytes(read.mClassId.data(), read.mClassId.size())) return false;
  if (!reader.read(read.mPyramidLevels)) return false;
  TemplateCamera& camera = read.mCamera;
  if (!reader.readMatrix(camera.mResolution.data(), 2, "camera resolution") ||
      !reader.readMatrix(camera.mFocalLength.data(), 2, "camera focal length") ||
      !reader.readMatrix(camera.mPrincipalPoint.data(), 2, "camera principal point")) {
    return false;
  }
  // The file stores only resolution, focal length and principal point, so the derived camera
  // members are recomputed here.
  camera.updateDerived();
  uint64 pyramids = 0;
  // Each pyramid takes at least its own 8-byte template count, and that bounds the pyramid count.
  if (!reader.read(pyramids) || !CountFits(reader, pyramids, 8, "pyramid count")) return false;
  read.mPyramids.resize(static_cast<std::size_t>(pyramids));
  for (TemplatePyramid& pyramid : read.mPyramids) {
    uint64 templates = 0;
    // Each template takes at least kMinTemplateBytes, and that bounds the template count before
    // the pyramid is resized.
    if (!reader.read(templates) ||
        !CountFits(reader, templates, kMinTemplateBytes, "template count")) {
      return false;
    }
    pyramid.resize(static_cast<std::size_t>(templates));
    for (Template& t : pyramid) {
      if (!ReadTemplate(reader, t)) return false;
    }
  }
  return true;
}

template <class Archive, class Matrix>
void WriteMatrix(Archive& archive, const Matrix& matrix) {
  // Each matrix is prefixed by its rows and cols as int32, followed by its coefficients in storage
  // order. readMatrix on the reading side is given the coefficient count to expect.
  archive(static_cast<int32>(matrix.rows()), static_cast<int32>(matrix.cols()));
  for (Eigen::Index i = 0; i < matrix.size(); ++i) archive(matrix.data()[i]);
}

}  // namespace

TemplateFileResult readTemplateFile(std::istream& stream, TrainedTemplateClass& out) {
  try {
    PortableBinaryReader reader(stream);
    TrainedTemplateClass read;
    // On failure `read` is discarded and `out` is left as it was. The reader's own message is
    // used, or a generic one when the reader still reports ok.
    if (!ReadClass(reader, read)) {
      return Result(TemplateFileStatus::kCorrupt,
                    reader.ok() ? std::string("template file unreadable") : reader.error());
    }
    out = std::move(read);
    return Result(TemplateFileStatus::kOk, std::string());
  } catch (const std::exception& e) {
    return Result(TemplateFileStatus::kCorrupt, e.what());
  }
}

TemplateFileResult readTemplateFile(const std::filesystem::path& path, TrainedTemplateClass& out) {
  OKA_PROFILE_BLOCK("OKAVision::Linemod::readTemplateFile");
  try {
    std::error_code ec;
    // The error_code overload does not throw. A path that cannot be checked and a path that is not
    // a regular file both give kMissing.
    if (!std::filesystem::is_regular_file(path, ec)) {
      return Result(TemplateFileStatus::kMissing, path.string() + " is not a regular file");
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) return Result(TemplateFileStatus::kCorrupt, "cannot open " + path.string());
    return readTemplateFile(file, out);
  } catch (const std::exception& e) {
    return Result(TemplateFileStatus::kCorrupt, e.what());
  }
}

void writeTemplateClass(cereal::PortableBinaryOutputArchive& archive,
                        const TrainedTemplateClass& templates) {
  archive(static_cast<uint64>(templates.mClassId.size()));
  archive(cereal::binary_data(templates.mClassId.data(), templates.mClassId.size()));
  archive(templates.mPyramidLevels);
  WriteMatrix(archive, templates.mCamera.mResolution);
  WriteMatrix(archive, templates.mCamera.mFocalLength);
  WriteMatrix(archive, templates.mCamera.mPrincipalPoint);
  archive(static_cast<uint64>(templates.mPyramids.size()));
  for (const TemplatePyramid& pyramid : templates.mPyramids) {
    archive(static_cast<uint64>(pyramid.size()));
    for (const Template& t : pyramid) {
      WriteMatrix(archive, t.mSize);
      WriteMatrix(archive, t.mOffset);
      archive(t.pyramidLevel);
      WriteMatrix(archive, t.rotation.coeffs());
      WriteMatrix(archive, t.translation);
      archive(static_cast<uint64>(t.features.size()));
      for (const Feature& f : t.features) archive(f.x, f.y, f.label);
    }
  }
}

TemplateFileResult writeTemplateFile(const std::filesystem::path& path,
                                     const TrainedTemplateClass& templates) {
  try {
    std::error_code ec;
    // A bare file name has no parent folder, so nothing is created and the file is opened relative
    // to the working directory.
    if (path.has_parent_path()) {
      std::filesystem::create_directories(path.parent_path(), ec);
      if (ec) {
        return Result(TemplateFileStatus::kWriteFailed,
                      "cannot create " + path.parent_path().string() + ": " + ec.message());
      }
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return Result(TemplateFileStatus::kWriteFailed, "cannot open " + path.string());
    {
      cereal::PortableBinaryOutputArchive archive(file);
      writeTemplateClass(archive, templates);
    }
    file.close();
    // Checking the stream after close() turns a write or close failure that set failbit or badbit
    // into kWriteFailed, instead of reporting a partial file as saved.
    if (!file) return Result(TemplateFileStatus::kWriteFailed, "cannot write " + path.string());
    return Result(TemplateFileStatus::kOk, std::string());
  } catch (const std::exception& e) {
    return Result(TemplateFileStatus::kWriteFailed, e.what());
  }
}

}  // namespace Linemod
}  // namespace OKAVision
