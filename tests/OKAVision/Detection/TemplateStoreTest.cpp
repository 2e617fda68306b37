/*
 * Checks the template store. A template file written with writeTemplateFile is loaded under the
 * model's name rather than the class id stored in it, replaces whatever that name held, and can be
 * saved and read back. Failed loads report a missing or corrupt file and leave the store as it
 * was. A table of calls checks which of them raise the store's generation counter, and a copy
 * keeps both its templates and its generation.
 */
#include "OKAVision/Detection/TemplateStore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "support/TestPaths.h"

namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;
using namespace OKAVision::Linemod;

// Builds a class with `pyramids` pyramids, each holding two equal templates of size (p + 1, p +
// 2), so pyramid 2 has size (3, 4); the camera is 320 x 240, and its fourth argument, 260, ends up
// at intrinsic (1, 1).
TrainedTemplateClass SampleClass(const std::string& classId, int pyramids) {
  TrainedTemplateClass templates;
  templates.mClassId = classId;
  templates.mCamera = TemplateCamera::make(320, 240, 250.0f, 260.0f, 160.0f, 120.0f);
  for (int p = 0; p < pyramids; ++p) {
    Template t;
    t.pyramidLevel = 0;
    t.mSize = Eigen::Vector2i(p + 1, p + 2);
    t.features = {Feature{p, p, 3}};
    templates.mPyramids.push_back({t, t});
  }
  return templates;
}

OKAVision::ObjectModel<float> Model(const std::string& name) {
  return OKAVision::ObjectModel<float>(L"unused.obj", name, "", Eigen::Vector3f(0, 1, 0), 0.001f);
}

TEST(TemplateStoreTest, FileLoadsUnderTheModelNameAndReplacesEarlierTemplates) {
  const fs::path dir = okaapi_test::MakeTempDir("store");
  ASSERT_TRUE(writeTemplateFile(dir / "t.dat", SampleClass("other_name", 3)).ok());
  TemplateStore store;
  // Seven empty pyramids are placed under the name first: after the load only the file's three
  // remain, so loading replaces rather than appends.
  store.mTemplates["target"] = std::vector<TemplatePyramid>(7);
  ASSERT_TRUE(store.loadTrainedTemplates(Model("target"), dir, "t.dat").ok());
  EXPECT_EQ(store.mTemplates.count("other_name"), 0u);
  ASSERT_EQ(store.mTemplates.at("target").size(), 3u);
  EXPECT_EQ(store.mCameras.at("target").mResolution, Eigen::Vector2i(320, 240));
  EXPECT_EQ(store.mCameras.at("target").mIntrinsicMatrix(1, 1), 260.0f);
  EXPECT_EQ(store.getTemplatePyramid("target", 2)[0].mSize, Eigen::Vector2i(3, 4));
  // An index past the last pyramid, a negative index or an unknown name gives an empty pyramid
  // rather than a failure.
  EXPECT_TRUE(store.getTemplatePyramid("target", 3).empty());
  EXPECT_TRUE(store.getTemplatePyramid("target", -1).empty());
  EXPECT_TRUE(store.getTemplatePyramid("unknown", 0).empty());

  // Saved again, the class reads back the same.
  std::ostringstream stream;
  {
    // The archive's scope closes before stream.str() is taken, so its output is complete when read
    // back.
    cereal::PortableBinaryOutputArchive archive(stream);
    store.saveTemplates(archive, "target", 2);
  }
  std::istringstream in(stream.str());
  TrainedTemplateClass read;
  ASSERT_TRUE(readTemplateFile(in, read).ok());
  EXPECT_EQ(read.mClassId, "target");
  EXPECT_EQ(read.mPyramids.size(), 3u);
}

TEST(TemplateStoreTest, EmptyClassAndDamagedFiles) {
  const fs::path dir = okaapi_test::MakeTempDir("store");
  // A class with no pyramids still loads: the name maps to an empty list and a camera is stored
  // for it.
  ASSERT_TRUE(writeTemplateFile(dir / "none.dat", SampleClass("x", 0)).ok());
  TemplateStore store;
  ASSERT_TRUE(store.loadTrainedTemplates(Model("target"), dir, "none.dat").ok());
  EXPECT_TRUE(store.mTemplates.at("target").empty());
  EXPECT_EQ(store.mCameras.count("target"), 1u);

  ASSERT_TRUE(writeTemplateFile(dir / "three.dat", SampleClass("x", 3)).ok());
  ASSERT_TRUE(store.loadTrainedTemplates(Model("target"), dir, "three.dat").ok());
  // Cutting one byte off the file makes the next load of it fail as corrupt.
  fs::resize_file(dir / "three.dat", fs::file_size(dir / "three.dat") - 1);
  const TemplateFileResult damaged = store.loadTrainedTemplates(Model("target"), dir, "three.dat");
  EXPECT_EQ(damaged.mStatus, TemplateFileStatus::kCorrupt);
  EXPECT_EQ(store.mTemplates.at("target").size(), 3u);  // unchanged
  EXPECT_EQ(store.loadTrainedTemplates(Model("target"), dir, "absent.dat").mStatus,
            TemplateFileStatus::kMissing);
}

// Every writing method raises the generation, a failed load does not; a copy keeps the templates.
TEST(TemplateStoreTest, WritesRaiseTheGeneration) {
  const fs::path dir = okaapi_test::MakeTempDir("store");
  ASSERT_TRUE(writeTemplateFile(dir / "t.dat", SampleClass("x", 2)).ok());
  TemplateStore store;
  struct Write {
    const char* what;
    std::function<void()> apply;
    bool raises;
  };
  // Each entry runs one call on the store and says whether the generation must grow. They run in
  // order, so the load of t.dat replaces the two pyramids added before it and the camera set
  // before it.
  const Write writes[] = {
      {"add", [&] { EXPECT_EQ(store.addTemplatePyramid("a", {}), 0); }, true},
      {"add again", [&] { EXPECT_EQ(store.addTemplatePyramid("a", {}), 1); }, true},
      {"camera", [&] { store.setCamera("a", TemplateCamera::make(8, 8, 5, 5, 4, 4)); }, true},
      {"load", [&] { store.loadTrainedTemplates(Model("a"), dir, "t.dat"); }, true},
      {"failed load", [&] { store.loadTrainedTemplates(Model("a"), dir, "absent.dat"); }, false},
      {"marked", [&] { store.markChanged(); }, true},
      {"read", [&] { store.readTemplates([](const auto&, OKAVision::uint64) { return 0; }); }, false},
  };
  for (const Write& write : writes) {
    SCOPED_TRACE(write.what);
    const OKAVision::uint64 before = store.generation();
    write.apply();
    EXPECT_EQ(store.generation() > before, write.raises);
  }
  // The two pyramids come from the file, and the file's 320 x 240 camera overrides the 8 x 8 one
  // set earlier.
  EXPECT_EQ(store.mTemplates.at("a").size(), 2u);
  EXPECT_EQ(store.camera("a")->mResolution, Eigen::Vector2i(320, 240));
  EXPECT_FALSE(store.camera("b").has_value());
  const TemplateStore copy(store);
  EXPECT_EQ(copy.mTemplates.at("a").size(), 2u);
  EXPECT_EQ(copy.generation(), store.generation());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
