/*
 * Loads CAD targets written by the test kit into TargetManager and checks what gets stored and
 * reported. Detectable and trackable data share one object model and one edge model. The listing
 * gives the mesh's bounding box in metres. Damaged, missing or misnamed files fail with their
 * message codes and paths, while a missing or undecodable texture or material library only logs a
 * warning. Each test works in its own temporary root, created in SetUp and removed in TearDown,
 * with a fresh manager built from a default FrameworkConfig.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAAPI/Private/LogCatalogue.h"
#include "OKAVision/Common/WidePath.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "RIRERI/ObjectTracker/Framework/TargetTypeDetection.h"
#include "support/CADTargetWriter.h"
#include "support/LogCapture.h"
#include "support/TestPaths.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
namespace Messages = TALVIQ::Messages;

class TargetManagerCADTest : public ::testing::Test {
 protected:
  void SetUp() override { mRoot = okaapi_test::MakeTempDir("cad_manager"); }
  void TearDown() override { fs::remove_all(mRoot); }

  // The ASSERT inside this helper ends only the helper itself. The calling test records the
  // failure but keeps running.
  void write(const std::string& name, const okaapi_test::CADSolid& solid, bool edgeModel = true) {
    okaapi_test::CADTargetOptions options;
    options.name = name;
    options.writeEdgeModel = edgeModel;
    std::string error;
    ASSERT_TRUE(okaapi_test::WriteCADTarget(mRoot, solid, options, &error)) << error;
  }

  fs::path mRoot;
  TALVIQ::FrameworkConfig mConfig;
};

// A test-kit CAD target is detected as kind 3, loads with its models and is listed with its
// mesh's bounding box in metres.
TEST_F(TargetManagerCADTest, TestKitTargetLoadsAndIsListedAsCAD) {
  // An 80×50×30 box; with unit scale 0.001 the listing expects half of 80 × 0.001 = 0.040 on x,
  // and likewise 0.025 and 0.015.
  write("box_cad", okaapi_test::MakeBoxSolid(80, 50, 30));
  EXPECT_EQ(getTargetType(mRoot, "box_cad"), kTargetCAD);
  TargetManager manager(mConfig);
  ASSERT_TRUE(manager.loadCADTarget("box_cad", mRoot));
  EXPECT_TRUE(manager.loadErrors().empty());
  ASSERT_EQ(manager.mCADDetectableData.count("box_cad"), 1u);
  ASSERT_EQ(manager.mCADTrackableData.count("box_cad"), 1u);
  // Loading a CAD target adds no entry to mTargetMetaInfo.
  EXPECT_EQ(manager.mTargetMetaInfo.count("box_cad"), 0u);

  const CADTargetDetectableData& detectable = *manager.mCADDetectableData.at("box_cad");
  EXPECT_EQ(detectable.getType(), kTargetCAD);
  EXPECT_EQ(detectable.mName, "box_cad");
  ASSERT_TRUE(detectable.mObjectModel);
  EXPECT_EQ(detectable.mObjectModel->mName, "box_cad");
  // The scale that turns model units into metres, as the bounding box below shows.
  EXPECT_EQ(detectable.mObjectModel->mUnitScale, 0.001f);
  EXPECT_EQ(detectable.mObjectModel->mUpVector, Eigen::Vector3f(0, 1, 0));
  EXPECT_EQ(OKAVision::PathFromWide(detectable.mObjectModel->mModelPath),
            mRoot / "TRACK_box_cad" / TargetFiles::kCADModelFile);
  ASSERT_TRUE(detectable.mEdgeModel);
  // A box has twelve edges.
  EXPECT_EQ(detectable.mEdgeModel->mEdges.size(), 12u);
  const CADTargetTrackableData& trackable = *manager.mCADTrackableData.at("box_cad");
  EXPECT_EQ(trackable.mName, "box_cad");
  // The trackable side holds the same pointers as the detectable side, not copies.
  EXPECT_EQ(trackable.mObjectModel, detectable.mObjectModel);
  EXPECT_EQ(trackable.mEdgeModel, detectable.mEdgeModel);

  const auto information = manager.getTargetInformation();
  ASSERT_EQ(information.count("box_cad"), 1u);
  const TALVIQ::TargetInformation& record = information.at("box_cad");
  EXPECT_EQ(record.targetName, "box_cad");
  EXPECT_EQ(record.targetType, 3);
  EXPECT_NEAR(record.minX, -0.040, 1e-6);
  EXPECT_NEAR(record.minY, -0.025, 1e-6);
  EXPECT_NEAR(record.minZ, -0.015, 1e-6);
  EXPECT_NEAR(record.maxX, 0.040, 1e-6);
  EXPECT_NEAR(record.maxY, 0.025, 1e-6);
  EXPECT_NEAR(record.maxZ, 0.015, 1e-6);
  // A freshly loaded target starts with listed false.
  EXPECT_FALSE(record.listed);

  // The record can be written back to list the target.
  auto listed = information;
  listed.at("box_cad").listed = true;
  EXPECT_TRUE(manager.setTargetInformation(listed));
  // Writing listed as true is what makes isExcluded report the target.
  EXPECT_TRUE(manager.isExcluded("box_cad"));
  EXPECT_TRUE(manager.getTargetInformation().at("box_cad").listed);
}

// Without an edge-model file the target still loads; its edge model is empty.
TEST_F(TargetManagerCADTest, TargetWithoutEdgeModelLoadsWithEmptyEdgeModel) {
  write("lblock", okaapi_test::MakeLBlockSolid(), false);
  EXPECT_EQ(getTargetType(mRoot, "lblock"), kTargetCAD);
  TargetManager manager(mConfig);
  ASSERT_TRUE(manager.loadCADTarget("lblock", mRoot));
  // With no edge-model file, the pointer is null on both sides and the load still succeeds.
  EXPECT_FALSE(manager.mCADDetectableData.at("lblock")->mEdgeModel);
  EXPECT_FALSE(manager.mCADTrackableData.at("lblock")->mEdgeModel);
  EXPECT_NEAR(manager.getTargetInformation().at("lblock").maxY, 0.050, 1e-6);
}

TEST_F(TargetManagerCADTest, DamagedOrMissingFilesFailWithTheirCodes) {
  write("cylinder", okaapi_test::MakeCylinderSolid());
  const fs::path edges = mRoot / "TRACK_cylinder" / TargetFiles::kCADEdgeModelFile;
  const auto size = fs::file_size(edges);
  // Cutting one byte off the edge model is enough to fail the whole load. Nothing is kept, and the
  // single error names the edge file.
  fs::resize_file(edges, size - 1);
  {
    TargetManager manager(mConfig);
    EXPECT_FALSE(manager.loadCADTarget("cylinder", mRoot));
    EXPECT_TRUE(manager.mCADDetectableData.empty());
    EXPECT_TRUE(manager.mCADTrackableData.empty());
    ASSERT_EQ(manager.loadErrors().size(), 1u);
    EXPECT_EQ(manager.loadErrors()[0].mMessage.code, Messages::kTargetNotLoaded.code);
    EXPECT_EQ(manager.loadErrors()[0].mPath, edges);
    EXPECT_FALSE(manager.loadErrors()[0].mReason.empty());
  }
  // With the model file gone, the error becomes kTargetDoesNotExist, even though the edge file is
  // still cut short.
  fs::remove(mRoot / "TRACK_cylinder" / TargetFiles::kCADModelFile);
  {
    TargetManager manager(mConfig);
    EXPECT_FALSE(manager.loadCADTarget("cylinder", mRoot));
    EXPECT_EQ(manager.loadErrors().back().mMessage.code, Messages::kTargetDoesNotExist.code);
  }
  TargetManager manager(mConfig);
  // A name containing a path part, or an empty target data path, is refused without storing
  // anything.
  EXPECT_FALSE(manager.loadCADTarget("../cylinder", mRoot));
  EXPECT_FALSE(manager.loadCADTarget("cylinder", fs::path()));
  EXPECT_TRUE(manager.mCADDetectableData.empty());
}

// A target data folder whose name is not ASCII loads (paths never go through the C locale).
TEST_F(TargetManagerCADTest, NonAsciiTargetDataPathLoads) {
  // The folder name is given as UTF-8 bytes, so the path contains non-ASCII characters.
  const fs::path root = mRoot / "donn\xc3\xa9" "es_\xe6\xa8\xa1\xe5\x9e\x8b";
  okaapi_test::CADTargetOptions options;
  options.name = "wide_box";
  std::string error;
  ASSERT_TRUE(okaapi_test::WriteCADTarget(root, okaapi_test::MakeBoxSolid(), options, &error))
      << error;
  TargetManager manager(mConfig);
  ASSERT_TRUE(manager.loadCADTarget("wide_box", root));
  // The mesh is read through the wide path, and the box is expected to load with 24 vertices and a
  // texture 64 pixels wide.
  const auto mesh = manager.mCADDetectableData.at("wide_box")->mObjectModel->getMeshModel(false);
  EXPECT_TRUE(mesh->mLoaded);
  EXPECT_EQ(mesh->mVertices.size(), 24u);
  EXPECT_EQ(mesh->mSubMeshes[0].mTexture.width(), 64);
  EXPECT_EQ(manager.getTargetInformation().at("wide_box").targetType, 3);
}

TEST_F(TargetManagerCADTest, SecondLoadOfOneNameFails) {
  write("box", okaapi_test::MakeBoxSolid());
  TargetManager manager(mConfig);
  ASSERT_TRUE(manager.loadCADTarget("box", mRoot));
  // The second load fails and the first entry stays, so the map still has one entry.
  EXPECT_FALSE(manager.loadCADTarget("box", mRoot));
  EXPECT_EQ(manager.mCADDetectableData.size(), 1u);
}

// A model file the importer cannot read, or one without triangles, is refused when the target
// loads, naming the model file.
TEST_F(TargetManagerCADTest, UnreadableOrEmptyModelIsRefusedNamingTheFile) {
  // Three bad model contents: two non-text bytes, an empty file, and a vertex with no faces.
  for (const std::string& bytes :
       {std::string("\x01\x02"), std::string(), std::string("v 0 0 0\n")}) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    // The folder is cleared first, so each case starts from a freshly written target.
    fs::remove_all(mRoot / "TRACK_broken");
    write("broken", okaapi_test::MakeBoxSolid());
    const fs::path model = mRoot / "TRACK_broken" / TargetFiles::kCADModelFile;
    // The model is overwritten after the kit has written it, while the other target files stay
    // valid.
    std::ofstream(model, std::ios::binary | std::ios::trunc) << bytes;
    TargetManager manager(mConfig);
    EXPECT_FALSE(manager.loadCADTarget("broken", mRoot));
    EXPECT_TRUE(manager.mCADDetectableData.empty());
    ASSERT_EQ(manager.loadErrors().size(), 1u);
    EXPECT_EQ(manager.loadErrors()[0].mMessage.code, Messages::kTargetNotLoaded.code);
    EXPECT_EQ(manager.loadErrors()[0].mPath, model);
    EXPECT_FALSE(manager.loadErrors()[0].mReason.empty());
  }
}

// A material library or texture that the model names but that is missing or cannot be decoded
// leaves the target loaded, with a warning that names the file.
TEST_F(TargetManagerCADTest, MissingOrUndecodableNamedFileIsReported) {
  struct Case {
    const char* file;  // in the target folder
    // A null pointer means the file is deleted instead of overwritten.
    const char* bytes;  // nullptr: removed
  };
  for (const Case& c : {Case{"TRACK_CAD_TARGET_CAD_MODEL.png", nullptr},
                        Case{"TRACK_CAD_TARGET_CAD_MODEL.png", "not a picture"},
                        Case{"TRACK_CAD_TARGET_CAD_MODEL.mtl", nullptr}}) {
    SCOPED_TRACE(std::string(c.file) + (c.bytes ? " damaged" : " removed"));
    fs::remove_all(mRoot / "TRACK_box");
    write("box", okaapi_test::MakeBoxSolid());
    const fs::path file = mRoot / "TRACK_box" / c.file;
    if (c.bytes == nullptr) {
      fs::remove(file);
    } else {
      std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    }
    okaapi_test::LogCapture log;
    TargetManager manager(mConfig);
    ASSERT_TRUE(manager.loadCADTarget("box", mRoot));
    // The exact warning text: its code, the target name, and the full path of the affected file.
    const std::string expected =
        "[W24504] [CAD target \"box\": \"" + file.string() +
        "\" is missing or cannot be decoded; the model is used without it]";
    const std::vector<std::string> payloads = log.payloads();
    // The warning must appear exactly once for each load.
    EXPECT_EQ(std::count(payloads.begin(), payloads.end(), expected), 1)
        << testing::PrintToString(payloads);
  }
}

// The mesh is read once, when the target loads: the listing and the model's mesh come from it
// even after the model file is gone, and every caller shares the one mesh.
TEST_F(TargetManagerCADTest, MeshIsReadOnceAtLoad) {
  write("box", okaapi_test::MakeBoxSolid(80, 50, 30));
  TargetManager manager(mConfig);
  ASSERT_TRUE(manager.loadCADTarget("box", mRoot));
  // The whole target folder is deleted after loading, so anything read later must come from
  // memory.
  fs::remove_all(mRoot / "TRACK_box");
  EXPECT_NEAR(manager.getTargetInformation().at("box").maxX, 0.040, 1e-6);
  const auto& model = manager.mCADDetectableData.at("box")->mObjectModel;
  const auto mesh = model->getMeshModel(false);
  EXPECT_TRUE(mesh->mLoaded);
  // Repeated calls return the same mesh pointer, so every caller shares one loaded mesh.
  EXPECT_EQ(mesh, model->getMeshModel(false));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
