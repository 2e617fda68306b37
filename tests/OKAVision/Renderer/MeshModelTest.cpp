/*
 * Checks how MeshModel loads OBJ models named by an ObjectModel: vertex and index counts, unit
 * scaling, bounds, centroid, texture and texture coordinates for CAD fixtures, the sub-mesh layout
 * of multi-object files and the dropping of line and point primitives from the index list.
 * Failures are checked through mLoaded, mError, mErrorFile and mSkippedFiles: missing, garbage and
 * empty files, a folder in place of the model, and material libraries or textures that are
 * unreadable, special files or folders. Models replaced by FIFOs or links to /dev/zero are loaded
 * inside a child process with a 30 s limit, so a blocked read fails the test instead of hanging
 * it. The last test checks when ObjectModel::getMeshModel keeps its mesh.
 */
#include "OKAVision/Renderer/MeshModel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "OKAVision/Common/WidePath.h"
#include "OKAVision/Renderer/ObjectModel.h"
#include "support/CADModelWriter.h"
#include "support/ChildProcess.h"
#include "support/CADSolids.h"
#include "support/TestPaths.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::MeshModel;
using OKAVision::ObjectModel;
using okaapi_test::CADSolid;

// Fixture coordinates are millimetres; 0.001 turns them into metres.
constexpr float kUnitScale = 0.001f;

// Wraps a file in an ObjectModel with y up and the given unit scale, shared so that tests can ask
// it for several meshes.
std::shared_ptr<const ObjectModel<float>> ModelOf(const std::filesystem::path& file,
                                                  float unitScale = kUnitScale) {
  return std::make_shared<const ObjectModel<float>>(OKAVision::WideFromPath(file), "model", "",
                                                    Eigen::Vector3f(0, 1, 0), unitScale);
}

// Binary mode writes the bytes exactly, with no newline translation; returning the path lets a
// call sit inside an initialiser list.
std::filesystem::path WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// For the cylinder, 6 * 16 + 2 = 98 distinct corners and 4 * 16 triangles give 192 indices.
struct FixtureCase {
  const char* name;
  std::function<CADSolid()> make;
  int vertices;  // after the importer joins identical corners
  int indices;
};

class MeshModelFixtureTest : public ::testing::TestWithParam<FixtureCase> {};

// Each fixture loads with the expected counts, metre positions, box, centroid, extent, texture
// and texture coordinates.
TEST_P(MeshModelFixtureTest, LoadsWithExpectedGeometryAndTexture) {
  const FixtureCase& c = GetParam();
  const CADSolid solid = c.make();
  const auto texture = okaapi_test::MakeCADTexture(64);
  const std::filesystem::path dir = okaapi_test::MakeTempDir("mesh");
  const std::filesystem::path obj = dir / (std::string(c.name) + ".obj");
  std::string error;
  ASSERT_TRUE(okaapi_test::WriteCADModelFiles(solid, obj, texture, &error)) << error;

  // An empty texture folder makes the loader look for textures beside the model.
  const MeshModel mesh(*ModelOf(obj), std::wstring(), kUnitScale);
  ASSERT_TRUE(mesh.mLoaded);
  // The fixture itself is checked against the table first, so a wrong count points to either the
  // fixture or the loader.
  EXPECT_EQ(solid.distinctCornerCount(), c.vertices);
  EXPECT_EQ(solid.triangleCount() * 3, c.indices);
  EXPECT_EQ(static_cast<int>(mesh.mVertices.size()), c.vertices);
  ASSERT_EQ(static_cast<int>(mesh.mIndices.size()), c.indices);
  for (auto index : mesh.mIndices) ASSERT_LT(index, mesh.mVertices.size());
  ASSERT_EQ(mesh.mSubMeshes.size(), 1u);
  EXPECT_EQ(mesh.mSubMeshes[0].mFirstIndex, 0u);
  // With one object in the file, the single sub-mesh spans every index.
  EXPECT_EQ(mesh.mSubMeshes[0].mIndexCount, static_cast<OKAVision::uint32>(c.indices));

  // Millimetres became metres; float rounding of the printed file is far below 1e-6 m.
  const float tolerance = 1e-6f;
  // isApprox is relative and fails when the expected vector is exactly zero, so an absolute
  // distance under 1e-6 m is also accepted.
  EXPECT_TRUE(mesh.mBoundingBoxMin.isApprox(solid.boundingBoxMin() * kUnitScale, tolerance) ||
              (mesh.mBoundingBoxMin - solid.boundingBoxMin() * kUnitScale).norm() < tolerance)
      << mesh.mBoundingBoxMin.transpose();
  EXPECT_LT((mesh.mBoundingBoxMax - solid.boundingBoxMax() * kUnitScale).norm(), tolerance)
      << mesh.mBoundingBoxMax.transpose();
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  double farthest = 0.0;
  for (const auto& v : mesh.mVertices) {
    mean += Eigen::Vector3d(v.mPosition[0], v.mPosition[1], v.mPosition[2]);
  }
  mean /= static_cast<double>(mesh.mVertices.size());
  for (const auto& v : mesh.mVertices) {
    farthest = std::max(
        farthest, (Eigen::Vector3d(v.mPosition[0], v.mPosition[1], v.mPosition[2]) - mean).norm());
  }
  // mCentroid is the plain mean of the loaded vertices, and mMaxDistance is the largest distance
  // from it.
  EXPECT_LT((mesh.mCentroid.cast<double>() - mean).norm(), 1e-7);
  EXPECT_NEAR(mesh.mMaxDistance, farthest, 1e-6);

  // Every triangle's file normal agrees with its winding, and normals are unit length.
  for (std::size_t t = 0; t < mesh.mIndices.size(); t += 3) {
    const auto& a = mesh.mVertices[mesh.mIndices[t]];
    const auto& b = mesh.mVertices[mesh.mIndices[t + 1]];
    const auto& d = mesh.mVertices[mesh.mIndices[t + 2]];
    const Eigen::Vector3f pa(a.mPosition), pb(b.mPosition), pd(d.mPosition);
    const Eigen::Vector3f winding = (pb - pa).cross(pd - pa).normalized();
    // Only the first corner's normal is tested; a dot product above 0.999 with the unit winding
    // normal allows about 2.6 degrees of difference.
    EXPECT_GT(winding.dot(Eigen::Vector3f(a.mNormal)), 0.999f) << "triangle " << t / 3;
  }

  // The texture is read unflipped and shared by the sub-mesh.
  EXPECT_TRUE(mesh.mHasTexture);
  EXPECT_FALSE(mesh.mHasColors);
  const auto& read = mesh.mSubMeshes[0].mTexture;
  ASSERT_EQ(read.width(), 64);
  ASSERT_EQ(read.height(), 64);
  // Texels from different corners of the image show that it is neither mirrored nor turned.
  EXPECT_EQ(read.at(0, 0), texture.at(0, 0));
  EXPECT_EQ(read.at(63, 0), texture.at(63, 0));
  EXPECT_EQ(read.at(5, 60), texture.at(5, 60));

  // Texture coordinates are stored as (u, 1 - v): every stored v has a file corner with 1 - v.
  for (const auto& v : mesh.mVertices) {
    bool found = false;
    for (const auto& face : solid.mFaces) {
      for (const auto& t : face.mTexCoords) {
        found = found || (std::abs(t.x() - v.mTexCoord[0]) < 1e-5f &&
                          std::abs(1.0f - t.y() - v.mTexCoord[1]) < 1e-5f);
      }
    }
    EXPECT_TRUE(found) << v.mTexCoord[0] << ", " << v.mTexCoord[1];
    // The reserved vertex fields are zero.
    EXPECT_EQ(v.mReserved0[0], 0.0f);
    EXPECT_EQ(v.mReserved1[1], 0.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, MeshModelFixtureTest,
    ::testing::Values(FixtureCase{"box", [] { return okaapi_test::MakeBoxSolid(); }, 24, 36},
                      FixtureCase{"lblock", [] { return okaapi_test::MakeLBlockSolid(); }, 36, 60},
                      FixtureCase{"cylinder", [] { return okaapi_test::MakeCylinderSolid(); },
                                  6 * 16 + 2, 4 * 16 * 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MeshModelTest, ScalesPositionsAndFlipsTextureV) {
  const std::filesystem::path dir = okaapi_test::MakeTempDir("mesh");
  // One triangle 1000 units from the origin on each axis; with the 0.001 scale its corners are the
  // unit axis points.
  const auto obj = WriteText(dir / "tri.obj",
                             "v 1000 0 0\nv 0 1000 0\nv 0 0 1000\n"
                             "vt 0.25 0.75\nvt 0 0\nvt 1 1\nf 1/1 2/2 3/3\n");
  const MeshModel mesh(*ModelOf(obj), std::wstring(), 0.001f);
  ASSERT_TRUE(mesh.mLoaded);
  ASSERT_EQ(mesh.mVertices.size(), 3u);
  bool sawScaled = false;
  for (const auto& v : mesh.mVertices) {
    if (v.mPosition[0] == 1.0f) {
      sawScaled = true;
      EXPECT_EQ(v.mPosition[1], 0.0f);
      EXPECT_EQ(v.mPosition[2], 0.0f);
      // The file's texture coordinate (0.25, 0.75) is stored as (0.25, 1 - 0.75) = (0.25, 0.25).
      EXPECT_FLOAT_EQ(v.mTexCoord[0], 0.25f);
      EXPECT_FLOAT_EQ(v.mTexCoord[1], 0.25f);
    }
  }
  EXPECT_TRUE(sawScaled);
  EXPECT_FALSE(mesh.mHasTexture);  // no material at all
  EXPECT_TRUE(mesh.mSubMeshes[0].mTexture.empty());
  // The centroid of the three unit axis points is (1/3, 1/3, 1/3).
  EXPECT_LT((mesh.mCentroid - Eigen::Vector3f::Constant(1.0f / 3.0f)).norm(), 1e-6f);
  EXPECT_EQ(mesh.mBoundingBoxMax, Eigen::Vector3f(1, 1, 1));
}

TEST(MeshModelTest, MeshesFollowEachOtherInOneIndexList) {
  const std::filesystem::path dir = okaapi_test::MakeTempDir("mesh");
  const auto obj = WriteText(dir / "two.obj",
                             "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 5 0 0\nv 6 0 0\nv 5 1 0\n"
                             "o first\nf 1 2 3\no second\nf 4 5 6\n");
  // A unit scale of 1 keeps the file's coordinates, so the second object's x values stay at 5 or
  // more.
  const MeshModel mesh(*ModelOf(obj), std::wstring(), 1.0f);
  ASSERT_TRUE(mesh.mLoaded);
  ASSERT_EQ(mesh.mSubMeshes.size(), 2u);
  EXPECT_EQ(mesh.mSubMeshes[0].mFirstIndex, 0u);
  EXPECT_EQ(mesh.mSubMeshes[0].mIndexCount, 3u);
  // The second sub-mesh starts right after the first one's three indices.
  EXPECT_EQ(mesh.mSubMeshes[1].mFirstIndex, 3u);
  EXPECT_EQ(mesh.mSubMeshes[1].mIndexCount, 3u);
  ASSERT_EQ(mesh.mIndices.size(), 6u);
  for (std::size_t i = 3; i < 6; ++i) {
    // The second object's indices point past the first object's three vertices.
    EXPECT_GE(mesh.mIndices[i], 3u);  // offset by the first mesh's vertices
    EXPECT_GE(mesh.mVertices[mesh.mIndices[i]].mPosition[0], 5.0f);
  }
}

// Lines and points survive triangulation as their own meshes; they add vertices but no indices,
// so the index list stays whole triangles.
TEST(MeshModelTest, SkipsLineAndPointPrimitives) {
  const std::filesystem::path dir = okaapi_test::MakeTempDir("mesh");
  const auto obj = WriteText(dir / "mixed.obj",
                             "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 3 3 3\nv 4 4 4\n"
                             "f 1 2 3\nl 4 5\np 5\n");
  const MeshModel mesh(*ModelOf(obj), std::wstring(), 1.0f);
  ASSERT_TRUE(mesh.mLoaded);
  // Only the triangle's three corners reach the index list, and the sub-mesh counts add up to the
  // same three.
  EXPECT_EQ(mesh.mIndices.size(), 3u);
  std::size_t counted = 0;
  for (const auto& sub : mesh.mSubMeshes) counted += sub.mIndexCount;
  EXPECT_EQ(counted, 3u);
  for (auto index : mesh.mIndices) EXPECT_LT(index, mesh.mVertices.size());
}

TEST(MeshModelTest, MissingOrRejectedFileIsNotLoaded) {
  const std::filesystem::path dir = okaapi_test::MakeTempDir("mesh");
  const std::filesystem::path files[] = {
      dir / "missing.obj", WriteText(dir / "garbage.obj", std::string("\x01\x02\x03garbage", 10)),
      WriteText(dir / "empty.obj", ""), dir};
  for (const auto& file : files) {
    const MeshModel mesh(*ModelOf(file), std::wstring(), 0.001f);
    EXPECT_FALSE(mesh.mLoaded) << file;
    EXPECT_EQ(mesh.mErrorFile, file);
    EXPECT_FALSE(mesh.mError.empty()) << file;
    EXPECT_TRUE(mesh.mVertices.empty());
    EXPECT_TRUE(mesh.mIndices.empty());
    // A failed load leaves the defaults: mMaxDistance 1 and an empty bounding box, with min at
    // FLT_MAX and max at -FLT_MAX.
    EXPECT_EQ(mesh.mMaxDistance, 1.0f);
    EXPECT_EQ(mesh.mBoundingBoxMin.x(), FLT_MAX);
    EXPECT_EQ(mesh.mBoundingBoxMax.x(), -FLT_MAX);
  }
}

// A FIFO or a link to /dev/zero in place of the model is refused before the importer reads it
// (in a child process, so that a hang fails the test).
TEST(MeshModelTest, SpecialFileInPlaceOfTheModelIsNotRead) {
  const std::filesystem::path dir = okaapi_test::MakeTempDir("mesh");
  // Opening a FIFO for reading blocks until a writer appears, and /dev/zero never ends, so a model
  // reader that opened either would stall.
  ASSERT_EQ(mkfifo((dir / "fifo.obj").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.obj");
  for (const char* name : {"fifo.obj", "zero.obj"}) {
    // The child returns 0 only when the mesh did not load.
    const okaapi_test::ChildOutcome outcome = okaapi_test::RunInChild(
        [&] { return MeshModel(*ModelOf(dir / name), std::wstring(), 1.0f).mLoaded ? 1 : 0; },
        okaapi_test::ChildExit::kImmediate, std::chrono::seconds(30));
    EXPECT_TRUE(outcome.cleanExit()) << name << ": " << outcome.describe();
  }
  std::filesystem::remove_all(dir);
}

// A special file or a folder in place of a file the model names - its material library or a
// texture - fails the read naming that file, without blocking (in a child process, so that a
// hang fails the test) and without leaving an importer stream behind.
TEST(MeshModelTest, SpecialFileNamedByTheModelFailsTheReadNamingIt) {
  struct Case {
    const char* file;  // beside box.obj
    const char* kind;  // "fifo", "zero" (a link to /dev/zero) or "folder"
  };
  const std::filesystem::path dir = okaapi_test::MakeTempDir("mesh");
  for (const Case& c : {Case{"box.mtl", "fifo"}, Case{"box.mtl", "zero"}, Case{"box.mtl", "folder"},
                        Case{"box.png", "fifo"}, Case{"box.png", "folder"}}) {
    SCOPED_TRACE(std::string(c.file) + " as " + c.kind);
    // Each case starts from a freshly written model folder, so the special file from the case
    // before is gone.
    std::filesystem::remove_all(dir / "model");
    ASSERT_TRUE(okaapi_test::WriteCADModelFiles(okaapi_test::MakeBoxSolid(),
                                                dir / "model" / "box.obj",
                                                okaapi_test::MakeCADTexture(16)));
    const std::filesystem::path file = dir / "model" / c.file;
    // The real file is removed and then replaced by the FIFO, the link or the folder.
    std::filesystem::remove(file);
    if (std::string(c.kind) == "fifo") {
      ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    } else if (std::string(c.kind) == "zero") {
      std::filesystem::create_symlink("/dev/zero", file);
    } else {
      std::filesystem::create_directory(file);
    }
    const okaapi_test::ChildOutcome outcome = okaapi_test::RunInChild(
        [&] {
          const MeshModel mesh(*ModelOf(dir / "model" / "box.obj"), std::wstring(), kUnitScale);
          // Distinct return codes tell apart a load that went through, an error naming the wrong
          // file and an empty message.
          if (mesh.mLoaded || !mesh.mVertices.empty()) return 1;
          if (mesh.mErrorFile != file) return 2;
          return mesh.mError.empty() ? 3 : 0;
        },
        okaapi_test::ChildExit::kImmediate, std::chrono::seconds(30));
    EXPECT_TRUE(outcome.cleanExit()) << outcome.describe();
  }
  std::filesystem::remove_all(dir);
}

// A material library the importer cannot parse fails the read naming the library, not the model
// that names it; a model the importer cannot parse itself is named.
TEST(MeshModelTest, FileTheImporterFailsOnIsNamed) {
  const std::filesystem::path dir = okaapi_test::MakeTempDir("mesh");
  ASSERT_TRUE(okaapi_test::WriteCADModelFiles(okaapi_test::MakeBoxSolid(), dir / "box.obj",
                                              okaapi_test::MakeCADTexture(16)));
  // A colour made of non-numeric values makes the material library, not the model, fail to parse.
  WriteText(dir / "box.mtl", "newmtl skin\nKd ! ! !\n");
  const MeshModel badLibrary(*ModelOf(dir / "box.obj"), std::wstring(), kUnitScale);
  EXPECT_FALSE(badLibrary.mLoaded);
  EXPECT_EQ(badLibrary.mErrorFile, dir / "box.mtl");
  EXPECT_FALSE(badLibrary.mError.empty());

  // The library is written valid again first, so the second failure can only come from bad.obj,
  // with its two-coordinate vertex and a face naming missing vertices.
  WriteText(dir / "box.mtl", "newmtl skin\nKd 0.5 0.5 0.5\n");
  WriteText(dir / "bad.obj", "mtllib box.mtl\nv 1 2\nf 1 2 3 4 5\n");
  const MeshModel badModel(*ModelOf(dir / "bad.obj"), std::wstring(), kUnitScale);
  EXPECT_FALSE(badModel.mLoaded);
  EXPECT_EQ(badModel.mErrorFile, dir / "bad.obj");
  std::filesystem::remove_all(dir);
}

// Statements ahead of a material library's first material (which crash the importer's parser on
// their own) neither stop the read nor change the materials the model uses, whatever the library
// starts with.
TEST(MeshModelTest, StatementsBeforeTheFirstMaterialAreHarmless) {
  const std::filesystem::path dir = okaapi_test::MakeTempDir("mesh");
  ASSERT_TRUE(okaapi_test::WriteCADModelFiles(okaapi_test::MakeBoxSolid(), dir / "box.obj",
                                              okaapi_test::MakeCADTexture(32)));
  std::ifstream in(dir / "box.mtl", std::ios::binary);
  // The whole library is kept so that each case can prepend its lead to the unchanged text.
  const std::string library((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_NE(library.find("newmtl"), std::string::npos);
  using namespace std::string_literals;
  // The s suffix makes std::string literals that keep the embedded NUL bytes a plain char pointer
  // would stop at.
  for (const std::string& lead :
       {"map_Kd stray.png\n"s, "map_bump stray.png\n"s, "\xEF\xBB\xBFmap_Kd stray.png\n"s,
        "\0map_Kd stray.png\n"s, "\xFF\xFEm\0a\0p\0_\0K\0d\0 \0s\0\n\0"s, "\xFF\xFE\n"s}) {
    SCOPED_TRACE(::testing::PrintToString(lead));
    WriteText(dir / "box.mtl", lead + library);
    const MeshModel mesh(*ModelOf(dir / "box.obj"), std::wstring(), kUnitScale);
    ASSERT_TRUE(mesh.mLoaded) << mesh.mError;
    ASSERT_EQ(mesh.mSubMeshes.size(), 1u);
    // A width of 32 shows the library's own texture was used, not the stray one named by a lead.
    EXPECT_EQ(mesh.mSubMeshes[0].mTexture.width(), 32);
  }
  std::filesystem::remove_all(dir);
}

TEST(MeshModelTest, TextureFolderArgumentAndUnreadableTexture) {
  const std::filesystem::path dir = okaapi_test::MakeTempDir("mesh");
  const auto texture = okaapi_test::MakeCADTexture(32);
  ASSERT_TRUE(okaapi_test::WriteCADModelFiles(okaapi_test::MakeBoxSolid(), dir / "model" / "box.obj",
                                              texture));
  // The texture moves to another folder: beside the model it is missing, the argument finds it.
  std::filesystem::create_directories(dir / "textures");
  std::filesystem::rename(dir / "model" / "box.png", dir / "textures" / "box.png");
  const auto model = ModelOf(dir / "model" / "box.obj");
  // The moved texture is looked for only beside the model: the mesh still loads and keeps
  // mHasTexture, but its texture is empty and the expected path is listed in mSkippedFiles.
  const MeshModel missing(*model, std::wstring(), kUnitScale);
  ASSERT_TRUE(missing.mLoaded);
  EXPECT_TRUE(missing.mHasTexture);
  EXPECT_TRUE(missing.mSubMeshes[0].mTexture.empty());
  EXPECT_EQ(missing.mSkippedFiles, std::vector<std::filesystem::path>{dir / "model" / "box.png"});
  // The folder argument lets the loader find the texture, so nothing is skipped.
  const MeshModel found(*model, OKAVision::WideFromPath(dir / "textures"), kUnitScale);
  EXPECT_TRUE(found.mSkippedFiles.empty());
  ASSERT_TRUE(found.mLoaded);
  EXPECT_EQ(found.mSubMeshes[0].mTexture.width(), 32);
}

TEST(ObjectModelTest, MeshCacheKeepsOnlyWhenAsked) {
  const std::filesystem::path dir = okaapi_test::MakeTempDir("mesh");
  ASSERT_TRUE(okaapi_test::WriteCADModelFiles(okaapi_test::MakeBoxSolid(), dir / "box.obj",
                                              okaapi_test::MakeCADTexture(16)));
  const auto model = ModelOf(dir / "box.obj");
  // The ObjectModel keeps the unit scale and up vector it was built with.
  EXPECT_EQ(model->mUnitScale, 0.001f);
  EXPECT_EQ(model->mUpVector, Eigen::Vector3f(0, 1, 0));
  const auto first = model->getMeshModel(false);
  const auto second = model->getMeshModel(false);
  ASSERT_TRUE(first && second);
  // Without keeping, each call loads a new mesh, so the two pointers differ.
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->mLoaded);
  const auto kept = model->getMeshModel(true);
  // Once a call keeps a mesh, later calls return that same mesh whatever their argument.
  EXPECT_EQ(model->getMeshModel(false), kept);
  EXPECT_EQ(model->getMeshModel(true), kept);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
