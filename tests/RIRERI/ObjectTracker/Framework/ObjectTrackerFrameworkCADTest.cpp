/*
 * Checks how the object-tracker framework exposes CAD targets. The fixture writes two box-shaped
 * CAD targets into a temporary folder and builds a framework whose frame state shares a target
 * manager with the test, so targets can be loaded straight through that manager. One test tracks
 * the mesh returned by getCADModel as zero, one and then two CAD targets are loaded, and checks
 * that converting it to the interface model copies every field unchanged. The other test checks
 * that a target set of CAD targets alone initialises only while CAD detection is enabled.
 */
#include <gtest/gtest.h>

#include "OKAAPI/Private/CameraModel.h"
#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAAPI/Private/ResultConversion.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "RIRERI/ObjectTracker/Framework/ObjectTrackerFramework.h"
#include "RIRERI/ObjectTracker/Framework/TargetFrameState.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "support/CADTargetWriter.h"
#include "support/TestPaths.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;

class ObjectTrackerFrameworkCADTest : public testing::Test {
 protected:
  void SetUp() override {
    mData = okaapi_test::MakeTempDir("otf_cad");
    for (const char* name : {"cad_one", "cad_two"}) {
      okaapi_test::CADTargetOptions options;
      options.name = name;
      // Each target is the same 80 by 50 by 30 box; the vertex check below expects every |x| to be
      // 0.040, which is half of 80 divided by 1000.
      ASSERT_TRUE(okaapi_test::WriteCADTarget(mData, okaapi_test::MakeBoxSolid(80, 50, 30),
                                              options));
    }
    mFramework = std::make_unique<ObjectTrackerFramework>(&mConfig);
    mManager = std::make_shared<TargetManager>(mConfig);
    // Handing the framework this manager lets loadCADTarget calls on mManager show up in
    // getCADModel without initialize being run.
    mFramework->frameState()->mTargetManager = mManager;
  }
  void TearDown() override {
    // The framework is released before the folder holding its targets is removed.
    mFramework.reset();
    fs::remove_all(mData);
  }

  fs::path mData;
  TALVIQ::FrameworkConfig mConfig;
  std::unique_ptr<ObjectTrackerFramework> mFramework;
  std::shared_ptr<TargetManager> mManager;
};

// The mesh of the one CAD target reaches the interface unconverted; none or two give no mesh.
TEST_F(ObjectTrackerFrameworkCADTest, MeshOfTheOneCADTargetAndItsInterfaceCopy) {
  EXPECT_EQ(mFramework->getCADModel(), nullptr);
  ASSERT_TRUE(mManager->loadCADTarget("cad_one", mData));
  const std::shared_ptr<OKAVision::MeshModel> mesh = mFramework->getCADModel();
  ASSERT_NE(mesh, nullptr);
  ASSERT_TRUE(mesh->mLoaded);
  // A second call returns the identical pointer, so the mesh is not rebuilt on each call.
  EXPECT_EQ(mFramework->getCADModel(), mesh);  // read once, when the target loaded

  const TALVIQ::CADModel model = TALVIQ::convertCADModel(*mesh);
  // A box mesh gives 24 vertices (4 per face times 6 faces) and 36 indices (2 triangles times 3
  // indices times 6 faces).
  ASSERT_EQ(model.vertices.size(), 24u);
  ASSERT_EQ(model.indices.size(), 36u);
  for (std::size_t i = 0; i < model.indices.size(); ++i) {
    EXPECT_EQ(model.indices[i], static_cast<std::int32_t>(mesh->mIndices[i]));
  }
  for (std::size_t i = 0; i < model.vertices.size(); ++i) {
    const TALVIQ::CADModelVertex& v = model.vertices[i];
    const OKAVision::MeshModel::Vertex& m = mesh->mVertices[i];
    EXPECT_EQ(v.x, m.mPosition[0]);
    EXPECT_EQ(v.y, m.mPosition[1]);  // not flipped
    EXPECT_EQ(v.z, m.mPosition[2]);
    EXPECT_EQ(v.nx, m.mNormal[0]);
    EXPECT_EQ(v.ny, m.mNormal[1]);
    EXPECT_EQ(v.nz, m.mNormal[2]);
    EXPECT_EQ(v.u, m.mTexCoord[0]);
    EXPECT_EQ(v.v, m.mTexCoord[1]);
    EXPECT_EQ(v.a, m.mColor[3]);
    EXPECT_NEAR(std::abs(v.x), 0.040, 1e-6);
  }

  ASSERT_TRUE(mManager->loadCADTarget("cad_two", mData));
  // Once a second CAD target is loaded, getCADModel returns no mesh at all rather than choosing
  // one of the two.
  EXPECT_EQ(mFramework->getCADModel(), nullptr);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

// A target set of CAD targets only sets the framework up: the detector node registers them.
TEST_F(ObjectTrackerFrameworkCADTest, CADOnlyTargetSetInitialises) {
  mConfig.mConfigTargetPath.value = mData.string();
  mConfig.mConfigTargetNames.value = {"cad_one"};
  mConfig.mConfigSequencePlayMode.value = "";
  mConfig.mDetectImageTargetEnabled.value = false;
  mConfig.mTrackerImageTargetEnabled.value = false;
  mConfig.mDetectCADTargetEnabled.value = true;
  mFramework = std::make_unique<ObjectTrackerFramework>(&mConfig);
  // A camera model must be set before initialize, since initialize checks the camera before it
  // loads any target.
  mFramework->frameState()->mCamera = TALVIQ::buildCameraModel({});
  EXPECT_TRUE(mFramework->initialize());
  // The same CAD-only target set fails once CAD detection is disabled, because no enabled kind can
  // take the target.
  mConfig.mDetectCADTargetEnabled.value = false;
  mFramework = std::make_unique<ObjectTrackerFramework>(&mConfig);
  mFramework->frameState()->mCamera = TALVIQ::buildCameraModel({});
  EXPECT_FALSE(mFramework->initialize());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
