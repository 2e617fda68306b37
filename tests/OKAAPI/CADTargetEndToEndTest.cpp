// ctest-labels: opengl;threaded
// A CAD target end to end through the exported interface: a target folder with the box's model,
// edge model and one template of its first view; frames ray-cast along a smooth path and handed
// to process(). The detector runs on its own thread, so the box is first found on some frame
// showing the first view; from then on the edge tracker follows it along the path. Blank frames
// lose it, and it is found again once its first view is back in front of the camera.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OKAAPI/Private/CameraModel.h"
#include "OKAAPI/Private/LogCatalogue.h"
#include "OKAAPI/TrackingFramework.h"
#include "OKAVision/Common/WidePath.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "OKAVision/Renderer/ObjectModel.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "support/CADTrackingScene.h"
#include "support/GLTestContext.h"
#include "support/Gate.h"
#include "support/InterfaceImage.h"
#include "support/InterfacePose.h"
#include "support/LogCapture.h"
#include "support/TestPaths.h"
#include "support/TrainedCADTarget.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using Pose = OKAVision::SE3<double>;
using okaapi_test::CADTrackingScene;

// Fewer, larger steps along the same path in sanitizer builds, which run many times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kFrames = 12;
// Frames come at a camera's pace; the detector thread runs many times slower here too.
constexpr std::chrono::milliseconds kFramePeriod(200);
#else
constexpr int kFrames = 30;
constexpr std::chrono::milliseconds kFramePeriod(33);
#endif
constexpr int kBlankFrames = 3;
constexpr int kReacquireWithin = 10;

namespace fs = std::filesystem;

TALVIQ::Image<3> BlankImage(int width, int height) {
  TALVIQ::Image<3> image;
  image.width = width;
  image.height = height;
  image.channels = 3;
  image.step = width * 3;
  image.data.assign(static_cast<std::size_t>(image.step) * height, 128);
  return image;
}

bool HasCode(const okaapi_test::LogCapture& log, std::uint32_t code) {
  for (const std::uint32_t c : log.codes()) {
    if (c == code) return true;
  }
  return false;
}

class CADTargetEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    OKA_REQUIRE_GL_CONTEXT();
    mRoot = okaapi_test::MakeTempDir("cad_end_to_end");
    ASSERT_TRUE(okaapi_test::WriteViewTemplateTarget(mRoot, okaapi_test::MakeBoxSolid(), "box",
                                                     mScene.mPoses[0], mScene.mCamera));
    mTracking = std::make_unique<TALVIQ::TrackingFramework>();
    ASSERT_TRUE(mTracking->setCameraCalibration(TALVIQ::calibrationFromCamera(mScene.frameCamera())));
    ASSERT_TRUE(mTracking->setTargetDataPath(mRoot.string()));
    ASSERT_TRUE(mTracking->setTargetNames({"box"}));
    ASSERT_TRUE(mTracking->initialize());
  }
  void TearDown() override {
    mTracking.reset();
    if (!mRoot.empty()) std::filesystem::remove_all(mRoot);
  }

  TALVIQ::ObjectTrackResult process(int frame) {
    EXPECT_TRUE(mTracking->process(okaapi_test::InterfaceImage(mScene.render(frame, {3.0, 0.0, 0, false}))));
    const auto results = mTracking->getTrackingResult();
    EXPECT_EQ(results.count("box"), 1u);
    return results.count("box") ? results.at("box") : TALVIQ::ObjectTrackResult();
  }

  std::filesystem::path mRoot;
  CADTrackingScene mScene = okaapi_test::MakeCADTrackingScene(okaapi_test::MakeBoxSolid(), kFrames);
  std::unique_ptr<TALVIQ::TrackingFramework> mTracking;
};

bool Accurate(const TALVIQ::ObjectTrackResult& result, const Pose& truth) {
  if (result.trackingState != 1) return false;
  const Pose pose = okaapi_test::CADPoseFromInterface(result);
  return okaapi_test::RotationErrorDegrees(pose, truth) < 3.0 &&
         okaapi_test::RelativeTranslationError(pose, truth) < 0.02;
}

TEST_F(CADTargetEndToEndTest, BoxIsDetectedThenFollowedAlongItsPath) {
  // The detector runs on its own thread: the first frame is fed until its find arrives.
  const bool started =
      okaapi_test::WaitUntil([&] { return process(0).trackingState == 1; },
                             std::chrono::seconds(30), std::chrono::milliseconds(10));
  ASSERT_TRUE(started) << "the detector's find never reached the tracker";

  int good = 0;
  for (int f = 1; f < kFrames; ++f) {
    const TALVIQ::ObjectTrackResult result = process(f);
    EXPECT_EQ(result.targetType, 3);
    if (Accurate(result, mScene.mPoses[f])) ++good;
  }
  EXPECT_GE(good, (kFrames - 1) * 9 / 10);

  // A blank stretch loses the box.
  const int width = mScene.mCamera.width;
  const int height = mScene.mCamera.height;
  TALVIQ::ObjectTrackResult blank;
  for (int i = 0; i < kBlankFrames; ++i) {
    ASSERT_TRUE(mTracking->process(BlankImage(width, height)));
    blank = mTracking->getTrackingResult()["box"];
  }
  EXPECT_EQ(blank.trackingState, 0);

  // Shown again at camera pace, it is found and followed within a few frames.
  int found = -1;
  for (int i = 0; i < kReacquireWithin && found < 0; ++i) {
    if (process(0).trackingState == 1) found = i;
    std::this_thread::sleep_for(kFramePeriod);
  }
  ASSERT_GE(found, 0) << "not re-acquired within " << kReacquireWithin << " frames";
  std::printf("followed in %d of %d frames; re-acquired on the %d. frame after the blank\n", good,
              kFrames - 1, found + 1);
  EXPECT_TRUE(Accurate(process(1), mScene.mPoses[1]));
}

// The mesh handed to the host is the target's model file as the system reads it (millimetres to
// metres), vertex for vertex.
TEST_F(CADTargetEndToEndTest, CADModelIsTheLoadedMesh) {
  const fs::path file = mRoot / "TRACK_box" / RIRERI::TargetFiles::kCADModelFile;
  const OKAVision::ObjectModel<float> object(OKAVision::WideFromPath(file), "box", "",
                                             Eigen::Vector3f(0.0f, 1.0f, 0.0f), 0.001f);
  const OKAVision::MeshModel mesh(object, L"", 0.001f);
  ASSERT_FALSE(mesh.mVertices.empty());

  const TALVIQ::CADModel model = mTracking->getCADModel();
  ASSERT_EQ(model.vertices.size(), mesh.mVertices.size());
  ASSERT_EQ(model.indices.size(), mesh.mIndices.size());
  for (std::size_t i = 0; i < mesh.mIndices.size(); ++i) {
    EXPECT_EQ(model.indices[i], static_cast<std::int32_t>(mesh.mIndices[i]));
  }
  for (std::size_t i = 0; i < mesh.mVertices.size(); ++i) {
    const OKAVision::MeshModel::Vertex& v = mesh.mVertices[i];
    const TALVIQ::CADModelVertex& out = model.vertices[i];
    EXPECT_EQ(out.x, v.mPosition[0]);
    EXPECT_EQ(out.y, v.mPosition[1]);
    EXPECT_EQ(out.z, v.mPosition[2]);
    EXPECT_EQ(out.nx, v.mNormal[0]);
    EXPECT_EQ(out.ny, v.mNormal[1]);
    EXPECT_EQ(out.nz, v.mNormal[2]);
    EXPECT_EQ(out.u, v.mTexCoord[0]);
    EXPECT_EQ(out.v, v.mTexCoord[1]);
    EXPECT_EQ(out.a, v.mColor[3]);
  }
  // The box is 0.1 m at most along any axis.
  for (const TALVIQ::CADModelVertex& v : model.vertices) {
    EXPECT_LE(std::abs(v.x) + std::abs(v.y) + std::abs(v.z), 0.2);
  }
}

// Target folders that are not usable as they stand, through the exported interface.
class CADTargetFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    OKA_REQUIRE_GL_CONTEXT();
    mRoot = okaapi_test::MakeTempDir("cad_folder");
    ASSERT_TRUE(writeTarget());
  }
  bool writeTarget() {
    return okaapi_test::WriteViewTemplateTarget(mRoot, okaapi_test::MakeBoxSolid(), "box",
                                                mScene.mPoses[0], mScene.mCamera);
  }
  void TearDown() override {
    mTracking.reset();
    if (!mRoot.empty()) fs::remove_all(mRoot);
  }

  bool initialize() {
    mTracking = std::make_unique<TALVIQ::TrackingFramework>();
    EXPECT_TRUE(
        mTracking->setCameraCalibration(TALVIQ::calibrationFromCamera(mScene.frameCamera())));
    EXPECT_TRUE(mTracking->setTargetDataPath(mRoot.string()));
    EXPECT_TRUE(mTracking->setTargetNames({"box"}));
    return mTracking->initialize();
  }

  fs::path edgeModelFile() const {
    return mRoot / "TRACK_box" / RIRERI::TargetFiles::kCADEdgeModelFile;
  }

  fs::path mRoot;
  CADTrackingScene mScene = okaapi_test::MakeCADTrackingScene(okaapi_test::MakeBoxSolid(), 2);
  std::unique_ptr<TALVIQ::TrackingFramework> mTracking;
};

// A damaged edge-model file makes initialisation fail with its coded message, without a crash.
TEST_F(CADTargetFolderTest, DamagedEdgeModelFailsInitialisationWithItsCode) {
  struct Case {
    const char* what;
    std::uintmax_t keep;  // bytes kept of the file; 0 writes text instead
  };
  const std::uintmax_t size = fs::file_size(edgeModelFile());
  for (const Case& c : {Case{"cut short", size - 1}, Case{"cut to its header", 9},
                        Case{"not an edge model", 0}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeTarget());
    if (c.keep == 0) {
      std::ofstream(edgeModelFile(), std::ios::binary | std::ios::trunc) << "no edges here";
    } else {
      fs::resize_file(edgeModelFile(), c.keep);
    }
    okaapi_test::LogCapture log;
    EXPECT_FALSE(initialize());
    // The target, its file and the reason, then the set-up failure.
    const std::vector<std::string> payloads = log.payloads();
    ASSERT_GE(payloads.size(), 3u);
    EXPECT_EQ(payloads[payloads.size() - 3], "[I12003] [Initializing tracking framework]");
    const std::string named = "[E12005] [Configuration Error: Target \"box\" could not be loaded "
                              "from \"" + edgeModelFile().string() + "\": ";
    EXPECT_EQ(payloads[payloads.size() - 2].rfind(named, 0), 0u) << payloads[payloads.size() - 2];
    EXPECT_GT(payloads[payloads.size() - 2].size(), named.size() + 1) << "the reason is given";
    EXPECT_EQ(payloads.back(),
              "[E12005] [Tracking framework could not be initialized - internal error]");
    EXPECT_TRUE(mTracking->getTrackingResult().empty());
    mTracking.reset();
  }
}

// Without an edge model the target loads and is listed as a CAD target, with a warning, but it is
// never reported as tracked, even while its view is in front of the camera.
TEST_F(CADTargetFolderTest, TargetWithoutEdgeModelIsListedButNeverTracked) {
  ASSERT_TRUE(fs::remove(edgeModelFile()));
  okaapi_test::LogCapture log;
  ASSERT_TRUE(initialize());
  EXPECT_TRUE(HasCode(log, TALVIQ::Messages::kCADTargetWithoutEdgeModel.code));
  const auto information = mTracking->getTargetInformation();
  ASSERT_EQ(information.count("box"), 1u);
  EXPECT_EQ(information.at("box").targetType, 3);
  EXPECT_GT(information.at("box").maxX, information.at("box").minX);

  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(mTracking->process(okaapi_test::InterfaceImage(mScene.render(0, {3.0, 0.0, 0, false}))));
    const auto results = mTracking->getTrackingResult();
    if (results.count("box")) {
      EXPECT_NE(results.at("box").trackingState, 1) << "frame " << i;
    }
    std::this_thread::sleep_for(kFramePeriod);
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
