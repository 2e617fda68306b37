// ctest-labels: opengl
// Making CAD targets from mesh files that are not the tool's built-in solids: a flat-grey PLY in
// centimetres and a textured OBJ with its MTL and PNG. The target folder holds the model in
// millimetres in the mesh's own frame, an edge model of that model and trained templates; the
// same input gives the same bytes; bad input leaves an existing target as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <string>

#include "OKAVision/Common/WidePath.h"
#include "OKAVision/Detection/TemplateFile.h"
#include "OKAVision/Renderer/EdgeModelFile.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "OKAVision/Renderer/ObjectModel.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetAuthoring.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "support/CADModelWriter.h"
#include "support/CADSolids.h"
#include "support/GLTestContext.h"
#include "support/ImageTargetWriter.h"
#include "support/TestPaths.h"

namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
using RIRERI::CADAuthoringReport;
using RIRERI::CADAuthoringSettings;

// Few templates, cameras 0.3 to 0.45 m away, edge samples every 2 mm: a quick run that still
// gives every view enough features for an object of a few centimetres.
CADAuthoringSettings QuickSettings(const fs::path& mesh, float metresPerUnit) {
  CADAuthoringSettings settings;
  settings.mMeshFile = mesh;
  settings.mMetresPerUnit = metresPerUnit;
  settings.mEdges.sampleSpacing = 0.002f;
  settings.mTraining.mNumTemplates = 120;
  settings.mTraining.mMinRadius = 0.3f;
  settings.mTraining.mMaxRadius = 0.45f;
  settings.mCamera = OKAVision::Linemod::TemplateCamera::make(640, 480, 600, 600, 320, 240);
  return settings;
}

// File name -> bytes of every file of a folder.
std::map<std::string, std::string> FolderBytes(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = okaapi_test::ReadFileBytes(entry.path());
  }
  return files;
}

// The solid as a binary little-endian PLY in millimetres times `unitsPerMillimetre`.
std::string BinaryPly(const okaapi_test::CADSolid& solid, float unitsPerMillimetre) {
  std::string bytes = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                      std::to_string(solid.mPositions.size()) +
                      "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                      std::to_string(solid.mFaces.size()) +
                      "\nproperty list uchar int vertex_indices\nend_header\n";
  for (const Eigen::Vector3f& p : solid.mPositions) {
    const Eigen::Vector3f q = p * unitsPerMillimetre;
    bytes.append(reinterpret_cast<const char*>(q.data()), sizeof(float) * 3);
  }
  for (const auto& face : solid.mFaces) {
    bytes.push_back(static_cast<char>(face.mCorners.size()));
    for (const int corner : face.mCorners) {
      const std::int32_t index = corner;
      bytes.append(reinterpret_cast<const char*>(&index), sizeof(index));
    }
  }
  return bytes;
}

std::shared_ptr<OKAVision::MeshModel> LoadAuthoredModel(const fs::path& folder) {
  const OKAVision::ObjectModel<float> model(
      OKAVision::WideFromPath(folder / RIRERI::TargetFiles::kCADModelFile), "m", "",
      Eigen::Vector3f(0, 1, 0), 0.001f);
  return model.getMeshModel(false);
}

class CADTargetAuthoringTest : public testing::Test {
 protected:
  void SetUp() override {
    OKA_REQUIRE_GL_CONTEXT();
    mRoot = okaapi_test::MakeTempDir("cad_authoring");
    mHouse = okaapi_test::MakeHouseSolid();
    mPly = mRoot / "meshes" / "house.ply";
    fs::create_directories(mPly.parent_path());
    ASSERT_TRUE(okaapi_test::WritePLYFile(mHouse, mPly.string(), 0.1f));  // centimetres
  }
  void TearDown() override {
    if (!mRoot.empty()) fs::remove_all(mRoot);
  }

  fs::path mRoot;
  okaapi_test::CADSolid mHouse;
  fs::path mPly;
};

// The PLY in centimetres becomes a model in millimetres with the mesh's own origin (a floor
// corner) and axes; the edge model holds the house's 15 crease edges and no flat diagonal; the
// template file holds the templates asked for, made for the calibration's camera. Authoring again
// into another folder, with another number of threads, gives the same bytes, file for file.
TEST_F(CADTargetAuthoringTest, PlyInCentimetresGivesTheSameTargetTwice) {
  const CADAuthoringSettings settings = QuickSettings(mPly, 0.01f);
  const CADAuthoringReport first = RIRERI::authorCADTarget(mRoot / "a", "house", settings);
  ASSERT_TRUE(first.mOk) << first.mError;
  EXPECT_EQ(first.mSharpEdges, 15);
  EXPECT_EQ(first.mSilhouetteCandidates, 0);
  EXPECT_EQ(first.mTemplates, 120);
  EXPECT_GE(first.mViewsSampled, 120);
  EXPECT_TRUE(first.mWarnings.empty());
  EXPECT_FALSE(fs::exists(mRoot / "a" / "TRACK_house.authoring"));

  const auto mesh = LoadAuthoredModel(first.mFolder);
  ASSERT_TRUE(mesh->mLoaded);
  EXPECT_NEAR(mesh->mBoundingBoxMin.norm(), 0.0f, 1e-6f);
  EXPECT_TRUE(mesh->mBoundingBoxMax.isApprox(Eigen::Vector3f(0.08f, 0.07f, 0.05f), 1e-5f))
      << mesh->mBoundingBoxMax.transpose();
  const auto edges = OKAVision::loadEdgeModel(first.mFolder / RIRERI::TargetFiles::kCADEdgeModelFile);
  ASSERT_TRUE(edges.ok()) << edges.mError;
  EXPECT_EQ(edges.mModel->mNumSharpEdges, 15);
  OKAVision::Linemod::TrainedTemplateClass templates;
  ASSERT_TRUE(OKAVision::Linemod::readTemplateFile(
                  first.mFolder / RIRERI::TargetFiles::kCADTemplateFile, templates)
                  .ok());
  EXPECT_EQ(templates.mClassId, "house");
  EXPECT_EQ(templates.mPyramids.size(), 120u);
  EXPECT_EQ(templates.mCamera.mResolution, Eigen::Vector2i(640, 480));
  EXPECT_EQ(templates.mCamera.mFocalLength, Eigen::Vector2f(600, 600));
  for (const auto& pyramid : templates.mPyramids) {
    ASSERT_EQ(pyramid.size(), 2u);
    EXPECT_EQ(pyramid[0].features.size(), 127u);
    // Cameras sit in the distance band around the centroid, not around the mesh's origin.
    const float distance = (pyramid[0].rotation * mesh->mCentroid + pyramid[0].translation).norm();
    EXPECT_GE(distance, 0.3f - 1e-4f);
    EXPECT_LT(distance, 0.45f + 1e-4f);
  }

  // The second run projects the views on another number of threads.
  CADAuthoringSettings otherThreads = settings;
  otherThreads.mTraining.mNumThreads = settings.mTraining.mNumThreads == 1 ? 3 : 1;
  const CADAuthoringReport second = RIRERI::authorCADTarget(mRoot / "b", "house", otherThreads);
  ASSERT_TRUE(second.mOk) << second.mError;
  const auto a = FolderBytes(first.mFolder);
  const auto b = FolderBytes(second.mFolder);
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [name, bytes] : a) {
    ASSERT_EQ(b.count(name), 1u) << name;
    EXPECT_TRUE(bytes == b.at(name)) << name << " differs between two runs";
  }
  // Another seed samples other views.
  CADAuthoringSettings reseeded = settings;
  reseeded.mTraining.mSeed = 99u;
  const CADAuthoringReport third = RIRERI::authorCADTarget(mRoot / "c", "house", reseeded);
  ASSERT_TRUE(third.mOk) << third.mError;
  EXPECT_FALSE(okaapi_test::ReadFileBytes(third.mFolder / RIRERI::TargetFiles::kCADTemplateFile) ==
               a.at(RIRERI::TargetFiles::kCADTemplateFile));
}

// A textured OBJ: the model keeps its texture (written beside it as PNG, pixel for pixel) and its
// texture coordinates; authoring over an existing target replaces it.
TEST_F(CADTargetAuthoringTest, TexturedObjKeepsItsTexture) {
  const fs::path obj = mRoot / "meshes" / "textured" / "house.obj";
  const OKAVision::RGBImage texture = okaapi_test::MakeCADTexture(64);
  ASSERT_TRUE(okaapi_test::WriteCADModelFiles(mHouse, obj, texture));
  const fs::path folder = mRoot / "targets" / "TRACK_house";
  fs::create_directories(folder);
  okaapi_test::WriteFileBytes(folder / "old.txt", "an older target");
  // Targets whose names extend this one's.
  for (const char* other : {"TRACK_house.previous", "TRACK_house.authoring"}) {
    fs::create_directories(mRoot / "targets" / other);
    okaapi_test::WriteFileBytes(mRoot / "targets" / other / "own.txt", other);
  }

  const CADAuthoringReport report =
      RIRERI::authorCADTarget(mRoot / "targets", "house", QuickSettings(obj, 0.001f));
  ASSERT_TRUE(report.mOk) << report.mError;
  EXPECT_FALSE(fs::exists(folder / "old.txt"));
  for (const char* other : {"TRACK_house.previous", "TRACK_house.authoring"}) {
    EXPECT_EQ(okaapi_test::ReadFileBytes(mRoot / "targets" / other / "own.txt"), other);
  }
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(mRoot / "targets")) {
    ++entries;
    EXPECT_EQ(entry.path().filename().string().rfind("TRACK_house", 0), 0u) << entry.path();
  }
  EXPECT_EQ(entries, 3u);
  const auto mesh = LoadAuthoredModel(folder);
  ASSERT_TRUE(mesh->mLoaded);
  EXPECT_TRUE(mesh->mHasTexture);
  ASSERT_EQ(mesh->mSubMeshes.size(), 1u);
  const OKAVision::RGBImage& loaded = mesh->mSubMeshes[0].mTexture;
  ASSERT_EQ(loaded.width(), 64);
  ASSERT_EQ(loaded.height(), 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) ASSERT_EQ(loaded(x, y), texture(x, y)) << x << "," << y;
  }
  const OKAVision::ObjectModel<float> source(OKAVision::WideFromPath(obj), "s", "",
                                             Eigen::Vector3f(0, 1, 0), 0.001f);
  const auto original = source.getMeshModel(false);
  // The importer numbers vertices its own way; the triangles, corner by corner, are the same.
  ASSERT_EQ(original->mVertices.size(), mesh->mVertices.size());
  ASSERT_EQ(original->mIndices.size(), mesh->mIndices.size());
  for (std::size_t i = 0; i < mesh->mIndices.size(); ++i) {
    const auto& authored = mesh->mVertices[mesh->mIndices[i]];
    const auto& given = original->mVertices[original->mIndices[i]];
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(authored.mPosition[k], given.mPosition[k], 1e-7f) << "corner " << i;
      EXPECT_NEAR(authored.mNormal[k], given.mNormal[k], 1e-6f) << "corner " << i;
    }
    EXPECT_NEAR(authored.mTexCoord[0], given.mTexCoord[0], 1e-6f) << "corner " << i;
    EXPECT_NEAR(authored.mTexCoord[1], given.mTexCoord[1], 1e-6f) << "corner " << i;
  }
}

// Input that cannot make a target: a clear reason, and the existing target stays as it was.
TEST_F(CADTargetAuthoringTest, BadInputLeavesTheExistingTarget) {
  const fs::path notMesh = mRoot / "meshes" / "notes.obj";
  okaapi_test::WriteFileBytes(notMesh, "this is no model\n");
  // A binary PLY cut inside its face list, one whose vertex count lies, one with a NaN vertex.
  const std::string ply = BinaryPly(mHouse, 0.1f);
  const fs::path cutPly = mRoot / "meshes" / "cut.ply";
  okaapi_test::WriteFileBytes(cutPly, ply.substr(0, ply.size() - 7));
  const fs::path lyingPly = mRoot / "meshes" / "lying.ply";
  std::string lying = ply;
  lying.replace(lying.find("vertex 10\n"), 10, "vertex 2000000000\n");
  okaapi_test::WriteFileBytes(lyingPly, lying);
  okaapi_test::CADSolid nanHouse = mHouse;
  nanHouse.mPositions[2].y() = std::numeric_limits<float>::quiet_NaN();
  const fs::path nanPly = mRoot / "meshes" / "nan.ply";
  okaapi_test::WriteFileBytes(nanPly, BinaryPly(nanHouse, 0.1f));
  struct Case {
    const char* what;
    std::string name;
    CADAuthoringSettings settings;
    const char* reason;  // part of the error text
  };
  CADAuthoringSettings noFocal = QuickSettings(mPly, 0.01f);
  noFocal.mCamera.mFocalLength = Eigen::Vector2f(0.0f, 600.0f);
  CADAuthoringSettings inverted = QuickSettings(mPly, 0.01f);
  inverted.mTraining.mMinRadius = 0.5f;
  CADAuthoringSettings tooFewFeatures = QuickSettings(mPly, 0.01f);
  tooFewFeatures.mEdges.sampleSpacing = 0.05f;
  CADAuthoringSettings unknownSelection = QuickSettings(mPly, 0.01f);
  unknownSelection.mTraining.mViewSelection = 3;
  const Case cases[] = {
      {"missing mesh", "house", QuickSettings(mRoot / "nothing.ply", 0.01f), "not a regular file"},
      {"not a mesh", "house", QuickSettings(notMesh, 0.001f), "notes.obj cannot be read"},
      {"cut binary PLY", "house", QuickSettings(cutPly, 0.01f), "cut.ply cannot be read"},
      {"lying vertex count", "house", QuickSettings(lyingPly, 0.01f),
       "lying.ply cannot be read: the PLY header declares 2000000000 \"vertex\" records"},
      {"NaN vertex", "house", QuickSettings(nanPly, 0.01f),
       "nan.ply cannot be read: vertex 2 of mesh 0 has a coordinate that is not a finite number"},
      {"unsafe name", "../house", QuickSettings(mPly, 0.01f), "not usable in a path"},
      {"metres for centimetres", "house", QuickSettings(mPly, 1.0f), "farthest camera distance"},
      {"no focal length", "house", noFocal, "focal length"},
      {"inverted distances", "house", inverted, "distance band"},
      {"too few edge samples", "house", tooFewFeatures, "too few views"},
      {"unknown view selection", "house", unknownSelection, "view selection"},
  };
  const fs::path folder = mRoot / "targets" / "TRACK_house";
  fs::create_directories(folder);
  okaapi_test::WriteFileBytes(folder / "kept.txt", "the target made before");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CADAuthoringReport report = RIRERI::authorCADTarget(mRoot / "targets", c.name, c.settings);
    EXPECT_FALSE(report.mOk);
    EXPECT_NE(report.mError.find(c.reason), std::string::npos) << report.mError;
    EXPECT_EQ(okaapi_test::ReadFileBytes(folder / "kept.txt"), "the target made before");
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(mRoot / "targets")) {
      ++entries;
      EXPECT_EQ(entry.path(), folder);
    }
    EXPECT_EQ(entries, 1u);
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
