/*
 * Checks non-maximum suppression over boxes given as x, y, width and height. A box is dropped when
 * a higher-scored box that is itself kept overlaps it with intersection over union above the
 * threshold, and equal scores favour the earlier box. DetectionVerifier keeps the better of two
 * strongly overlapping hypotheses. A last test checks that a hypothesis's composed pose applies
 * its pose first and its offset second.
 */
#include "OKAVision/Detection/Verification/DetectionVerifier.h"

#include <gtest/gtest.h>

#include <climits>

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::DetectionHypothesis;
using OKAVision::nonMaximumSuppression;
using Box = std::array<OKAVision::int32, 4>;

struct NmsCase {
  const char* name;
  std::vector<Box> boxes;
  std::vector<float> scores;
  std::vector<bool> kept;
};

class NonMaximumSuppressionTest : public ::testing::TestWithParam<NmsCase> {};

TEST_P(NonMaximumSuppressionTest, KeepsTheBestOfOverlappingBoxes) {
  const NmsCase& c = GetParam();
  // At threshold 0.2, boxes 60 wide offset by 40 overlap 20 of a 100 union (IoU 0.2), so both
  // stay. Boxes 100 wide offset by 65 give 35 / 165 ≈ 0.21, so the weaker one goes: only an IoU
  // above the threshold suppresses.
  EXPECT_EQ(nonMaximumSuppression(c.boxes, c.scores, 0.2f), c.kept) << c.name;
}

// Cases are named by index because gtest parameter names may hold only letters, digits and
// underscores, and the case names contain spaces; the readable name is printed on failure instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, NonMaximumSuppressionTest,
    ::testing::Values(
        NmsCase{"empty", {}, {}, {}},
        NmsCase{"single", {{0, 0, 10, 10}}, {5.0f}, {true}},
        NmsCase{"same box, higher second", {{0, 0, 10, 10}, {0, 0, 10, 10}}, {1.0f, 2.0f},
                {false, true}},
        NmsCase{"same box, equal scores", {{0, 0, 10, 10}, {0, 0, 10, 10}}, {2.0f, 2.0f},
                {true, false}},
        NmsCase{"touching edge", {{0, 0, 10, 10}, {10, 0, 10, 10}}, {2.0f, 1.0f}, {true, true}},
        // 10 x 10 boxes shifted by 6.6...: IoU exactly 0.2 needs intersection / union = 1 / 5:
        // boxes 10 x 6 offset so that the intersection is 20 and the union 100.
        NmsCase{"IoU exactly 0.2", {{0, 0, 60, 1}, {40, 0, 60, 1}}, {2.0f, 1.0f}, {true, true}},
        NmsCase{"IoU 0.21", {{0, 0, 100, 1}, {65, 0, 100, 1}}, {2.0f, 1.0f}, {true, false}},
        NmsCase{"suppressed box suppresses nothing",
                {{0, 0, 10, 10}, {4, 0, 10, 10}, {8, 0, 10, 10}},
                {3.0f, 2.0f, 1.0f},
                {true, false, true}},
        NmsCase{"zero areas", {{5, 5, 0, 0}, {5, 5, 0, 0}}, {1.0f, 1.0f}, {true, true}},
        NmsCase{"huge boxes do not overflow",
                {{0, 0, INT_MAX, INT_MAX}, {1, 1, INT_MAX, INT_MAX}},
                {2.0f, 1.0f},
                {true, false}},
        NmsCase{"mismatched scores keep all", {{0, 0, 5, 5}, {0, 0, 5, 5}}, {1.0f}, {true, true}}),
    [](const ::testing::TestParamInfo<NmsCase>& info) { return std::to_string(info.index); });

TEST(DetectionVerifierTest, VerifiesHypothesesByBoxAndScore) {
  std::vector<DetectionHypothesis> hypotheses(3);
  hypotheses[0].mBox = {100, 100, 50, 40};
  hypotheses[0].mScore = 70.0f;
  hypotheses[1].mBox = {104, 102, 50, 40};
  hypotheses[1].mScore = 90.0f;
  hypotheses[2].mBox = {300, 200, 50, 40};
  hypotheses[2].mScore = 65.0f;
  const OKAVision::DetectionVerifier<float> verifier;
  // Boxes 0 and 1 overlap by 46 x 38 = 1748 of a 2252 union (IoU ≈ 0.78), so the 70-point box
  // yields to the 90-point one; box 2 overlaps nothing and stays.
  EXPECT_EQ(verifier.verify(hypotheses), (std::vector<bool>{false, true, true}));
  EXPECT_TRUE(verifier.verify({}).empty());
}

TEST(DetectionVerifierTest, ComposedPoseAppliesTheOffsetAfterThePose) {
  DetectionHypothesis h;
  h.mPose.rotation = Eigen::Quaternionf(Eigen::AngleAxisf(0.5f, Eigen::Vector3f::UnitZ()));
  h.mPose.translation = {1.0f, 0.0f, 2.0f};
  h.mOffsetPose.rotation = Eigen::Quaternionf(Eigen::AngleAxisf(0.25f, Eigen::Vector3f::UnitX()));
  h.mOffsetPose.translation = {0.0f, 0.5f, 0.0f};
  // The composed pose must map p to offset(pose(p)), checked on one point against applying the two
  // transforms by hand.
  const auto composed = h.composedPose();
  const Eigen::Vector3f p(0.3f, -0.2f, 0.7f);
  const Eigen::Vector3f viaParts =
      h.mOffsetPose.rotation * (h.mPose.rotation * p + h.mPose.translation) +
      h.mOffsetPose.translation;
  const Eigen::Vector3f viaComposed = composed.rotation * p + composed.translation;
  EXPECT_TRUE(viaParts.isApprox(viaComposed, 1e-5f));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
