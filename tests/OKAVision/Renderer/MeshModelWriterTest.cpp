/*
 * Writes a hand-built MeshModel to an OBJ file with writeMeshModelObj and reads it back through
 * ObjectModel::getMeshModel. The round trip is checked corner by corner and texture by texture,
 * along with the cases the writer refuses. Writing uses scale 1000 and reading uses 0.001, so
 * metres go to millimetres and back. Each check walks both index lists in step, so it holds only
 * while triangle order and sub-mesh order survive the trip.
 */
#include "OKAVision/Renderer/MeshModelWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "OKAVision/Common/WidePath.h"
#include "OKAVision/Renderer/ObjectModel.h"
#include "support/TestPaths.h"

namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
using OKAVision::MeshModel;

// The normal is always (0, 0, 1) and alpha is always 1, so the read-back normals can be compared
// for exact equality.
MeshModel::Vertex MakeVertex(float x, float y, float z, float u, float v, float grey) {
  MeshModel::Vertex vertex{};
  vertex.mPosition[0] = x, vertex.mPosition[1] = y, vertex.mPosition[2] = z;
  vertex.mNormal[2] = 1.0f;
  vertex.mColor[0] = vertex.mColor[1] = vertex.mColor[2] = grey;
  vertex.mColor[3] = 1.0f;
  vertex.mTexCoord[0] = u, vertex.mTexCoord[1] = v;
  return vertex;
}

// Two sub-meshes of one triangle each that share one texture, and a third without one, with
// vertex colours: written in millimetres and read back in metres they give the same corners
// (position, normal, texture coordinate, colour) and textures; the shared texture is written
// once.
TEST(MeshModelWriterTest, WrittenMeshReadsBackCornerForCorner) {
  MeshModel mesh;
  mesh.mLoaded = true;
  mesh.mHasColors = true;
  // Every pixel is (10, 20, 30) except (3, 1). The read-back checks at (0, 0) and (3, 1) would
  // catch a flipped or mirrored image.
  OKAVision::RGBImage texture(4, 2, {{10, 20, 30}});
  texture(3, 1) = OKAVision::PixelRGB8{{200, 100, 50}};
  mesh.mVertices = {MakeVertex(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f),
                    MakeVertex(0.1f, 0.0f, 0.0f, 1.0f, 0.0f, 0.25f),
                    MakeVertex(0.0f, 0.05f, 0.0f, 0.0f, 1.0f, 0.75f),
                    MakeVertex(0.1f, 0.05f, 0.02f, 1.0f, 1.0f, 1.0f),
                    MakeVertex(-0.01f, 0.0f, 0.03f, 0.5f, 0.25f, 0.125f)};
  // There are three triangles, and vertices 0 and 2 appear in more than one of them.
  mesh.mIndices = {0, 1, 2, 1, 3, 2, 0, 2, 4};
  // The first two entries hold the same image, and the third has none. The file checks below
  // expect a single PNG for both.
  mesh.mSubMeshes = {{0, 3, texture}, {3, 3, texture}, {6, 3, OKAVision::RGBImage()}};
  mesh.mHasTexture = true;

  const fs::path folder = okaapi_test::MakeTempDir("mesh_writer");
  const fs::path obj = folder / "out" / "model.obj";
  std::string error;
  // The factor 1000 turns metres into the file's millimetres, for example 0.1 m becomes 100.
  // Reading with 0.001 turns 100 back into 0.1.
  ASSERT_TRUE(OKAVision::writeMeshModelObj(mesh, obj, 1000.0f, &error)) << error;
  EXPECT_TRUE(fs::is_regular_file(folder / "out" / "model.mtl"));
  EXPECT_TRUE(fs::is_regular_file(folder / "out" / "model_texture0.png"));
  // No second PNG exists: the shared texture gets one file, and the untextured sub-mesh gets none.
  EXPECT_FALSE(fs::exists(folder / "out" / "model_texture1.png"));

  const OKAVision::ObjectModel<float> model(OKAVision::WideFromPath(obj), "m", "",
                                            Eigen::Vector3f(0, 1, 0), 0.001f);
  const auto back = model.getMeshModel(false);
  ASSERT_TRUE(back->mLoaded);
  ASSERT_EQ(back->mIndices.size(), mesh.mIndices.size());
  ASSERT_EQ(back->mSubMeshes.size(), 3u);
  // The comparison follows each index to its vertex, so vertex order or duplication in the
  // read-back mesh may differ as long as every corner matches.
  for (std::size_t i = 0; i < mesh.mIndices.size(); ++i) {
    const MeshModel::Vertex& a = mesh.mVertices[mesh.mIndices[i]];
    const MeshModel::Vertex& b = back->mVertices[back->mIndices[i]];
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(a.mPosition[k], b.mPosition[k], 1e-7f) << "corner " << i;
      EXPECT_EQ(a.mNormal[k], b.mNormal[k]) << "corner " << i;
      EXPECT_NEAR(a.mColor[k], b.mColor[k], 1e-6f) << "corner " << i;
    }
    EXPECT_NEAR(a.mTexCoord[0], b.mTexCoord[0], 1e-6f) << "corner " << i;
    EXPECT_NEAR(a.mTexCoord[1], b.mTexCoord[1], 1e-6f) << "corner " << i;
  }
  // Only the first two sub-meshes carry the texture. Its size and both sampled pixels must come
  // back unchanged.
  for (int k = 0; k < 2; ++k) {
    const OKAVision::RGBImage& read = back->mSubMeshes[static_cast<std::size_t>(k)].mTexture;
    ASSERT_EQ(read.width(), 4);
    ASSERT_EQ(read.height(), 2);
    EXPECT_EQ(read(0, 0), texture(0, 0));
    EXPECT_EQ(read(3, 1), texture(3, 1));
  }
  EXPECT_TRUE(back->mSubMeshes[2].mTexture.empty());
  fs::remove_all(folder);
}

// A mesh never read, or one without triangles, is refused; so is a folder that cannot be made.
TEST(MeshModelWriterTest, RefusesEmptyMeshesAndUnwritablePlaces) {
  const fs::path folder = okaapi_test::MakeTempDir("mesh_writer_refused");
  std::string error;
  // A default MeshModel has no indices, so the writer refuses it with an error text mentioning "no
  // triangles".
  EXPECT_FALSE(OKAVision::writeMeshModelObj(MeshModel(), folder / "a.obj", 1000.0f, &error));
  EXPECT_NE(error.find("no triangles"), std::string::npos) << error;

  MeshModel mesh;
  mesh.mLoaded = true;
  mesh.mVertices = {MakeVertex(0, 0, 0, 0, 0, 1), MakeVertex(1, 0, 0, 0, 0, 1),
                    MakeVertex(0, 1, 0, 0, 0, 1)};
  mesh.mIndices = {0, 1, 2};
  mesh.mSubMeshes = {{0, 3, OKAVision::RGBImage()}};
  // A regular file named "file" stands where the output folder should be, so making folder/file
  // cannot succeed.
  std::ofstream(folder / "file") << "a file where a folder should be";
  error.clear();
  EXPECT_FALSE(OKAVision::writeMeshModelObj(mesh, folder / "file" / "a.obj", 1000.0f, &error));
  EXPECT_FALSE(error.empty());
  // The folder "ok" does not exist yet, so success here shows that the writer creates missing
  // folders.
  EXPECT_TRUE(OKAVision::writeMeshModelObj(mesh, folder / "ok" / "a.obj", 1000.0f, &error));
  fs::remove_all(folder);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
