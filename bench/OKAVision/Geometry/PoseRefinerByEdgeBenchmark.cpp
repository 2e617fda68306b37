// Edge refinement of one pose as the CAD tracker runs it per particle: 460 sample points on a
// box's edges (2 mm apart on a 100 x 80 x 60 mm box), each with three candidates along its
// normal, one of them on the edge and every fifth point's nearest 8 pixels off; Huber weights,
// 2 .. 10 Gauss-Newton iterations. Argument: 1 with the AVX2 kernels, 0 the plain ones.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Geometry/MEstimator.h"
#include "OKAVision/Geometry/PoseRefinerByEdge.h"
#include "support/BoxEdgeSamples.h"

namespace {

using OKAVision::EdgeCandidate;
using OKAVision::EdgeCorrespondence;
using OKAVision::SE3;

constexpr float kFocal = 600.0f;

std::vector<EdgeCorrespondence> BoxEdgeCorrespondences(const SE3<float>& pose) {
  const Eigen::Vector3f h(0.05f, 0.04f, 0.03f);
  const Eigen::Vector3i divisions = (2.0f * h / 0.002f).cast<int>();
  std::mt19937 engine(4);
  std::normal_distribution<float> noise(0.0f, 0.5f / kFocal);
  std::vector<EdgeCorrespondence> result;
  int index = 0;
  for (const okaapi_test::BoxEdgeSample& sample : okaapi_test::BoxEdgeSamples(pose, h, divisions)) {
    EdgeCorrespondence c;
    c.mModelPoint = sample.modelPoint;
    c.mNormal = sample.normal;
    for (const float offsetPx : {index % 5 == 0 ? 8.0f : 0.0f, 12.0f, -15.0f}) {
      EdgeCandidate candidate;
      candidate.mNormalized =
          sample.normalized + sample.normal * (offsetPx / kFocal + noise(engine));
      candidate.mPixel = candidate.mNormalized * kFocal;
      c.mCandidates.push_back(candidate);
    }
    result.push_back(c);
    ++index;
  }
  return result;
}

void BM_RefinePoseOnEdges(benchmark::State& state) {
  const bool simd = state.range(0) != 0;
  if (simd && !OKAVision::CpuHasAvx2()) {
    state.SkipWithError("no AVX2 on this CPU");
    return;
  }
  OKAVision::SetSimdEnabled(simd);
  const SE3<float> truth(
      Eigen::Quaternionf(Eigen::AngleAxisf(0.6f, Eigen::Vector3f(0.3f, 1.0f, 0.2f).normalized())),
      Eigen::Vector3f(0.01f, -0.02f, 0.38f));
  const std::vector<EdgeCorrespondence> correspondences = BoxEdgeCorrespondences(truth);
  const SE3<float> start =
      SE3<float>(Eigen::Quaternionf(Eigen::AngleAxisf(0.03f, Eigen::Vector3f::UnitX())),
                 Eigen::Vector3f(0.002f, -0.001f, 0.003f)) *
      truth;
  int iterations = 0;
  for (auto _ : state) {
    OKAVision::PoseRefinerByEdge<float> refiner;
    refiner.mMinIterations = 2;
    refiner.mMaxIterations = 10;
    refiner.mCostThreshold = 0.02f / kFocal;
    refiner.mStepThreshold = 1e-9f;
    OKAVision::Huber<float> huber(OKAVision::PoseRefinerByEdge<float>::kSmallestHuberThreshold);
    benchmark::DoNotOptimize(refiner.refine(correspondences, start, &huber));
    iterations = refiner.mIterations;
  }
  OKAVision::SetSimdEnabled(true);
  state.counters["points"] = static_cast<double>(correspondences.size());
  state.counters["gauss_newton_iterations"] = iterations;
}
BENCHMARK(BM_RefinePoseOnEdges)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
