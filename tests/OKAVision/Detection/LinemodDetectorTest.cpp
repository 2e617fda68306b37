// ctest-labels: threaded
#include "OKAVision/Detection/LinemodDetector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Common/WidePath.h"
#include "OKAVision/Detection/Linemod/ColorGradientPyramid.h"
#include "OKAVision/Detection/TemplateFile.h"
#include "OKAVision/Renderer/ObjectModel.h"
#include "support/CADModelWriter.h"
#include "support/CADRayCaster.h"
#include "support/CADSolids.h"
#include "support/LinemodReference.h"
#include "support/TestPaths.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::GrayImage;
using OKAVision::Size2i;
using OKAVision::Linemod::LinearMemoryMap;
using OKAVision::Linemod::LinemodDetector;
using OKAVision::Linemod::Match;
using OKAVision::Linemod::Template;
using OKAVision::Linemod::TemplatePyramid;

// The levels' linear memories; with `poolCoarsest` the last level's are pooled, as match()
// prepares them.
LinearMemoryMap BuildMemories(const LinemodDetector& detector, const std::vector<GrayImage>& levels,
                              bool poolCoarsest = false) {
  LinearMemoryMap memories;
  for (std::size_t l = 0; l < levels.size(); ++l) {
    for (int T : detector.options().mTValues[l]) {
      auto& memory = memories[{static_cast<int>(l), T}];
      memory = OKAVision::Linemod::computeLinearMemory(levels[l], T, detector.responseLookupTable());
      if (poolCoarsest && l + 1 == levels.size()) OKAVision::Linemod::poolLinearMemory(memory);
    }
  }
  return memories;
}

std::vector<Size2i> SizesOf(const std::vector<GrayImage>& levels) {
  std::vector<Size2i> sizes;
  for (const auto& level : levels) sizes.push_back({level.width(), level.height()});
  return sizes;
}

void ExpectSameMatches(const std::vector<Match>& actual, const std::vector<Match>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t k = 0; k < actual.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(actual[k].x, expected[k].x);
    EXPECT_EQ(actual[k].y, expected[k].y);
    EXPECT_EQ(actual[k].similarity, expected[k].similarity);
    EXPECT_EQ(actual[k].templateId, expected[k].templateId);
    EXPECT_EQ(actual[k].classId, expected[k].classId);
  }
}

struct SizeCase {
  int width;   // level 0
  int height;
  int boxWidth;  // level-0 template box
  int boxHeight;
};

class RandomMatchTest : public ::testing::TestWithParam<SizeCase> {};

// Templates cut from the frame's own orientations (so some positions score 100 %), plus shifted
// and random boxes; the matcher must equal the reference on every size, including sizes that are
// not multiples of T and templates larger than the coarsest level.
TEST_P(RandomMatchTest, LinearMemoryMatcherEqualsReference) {
  const SizeCase c = GetParam();
  std::mt19937 rng(c.width * 7919 + c.height);
  const std::vector<GrayImage> levels = {okaapi_test::RandomOrientations(c.width, c.height, rng),
                                         okaapi_test::RandomOrientations(c.width / 2, c.height / 2, rng)};
  LinemodDetector::Options options;
  options.mNumThreads = 3;
  options.mTemplatesPerTask = 2;
  const LinemodDetector detector(options);
  std::vector<TemplatePyramid> pyramids;
  std::uniform_int_distribution<int> px(0, std::max(0, c.width - c.boxWidth));
  std::uniform_int_distribution<int> py(0, std::max(0, c.height - c.boxHeight));
  for (int k = 0; k < 7; ++k) {
    const int x = px(rng) & ~1;
    const int y = py(rng) & ~1;
    TemplatePyramid pyramid = {
        okaapi_test::TemplateFromOrientations(levels[0], x, y, c.boxWidth, c.boxHeight, 63, 0),
        okaapi_test::TemplateFromOrientations(levels[1], x / 2, y / 2, c.boxWidth / 2,
                                              c.boxHeight / 2, 63, 1)};
    pyramids.push_back(pyramid);
  }
  const auto memories = BuildMemories(detector, levels);
  const auto pooled = BuildMemories(detector, levels, true);
  // Both the AVX2 scoring and its plain twin (each with its early stops), with and without the
  // pooled bounds of the coarsest level.
  for (bool simd : {true, false}) {
    OKAVision::SetSimdEnabled(simd);
    for (float threshold : {60.0f, 80.0f}) {
      SCOPED_TRACE(::testing::Message() << threshold << (simd ? " simd" : " plain"));
      const auto actual =
          detector.matchClass(memories, SizesOf(levels), threshold, "obj", pyramids);
      ExpectSameMatches(detector.matchClass(pooled, SizesOf(levels), threshold, "obj", pyramids),
                        actual);
      const auto expected =
          okaapi_test::ReferenceMatchClass(detector, levels, threshold, "obj", pyramids);
      ExpectSameMatches(actual, expected);
      // A template cut from the frame finds itself wherever the box fits the frame.
      if (c.boxWidth <= c.width && c.boxHeight <= c.height) {
        EXPECT_FALSE(expected.empty());
      }
    }
  }
  OKAVision::SetSimdEnabled(true);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RandomMatchTest,
    ::testing::Values(SizeCase{160, 120, 40, 30}, SizeCase{164, 122, 40, 30},
                      SizeCase{203, 157, 60, 44}, SizeCase{97, 61, 30, 24},
                      SizeCase{320, 240, 200, 190}, SizeCase{330, 250, 120, 100},
                      SizeCase{60, 40, 70, 50}, SizeCase{41, 33, 16, 16}));

// A template whose coarsest box is larger than the coarsest level yields nothing (no wrap to a
// negative position count), and neither does a template without features.
TEST(LinemodDetectorTest, OversizedOrEmptyTemplateYieldsNothing) {
  std::mt19937 rng(5);
  const std::vector<GrayImage> levels = {okaapi_test::RandomOrientations(64, 48, rng),
                                         okaapi_test::RandomOrientations(32, 24, rng)};
  const LinemodDetector detector;
  Template big = okaapi_test::TemplateFromOrientations(levels[0], 0, 0, 64, 48, 63, 0);
  big.mSize = {200, 160};
  Template bigCoarse = okaapi_test::TemplateFromOrientations(levels[1], 0, 0, 32, 24, 63, 1);
  bigCoarse.mSize = {100, 80};
  Template empty;
  empty.mSize = {10, 10};
  const std::vector<TemplatePyramid> pyramids = {{big, bigCoarse}, {empty, empty}};
  const auto memories = BuildMemories(detector, levels);
  EXPECT_TRUE(detector.matchClass(memories, SizesOf(levels), 0.0f, "obj", pyramids).empty());
}

// Features outside their box (a damaged template) are never read outside the memories, and they
// are not counted either: the template still finds the view it was cut from at 100 %.
TEST(LinemodDetectorTest, FeaturesOutsideTheBoxAddNothing) {
  std::mt19937 rng(9);
  const std::vector<GrayImage> levels = {okaapi_test::RandomOrientations(96, 80, rng),
                                         okaapi_test::RandomOrientations(48, 40, rng)};
  const LinemodDetector detector;
  TemplatePyramid pyramid = {
      okaapi_test::TemplateFromOrientations(levels[0], 20, 20, 40, 32, 40, 0),
      okaapi_test::TemplateFromOrientations(levels[1], 10, 10, 20, 16, 40, 1)};
  for (auto& tmpl : pyramid) {
    tmpl.features.push_back({-5, 3, 2});
    tmpl.features.push_back({100000, 2, 1});
    tmpl.features.push_back({1, 100000, 4});
    tmpl.features.push_back({1, 1, 200});
  }
  const std::vector<TemplatePyramid> pyramids = {pyramid};
  const auto memories = BuildMemories(detector, levels);
  const auto actual = detector.matchClass(memories, SizesOf(levels), 50.0f, "obj", pyramids);
  const auto expected = okaapi_test::ReferenceMatchClass(detector, levels, 50.0f, "obj", pyramids);
  ExpectSameMatches(actual, expected);
  ASSERT_FALSE(actual.empty());
  float best = 0.0f;
  for (const Match& match : actual) best = std::max(best, match.similarity);
  EXPECT_EQ(best, 100.0f);
}

TEST(LinemodDetectorTest, ChoosesTFromTheCoarsestBox) {
  const LinemodDetector detector;
  EXPECT_EQ(detector.chooseT(60, 40, 1), 4);
  EXPECT_EQ(detector.chooseT(60, 40, 0), 4);
  EXPECT_EQ(detector.chooseT(200, 200, 1), 10);
  EXPECT_EQ(detector.chooseT(200, 200, 0), 20);
  EXPECT_EQ(detector.chooseT(60, 60, 0), 4);  // desired 6: the earlier of 4 and 8
  EXPECT_EQ(detector.chooseT(60, 40, 2), 0);  // no such level
}

TEST(LinemodDetectorTest, MatchOrderPutsLargerTemplateIdFirstOnTies) {
  Match a{0, 0, 80.0f, "c", 1};
  Match b{0, 0, 80.0f, "c", 2};
  Match c{0, 0, 90.0f, "c", 0};
  EXPECT_TRUE(OKAVision::Linemod::matchComesBefore(b, a));
  EXPECT_TRUE(OKAVision::Linemod::matchComesBefore(c, b));
  EXPECT_FALSE(OKAVision::Linemod::matchComesBefore(a, a));
}

std::shared_ptr<OKAVision::MeshModel> LoadBox() {
  const okaapi_test::CADSolid solid = okaapi_test::MakeBoxSolid();
  const std::filesystem::path dir = okaapi_test::MakeTempDir("linemod");
  const std::filesystem::path obj = dir / (solid.mName + ".obj");
  EXPECT_TRUE(okaapi_test::WriteCADModelFiles(solid, obj, OKAVision::RGBImage()));
  const OKAVision::ObjectModel<float> model(OKAVision::WideFromPath(obj), solid.mName, "",
                                            Eigen::Vector3f(0, 1, 0), 0.001f);
  return model.getMeshModel(false);
}

std::vector<GrayImage> OrientationLevels(const GrayImage& frame,
                                         const LinemodDetector::Options& options) {
  OKAVision::Linemod::ColorGradientPyramid pyramid(frame, std::nullopt,
                                                   options.mDetectionGradient);
  std::vector<GrayImage> levels{pyramid.quantizedOrientations()};
  pyramid.pyrDown();
  levels.push_back(pyramid.quantizedOrientations());
  return levels;
}

// Rendered box: templates from views near the frame's pose; the matcher equals the reference on
// the frame's orientation pyramid, and the view the frame was rendered from is found at its box.
TEST(LinemodDetectorTest, RenderedFrameMatchesReference) {
  const auto mesh = LoadBox();
  ASSERT_TRUE(mesh);
  okaapi_test::RayCastCamera camera;  // 320 x 240
  camera.width = 324;                 // not a multiple of 8 or 20
  camera.height = 242;
  okaapi_test::RayCastOptions render;
  render.noiseSigma = 3.0;
  const auto framePose = okaapi_test::LookAtPose({0.10, 0.12, 0.25}, {0.0, 0.0, 0.0},
                                                 Eigen::Vector3d::UnitY());
  const GrayImage frame = okaapi_test::RayCastMesh(*mesh, framePose, camera, render).grey;
  const LinemodDetector detector;
  const std::vector<GrayImage> levels = OrientationLevels(frame, detector.options());

  std::vector<TemplatePyramid> pyramids;
  const std::vector<Eigen::Vector3d> eyes = {
      {0.10, 0.12, 0.25}, {0.12, 0.10, 0.24}, {-0.08, 0.12, 0.26}, {0.0, 0.20, 0.20}};
  for (const auto& eye : eyes) {
    const auto pose = okaapi_test::LookAtPose(eye, {0, 0, 0}, Eigen::Vector3d::UnitY());
    okaapi_test::RayCastOptions clean;
    const auto view = okaapi_test::RayCastMesh(*mesh, pose, camera, clean);
    const std::vector<GrayImage> viewLevels = OrientationLevels(view.grey, detector.options());
    // Box around the object from the depth buffer.
    int x0 = camera.width, y0 = camera.height, x1 = -1, y1 = -1;
    for (int y = 0; y < camera.height; ++y) {
      for (int x = 0; x < camera.width; ++x) {
        if (view.depth(x, y)[0] > 0.0f) {
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
      }
    }
    ASSERT_GT(x1, x0);
    x0 = (x0 - 2) & ~1, y0 = (y0 - 2) & ~1;
    const int w = (x1 - x0 + 4) & ~1, h = (y1 - y0 + 4) & ~1;
    pyramids.push_back(
        {okaapi_test::TemplateFromOrientations(viewLevels[0], x0, y0, w, h, 127, 0),
         okaapi_test::TemplateFromOrientations(viewLevels[1], x0 / 2, y0 / 2, w / 2, h / 2, 63, 1)});
  }
  const auto memories = BuildMemories(detector, levels);
  const auto pooled = BuildMemories(detector, levels, true);
  for (bool simd : {true, false}) {
    OKAVision::SetSimdEnabled(simd);
    for (float threshold : {60.0f, 75.0f}) {
      SCOPED_TRACE(::testing::Message() << threshold << (simd ? " simd" : " plain"));
      const auto actual =
          detector.matchClass(memories, SizesOf(levels), threshold, "box", pyramids);
      ExpectSameMatches(detector.matchClass(pooled, SizesOf(levels), threshold, "box", pyramids),
                        actual);
      const auto expected =
          okaapi_test::ReferenceMatchClass(detector, levels, threshold, "box", pyramids);
      ExpectSameMatches(actual, expected);
    }
  }
  OKAVision::SetSimdEnabled(true);

  // Through match(): the first view's box is found where it was cut out.
  LinemodDetector withStore(detector.options());
  withStore.templateStore().mTemplates["box"] = pyramids;
  const auto result = withStore.match(frame, 60.0f, {}, true);
  ASSERT_EQ(result.orientationImages.size(), 2u);
  EXPECT_EQ(result.orientationImages[1].width(), 162);
  bool found = false;
  for (const auto& m : result.matches) {
    const Template& t = pyramids[m.templateId][0];
    if (m.templateId == 0 && std::abs(m.x - t.mOffset.x()) <= 6 &&
        std::abs(m.y - t.mOffset.y()) <= 6) {
      found = true;
    }
  }
  EXPECT_TRUE(found);
  // The same matches as matchClass over the frame's own pyramid.
  ExpectSameMatches(result.matches,
                    detector.matchClass(memories, SizesOf(levels), 60.0f, "box", pyramids));
  // The frame buffers that match() keeps for the next frame change no result: a frame of
  // another size and then this frame again give this frame's matches.
  const GrayImage other = frame.getROI(10, 6, 250, 200).clone();
  LinemodDetector fresh(detector.options());
  fresh.templateStore().mTemplates["box"] = pyramids;
  ExpectSameMatches(withStore.match(other, 60.0f, {}, false).matches,
                    fresh.match(other, 60.0f, {}, false).matches);
  ExpectSameMatches(withStore.match(frame, 60.0f, {}, false).matches, result.matches);
}

TEST(LinemodDetectorTest, MaskRemovesDetectionsAndUnknownClassesGiveNothing) {
  std::mt19937 rng(3);
  GrayImage frame(160, 120, OKAVision::PixelGray8{{30}});
  for (int y = 40; y < 80; ++y) {
    for (int x = 50; x < 110; ++x) frame(x, y)[0] = 200;
  }
  LinemodDetector detector;
  const auto levels = OrientationLevels(frame, detector.options());
  detector.templateStore().mTemplates["rect"] = {
      {okaapi_test::TemplateFromOrientations(levels[0], 46, 36, 68, 48, 63, 0),
       okaapi_test::TemplateFromOrientations(levels[1], 23, 18, 34, 24, 63, 1)}};
  EXPECT_FALSE(detector.match(frame, 60.0f, {"rect"}, false).matches.empty());
  EXPECT_TRUE(detector.match(frame, 60.0f, {"other"}, false).matches.empty());
  const GrayImage mask(160, 120, OKAVision::PixelGray8{{0}});
  EXPECT_TRUE(detector.match(frame, 60.0f, {"rect"}, false, mask).matches.empty());
  // Empty frame: no crash, no matches.
  EXPECT_TRUE(detector.match(GrayImage(), 60.0f, {}, false).matches.empty());
}

// A frame with a bright rectangle and a dark disc, and a template of each cut from the frame.
struct TwoShapes {
  TwoShapes() : frame(200, 120, OKAVision::PixelGray8{{110}}) {
    for (int y = 30; y < 80; ++y) {
      for (int x = 16; x < 76; ++x) frame(x, y)[0] = 220;
    }
    for (int y = 0; y < 120; ++y) {
      for (int x = 0; x < 200; ++x) {
        if ((x - 146) * (x - 146) + (y - 60) * (y - 60) <= 28 * 28) frame(x, y)[0] = 20;
      }
    }
    const auto levels = OrientationLevels(frame, LinemodDetector::Options());
    rectangle = {okaapi_test::TemplateFromOrientations(levels[0], 12, 26, 68, 58, 63, 0),
                 okaapi_test::TemplateFromOrientations(levels[1], 6, 13, 34, 29, 63, 1)};
    disc = {okaapi_test::TemplateFromOrientations(levels[0], 114, 28, 64, 64, 63, 0),
            okaapi_test::TemplateFromOrientations(levels[1], 57, 14, 32, 32, 63, 1)};
  }

  // Whether `matches` hold template `id` at the disc's box.
  static bool discFound(const std::vector<Match>& matches, int id) {
    return std::any_of(matches.begin(), matches.end(), [id](const Match& m) {
      return m.templateId == id && std::abs(m.x - 114) <= 6 && std::abs(m.y - 28) <= 6;
    });
  }

  GrayImage frame;
  TemplatePyramid rectangle;
  TemplatePyramid disc;
};

// The scan tables that match() keeps follow the store: after a first match, templates added or
// replaced by each way of writing the store are matched at the next frame.
TEST(LinemodDetectorTest, TemplatesChangedAfterAMatchAreMatched) {
  const TwoShapes shapes;
  const std::filesystem::path dir = okaapi_test::MakeTempDir("linemod-added");
  {
    OKAVision::Linemod::TrainedTemplateClass file;
    file.mClassId = "shapes";
    file.mPyramids = {shapes.rectangle, shapes.disc};
    ASSERT_TRUE(OKAVision::Linemod::writeTemplateFile(dir / "t.dat", file).ok());
  }
  using Store = OKAVision::Linemod::TemplateStore;
  struct Change {
    const char* what;
    int rectangles;  // stored before the first match
    std::function<void(Store&, const TemplatePyramid&)> apply;
  };
  const OKAVision::ObjectModel<float> model(L"", "shapes", "", Eigen::Vector3f(0, 1, 0), 0.001f);
  const Change changes[] = {
      {"appended", 1, [](Store& store, const TemplatePyramid& disc) {
         store.addTemplatePyramid("shapes", disc);
       }},
      // Same list address and length: only the generation tells.
      {"replaced in place", 2, [](Store& store, const TemplatePyramid& disc) {
         store.mTemplates["shapes"][1] = disc;
         store.markChanged();
       }},
      {"loaded from a file", 1, [&](Store& store, const TemplatePyramid&) {
         ASSERT_TRUE(store.loadTrainedTemplates(model, dir, "t.dat").ok());
       }},
      // Written directly without markChanged(): the longer list is noticed.
      {"appended directly", 1, [](Store& store, const TemplatePyramid& disc) {
         store.mTemplates["shapes"].push_back(disc);
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    LinemodDetector detector;
    Store& store = detector.templateStore();
    store.mTemplates["shapes"].assign(change.rectangles, shapes.rectangle);
    store.markChanged();
    const auto before = detector.match(shapes.frame, 80.0f, {}, false).matches;
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(TwoShapes::discFound(before, 1));
    change.apply(store, shapes.disc);
    const auto after = detector.match(shapes.frame, 80.0f, {}, false).matches;
    EXPECT_TRUE(TwoShapes::discFound(after, 1));
    // The same matches as a detector that had them from the start.
    LinemodDetector fresh;
    fresh.templateStore().mTemplates["shapes"] = store.mTemplates["shapes"];
    ExpectSameMatches(after, fresh.match(shapes.frame, 80.0f, {}, false).matches);
  }
}

// Templates added through the store while another thread matches: every match runs on some
// complete set of templates (no crash, no match of a template beyond its set), and the next
// match after the adding has them all.
TEST(LinemodDetectorTest, TemplatesAddedWhileAnotherThreadMatches) {
  const TwoShapes shapes;
  LinemodDetector::Options options;
  options.mNumThreads = 2;
  LinemodDetector detector(options);
  detector.templateStore().addTemplatePyramid("shapes", shapes.rectangle);
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  bool allValid = true;
  std::thread matcher([&] {
    while (!stop.load()) {
      for (const Match& m : detector.match(shapes.frame, 80.0f, {}, false).matches) {
        allValid = allValid && m.templateId >= 0 && m.templateId <= 12;
      }
      ++rounds;
    }
  });
  for (int k = 0; k < 12; ++k) {
    detector.templateStore().addTemplatePyramid("shapes", shapes.disc);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  while (rounds.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  matcher.join();
  EXPECT_TRUE(allValid);
  EXPECT_TRUE(TwoShapes::discFound(detector.match(shapes.frame, 80.0f, {}, false).matches, 12));
}

TEST(LinemodDetectorTest, TranslationFromMatchBoxAndCameras) {
  using OKAVision::Linemod::estimateDetectionTranslation;
  const Eigen::Vector4f box(100, 80, 60, 40);
  const Eigen::Vector2f pp(320, 240);
  const Eigen::Vector3f same = estimateDetectionTranslation(0.4f, box, box, 600, 600, pp, pp);
  EXPECT_EQ(same.x(), 0.0f);
  EXPECT_EQ(same.y(), 0.0f);
  EXPECT_FLOAT_EQ(same.z(), 0.4f);
  EXPECT_FLOAT_EQ(estimateDetectionTranslation(0.4f, box, box, 600, 1200, pp, pp).z(), 0.8f);
  // Moved 60 px right at fC 600 and depth 0.4: 0.04 m.
  const Eigen::Vector4f moved(160, 80, 60, 40);
  EXPECT_NEAR(estimateDetectionTranslation(0.4f, box, moved, 600, 600, pp, pp).x(), 0.04f, 1e-6f);
  // A degenerate box does not divide by zero.
  const Eigen::Vector3f degenerate =
      estimateDetectionTranslation(0.4f, box, Eigen::Vector4f(1, 1, 0, 0), 600, 600, pp, pp);
  EXPECT_TRUE(degenerate.allFinite());
}

TEST(LinemodDetectorTest, CheckCameraTolerance) {
  using OKAVision::Linemod::TemplateCamera;
  LinemodDetector detector;
  detector.templateStore().mCameras["box"] = TemplateCamera::make(640, 480, 600, 600, 320, 240);
  EXPECT_FALSE(
      detector.checkCamera(TemplateCamera::make(640, 480, 1500, 1500, 320, 240), "box", 1.0f));
  EXPECT_TRUE(
      detector.checkCamera(TemplateCamera::make(640, 480, 610, 610, 320, 240), "box", 1.0f));
  EXPECT_FALSE(
      detector.checkCamera(TemplateCamera::make(640, 480, 600, 600, 320, 240), "none", 1.0f));
}

// detect(): a rendered view's templates give a hypothesis with the view's rotation, a translation
// near the rendered one, and nothing for a model of another name.
TEST(LinemodDetectorTest, DetectGivesTheViewPose) {
  const auto mesh = LoadBox();
  ASSERT_TRUE(mesh);
  okaapi_test::RayCastCamera rc;  // 320 x 240, f 300
  const auto pose = okaapi_test::LookAtPose({0.05, 0.08, 0.28}, {0, 0, 0}, Eigen::Vector3d::UnitY());
  const auto view = okaapi_test::RayCastMesh(*mesh, pose, rc);
  LinemodDetector detector;
  const auto levels = OrientationLevels(view.grey, detector.options());
  int x0 = rc.width, y0 = rc.height, x1 = -1, y1 = -1;
  for (int y = 0; y < rc.height; ++y) {
    for (int x = 0; x < rc.width; ++x) {
      if (view.depth(x, y)[0] > 0.0f) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    }
  }
  x0 &= ~1, y0 &= ~1;
  const int w = (x1 - x0 + 2) & ~1, h = (y1 - y0 + 2) & ~1;
  TemplatePyramid pyramid = {
      okaapi_test::TemplateFromOrientations(levels[0], x0, y0, w, h, 127, 0),
      okaapi_test::TemplateFromOrientations(levels[1], x0 / 2, y0 / 2, w / 2, h / 2, 63, 1)};
  const Eigen::Matrix3d R = pose.rotationMatrix();
  for (auto& t : pyramid) {
    t.rotation = Eigen::Quaternionf(R.cast<float>());
    t.translation = pose.mTranslation.cast<float>();
  }
  detector.templateStore().mTemplates["box"] = {pyramid};
  detector.templateStore().mCameras["box"] =
      OKAVision::Linemod::TemplateCamera::make(320, 240, 300, 300, 160, 120);
  auto model = std::make_shared<OKAVision::ObjectModel<float>>(L"", "box", "",
                                                               Eigen::Vector3f(0, 1, 0), 0.001f);
  auto other = std::make_shared<OKAVision::ObjectModel<float>>(L"", "cylinder", "",
                                                               Eigen::Vector3f(0, 1, 0), 0.001f);
  std::vector<OKAVision::DetectionHypothesis> out(3);
  const auto camera = OKAVision::Linemod::TemplateCamera::make(320, 240, 300, 300, 160, 120);
  detector.detect(out, view.grey, camera, {model});
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0].mObjectModel, model);
  EXPECT_GT(out[0].mScore, 90.0f);
  EXPECT_TRUE(out[0].mPose.rotation.isApprox(Eigen::Quaternionf(R.cast<float>()), 1e-5f) ||
              out[0].mPose.rotation.coeffs().isApprox(
                  -Eigen::Quaternionf(R.cast<float>()).coeffs(), 1e-5f));
  const Eigen::Vector3f t = pose.mTranslation.cast<float>();
  EXPECT_NEAR(out[0].mPose.translation.z(), t.z(), 1e-5f);
  EXPECT_LT((out[0].mPose.translation - t).norm(), 0.003f);  // within a cell of the box
  EXPECT_EQ(out[0].mBox[2], w);
  detector.detect(out, view.grey, camera, {other});
  EXPECT_TRUE(out.empty());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
