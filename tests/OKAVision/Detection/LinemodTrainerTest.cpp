/*
 * Tests the LinemodTrainer's building blocks: folding edge angles into eight orientation bins,
 * cropping a template pyramid to its features, turning edge candidates into stored templates, and
 * the refusal codes `train` returns without writing a file. Each test builds its own inputs. Only
 * the feature-extraction test reads the trainer's store afterwards.
 */
#include "OKAVision/Detection/LinemodTrainer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "support/CADSolids.h"
#include "support/TestPaths.h"
#include "support/TrainedCADTarget.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::SE3;
using OKAVision::Linemod::EdgeCandidate;
using OKAVision::Linemod::Feature;
using OKAVision::Linemod::LinemodOptions;
using OKAVision::Linemod::LinemodTrainer;
using OKAVision::Linemod::Template;
using OKAVision::Linemod::TemplateCamera;
using OKAVision::Linemod::TemplatePyramid;

constexpr float kPi = 3.14159265358979f;

TEST(LinemodTrainerTest, EdgeAnglesFoldIntoEightBins) {
  using OKAVision::Linemod::quantizeEdgeAngle;
  // Bins are pi/8 wide and wrap modulo pi, so -pi and 0 both land in bin 0, pi/8 starts bin 1 and
  // pi/2 is bin 4.
  EXPECT_EQ(quantizeEdgeAngle(-kPi), 0);
  EXPECT_EQ(quantizeEdgeAngle(0.0f), 0);
  EXPECT_EQ(quantizeEdgeAngle(kPi / 8), 1);
  EXPECT_EQ(quantizeEdgeAngle(kPi / 2), 4);
  // The 16 angles step by pi/8 from -pi, covering a full turn.
  for (int k = 0; k < 16; ++k) {
    const float angle = -kPi + k * kPi / 8;
    EXPECT_EQ(quantizeEdgeAngle(angle), quantizeEdgeAngle(angle + kPi)) << k;  // modulo pi
    // One step of pi/8 moves to the next bin, wrapping through `& 7`, so bin 7 is followed by bin
    // 0.
    EXPECT_EQ(quantizeEdgeAngle(angle + kPi / 8), (quantizeEdgeAngle(angle) + 1) & 7) << k;
  }
}

TEST(LinemodTrainerTest, CropMakesPositiveOddCornersEven) {
  struct Case {
    int x0;
    int expected;
  };
  // Worked cases: a positive odd corner like 3 drops to 2, while -3, 4 and 0 stay as they are. The
  // minimum y of 7 likewise becomes 6, giving the height 27 - 6 = 21 checked below.
  for (const Case c : {Case{3, 2}, Case{-3, -3}, Case{4, 4}, Case{0, 0}}) {
    TemplatePyramid pyramid(2);
    pyramid[0].pyramidLevel = 0;
    pyramid[1].pyramidLevel = 1;
    pyramid[0].features = {{c.x0, 7, 1}, {c.x0 + 40, 27, 2}};
    // This level-1 feature lies inside the level-0 extent, so the box checked below comes from the
    // level-0 features.
    pyramid[1].features = {{(c.x0 + 20) / 2, 9, 3}};
    const Eigen::Vector4i box = LinemodTrainer::cropTemplates(pyramid);
    EXPECT_EQ(box[0], c.expected) << c.x0;
    EXPECT_EQ(box[1], 6);
    EXPECT_EQ(box[2], c.x0 + 40 - c.expected);
    EXPECT_EQ(box[3], 27 - 6);
    EXPECT_EQ(pyramid[0].mOffset, Eigen::Vector2i(c.expected, 6));
    // Features become relative to the new offset. For x0 = 3 the first feature moves from x 3 to 3
    // - 2 = 1.
    EXPECT_EQ(pyramid[0].features[0].x, c.x0 - c.expected);
    // Level 1 takes the level-0 corner and size halved by a right shift. For -3 that shift gives
    // -2.
    EXPECT_EQ(pyramid[1].mOffset, Eigen::Vector2i(c.expected >> 1, 3));
    EXPECT_EQ(pyramid[1].mSize, Eigen::Vector2i(box[2] >> 1, box[3] >> 1));
  }
  TemplatePyramid empty(1);
  // A pyramid without features crops to an all-zero box.
  EXPECT_EQ(LinemodTrainer::cropTemplates(empty), Eigen::Vector4i::Zero());
}

// Spreads count candidates evenly on a circle centred at (200, 150). Each candidate's edge angle
// is its angle around the centre, which is the circle's normal there.
std::vector<EdgeCandidate> CircleCandidates(int count, float radius) {
  std::vector<EdgeCandidate> candidates;
  for (int k = 0; k < count; ++k) {
    const float a = 2.0f * kPi * static_cast<float>(k) / static_cast<float>(count);
    candidates.push_back({Eigen::Vector2f(200.0f + radius * std::cos(a),
                                          150.0f + radius * std::sin(a)), a});
  }
  return candidates;
}

// Too few candidates, or candidates that cannot give enough distinct positions, make no
// template; a spread-out set gives one pyramid of two levels with 127 distinct features each,
// cropped to the reported box, labels from the edge angles.
TEST(LinemodTrainerTest, ExtractsSpreadOutFeaturesPerLevel) {
  LinemodOptions options;
  options.mSeed = 3u;
  LinemodTrainer trainer(options);
  const SE3<float> pose(Eigen::Quaternionf::Identity(), Eigen::Vector3f(0, 0, 0.4f));
  // 126 candidates, one fewer than the 127 features a level holds below, give -1.
  EXPECT_EQ(trainer.extractTemplateFeatures(CircleCandidates(126, 80.0f), "c", pose, 2, nullptr),
            -1);
  // 300 copies of one pixel give a single distinct position.
  std::vector<EdgeCandidate> samePixel(300, EdgeCandidate{Eigen::Vector2f(10.5f, 20.5f), 0.3f});
  EXPECT_EQ(trainer.extractTemplateFeatures(samePixel, "c", pose, 2, nullptr), -1);
  // Non-finite and far-out positions are left out, not converted.
  std::vector<EdgeCandidate> broken(200, EdgeCandidate{Eigen::Vector2f(NAN, 1.0f), 0.0f});
  broken.resize(400, EdgeCandidate{Eigen::Vector2f(1e20f, 1.0f), 0.0f});
  EXPECT_EQ(trainer.extractTemplateFeatures(broken, "c", pose, 2, nullptr), -1);
  // `operator[]` creates the entry if needed. After three failures the class still holds no
  // pyramid.
  EXPECT_TRUE(trainer.store().mTemplates["c"].empty());

  const auto candidates = CircleCandidates(400, 90.0f);
  Eigen::Vector4i box;
  // With a non-null box pointer the call also reports the crop box.
  ASSERT_EQ(trainer.extractTemplateFeatures(candidates, "c", pose, 2, &box), 0);
  const TemplatePyramid& pyramid = trainer.store().mTemplates["c"][0];
  ASSERT_EQ(pyramid.size(), 2u);
  for (int level = 0; level < 2; ++level) {
    const Template& t = pyramid[level];
    EXPECT_EQ(t.pyramidLevel, level);
    EXPECT_EQ(t.features.size(), 127u);
    // A tolerance of zero: the translation must equal the pose's translation exactly.
    EXPECT_NEAR(t.translation.z(), 0.4f, 0.0f);
    std::set<std::pair<int, int>> positions;
    for (const Feature& f : t.features) {
      positions.insert({f.x, f.y});
      EXPECT_GE(f.x, 0);
      EXPECT_GE(f.y, 0);
      EXPECT_LE(f.x, t.mSize.x());
      EXPECT_LE(f.y, t.mSize.y());
      // The feature's label is that of the circle's normal (its angle) at that point; merged
      // neighbours at level 1 average the short way round (never the perpendicular bin).
      const float px = static_cast<float>((f.x + t.mOffset.x()) << level) - 200.0f;
      const float py = static_cast<float>((f.y + t.mOffset.y()) << level) - 150.0f;
      const int expected = OKAVision::Linemod::quantizeEdgeAngle(std::atan2(py, px));
      const int diff = std::abs(expected - f.label);
      // The bin distance is taken round the circle of eight. For example, expected 0 and label 7
      // give diff 7, and min(7, 1) = 1 passes.
      EXPECT_LE(std::min(diff, 8 - diff), 1);
    }
    EXPECT_EQ(positions.size(), 127u);  // distinct
  }
  // The spread-out features reach around the whole circle: the box is the circle's.
  EXPECT_NEAR(box[2], 180, 4);
  EXPECT_NEAR(box[3], 180, 4);
  EXPECT_EQ(box[0] % 2, 0);
}

// Every refusal comes before any file is written: no edge model, or an unreadable model path,
// gives `kTrainingNoModel`. A radius range below the box's extent gives `kTrainingObjectTooLarge`.
TEST(LinemodTrainerTest, RefusesMissingEdgeModelAndOversizedObject) {
  const auto dir = okaapi_test::MakeTempDir("trainer-refusals");
  okaapi_test::CADTargetOptions target;
  target.name = "box";
  const auto input = okaapi_test::WriteCADTrainingInput(dir, okaapi_test::MakeBoxSolid(), target);
  ASSERT_TRUE(input.model && input.edges);
  const TemplateCamera camera = TemplateCamera::make(320, 240, 300, 300, 160, 120);
  const auto file = dir / "out" / "TRACK_CAD_TARGET_TEMPLATE.dat";
  LinemodTrainer trainer(okaapi_test::QuickTrainingOptions(4, 63, 1u));
  EXPECT_EQ(trainer.train(file, *input.model, camera, nullptr),
            OKAVision::Linemod::kTrainingNoModel);
  // A model file that cannot be read.
  const OKAVision::ObjectModel<float> missing(L"/nonexistent/model.obj", "box", "",
                                              Eigen::Vector3f(0, 1, 0), 0.001f);
  EXPECT_EQ(trainer.train(file, missing, camera, input.edges.get()),
            OKAVision::Linemod::kTrainingNoModel);
  // The box reaches 49.5 mm from its centre.
  LinemodOptions tight = okaapi_test::QuickTrainingOptions(4, 63, 1u);
  tight.mMinRadius = 0.02f;
  tight.mMaxRadius = 0.045f;
  LinemodTrainer small(tight);
  EXPECT_EQ(small.train(file, *input.model, camera, input.edges.get()),
            OKAVision::Linemod::kTrainingObjectTooLarge);
  // None of the three refusals created the output file.
  EXPECT_FALSE(std::filesystem::exists(file));
  std::filesystem::remove_all(dir);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
