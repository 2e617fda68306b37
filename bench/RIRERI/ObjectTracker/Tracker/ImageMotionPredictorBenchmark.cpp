/*
 * Times one step of the image motion predictor between two synthetic frames of a textured plane.
 * RenderFrame draws the plane z = 0 by mapping each pixel back onto the plane and builds a pyramid
 * from the image. PredictorStep renders one frame at a first pose and another at a slightly turned
 * and shifted second pose. It stores the first frame as the target's template, then times estimate
 * on the second frame, always starting from the first pose.
 */
#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <cmath>

#include "OKAVision/Geometry/PlaneHomography.h"
#include "RIRERI/ObjectTracker/Tracker/ImageMotionPredictor.h"

namespace {

using Camera = RIRERI::ImageMotionPredictor::Camera;
using Pyramid = RIRERI::ImageMotionPredictor::Pyramid;
using Pose = OKAVision::SE3<double>;

// The frame of a textured plane z = 0 seen with `pose` (texture of a few sinusoids).
Pyramid RenderFrame(const Camera& camera, const Pose& pose) {
  // Inverting K times the plane homography sends a pixel (x, y, 1) back to homogeneous plane
  // coordinates, so each pixel samples the texture directly.
  const Eigen::Matrix3d toPlane =
      (camera.mIntrinsicMatrix * OKAVision::PlaneHomography(pose)).inverse();
  OKAVision::GrayImage image;
  image.allocate(camera.width(), camera.height());
  for (int y = 0; y < camera.height(); ++y) {
    for (int x = 0; x < camera.width(); ++x) {
      const Eigen::Vector3d p = toPlane * Eigen::Vector3d(x, y, 1.0);
      // Dividing by z dehomogenises the point, and the factor 150 scales plane units into the
      // units the sinusoid frequencies below use.
      const double u = p.x() / p.z() * 150.0, v = p.y() / p.z() * 150.0;
      // Three sinusoids around 127.5 with amplitudes summing to 120 keep the value within [7.5,
      // 247.5], so the uint8 cast never wraps.
      const double value = 127.5 + 45.0 * std::sin(0.25 * u + 0.04 * v) +
                           40.0 * std::sin(-0.09 * u + 0.31 * v + 1.7) +
                           35.0 * std::sin(0.17 * u - 0.22 * v + 2.9);
      image.at(x, y)[0] = static_cast<OKAVision::uint8>(value);
    }
  }
  Pyramid pyramid(3, 0.5);
  pyramid.build(image, false, 0, 0.0, false);
  return pyramid;
}

// One prediction: ESM alignment of the 40 x 30 template on level 2 and the pose from it.
void PredictorStep(benchmark::State& state) {
  const double noDistortion[5] = {0, 0, 0, 0, 0};
  const Camera camera(640, 480, 600.0, 600.0, 320.0, 240.0, noDistortion);
  const Pose first(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0.0, 0.0, 1.0));
  // The second pose differs from the first by a 0.05 rad turn about z and a translation change of
  // (0.02, -0.01, -0.03).
  const Pose second(Eigen::Quaterniond(Eigen::AngleAxisd(0.05, Eigen::Vector3d::UnitZ())),
                    Eigen::Vector3d(0.02, -0.01, 0.97));
  const Pyramid frame0 = RenderFrame(camera, first);
  const Pyramid frame1 = RenderFrame(camera, second);
  RIRERI::ImageMotionPredictor predictor(&camera);
  predictor.addTarget("target");
  predictor.updateTargetTemplate(frame0, "target", first, {}, RIRERI::ElementID::Frame(0));
  // Every iteration uses the same frame, start pose and frame id, so each timed call sees
  // identical input.
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        predictor.estimate(frame1, "target", first, RIRERI::ElementID::Frame(1), false));
  }
}
BENCHMARK(PredictorStep);

}  // namespace
