// Mesh files that are cut, lie about their counts or hold non-finite positions: the read fails
// with a reason that names the fault, without a crash and without allocating what the file
// claims.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "OKAVision/Common/WidePath.h"
#include "OKAVision/Renderer/MeshFileCounts.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "OKAVision/Renderer/ObjectModel.h"
#include "support/ChildProcess.h"
#include "support/ImageTargetWriter.h"
#include "support/TestPaths.h"

namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
using OKAVision::MeshModel;

using Corner = std::array<float, 3>;

const std::vector<Corner> kBoxCorners = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                         {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
const std::vector<std::array<std::int32_t, 3>> kBoxFaces = {
    {0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
    {2, 3, 7}, {2, 7, 6}, {1, 2, 6}, {1, 6, 5}, {0, 7, 3}, {0, 4, 7}};

// Largest growth of the resident memory a read of a few hundred bytes may cause: the importer
// and the mesh take some kilobytes; a count the file cannot hold asks for hundreds of megabytes.
constexpr long kMaxReadGrowthKilobytes = 64 * 1024;

// A binary little-endian PLY of the box whose header declares the given counts (-1: the real
// ones) and whose vertices are `corners`.
std::string BinaryPly(const std::vector<Corner>& corners, long long vertexCount = -1,
                      long long faceCount = -1) {
  std::string bytes = "ply\nformat binary_little_endian 1.0\ncomment a box\nelement vertex " +
                      std::to_string(vertexCount < 0 ? corners.size() : vertexCount) +
                      "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                      std::to_string(faceCount < 0 ? kBoxFaces.size() : faceCount) +
                      "\nproperty list uchar int vertex_indices\nend_header\n";
  for (const Corner& corner : corners) {
    bytes.append(reinterpret_cast<const char*>(corner.data()), sizeof(float) * 3);
  }
  for (const auto& face : kBoxFaces) {
    bytes.push_back(3);
    bytes.append(reinterpret_cast<const char*>(face.data()), sizeof(std::int32_t) * 3);
  }
  return bytes;
}

std::string AsciiPly(const std::vector<std::string>& corners) {
  std::string bytes = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(corners.size()) +
                      "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                      std::to_string(kBoxFaces.size()) +
                      "\nproperty list uchar int vertex_indices\nend_header\n";
  for (const std::string& corner : corners) bytes += corner + "\n";
  for (const auto& face : kBoxFaces) {
    bytes += "3 " + std::to_string(face[0]) + " " + std::to_string(face[1]) + " " +
             std::to_string(face[2]) + "\n";
  }
  return bytes;
}

std::string AsciiOff(long long vertexCount, long long faceCount) {
  std::string bytes = "OFF\n# a box\n" + std::to_string(vertexCount) + " " +
                      std::to_string(faceCount) + " 0\n";
  for (const Corner& c : kBoxCorners) {
    bytes += std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) + "\n";
  }
  for (const auto& face : kBoxFaces) {
    bytes += "3 " + std::to_string(face[0]) + " " + std::to_string(face[1]) + " " +
             std::to_string(face[2]) + "\n";
  }
  return bytes;
}

std::vector<Corner> WithCorner(std::size_t index, Corner corner) {
  std::vector<Corner> corners = kBoxCorners;
  corners[index] = corner;
  return corners;
}

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// How a read of `file` went in a child process: 0 refused with a reason containing `reason`
// naming `file`, 1 loaded, 2 refused for another reason or naming another file, 3 the resident
// memory grew by more than kMaxReadGrowthKilobytes.
int RefusalInChild(const fs::path& file, const std::string& reason, float unitScale) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A read that believed a false count would take the machine's memory.
  const rlimit limit{std::uint64_t{4} << 30, std::uint64_t{4} << 30};
  setrlimit(RLIMIT_AS, &limit);
#endif
  const long before = PeakKilobytes();
  const OKAVision::ObjectModel<float> model(OKAVision::WideFromPath(file), "m", "",
                                            Eigen::Vector3f(0, 1, 0), unitScale);
  const MeshModel mesh(model, std::wstring(), unitScale);
  if (PeakKilobytes() - before > kMaxReadGrowthKilobytes) return 3;
  if (mesh.mLoaded) return 1;
  return mesh.mErrorFile == file && mesh.mError.find(reason) != std::string::npos ? 0 : 2;
}

struct BrokenFile {
  const char* what;
  const char* file;
  std::string bytes;
  const char* reason;  // part of the error text
  float unitScale = 0.001f;
};

TEST(MeshModelValidationTest, BrokenFilesAreRefusedNamingTheFault) {
  const std::string box = BinaryPly(kBoxCorners);
  const std::size_t header = box.find("end_header\n") + 11;
  const std::size_t faces = header + kBoxCorners.size() * 12;
  std::vector<BrokenFile> cases = {
      {"vertex count 20 million", "lie.ply", BinaryPly(kBoxCorners, 20000000), "\"vertex\" records"},
      {"vertex count 2 billion", "lie.ply", BinaryPly(kBoxCorners, 2000000000), "2000000000"},
      {"vertex count beyond 64 bits", "lie.ply",
       [&] {
         std::string bytes = box;
         bytes.replace(bytes.find("vertex 8"), 8, "vertex 99999999999999999999999");
         return bytes;
       }(),
       "more bytes than any file holds"},
      {"face count 20 million", "lie.ply", BinaryPly(kBoxCorners, -1, 20000000), "\"face\" records"},
      // The ninth vertex takes the first face's bytes; that face reads as one without corners.
      {"vertex count one more", "lie.ply", BinaryPly(kBoxCorners, 9), "mNumIndices is 0"},
      {"OFF vertex count 20 million", "lie.off", AsciiOff(20000000, 12), "OFF header"},
      {"OFF face count 20 million", "lie.off", AsciiOff(8, 20000000), "\"face\" records"},
      {"NaN vertex", "nan.ply",
       BinaryPly(WithCorner(3, {std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.0f})),
       "vertex 3 of mesh 0 has a coordinate that is not a finite number: (nan, 1, 0)"},
      {"infinite vertex", "inf.ply",
       BinaryPly(WithCorner(6, {1.0f, -std::numeric_limits<float>::infinity(), 1.0f})),
       "vertex 6 of mesh 0 has a coordinate that is not a finite number: (1, -inf, 1)"},
      {"vertex beyond a float in metres", "huge.ply", BinaryPly(WithCorner(5, {1e38f, 0.0f, 1.0f})),
       "vertex 5 of mesh 0 has a coordinate that is not a finite number in metres", 1000.0f},
  };
  // Cut inside the face list at every byte of its last three faces and at its start.
  for (std::size_t length = box.size() - 39; length < box.size(); ++length) {
    cases.push_back({"cut inside the faces", "cut.ply", box.substr(0, length), ""});
  }
  cases.push_back({"cut at the faces", "cut.ply", box.substr(0, faces), ""});
  // Cut inside the header, from its format line to just before its end.
  for (std::size_t length = 18; length < header; length += 9) {
    cases.push_back({"cut inside the header", "cut.ply", box.substr(0, length), "PLY header"});
  }
  cases.push_back({"cut inside the vertices", "cut.ply", box.substr(0, header + 50), ""});
  const fs::path dir = okaapi_test::MakeTempDir("mesh_validation");
  for (const BrokenFile& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.bytes.size()) + " bytes");
    const fs::path file = dir / c.file;
    ASSERT_TRUE(okaapi_test::WriteFileBytes(file, c.bytes));
    const okaapi_test::ChildOutcome outcome = okaapi_test::RunInChild(
        [&] { return RefusalInChild(file, c.reason, c.unitScale); }, okaapi_test::ChildExit::kImmediate,
        std::chrono::seconds(60));
    EXPECT_TRUE(outcome.cleanExit()) << outcome.describe()
                                     << " (1 loaded, 2 another reason, 3 memory grew)";
  }
  // The reasons in full, read here.
  ASSERT_TRUE(okaapi_test::WriteFileBytes(dir / "lie.ply", BinaryPly(kBoxCorners, 2000000000)));
  const OKAVision::ObjectModel<float> lying(OKAVision::WideFromPath(dir / "lie.ply"), "m", "",
                                            Eigen::Vector3f(0, 1, 0), 0.001f);
  const MeshModel refused(lying, std::wstring(), 0.001f);
  EXPECT_FALSE(refused.mLoaded);
  EXPECT_EQ(refused.mError,
            "the PLY header declares 2000000000 \"vertex\" records of at least 12 bytes each: the "
            "records up to these need at least 24000000000 bytes, and " +
                std::to_string(box.size() - header) +
                " bytes follow the header (a cut file or a false count)");
  fs::remove_all(dir);
}

// The same files whole, binary and text, load as before: 8 corners, 12 triangles; counts that
// the bytes can hold pass the check.
TEST(MeshModelValidationTest, WholeFilesLoad) {
  const fs::path dir = okaapi_test::MakeTempDir("mesh_validation");
  const std::vector<std::string> corners = {"0 0 0", "1 0 0", "1 1 0", "0 1 0",
                                            "0 0 1", "1 0 1", "1 1 1", "0 1 1"};
  const std::pair<const char*, std::string> files[] = {
      {"box.ply", BinaryPly(kBoxCorners)}, {"ascii.ply", AsciiPly(corners)},
      {"box.off", AsciiOff(8, 12)}};
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    EXPECT_EQ(OKAVision::CheckDeclaredMeshCounts(bytes), "");
    ASSERT_TRUE(okaapi_test::WriteFileBytes(dir / name, bytes));
    const OKAVision::ObjectModel<float> model(OKAVision::WideFromPath(dir / name), "m", "",
                                              Eigen::Vector3f(0, 1, 0), 0.001f);
    const MeshModel mesh(model, std::wstring(), 0.001f);
    ASSERT_TRUE(mesh.mLoaded) << mesh.mError;
    EXPECT_EQ(mesh.mVertices.size(), 8u);
    EXPECT_EQ(mesh.mIndices.size(), 36u);
    EXPECT_LT((mesh.mBoundingBoxMax - Eigen::Vector3f::Constant(0.001f)).norm(), 1e-9f);
  }
  fs::remove_all(dir);
}

// The bound is a least size: the smallest records the format allows pass, one record more than
// the bytes can hold is refused; other formats and headers without an end are left to the
// importer.
TEST(MeshModelValidationTest, DeclaredCountsAreBoundByTheLeastRecordSize) {
  const std::string head =
      "ply\nformat binary_big_endian 1.0\nelement vertex 3\nproperty double x\n"
      "property list ushort uint idx\nelement edge 2\nend_header\n";
  // 3 x (8 + 2) + 2 x 1 = 32 bytes at least.
  EXPECT_EQ(OKAVision::CheckDeclaredMeshCounts(head + std::string(32, '\0')), "");
  EXPECT_NE(OKAVision::CheckDeclaredMeshCounts(head + std::string(31, '\0')), "");
  const std::string text = "ply\r\nformat ascii 1.0\r\nelement vertex 4\r\nproperty float x\r\n"
                           "property float y\r\nend_header\r\n";
  // 4 x 2 values of at least 2 bytes each, the last separator missing.
  EXPECT_EQ(OKAVision::CheckDeclaredMeshCounts(text + "1 2\n3 4\n5 6\n7 8"), "");
  EXPECT_NE(OKAVision::CheckDeclaredMeshCounts(text + "1 2\n3 4\n5 6\n7"), "");
  EXPECT_EQ(OKAVision::CheckDeclaredMeshCounts("ply\nelement vertex 99999999\n"),
            "the PLY header has no \"end_header\" line (a cut file)");
  EXPECT_EQ(OKAVision::CheckDeclaredMeshCounts("plywood\nend_header\n"), "");
  EXPECT_EQ(OKAVision::CheckDeclaredMeshCounts("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"), "");
  EXPECT_EQ(OKAVision::CheckDeclaredMeshCounts("COFF 1 0 0\n0 0 0 1 1 1 1\n"), "");
  EXPECT_NE(OKAVision::CheckDeclaredMeshCounts("NOFF\n300 1 0\n0 0 0\n"), "");
  EXPECT_EQ(OKAVision::CheckDeclaredMeshCounts(""), "");
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
