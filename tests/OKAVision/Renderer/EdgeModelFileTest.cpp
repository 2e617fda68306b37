/*
 * Tests the binary edge-model file format. The first byte is a byte-order marker. Then come an
 * 8-byte edge count and, per edge, two normals, two end points and a sample list. Each vector is
 * stored as two 4-byte dimension words followed by three floats. A 24-byte trailer holds the
 * sharp-edge count, the silhouette end and four generation parameters. Hand-written golden bytes,
 * file round trips in both byte orders, every truncation, damaged counts and headers, missing
 * paths and the fuzz seed corpus are all checked.
 */
#include "OKAVision/Renderer/EdgeModelFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "OKAVision/Common/WidePath.h"
#include "OKAVision/Renderer/EdgeModelGenerator.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "OKAVision/Renderer/ObjectModel.h"
#include "support/CADModelWriter.h"
#include "support/HexBytes.h"
#include "support/TestPaths.h"

namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
using OKAVision::EdgeModel;
using OKAVision::EdgeModelFileStatus;
using OKAVision::EdgeModelLoadResult;

using okaapi_test::ToHex;

// Parses an in-memory byte string through the same stream reader used for files.
EdgeModelLoadResult ReadBytes(const std::string& bytes) {
  std::istringstream stream(bytes);
  return OKAVision::readEdgeModel(stream);
}

// Compares edges field by field and then the trailer values. The reserved fields are checked
// separately where they matter.
void ExpectSameModel(const EdgeModel& a, const EdgeModel& b) {
  ASSERT_EQ(a.mEdges.size(), b.mEdges.size());
  for (std::size_t i = 0; i < a.mEdges.size(); ++i) {
    const EdgeModel::Edge& x = a.mEdges[i];
    const EdgeModel::Edge& y = b.mEdges[i];
    EXPECT_EQ(x.mFaceNormal1, y.mFaceNormal1) << i;
    EXPECT_EQ(x.mFaceNormal2, y.mFaceNormal2) << i;
    EXPECT_EQ(x.mEndPointA, y.mEndPointA) << i;
    EXPECT_EQ(x.mEndPointB, y.mEndPointB) << i;
    EXPECT_EQ(x.mSamplePoints, y.mSamplePoints) << i;
  }
  EXPECT_EQ(a.mNumSharpEdges, b.mNumSharpEdges);
  EXPECT_EQ(a.mSilhouetteRangeEnd, b.mSilhouetteRangeEnd);
  EXPECT_EQ(a.mGenerationParameters.mSampleSpacing, b.mGenerationParameters.mSampleSpacing);
  EXPECT_EQ(a.mGenerationParameters.mCreaseAngle, b.mGenerationParameters.mCreaseAngle);
  EXPECT_EQ(a.mGenerationParameters.mThird, b.mGenerationParameters.mThird);
  EXPECT_EQ(a.mGenerationParameters.mFourth, b.mGenerationParameters.mFourth);
}

// One edge with one sample and small exact values.
EdgeModel GoldenModel() {
  EdgeModel model;
  EdgeModel::Edge edge;
  edge.mFaceNormal1 = Eigen::Vector3f(1, 0, 0);
  edge.mFaceNormal2 = Eigen::Vector3f(0, 1, 0);
  edge.mEndPointA = Eigen::Vector3f(0.5f, 0.5f, -1.0f);
  edge.mEndPointB = Eigen::Vector3f(0.5f, 0.5f, 1.0f);
  edge.mSamplePoints = {Eigen::Vector3f(0.5f, 0.5f, 0.0f)};
  model.mEdges.push_back(edge);
  model.mNumSharpEdges = 1;
  model.mSilhouetteRangeEnd = 1;
  model.mGenerationParameters = {0.25f, 44.0f, 1.0f, 1000};
  return model;
}

// Every byte of the little-endian file, by hand from the layout.
constexpr const char* kGoldenHex =
    "01"                                  // marker: little-endian
    "0100000000000000"                    // one edge
    "0300000001000000" "0000803f" "00000000" "00000000"  // normal 1 (1, 0, 0)
    "0300000001000000" "00000000" "0000803f" "00000000"  // normal 2 (0, 1, 0)
    "0300000001000000" "0000003f" "0000003f" "000080bf"  // A (0.5, 0.5, -1)
    "0300000001000000" "0000003f" "0000003f" "0000803f"  // B (0.5, 0.5, 1)
    "0100000000000000"                                   // one sample
    "0300000001000000" "0000003f" "0000003f" "00000000"  // (0.5, 0.5, 0)
    "01000000" "01000000"                                // sharp edges, silhouette end
    "0000803e" "00003042" "0000803f" "e8030000";         // 0.25, 44, 1, 1000

TEST(EdgeModelFileTest, GoldenBytesInBothByteOrders) {
  // `false` selects little-endian output. The golden hex string gives every byte of it.
  const std::string little = OKAVision::edgeModelFileBytes(GoldenModel(), false);
  EXPECT_EQ(ToHex(little), kGoldenHex);
  const std::string big = OKAVision::edgeModelFileBytes(GoldenModel(), true);
  ASSERT_EQ(big.size(), little.size());
  // The big-endian file has the same size. Its first nine bytes are the marker and the edge count,
  // and the next twelve are the first vector header and its first float.
  EXPECT_EQ(ToHex(big.substr(0, 9)), "000000000000000001");
  EXPECT_EQ(ToHex(big.substr(9, 12)), "00000003000000013f800000");
  for (const std::string* bytes : {&little, &big}) {
    const EdgeModelLoadResult read = ReadBytes(*bytes);
    ASSERT_TRUE(read.ok()) << read.mError;
    ExpectSameModel(*read.mModel, GoldenModel());
    // The reserved fields are not written by the golden model. After reading they hold their
    // defaults.
    EXPECT_EQ(read.mModel->mReservedValue, 0);
    EXPECT_FALSE(read.mModel->mReservedFlag);
  }
}

TEST(EdgeModelFileTest, GeneratedFixtureRoundTripsThroughFilesInBothOrders) {
  const fs::path dir = okaapi_test::MakeTempDir("edge");
  ASSERT_TRUE(okaapi_test::WriteCADModelFiles(okaapi_test::MakeCylinderSolid(), dir / "c.obj",
                                              OKAVision::RGBImage()));
  const OKAVision::ObjectModel<float> object(OKAVision::WideFromPath(dir / "c.obj"), "c", "",
                                             Eigen::Vector3f(0, 1, 0), 0.001f);
  // Generates edges from a cylinder mesh written by the test kit, so the round trip covers real
  // normals and many samples, not just one edge.
  const EdgeModel generated = OKAVision::generateEdgeModel(*object.getMeshModel(false));
  ASSERT_FALSE(generated.mEdges.empty());
  for (bool bigEndian : {false, true}) {
    const fs::path file = dir / (bigEndian ? "be.dat" : "le.dat");
    ASSERT_TRUE(OKAVision::writeEdgeModelFile(generated, file, bigEndian));
    const EdgeModelLoadResult read = OKAVision::loadEdgeModel(file);
    ASSERT_TRUE(read.ok()) << read.mError;
    ExpectSameModel(*read.mModel, generated);
  }
}

TEST(EdgeModelFileTest, EmptyModelsAndEdgesWithoutSamples) {
  EdgeModel empty;
  empty.mNumSharpEdges = 0;
  empty.mSilhouetteRangeEnd = 7;  // beyond the edge count: kept, clamped by users
  empty.mGenerationParameters = {0.5f, 10.0f, 2.0f, -3};
  for (bool bigEndian : {false, true}) {
    const EdgeModelLoadResult read = ReadBytes(OKAVision::edgeModelFileBytes(empty, bigEndian));
    ASSERT_TRUE(read.ok()) << read.mError;
    ExpectSameModel(*read.mModel, empty);
    // The silhouette end is stored as given, but the accessor clamps it to the edge count, here 0.
    EXPECT_EQ(read.mModel->silhouetteRangeEnd(), 0u);
  }
  EdgeModel bare = GoldenModel();
  // An edge with an empty sample list is written with a zero count and read back empty.
  bare.mEdges[0].mSamplePoints.clear();
  const EdgeModelLoadResult read = ReadBytes(OKAVision::edgeModelFileBytes(bare));
  ASSERT_TRUE(read.ok()) << read.mError;
  EXPECT_TRUE(read.mModel->mEdges[0].mSamplePoints.empty());
}

// Every proper prefix of a valid file fails cleanly, in both byte orders.
TEST(EdgeModelFileTest, EveryTruncationFails) {
  for (bool bigEndian : {false, true}) {
    const std::string bytes = OKAVision::edgeModelFileBytes(GoldenModel(), bigEndian);
    // Every length from 0 up to one byte short of the full file is tried. Each must be reported as
    // corrupt, with no model and a non-empty message.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
      const EdgeModelLoadResult read = ReadBytes(bytes.substr(0, length));
      EXPECT_EQ(read.mStatus, EdgeModelFileStatus::kCorrupt) << length;
      EXPECT_FALSE(read.mModel) << length;
      EXPECT_FALSE(read.mError.empty()) << length;
    }
  }
}

// Damaged counts and headers, each as (byte offset, replacement bytes) into the golden file.
TEST(EdgeModelFileTest, CorruptCountsAndHeadersFail) {
  const std::string golden = OKAVision::edgeModelFileBytes(GoldenModel());
  // The sample count follows the marker (1 byte), the edge count (8 bytes) and four vectors of 20
  // bytes each. Each vector takes 8 header bytes plus 12 float bytes.
  const std::size_t sampleCountAt = 1 + 8 + 4 * 20;
  // The trailer is 24 bytes: sharp-edge count 4, silhouette end 4, and four 4-byte parameters.
  const std::size_t trailerAt = golden.size() - 24;
  const struct {
    const char* what;
    std::size_t offset;
    std::string bytes;
  } cases[] = {
      {"huge edge count", 1, std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8)},
      {"edge count one too many", 1, std::string("\x02\0\0\0\0\0\0\0", 8)},
      {"huge sample count", sampleCountAt, std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8)},
      {"vector of 4 rows", 9, std::string("\x04\0\0\0", 4)},
      {"vector of negative rows", 9, std::string("\xfd\xff\xff\xff\xff\xff\xff\xff", 8)},
      {"sample of 3 x 3", sampleCountAt + 8 + 4, std::string("\x03\0\0\0", 4)},
      {"sharp edges above the count", trailerAt, std::string("\x02\0\0\0", 4)},
      {"negative sharp edges", trailerAt, std::string("\xff\xff\xff\xff", 4)},
      {"negative silhouette end", trailerAt + 4, std::string("\xff\xff\xff\xff", 4)},
      {"byte-order marker 2", 0, std::string("\x02", 1)},
  };
  for (const auto& c : cases) {
    std::string bytes = golden;
    bytes.replace(c.offset, c.bytes.size(), c.bytes);
    const EdgeModelLoadResult read = ReadBytes(bytes);
    EXPECT_EQ(read.mStatus, EdgeModelFileStatus::kCorrupt) << c.what;
    EXPECT_FALSE(read.mModel) << c.what;
  }
  // A 1 x 3 vector holds three values as well and is accepted.
  std::string row = golden;
  // Rows and columns of 1 and 3 give the same three values as 3 and 1. The reader must accept this
  // layout.
  row.replace(9, 8, std::string("\x01\0\0\0\x03\0\0\0", 8));
  EXPECT_TRUE(ReadBytes(row).ok());
}

TEST(EdgeModelFileTest, MissingPathsAndFolders) {
  const fs::path dir = okaapi_test::MakeTempDir("edge");
  EdgeModelLoadResult read = OKAVision::loadEdgeModel(dir / "none.dat");
  EXPECT_EQ(read.mStatus, EdgeModelFileStatus::kMissing);
  EXPECT_FALSE(read.mModel);
  // A folder and an empty path are reported as missing, like an absent file.
  read = OKAVision::loadEdgeModel(dir);
  EXPECT_EQ(read.mStatus, EdgeModelFileStatus::kMissing);
  read = OKAVision::loadEdgeModel(fs::path());
  EXPECT_EQ(read.mStatus, EdgeModelFileStatus::kMissing);
  std::ofstream(dir / "empty.dat", std::ios::binary).close();
  read = OKAVision::loadEdgeModel(dir / "empty.dat");
  // An existing but empty file is corrupt, not missing.
  EXPECT_EQ(read.mStatus, EdgeModelFileStatus::kCorrupt);
}

// The fuzzer's seeds are files of the test kit's writer; each must load. Regenerated with
// OKAAPI_REGENERATE_GOLDEN=1.
TEST(EdgeModelFuzzSeedTest, SeedsAreWriterFiles) {
  const fs::path corpus =
      okaapi_test::TestDataDir() / ".." / ".." / "fuzz" / "corpus" / "EdgeModelFile";
  EdgeModel twoEdges = GoldenModel();
  // The second edge gets one more sample than the first, so the seed has edges with different
  // sample counts.
  twoEdges.mEdges.push_back(twoEdges.mEdges[0]);
  twoEdges.mEdges[1].mSamplePoints.push_back(Eigen::Vector3f(0.5f, 0.5f, 0.5f));
  twoEdges.mSilhouetteRangeEnd = 2;
  const struct {
    const char* name;
    EdgeModel model;
    bool bigEndian;
  } seeds[] = {{"one_edge_le.dat", GoldenModel(), false},
               {"two_edges_be.dat", twoEdges, true},
               {"empty_le.dat", EdgeModel(), false}};
  // The corpus files are rewritten only when the environment variable is set. Otherwise the
  // checked-in seeds must load and match these models.
  if (std::getenv("OKAAPI_REGENERATE_GOLDEN") != nullptr) {
    fs::create_directories(corpus);
    for (const auto& seed : seeds) {
      ASSERT_TRUE(OKAVision::writeEdgeModelFile(seed.model, corpus / seed.name, seed.bigEndian));
    }
  }
  for (const auto& seed : seeds) {
    const EdgeModelLoadResult read = OKAVision::loadEdgeModel(corpus / seed.name);
    ASSERT_TRUE(read.ok()) << seed.name << ": " << read.mError;
    ExpectSameModel(*read.mModel, seed.model);
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
