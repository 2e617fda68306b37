/*
 * Tests pose equality within a translation and an angle tolerance, and the filter that drops
 * invalid and duplicate particle states. Pose builds a pose turned about the normalized (0, 1, 1)
 * axis at (x, 0, 0.3), and Valid wraps it in a valid state with a particle index. The first test
 * runs a table of poses against Pose(0) and checks a quaternion with negated coefficients. The
 * second test filters each state list together with a parallel ranges vector and checks both the
 * surviving indices, in order, and that ranges stay aligned with states.
 */
#include "OKAVision/Tracking/UniqueParticles.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <vector>

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::filterUniqueParticles;
using OKAVision::posesNearEqual;
using OKAVision::SE3;
using State = OKAVision::PoseParticleState<float>;

// One millimetre in the units of Pose's x, so the 0.9 mm and 1.1 mm cases fall on either side.
constexpr float kTranslationTolerance = 0.001f;
constexpr float kAngleTolerance = 0.00872665f;  // 0.5 degrees

SE3<float> Pose(float x, float degrees = 0.0f) {
  // Degrees become radians here, so a 0.4 degree case gives about 0.00698 rad, below
  // kAngleTolerance.
  return SE3<float>(Eigen::Quaternionf(Eigen::AngleAxisf(degrees * 3.14159265f / 180.0f,
                                                         Eigen::Vector3f(0, 1, 1).normalized())),
                    Eigen::Vector3f(x, 0.0f, 0.3f));
}

State Valid(const SE3<float>& pose, int index) {
  State state;
  state.mValid = true;
  state.mParticleIndex = index;
  state.mRefinedPose = pose;
  return state;
}

TEST(UniqueParticles, PosesNearEqualWithinBothTolerances) {
  struct Case {
    const char* name;
    SE3<float> other;
    bool equal;
  };
  SE3<float> flipped = Pose(0.0f, 10.0f);
  // Negating all four coefficients gives the same rotation, so equality must not depend on the
  // quaternion's sign.
  flipped.mRotation.coeffs() = -flipped.mRotation.coeffs();
  const Case cases[] = {
      {"same", Pose(0.0f), true},
      {"0.9 mm", Pose(0.0009f), true},
      {"1.1 mm", Pose(0.0011f), false},
      {"0.4 degrees", Pose(0.0f, 0.4f), true},
      {"0.6 degrees", Pose(0.0f, 0.6f), false},
      {"both just inside", Pose(0.0009f, 0.45f), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(posesNearEqual(Pose(0.0f), c.other, kTranslationTolerance, kAngleTolerance), c.equal)
        << c.name;
  }
  EXPECT_TRUE(posesNearEqual(Pose(0.0f, 10.0f), flipped, kTranslationTolerance, kAngleTolerance))
      << "q and -q are one rotation";
}

struct FilterCase {
  const char* name;
  std::vector<State> states;
  std::vector<int> keptIndices;  // particle indices in the resulting order
};

TEST(UniqueParticles, FilterDropsInvalidStatesAndDuplicates) {
  // An invalid copy of the valid state at 0.02 with index 2, reused by several cases.
  State invalid = Valid(Pose(0.02f), 2);
  invalid.mValid = false;
  const FilterCase cases[] = {
      {"all distinct", {Valid(Pose(0), 0), Valid(Pose(0.01f), 1), Valid(Pose(0.02f), 2)}, {0, 1, 2}},
      {"equal to position 0 only survives",
       {Valid(Pose(0), 0), Valid(Pose(0.01f), 1), Valid(Pose(0.0002f), 2)}, {0, 1, 2}},
      {"position 1 is never compared", {Valid(Pose(0), 0), Valid(Pose(0), 1)}, {0, 1}},
      {"duplicate of position 1 is dropped",
       {Valid(Pose(0), 0), Valid(Pose(0.01f), 1), Valid(Pose(0.03f), 2), Valid(Pose(0.0102f), 3)},
       {0, 1, 2}},
      {"dropped state swaps with the last kept",
       {Valid(Pose(0), 0), Valid(Pose(0.01f), 1), invalid, Valid(Pose(0.03f), 3)}, {0, 1, 3}},
      {"invalid at position 0 is dropped too",
       {[] { State s = Valid(Pose(0), 0); s.mValid = false; return s; }(), Valid(Pose(0.01f), 1)},
       {1}},
      {"duplicates of an invalid state are kept",
       {Valid(Pose(0), 0), invalid, Valid(Pose(0.02f), 2)}, {0, 2}},
      {"empty", {}, {}},
  };
  for (const FilterCase& c : cases) {
    std::vector<State> states = c.states;
    std::vector<OKAVision::int32> ranges;
    // Each range is tagged 100 + its particle index, so after filtering any reordering or removal
    // shows as a mismatch with its state.
    for (const State& s : states) ranges.push_back(100 + s.mParticleIndex);
    filterUniqueParticles(states, kTranslationTolerance, kAngleTolerance, &ranges);
    std::vector<int> indices;
    for (const State& s : states) indices.push_back(s.mParticleIndex);
    EXPECT_EQ(indices, c.keptIndices) << c.name;
    ASSERT_EQ(ranges.size(), states.size()) << c.name;
    for (std::size_t i = 0; i < states.size(); ++i) {
      EXPECT_EQ(ranges[i], 100 + states[i].mParticleIndex) << c.name << ": ranges follow states";
    }
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
