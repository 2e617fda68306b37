// ctest-labels: opengl
// Making CAD targets from mesh files that are not the tool's built-in solids: a flat-grey PLY in
// centimetres and a textured OBJ with its MTL and PNG. The target folder holds the model in
// millimetres in the mesh's own frame, an edge model of that model and trained templates; the
// same input gives the same bytes; bad input leaves an existing target as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <tuple>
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
      {"metres for centimetres", "house", QuickSettings(mPly, 1.0f), "is it in centimetres?"},
      {"no focal length", "house", noFocal, "focal length"},
      {"inverted distances", "house", inverted, "distance band"},
      {"too few edge samples", "house", tooFewFeatures, "sample the edges more finely"},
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

// A mesh in the wrong unit fails before anything is trained, naming the unit that gives it a
// hand-held object's size; a size no unit makes plausible fails without a suggestion.
TEST_F(CADTargetAuthoringTest, WrongUnitFailsBeforeTrainingAndNamesTheRightOne) {
  const fs::path inMetres = mRoot / "meshes" / "house_m.ply";
  const fs::path inMillimetres = mRoot / "meshes" / "house_mm.ply";
  const fs::path tiny = mRoot / "meshes" / "house_tiny.ply";
  ASSERT_TRUE(okaapi_test::WritePLYFile(mHouse, inMetres.string(), 0.001f));
  ASSERT_TRUE(okaapi_test::WritePLYFile(mHouse, inMillimetres.string(), 1.0f));
  ASSERT_TRUE(okaapi_test::WritePLYFile(mHouse, tiny.string(), 0.00001f));
  struct Case {
    const char* what;
    CADAuthoringSettings settings;
    const char* unit;    // suggested
    const char* reason;  // part of the error text
  };
  CADAuthoringSettings fitted = QuickSettings(inMetres, 0.001f);
  fitted.mFitDistanceBand = true;
  const Case cases[] = {
      {"metres read as millimetres", QuickSettings(inMetres, 0.001f), "m", "is it in metres?"},
      {"metres read as millimetres, fitted band", fitted, "m", "too small"},
      {"millimetres read as metres", QuickSettings(inMillimetres, 1.0f), "mm", "too large"},
      {"metres read as centimetres", QuickSettings(inMetres, 0.01f), "m", "is it in metres?"},
      {"no unit fits", QuickSettings(tiny, 0.001f), "", "too small"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    const CADAuthoringReport report = RIRERI::authorCADTarget(mRoot / "targets", "house", c.settings);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(report.mOk);
    EXPECT_EQ(report.mSuggestedUnit, c.unit);
    EXPECT_NE(report.mError.find(c.reason), std::string::npos) << report.mError;
    EXPECT_NE(report.mError.find("units across"), std::string::npos) << report.mError;
    EXPECT_EQ(report.mTemplates, 0);
    EXPECT_EQ(report.mViewsSampled, 0);
    EXPECT_LT(seconds, 5.0);
    EXPECT_FALSE(fs::exists(mRoot / "targets" / "TRACK_house"));
  }
}

// A band that shows the mesh larger than the detection area at its near end, or only a few
// pixels across at its far end, warns with a band that fits; authoring with that band gives no
// warning, and the fitted band is what mFitDistanceBand trains.
TEST_F(CADTargetAuthoringTest, BandHintsFollowedGiveAFittingBand) {
  const OKAVision::Linemod::TemplateCamera camera = QuickSettings(mPly, 0.01f).mCamera;
  for (const auto& [nearest, farthest, word] :
       {std::tuple<float, float, const char*>{0.1f, 0.2f, "large"}, {0.6f, 1.2f, "small"}}) {
    SCOPED_TRACE(word);
    CADAuthoringSettings settings = QuickSettings(mPly, 0.01f);
    settings.mTraining.mMinRadius = nearest;
    settings.mTraining.mMaxRadius = farthest;
    const CADAuthoringReport warned = RIRERI::authorCADTarget(mRoot / "targets", "house", settings);
    ASSERT_TRUE(warned.mOk) << warned.mError;
    ASSERT_EQ(warned.mWarnings.size(), 1u);
    EXPECT_NE(warned.mWarnings[0].find(word), std::string::npos) << warned.mWarnings[0];
    const auto [fitNear, fitFar] = RIRERI::fittedCADDistanceBand(warned.mRadius, camera);
    char band[64];
    std::snprintf(band, sizeof band, "%.2f .. %.2f m", fitNear, fitFar);
    EXPECT_NE(warned.mWarnings[0].find(band), std::string::npos) << warned.mWarnings[0];

    CADAuthoringSettings followed = QuickSettings(mPly, 0.01f);
    followed.mTraining.mMinRadius = fitNear;
    followed.mTraining.mMaxRadius = fitFar;
    const CADAuthoringReport quiet = RIRERI::authorCADTarget(mRoot / "targets", "house", followed);
    ASSERT_TRUE(quiet.mOk) << quiet.mError;
    EXPECT_TRUE(quiet.mWarnings.empty()) << quiet.mWarnings.front();
  }
  // The fitted band: the mesh fills two thirds of the image height at its near end, a sixth at
  // its far end.
  CADAuthoringSettings fit = QuickSettings(mPly, 0.01f);
  fit.mFitDistanceBand = true;
  const CADAuthoringReport report = RIRERI::authorCADTarget(mRoot / "targets", "house", fit);
  ASSERT_TRUE(report.mOk) << report.mError;
  EXPECT_TRUE(report.mWarnings.empty());
  EXPECT_NEAR(report.mNearSpanPixels, 320.0f, 0.5f);
  EXPECT_NEAR(report.mFarSpanPixels, 80.0f, 0.5f);
  EXPECT_NEAR(report.mNearest, 2.0f * report.mRadius * 600.0f / 320.0f, 1e-4f);
  EXPECT_FALSE(report.mDetails.empty());
}

// The up axis turns the sampled views, not the model: with +z up every template's camera sits
// 0 .. 80 degrees above the x-y plane and sees +z leaning up its image (within the rolls); the
// stored model keeps the mesh's axes.
TEST_F(CADTargetAuthoringTest, UpAxisTurnsTheViewsNotTheModel) {
  for (const Eigen::Vector3f& up : {Eigen::Vector3f(0, 0, 1), Eigen::Vector3f(0, 0, -1),
                                    Eigen::Vector3f(1, 0, 0)}) {
    SCOPED_TRACE(testing::Message() << "up " << up.transpose());
    CADAuthoringSettings settings = RIRERI::defaultCADAuthoringSettings();
    const CADAuthoringSettings quick = QuickSettings(mPly, 0.01f);
    settings.mMeshFile = quick.mMeshFile;
    settings.mMetresPerUnit = quick.mMetresPerUnit;
    settings.mEdges = quick.mEdges;
    settings.mCamera = quick.mCamera;
    settings.mTraining.mNumTemplates = 180;
    settings.mUp = up;
    const CADAuthoringReport report = RIRERI::authorCADTarget(mRoot / "targets", "house", settings);
    ASSERT_TRUE(report.mOk) << report.mError;
    const auto mesh = LoadAuthoredModel(report.mFolder);
    ASSERT_TRUE(mesh->mLoaded);
    EXPECT_TRUE(mesh->mBoundingBoxMax.isApprox(Eigen::Vector3f(0.08f, 0.07f, 0.05f), 1e-5f));
    OKAVision::Linemod::TrainedTemplateClass templates;
    ASSERT_TRUE(OKAVision::Linemod::readTemplateFile(
                    report.mFolder / RIRERI::TargetFiles::kCADTemplateFile, templates)
                    .ok());
    ASSERT_EQ(templates.mPyramids.size(), 180u);
    float lowest = 90.0f, highest = -90.0f, mostRoll = 0.0f;
    for (const auto& pyramid : templates.mPyramids) {
      const Eigen::Matrix3f R = pyramid[0].rotation.toRotationMatrix();
      const Eigen::Vector3f eye = -(R.transpose() * pyramid[0].translation);
      const float elevation = std::asin(up.dot(eye.normalized())) * 57.2958f;
      lowest = std::min(lowest, elevation);
      highest = std::max(highest, elevation);
      // The up axis in the image: its angle from the image's up direction (-y) is the roll.
      const Eigen::Vector3f inImage = R * up;
      const float roll = std::atan2(inImage.x(), -inImage.y()) * 57.2958f;
      mostRoll = std::max(mostRoll, std::abs(roll));
    }
    EXPECT_GE(lowest, -0.5f);
    EXPECT_LE(highest, 80.5f);
    EXPECT_GT(highest - lowest, 20.0f);
    EXPECT_LE(mostRoll, 40.5f);
    EXPECT_GT(mostRoll, 30.0f);
  }
  CADAuthoringSettings none = QuickSettings(mPly, 0.01f);
  none.mUp = Eigen::Vector3f::Zero();
  const CADAuthoringReport refused = RIRERI::authorCADTarget(mRoot / "targets", "house", none);
  EXPECT_FALSE(refused.mOk);
  EXPECT_NE(refused.mError.find("up axis"), std::string::npos) << refused.mError;
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
