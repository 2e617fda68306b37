// ctest-labels: opengl;threaded
// CAD targets made from a user's mesh files, end to end through the exported interface: a
// flat-grey PLY house and the same house as a textured OBJ with its MTL and PNG are authored
// (edge model and trained templates), loaded by TALVIQ::TrackingFramework and shown in camera
// frames of a desk with clutter, blur, noise and JPEG along a path that starts at a trained
// view. The detector finds the house and the edge tracker follows it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "OKAAPI/TrackingFramework.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetAuthoring.h"
#include "support/AuthoredCADScene.h"
#include "support/CADModelWriter.h"
#include "support/CADSolids.h"
#include "support/CADTrackingScene.h"
#include "support/GLTestContext.h"
#include "support/Gate.h"
#include "support/InterfaceImage.h"
#include "support/InterfacePose.h"
#include "support/TestPaths.h"

namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
using Pose = OKAVision::SE3<double>;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kFrames = 12;
#else
constexpr int kFrames = 30;
#endif

bool PoseCorrect(const TALVIQ::ObjectTrackResult& result, const Pose& truth) {
  if (result.trackingState != 1) return false;
  const Pose pose = okaapi_test::CADPoseFromInterface(result);
  return okaapi_test::RotationErrorDegrees(pose, truth) < 3.0 &&
         okaapi_test::RelativeTranslationError(pose, truth) < 0.02;
}

struct MeshCase {
  const char* what;
  bool textured;
  int minimumCorrect;  // of kFrames - 1 frames after the first detection
};

class CADTargetAuthoringEndToEndTest : public testing::TestWithParam<MeshCase> {
 protected:
  void SetUp() override {
    OKA_REQUIRE_GL_CONTEXT();
    mRoot = okaapi_test::MakeTempDir("cad_authoring_e2e");
  }
  void TearDown() override {
    mTracking.reset();
    if (!mRoot.empty()) fs::remove_all(mRoot);
  }

  fs::path mRoot;
  std::unique_ptr<TALVIQ::TrackingFramework> mTracking;
};

TEST_P(CADTargetAuthoringEndToEndTest, AuthoredHouseIsDetectedAndTracked) {
  const MeshCase& c = GetParam();
  const okaapi_test::CADSolid house = okaapi_test::MakeHouseSolid();
  RIRERI::CADAuthoringSettings settings;
  if (c.textured) {
    settings.mMeshFile = mRoot / "meshes" / "house.obj";
    ASSERT_TRUE(okaapi_test::WriteCADModelFiles(house, settings.mMeshFile,
                                                okaapi_test::MakeCADTexture(128)));
    settings.mMetresPerUnit = 0.001f;
  } else {
    settings.mMeshFile = mRoot / "meshes" / "house.ply";
    fs::create_directories(settings.mMeshFile.parent_path());
    ASSERT_TRUE(okaapi_test::WritePLYFile(house, settings.mMeshFile.string(), 1.0f));
    settings.mMetresPerUnit = 0.001f;
  }
  settings.mEdges.sampleSpacing = 0.002f;
  settings.mTraining.mNumTemplates = 160;
  settings.mTraining.mMinRadius = 0.3f;
  settings.mTraining.mMaxRadius = 0.45f;
  settings.mCamera = OKAVision::Linemod::TemplateCamera::make(640, 480, 600, 600, 320, 240);
  const RIRERI::CADAuthoringReport report =
      RIRERI::authorCADTarget(mRoot / "targets", "house", settings);
  ASSERT_TRUE(report.mOk) << report.mError;

  const okaapi_test::AuthoredCADScene scene =
      okaapi_test::MakeAuthoredCADScene(report.mFolder, kFrames, 40);
  ASSERT_EQ(scene.mPoses.size(), static_cast<std::size_t>(kFrames));
  mTracking = std::make_unique<TALVIQ::TrackingFramework>();
  TALVIQ::CameraCalibration calibration;  // 640 x 480, focal length 600, centred
  ASSERT_TRUE(mTracking->setCameraCalibration(calibration));
  ASSERT_TRUE(mTracking->setTargetDataPath((mRoot / "targets").string()));
  ASSERT_TRUE(mTracking->setTargetNames({"house"}));
  ASSERT_TRUE(mTracking->initialize());

  auto process = [&](std::size_t frame) {
    EXPECT_TRUE(mTracking->process(okaapi_test::InterfaceImage(scene.render(frame))));
    const auto results = mTracking->getTrackingResult();
    return results.count("house") ? results.at("house") : TALVIQ::ObjectTrackResult();
  };
  // The detector runs on its own thread: the first frame is fed until its find arrives. A
  // textured mesh whose print does not show in the frame starts only after its detections'
  // print checks have been refused several times, which takes long in sanitizer builds.
  const bool started =
      okaapi_test::WaitUntil([&] { return process(0).trackingState == 1; },
                             std::chrono::seconds(120), std::chrono::milliseconds(10));
  ASSERT_TRUE(started) << "the authored target was never detected";
  int correct = 0;
  for (int f = 1; f < kFrames; ++f) {
    const auto result = process(static_cast<std::size_t>(f));
    const Pose& truth = scene.mPoses[static_cast<std::size_t>(f)];
    if (PoseCorrect(result, truth)) {
      ++correct;
    } else {
      const Pose pose = okaapi_test::CADPoseFromInterface(result);
      std::printf("frame %d state %d rot %.2f trans %.4f\n", f, result.trackingState,
                  okaapi_test::RotationErrorDegrees(pose, truth),
                  okaapi_test::RelativeTranslationError(pose, truth));
    }
  }
  std::printf("%s: %d of %d frames within 3 degrees and 2 %% of the distance; %d templates, "
              "%d views rejected, trained in %.2f s\n",
              c.what, correct, kFrames - 1, report.mTemplates, report.mViewsRejected,
              report.mTrainingSeconds);
  EXPECT_GE(correct, c.minimumCorrect * (kFrames - 1) / 29);
}

// 90 % of the frames for the flat-grey house; the textured one's inner texture edges are not in
// its edge model, so it only has to be found and mostly followed.
INSTANTIATE_TEST_SUITE_P(MeshFiles, CADTargetAuthoringEndToEndTest,
                         testing::Values(MeshCase{"flat-grey PLY", false, 27},
                                         MeshCase{"textured OBJ", true, 20}),
                         [](const testing::TestParamInfo<MeshCase>& info) {
                           return info.param.textured ? std::string("TexturedObj")
                                                      : std::string("FlatGreyPly");
                         });

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
