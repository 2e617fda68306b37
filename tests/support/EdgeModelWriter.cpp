/*
 * Serialises an edge model into cereal portable-binary bytes and can write them to a file. The
 * layout is the edge count, then for each edge two face normals, two end points, the sample count
 * and the samples. It ends with the sharp-edge count, the silhouette range end and four generation
 * parameters.
 */
#include "support/EdgeModelWriter.h"

#include <cereal/archives/portable_binary.hpp>
#include <fstream>
#include <sstream>

namespace okaapi_test {

namespace {

void WriteVector(cereal::PortableBinaryOutputArchive& archive, const Eigen::Vector3f& v) {
  // Each vector is written as a 3 by 1 matrix: the row and column counts as 32-bit integers, then
  // three floats.
  archive(std::int32_t{3}, std::int32_t{1}, v.x(), v.y(), v.z());
}

}  // namespace

std::string EdgeModelFileBytes(const OKAVision::EdgeModel& model, bool bigEndian) {
  std::ostringstream stream;
  {
    using Options = cereal::PortableBinaryOutputArchive::Options;
    // The archive lives in its own block, so it is finished before the bytes are taken from the
    // stream.
    cereal::PortableBinaryOutputArchive archive(
        stream, bigEndian ? Options::BigEndian() : Options::LittleEndian());
    archive(static_cast<std::uint64_t>(model.mEdges.size()));
    for (const OKAVision::EdgeModel::Edge& edge : model.mEdges) {
      WriteVector(archive, edge.mFaceNormal1);
      WriteVector(archive, edge.mFaceNormal2);
      WriteVector(archive, edge.mEndPointA);
      WriteVector(archive, edge.mEndPointB);
      archive(static_cast<std::uint64_t>(edge.mSamplePoints.size()));
      for (const Eigen::Vector3f& p : edge.mSamplePoints) WriteVector(archive, p);
    }
    const auto& g = model.mGenerationParameters;
    archive(model.mNumSharpEdges, model.mSilhouetteRangeEnd, g.mSampleSpacing, g.mCreaseAngle,
            g.mThird, g.mFourth);
  }
  return stream.str();
}

bool WriteEdgeModelFile(const OKAVision::EdgeModel& model, const std::filesystem::path& path,
                        bool bigEndian, std::string* error) {
  std::error_code ec;
  // A failure to create the folders is not reported here; it shows up when the file cannot be
  // opened.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << EdgeModelFileBytes(model, bigEndian);
  file.close();
  // Checked after close, so a failed open, write or close all return false.
  if (!file) {
    if (error != nullptr) *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

}  // namespace okaapi_test
