/*
 * Reads and writes the edge-model file in cereal's portable binary layout. The layout is a uint64
 * edge count, then per edge four 3-vectors (each with int32 rows and cols), a uint64 sample count
 * and the samples, then the two range values and the four generation parameters. readEdgeModel
 * bounds each count by the bytes left before resizing and checks the range values at the end.
 * loadEdgeModel adds the file checks and turns exceptions into a corrupt result;
 * edgeModelFileBytes produces the same layout.
 */
#include "OKAVision/Renderer/EdgeModelFile.h"

#include <cereal/archives/portable_binary.hpp>
#include <fstream>
#include <sstream>
#include <system_error>

#include "OKAVision/Common/PortableBinaryReader.h"
#include "OKAVision/Common/Profiler.h"

namespace OKAVision {

namespace {

constexpr uint64 kVectorBytes = 8 + 3 * 4;               // rows, cols, three floats
// An edge with no samples takes 88 bytes, so 880 bytes left admit at most 10 edges.
constexpr uint64 kMinEdgeBytes = 4 * kVectorBytes + 8;  // four vectors and the sample count

EdgeModelLoadResult Corrupt(std::string reason) {
  EdgeModelLoadResult result;
  result.mStatus = EdgeModelFileStatus::kCorrupt;
  result.mError = std::move(reason);
  return result;
}

bool ReadVector(PortableBinaryReader& reader, Eigen::Vector3f& vector, const char* what) {
  // Reads into a temporary, so the target is unchanged when the read fails.
  Eigen::Vector3f value;
  if (!reader.readMatrix(value.data(), 3, what)) return false;
  vector = value;
  return true;
}

bool ReadEdge(PortableBinaryReader& reader, EdgeModel::Edge& edge) {
  if (!ReadVector(reader, edge.mFaceNormal1, "first face normal") ||
      !ReadVector(reader, edge.mFaceNormal2, "second face normal") ||
      !ReadVector(reader, edge.mEndPointA, "first end point") ||
      !ReadVector(reader, edge.mEndPointB, "second end point")) {
    return false;
  }
  uint64 samples = 0;
  if (!reader.read(samples)) return false;
  // Dividing the remaining bytes avoids overflowing samples * 20, and a count that passes cannot
  // resize beyond what the file could hold.
  if (samples > reader.remaining() / kVectorBytes) {
    return reader.fail("sample count " + std::to_string(samples) + " exceeds the file");
  }
  edge.mSamplePoints.resize(static_cast<std::size_t>(samples));
  for (Eigen::Vector3f& point : edge.mSamplePoints) {
    if (!ReadVector(reader, point, "sample point")) return false;
  }
  return true;
}

}  // namespace

EdgeModelLoadResult readEdgeModel(std::istream& stream) {
  PortableBinaryReader reader(stream);
  auto model = std::make_shared<EdgeModel>();
  uint64 edges = 0;
  // A failed count read leaves the reader failed, so the following blocks are skipped and the
  // error is reported below.
  if (reader.read(edges) && edges > reader.remaining() / kMinEdgeBytes) {
    reader.fail("edge count " + std::to_string(edges) + " exceeds the file");
  }
  if (reader.ok()) {
    model->mEdges.resize(static_cast<std::size_t>(edges));
    for (EdgeModel::Edge& edge : model->mEdges) {
      if (!ReadEdge(reader, edge)) break;
    }
  }
  EdgeModel::GenerationParameters& parameters = model->mGenerationParameters;
  if (reader.ok()) {
    // The && chain stops at the first failed read. Its value is discarded because the failure
    // stays recorded in the reader.
    static_cast<void>(reader.read(model->mNumSharpEdges) &&
                      reader.read(model->mSilhouetteRangeEnd) &&
                      reader.read(parameters.mSampleSpacing) &&
                      reader.read(parameters.mCreaseAngle) && reader.read(parameters.mThird) &&
                      reader.read(parameters.mFourth));
  }
  if (!reader.ok()) return Corrupt(reader.error());
  // The sign is tested before the uint64 cast, which would turn a negative count into a huge one.
  // The silhouette end is only checked for sign, since EdgeModel clamps it.
  if (model->mNumSharpEdges < 0 || static_cast<uint64>(model->mNumSharpEdges) > edges) {
    return Corrupt("sharp edge count " + std::to_string(model->mNumSharpEdges) +
                   " is outside 0 .. " + std::to_string(edges));
  }
  if (model->mSilhouetteRangeEnd < 0) {
    return Corrupt("silhouette range end " + std::to_string(model->mSilhouetteRangeEnd) +
                   " is negative");
  }
  EdgeModelLoadResult result;
  result.mStatus = EdgeModelFileStatus::kOk;
  result.mModel = std::move(model);
  return result;
}

EdgeModelLoadResult loadEdgeModel(const std::filesystem::path& path) {
  OKA_PROFILE_BLOCK("OKAVision::loadEdgeModel");
  try {
    std::error_code ec;
    // The non-throwing overload reports errors as false. A missing path keeps mStatus at its
    // default rather than kCorrupt.
    if (!std::filesystem::is_regular_file(path, ec)) {
      EdgeModelLoadResult missing;
      missing.mError = path.string() + " is not a regular file";
      return missing;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) return Corrupt("cannot open " + path.string());
    return readEdgeModel(file);
  } catch (const std::exception& e) {
    return Corrupt(e.what());
  }
}

namespace {

void WriteEdgeModelVector(cereal::PortableBinaryOutputArchive& archive, const Eigen::Vector3f& v) {
  // Rows 3 and cols 1 as int32, then the three floats: the 20 bytes of kVectorBytes.
  archive(int32{3}, int32{1}, v.x(), v.y(), v.z());
}

}  // namespace

std::string edgeModelFileBytes(const EdgeModel& model, bool bigEndian) {
  std::ostringstream stream;
  {
    using Options = cereal::PortableBinaryOutputArchive::Options;
    // The archive lives in this inner scope, so it is finished before the bytes are taken.
    // cereal's portable archive records its byte order in the stream.
    cereal::PortableBinaryOutputArchive archive(
        stream, bigEndian ? Options::BigEndian() : Options::LittleEndian());
    archive(static_cast<uint64>(model.mEdges.size()));
    for (const EdgeModel::Edge& edge : model.mEdges) {
      WriteEdgeModelVector(archive, edge.mFaceNormal1);
      WriteEdgeModelVector(archive, edge.mFaceNormal2);
      WriteEdgeModelVector(archive, edge.mEndPointA);
      WriteEdgeModelVector(archive, edge.mEndPointB);
      archive(static_cast<uint64>(edge.mSamplePoints.size()));
      for (const Eigen::Vector3f& p : edge.mSamplePoints) WriteEdgeModelVector(archive, p);
    }
    const auto& g = model.mGenerationParameters;
    // Same order and types as the reader's final chain; the reserved members are not written.
    archive(model.mNumSharpEdges, model.mSilhouetteRangeEnd, g.mSampleSpacing, g.mCreaseAngle,
            g.mThird, g.mFourth);
  }
  return stream.str();
}

bool writeEdgeModelFile(const EdgeModel& model, const std::filesystem::path& path, bool bigEndian,
                        std::string* error) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    if (error != nullptr) *error = "cannot create " + path.parent_path().string() + ": " + ec.message();
    return false;
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << edgeModelFileBytes(model, bigEndian);
  file.close();
  // Checked after close, so a failure in opening, writing or closing returns false.
  if (!file) {
    if (error != nullptr) *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

}  // namespace OKAVision
