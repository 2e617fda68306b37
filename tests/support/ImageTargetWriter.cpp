/*
 * Turns an ImageTargetFileRecord into the bytes of a target's four files: a JSON configuration,
 * plus keypoint, picture and camera files written with cereal's portable binary archive in a
 * chosen byte order. The binary writers share binaryFile and writeMatrix, which put an int32
 * rows-and-columns header before each small matrix. WriteImageTargetFiles writes all four into one
 * folder, and WriteImageTargetFolder points it at a StagedTargetFolder's staging folder and
 * commits only after every file is written. SampleImageTargetRecord builds a record from a seed
 * for tests of these writers.
 */
#include "support/ImageTargetWriter.h"

#include <cereal/archives/json.hpp>
#include <cereal/archives/portable_binary.hpp>
#include <cereal/types/string.hpp>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "RIRERI/ObjectTracker/Framework/StagedTargetFolder.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"

namespace okaapi_test {

namespace {

using BinaryArchive = cereal::PortableBinaryOutputArchive;

BinaryArchive::Options archiveOptions(ByteOrder order) {
  return order == ByteOrder::kBig ? BinaryArchive::Options::BigEndian()
                                  : BinaryArchive::Options::LittleEndian();
}

// Writes the header then the elements; by default an N x 1 column, so the five distortion values
// give (5, 1), while asRow gives (1, 5).
template <class T, std::size_t N>
void writeMatrix(BinaryArchive& archive, const std::array<T, N>& elements, bool asRow = false) {
  const std::int32_t count = static_cast<std::int32_t>(N);
  archive(asRow ? std::int32_t(1) : count, asRow ? count : std::int32_t(1));
  for (const T& element : elements) archive(element);
}

void writeVector2(BinaryArchive& archive, const Eigen::Vector2d& v) {
  writeMatrix(archive, std::array<double, 2>{v.x(), v.y()});
}

// The archive lives in its own scope, which ends before stream.str() takes the bytes.
template <class Body>
std::string binaryFile(ByteOrder order, Body&& body) {
  std::ostringstream stream(std::ios::binary);
  {
    BinaryArchive archive(stream, archiveOptions(order));
    body(archive);
  }
  return stream.str();
}

}  // namespace

// Every value comes from one mt19937 seeded with `seed`, so equal seeds give equal records: a 64 x
// 48 random picture and five keypoints, the fourth at level 2 and the others at level 0, each
// mPosRes half its mPos.
ImageTargetFileRecord SampleImageTargetRecord(unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> position(0.0, 60.0);
  std::uniform_int_distribution<int> byte(0, 255);
  ImageTargetFileRecord record;
  record.name = "sample";
  record.templateCount = 3;
  record.planeValues = {-0.5, -0.375, 0.2, 0.2};
  record.configValues = {0.25f, 1.5f};
  record.distortion = {0.1, -0.05, 0.001, -0.002, 0.01};
  record.picture.allocate(64, 48);
  for (OKAVision::int32 y = 0; y < 48; ++y) {
    for (OKAVision::int32 x = 0; x < 64; ++x) {
      record.picture.at(x, y)[0] = static_cast<OKAVision::uint8>(byte(engine));
    }
  }
  for (int i = 0; i < 5; ++i) {
    RIRERI::TargetKeypoint keypoint;
    keypoint.mPos = Eigen::Vector2d(position(engine), position(engine));
    keypoint.mPosRes = keypoint.mPos * 0.5;
    keypoint.mObjPos = Eigen::Vector2d(position(engine) / 300.0, position(engine) / 300.0);
    keypoint.mValue = static_cast<float>(10 * i + 1);
    keypoint.mLevel = i == 3 ? 2 : 0;
    for (int bit = 0; bit < OKAVision::BinaryDescriptor::kBits; ++bit) {
      keypoint.mDescriptor.setBit(bit, (byte(engine) & 1) != 0);
    }
    record.keypoints.push_back(keypoint);
  }
  return record;
}

std::string ImageTargetConfigJson(const ImageTargetFileRecord& record) {
  std::ostringstream stream;
  {
    // The archive's destructor at the end of this scope completes the JSON text before
    // stream.str() reads it.
    cereal::JSONOutputArchive archive(stream);
    archive.startNode();
    // The JSON holds the fields in this order and nothing else; the picture, keypoints and camera
    // go into the binary files.
    archive(record.name, record.width, record.height, record.templateCount, record.boxMin[0],
            record.boxMin[1], record.boxMax[0], record.boxMax[1], record.planeValues[0],
            record.planeValues[1], record.planeValues[2], record.planeValues[3],
            record.configValues[0], record.configValues[1]);
    archive.finishNode();
  }
  return stream.str();
}

// Layout: a uint64 count, then per keypoint mPos, mPosRes and mObjPos as 2 x 1 double matrices,
// the level, the value and the descriptor's bytes with no length before them.
std::string ImageTargetKeypointBytes(const ImageTargetFileRecord& record, ByteOrder order) {
  return binaryFile(order, [&](BinaryArchive& archive) {
    archive(static_cast<std::uint64_t>(record.keypoints.size()));
    for (const RIRERI::TargetKeypoint& keypoint : record.keypoints) {
      writeVector2(archive, keypoint.mPos);
      writeVector2(archive, keypoint.mPosRes);
      writeVector2(archive, keypoint.mObjPos);
      archive(keypoint.mLevel, keypoint.mValue);
      const auto descriptor = keypoint.mDescriptor.toBytes();
      archive(cereal::binary_data(descriptor.data(), descriptor.size()));
    }
  });
}

std::string ImageTargetPictureBytes(const ImageTargetFileRecord& record, ByteOrder order) {
  return binaryFile(order, [&](BinaryArchive& archive) {
    const std::int32_t width = record.picture.width();
    const std::int32_t height = record.picture.height();
    // Header: the channel count and a row stride of width times channels, then the size as a 2 x 1
    // int32 matrix and the pixel count.
    archive(record.pictureChannels, width * record.pictureChannels);
    writeMatrix(archive, std::array<std::int32_t, 2>{width, height});
    // Multiplied as uint64, so the count cannot overflow int32.
    archive(static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height));
    for (std::int32_t y = 0; y < height; ++y) {
      // Row by row, width bytes each, so any padding between rows in memory stays out of the file.
      archive(cereal::binary_data(record.picture.row(y), static_cast<std::size_t>(width)));
    }
  });
}

std::string ImageTargetCameraBytes(const ImageTargetFileRecord& record, ByteOrder order) {
  return binaryFile(order, [&](BinaryArchive& archive) {
    writeMatrix(archive, record.cameraResolution);
    writeMatrix(archive, record.focalLength);
    writeMatrix(archive, record.principalPoint);
    writeMatrix(archive, record.distortion, record.distortionAsRow);
  });
}

bool WriteFileBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  stream.close();
  // failbit stays set once raised, so this one check after close reports a failed open, write or
  // close.
  return !stream.fail();
}

std::string ReadFileBytes(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::ostringstream buffer;
  buffer << stream.rdbuf();
  return buffer.str();
}

bool WriteImageTargetFiles(const std::filesystem::path& folder, const ImageTargetFileRecord& record,
                           ByteOrder order) {
  namespace files = RIRERI::TargetFiles;
  std::error_code error;
  // The error_code overload does not throw; a folder that cannot be made shows up as the first
  // file write failing.
  std::filesystem::create_directories(folder, error);
  // && stops at the first file that fails, leaving the ones after it unwritten.
  return WriteFileBytes(folder / files::kImageConfigFile, ImageTargetConfigJson(record)) &&
         WriteFileBytes(folder / files::kImageKeypointFile,
                        ImageTargetKeypointBytes(record, order)) &&
         WriteFileBytes(folder / files::kImagePictureFile,
                        ImageTargetPictureBytes(record, order)) &&
         WriteFileBytes(folder / files::kImageCameraFile, ImageTargetCameraBytes(record, order));
}

bool WriteImageTargetFolder(const std::filesystem::path& targetDataPath, const std::string& name,
                            const ImageTargetFileRecord& record, std::string* error) {
  std::string reason;
  const std::unique_ptr<RIRERI::StagedTargetFolder> staged =
      RIRERI::StagedTargetFolder::begin(targetDataPath, name, reason);
  // When begin returns null, it has already put its reason into `reason`, and control falls
  // through to the report below.
  if (staged && !WriteImageTargetFiles(staged->staging(), record)) {
    reason = "cannot write the target files into " + staged->staging().string() +
             " (the staging folder of " + staged->folder().string() + ")";
  } else if (staged && staged->commit(reason)) {
    return true;
  }
  // All three failures, begin, writing and commit, reach this line with their reason in `reason`.
  if (error != nullptr) *error = reason;
  return false;
}

}  // namespace okaapi_test
