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

namespace {

using OKAVision::EdgeCandidate;
using OKAVision::EdgeCorrespondence;
using OKAVision::SE3;

constexpr float kFocal = 600.0f;

std::vector<EdgeCorrespondence> BoxEdgeCorrespondences(const SE3<float>& pose) {
  const Eigen::Vector3f h(0.05f, 0.04f, 0.03f);
  std::mt19937 engine(4);
  std::normal_distribution<float> noise(0.0f, 0.5f / kFocal);
  std::vector<EdgeCorrespondence> result;
  int index = 0;
  for (int axis = 0; axis < 3; ++axis) {
    for (int corner = 0; corner < 4; ++corner) {
      Eigen::Vector3f a, b;
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      a[axis] = -h[axis];
      b[axis] = h[axis];
      a[u] = b[u] = (corner & 1) ? h[u] : -h[u];
      a[v] = b[v] = (corner & 2) ? h[v] : -h[v];
      const Eigen::Vector3f pa = pose.transform(a), pb = pose.transform(b);
      const Eigen::Vector2f direction = (pb.head<2>() / pb.z() - pa.head<2>() / pa.z()).normalized();
      const Eigen::Vector2f normal(-direction.y(), direction.x());
      const int samples = static_cast<int>(2.0f * h[axis] / 0.002f);
      for (int s = 1; s < samples; ++s) {
        const Eigen::Vector3f point = a + (b - a) * (float(s) / float(samples));
        const Eigen::Vector3f X = pose.transform(point);
        EdgeCorrespondence c;
        c.mModelPoint = point;
        c.mNormal = normal;
        for (const float offsetPx : {index % 5 == 0 ? 8.0f : 0.0f, 12.0f, -15.0f}) {
          EdgeCandidate candidate;
          candidate.mNormalized = X.head<2>() / X.z() + normal * (offsetPx / kFocal + noise(engine));
          candidate.mPixel = candidate.mNormalized * kFocal;
          c.mCandidates.push_back(candidate);
        }
        result.push_back(c);
        ++index;
      }
    }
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
