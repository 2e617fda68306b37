// ctest-labels: opengl
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "OKAVision/Detection/LinemodDetector.h"
#include "OKAVision/Detection/LinemodTrainer.h"
#include "OKAVision/Detection/Linemod/DebugImages.h"
#include "OKAVision/Detection/TemplateDrawing.h"
#include "OKAVision/Detection/TemplateFile.h"
#include "OKAVision/Image/ImageFile.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "support/CADRayCaster.h"
#include "support/CADSolids.h"
#include "support/GLTestContext.h"
#include "support/TestPaths.h"
#include "support/TrainedCADTarget.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::Linemod::LinemodDetector;
using OKAVision::Linemod::LinemodTrainer;
using OKAVision::Linemod::TemplateCamera;
using OKAVision::Linemod::TrainedTemplateClass;

const char* const kTemplateFile = "TRACK_CAD_TARGET_TEMPLATE.dat";

TemplateCamera SmallCamera() { return TemplateCamera::make(320, 240, 300, 300, 160, 120); }

okaapi_test::CADTrainingInput BoxInput(const std::filesystem::path& dir) {
  okaapi_test::CADTargetOptions target;
  target.name = "box";
  target.textureSize = 0;
  return okaapi_test::WriteCADTrainingInput(dir, okaapi_test::MakeBoxSolid(), target);
}

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Trained box templates, read back from their file, find their own views: each sampled template
// rendered by the CPU ray caster at its view pose is matched at its box with a high similarity.
TEST(LinemodTrainingTest, TrainedTemplatesFindTheirOwnViews) {
  OKA_REQUIRE_GL_CONTEXT();
  const auto dir = okaapi_test::MakeTempDir("training");
  const auto input = BoxInput(dir);
  ASSERT_TRUE(input.model && input.edges);
  const auto options = okaapi_test::QuickTrainingOptions(24, 63, 7u);
  LinemodDetector detector(options);
  ASSERT_EQ(detector.addModel(*input.model, SmallCamera(), input.edges.get(), input.folder,
                              kTemplateFile, 1),
            OKAVision::Linemod::kTrainingSaved);

  TrainedTemplateClass file;
  ASSERT_TRUE(OKAVision::Linemod::readTemplateFile(input.folder / kTemplateFile, file).ok());
  EXPECT_EQ(file.mClassId, "box");
  EXPECT_EQ(file.mPyramidLevels, 2u);
  EXPECT_EQ(file.mCamera.mResolution, Eigen::Vector2i(320, 240));
  EXPECT_EQ(file.mCamera.mFocalLength, Eigen::Vector2f(300, 300));
  ASSERT_EQ(file.mPyramids.size(), 24u);
  for (const auto& pyramid : file.mPyramids) {
    ASSERT_EQ(pyramid.size(), 2u);
    for (const auto& t : pyramid) EXPECT_EQ(t.features.size(), 63u);
    // Cameras 0.3 .. 0.45 m from the box centre, which sits at the origin.
    EXPECT_GT(pyramid[0].translation.norm(), 0.3f - 1e-4f);
    EXPECT_LT(pyramid[0].translation.norm(), 0.45f + 1e-4f);
  }

  // A fresh detector reads the file (mode 0) and matches rendered views.
  LinemodDetector reader(options);
  ASSERT_EQ(reader.addModel(*input.model, SmallCamera(), nullptr, input.folder, kTemplateFile, 0),
            OKAVision::Linemod::kTrainingSaved);
  const auto mesh = input.model->getMeshModel(false);
  okaapi_test::RayCastCamera rc;  // 320 x 240, f 300, centre (160, 120)
  for (int id : {0, 5, 11, 23}) {
    SCOPED_TRACE(id);
    const auto& t0 = file.mPyramids[id][0];
    const OKAVision::SE3<double> pose(t0.rotation.cast<double>(), t0.translation.cast<double>());
    okaapi_test::RayCastOptions render;
    render.noiseSigma = 2.0;
    const auto view = okaapi_test::RayCastMesh(*mesh, pose, rc, render);
    const auto result = reader.match(view.grey, 60.0f, {"box"}, false);
    bool found = false;
    for (const auto& m : result.matches) {
      if (m.templateId == id && std::abs(m.x - t0.mOffset.x()) <= 3 &&
          std::abs(m.y - t0.mOffset.y()) <= 3 && m.similarity >= 85.0f) {
        found = true;
      }
    }
    EXPECT_TRUE(found);
  }
  std::filesystem::remove_all(dir);
}

// The same seed gives the same file on two fresh threads and again on one thread after a
// training with another seed (the random selection and the farthest-point selection); a write
// failure and too few views are reported, not hidden.
TEST(LinemodTrainingTest, SeededRunsAgreeAndFailuresAreReported) {
  OKA_REQUIRE_GL_CONTEXT();
  const auto dir = okaapi_test::MakeTempDir("training-seeds");
  const auto input = BoxInput(dir);
  ASSERT_TRUE(input.model && input.edges);
  const auto options = okaapi_test::QuickTrainingOptions(8, 63, 21u);
  auto train = [&](const OKAVision::Linemod::LinemodOptions& o, const std::string& run) {
    LinemodTrainer trainer(o);
    return trainer.train(dir / run / kTemplateFile, *input.model, SmallCamera(),
                         input.edges.get());
  };
  int results[2] = {-1, -1};
  for (int k = 0; k < 2; ++k) {
    std::thread([&, k] { results[k] = train(options, "run" + std::to_string(k)); }).join();
  }
  EXPECT_EQ(results[0], OKAVision::Linemod::kTrainingSaved);
  EXPECT_EQ(results[1], OKAVision::Linemod::kTrainingSaved);
  const std::string first = FileBytes(dir / "run0" / kTemplateFile);
  EXPECT_GT(first.size(), 1000u);
  EXPECT_TRUE(first == FileBytes(dir / "run1" / kTemplateFile));
  auto farthest = options;
  farthest.mViewSelection = OKAVision::Linemod::kViewSelectionFarthest;
  auto otherSeed = options;
  otherSeed.mSeed = 22u;
  std::thread([&] {
    EXPECT_EQ(train(farthest, "far0"), OKAVision::Linemod::kTrainingSaved);
    EXPECT_EQ(train(otherSeed, "other"), OKAVision::Linemod::kTrainingSaved);
    EXPECT_EQ(train(options, "again"), OKAVision::Linemod::kTrainingSaved);
    EXPECT_EQ(train(farthest, "far1"), OKAVision::Linemod::kTrainingSaved);
  }).join();
  EXPECT_TRUE(first == FileBytes(dir / "again" / kTemplateFile));
  EXPECT_FALSE(first == FileBytes(dir / "other" / kTemplateFile));
  EXPECT_TRUE(FileBytes(dir / "far0" / kTemplateFile) == FileBytes(dir / "far1" / kTemplateFile));

  // A regular file where the folder should be.
  std::ofstream(dir / "blocker") << "x";
  LinemodTrainer trainer(options);
  EXPECT_EQ(trainer.train(dir / "blocker" / kTemplateFile, *input.model, SmallCamera(),
                          input.edges.get()),
            OKAVision::Linemod::kTrainingWriteFailed);
  // No view can gather that many features: nothing is written.
  auto greedy = options;
  greedy.mNumFeatures = 5000;
  LinemodTrainer greedyTrainer(greedy);
  EXPECT_EQ(greedyTrainer.train(dir / "greedy" / kTemplateFile, *input.model, SmallCamera(),
                                input.edges.get()),
            OKAVision::Linemod::kTrainingTooFewViews);
  EXPECT_FALSE(std::filesystem::exists(dir / "greedy" / kTemplateFile));
  std::filesystem::remove_all(dir);
}

// With template pictures switched on, every template made gets its picture beside the template
// file: the mesh as the occlusion tester drew it for the view, the level-0 box in green and the
// features as circles in their orientation colours at their places. The template file is the
// same as without pictures; a picture that cannot be written is counted and changes nothing.
TEST(LinemodTrainingTest, TemplatePicturesShowEachTemplateOverItsView) {
  OKA_REQUIRE_GL_CONTEXT();
  const auto dir = okaapi_test::MakeTempDir("training-pictures");
  const auto input = BoxInput(dir);
  ASSERT_TRUE(input.model && input.edges);
  auto options = okaapi_test::QuickTrainingOptions(6, 63, 5u);
  std::string plainFile;
  std::thread([&] {
    LinemodTrainer plain(options);
    ASSERT_EQ(plain.train(dir / "plain" / kTemplateFile, *input.model, SmallCamera(),
                          input.edges.get()),
              OKAVision::Linemod::kTrainingSaved);
  }).join();
  options.mSaveTemplateImages = true;
  LinemodTrainer trainer(options);
  std::thread([&] {
    ASSERT_EQ(trainer.train(dir / "pictures" / kTemplateFile, *input.model, SmallCamera(),
                            input.edges.get()),
              OKAVision::Linemod::kTrainingSaved);
  }).join();
  EXPECT_EQ(FileBytes(dir / "plain" / kTemplateFile), FileBytes(dir / "pictures" / kTemplateFile));
  EXPECT_EQ(trainer.templatePictureFailures(), 0);

  const auto& pyramids = trainer.store().mTemplates.at("box");
  ASSERT_EQ(pyramids.size(), 6u);
  for (int id = 0; id < 6; ++id) {
    SCOPED_TRACE(id);
    const auto& t0 = pyramids[id][0];
    const OKAVision::SE3<float> pose(t0.rotation, t0.translation);
    const auto path = dir / "pictures" /
                      (OKAVision::Linemod::templatePictureStem(pose, id) + "_features.png");
    const auto picture = OKAVision::ReadImageFile<OKAVision::PixelRGB8>(path.string());
    ASSERT_EQ(picture.width(), 320);
    ASSERT_EQ(picture.height(), 240);
    const OKAVision::PixelRGB8 green{{0, 255, 0}};
    // The box outline (features on it are drawn over it later).
    int outline = 0;
    for (int x = t0.mOffset.x(); x <= t0.mOffset.x() + t0.mSize.x(); ++x) {
      outline += picture(x, t0.mOffset.y()) == green ? 1 : 0;
      outline += picture(x, t0.mOffset.y() + t0.mSize.y()) == green ? 1 : 0;
    }
    EXPECT_GE(outline, t0.mSize.x() / 2);
    EXPECT_NE(picture(t0.mOffset.x() + 4, t0.mOffset.y() - 4), green);
    // Each feature's circle (radius 2) passes 2 px to its right, in its orientation colour.
    int coloured = 0;
    for (const auto& f : t0.features) {
      const int x = t0.mOffset.x() + f.x + 2;
      const int y = t0.mOffset.y() + f.y;
      if (x < 320) coloured += picture(x, y) == OKAVision::Linemod::orientationColor(f.label) ? 1 : 0;
    }
    EXPECT_GE(coloured, static_cast<int>(t0.features.size()) * 3 / 4);
    // The tester drew the mesh (white) inside the template's box, not at the picture's corners.
    int mesh = 0;
    for (int y = t0.mOffset.y(); y < t0.mOffset.y() + t0.mSize.y(); ++y) {
      for (int x = t0.mOffset.x(); x < t0.mOffset.x() + t0.mSize.x(); ++x) {
        mesh += picture(x, y) == OKAVision::PixelRGB8{{255, 255, 255}} ? 1 : 0;
      }
    }
    EXPECT_GT(mesh, t0.mSize.x() * t0.mSize.y() / 4);
    EXPECT_NE(picture(2, 238), (OKAVision::PixelRGB8{{255, 255, 255}}));
  }

  // A picture folder inside a regular file: no picture, counted, no exception.
  std::ofstream(dir / "blocker") << "x";
  const auto& t0 = pyramids[0][0];
  EXPECT_FALSE(trainer.renderTemplate(OKAVision::RGBImage(320, 240, {{0, 0, 0}}), *input.model, 0,
                                      OKAVision::SE3<float>(t0.rotation, t0.translation),
                                      dir / "blocker" / "pictures", SmallCamera()));
  EXPECT_EQ(trainer.templatePictureFailures(), 1);
  std::filesystem::remove_all(dir);
}

// Mode 2 trains when the file is missing and then reads it; mode 0 on a missing or damaged file
// fails with the load code and leaves the store empty.
TEST(LinemodTrainingTest, AddModelModes) {
  OKA_REQUIRE_GL_CONTEXT();
  const auto dir = okaapi_test::MakeTempDir("training-modes");
  const auto input = BoxInput(dir);
  ASSERT_TRUE(input.model && input.edges);
  const auto options = okaapi_test::QuickTrainingOptions(4, 63, 2u);
  LinemodDetector missing(options);
  EXPECT_EQ(missing.addModel(*input.model, SmallCamera(), input.edges.get(), dir / "none",
                             kTemplateFile, 0),
            OKAVision::Linemod::kTrainingLoadFailed);
  EXPECT_TRUE(missing.templateStore().mTemplates.empty());
  std::ofstream(dir / "damaged.dat", std::ios::binary) << std::string("\x01\x05\x00", 3);
  EXPECT_EQ(missing.addModel(*input.model, SmallCamera(), input.edges.get(), dir, "damaged.dat", 0),
            OKAVision::Linemod::kTrainingLoadFailed);
  EXPECT_TRUE(missing.templateStore().mTemplates.empty());

  LinemodDetector trains(options);
  EXPECT_EQ(trains.addModel(*input.model, SmallCamera(), input.edges.get(), dir / "made",
                            kTemplateFile, 2),
            OKAVision::Linemod::kTrainingSaved);
  EXPECT_EQ(trains.templateStore().mTemplates["box"].size(), 4u);
  EXPECT_TRUE(std::filesystem::exists(dir / "made" / kTemplateFile));
  LinemodDetector reads(options);
  EXPECT_EQ(reads.addModel(*input.model, SmallCamera(), nullptr, dir / "made", kTemplateFile, 2),
            OKAVision::Linemod::kTrainingSaved);
  EXPECT_EQ(reads.templateStore().mTemplates["box"].size(), 4u);
  std::filesystem::remove_all(dir);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
