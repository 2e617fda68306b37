#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeDetectorImpl.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

#include <Eigen/Geometry>

#include "RIRERI/ObjectTracker/Framework/QRCodeTargetDetectableData.h"

namespace {

using RIRERI::QRCodeTargetVer2::ModuleBits;

// A version-2 code ('#' dark), row by row.
constexpr const char* kCode =
    "#######.###.#..##.#######"
    "#.....#....####.#.#.....#"
    "#.###.#.#...#.###.#.###.#"
    "#.###.#....##.#...#.###.#"
    "#.###.#....#.###..#.###.#"
    "#.....#.##..#..#..#.....#"
    "#######.#.#.#.#.#.#######"
    ".........####.###........"
    "#.#...##.....##.#..#..#.#"
    "..#..#..#.#.###...#...##."
    "#...###.#.#....##.#...##."
    "#.##...#.#...#....##...##"
    "..#####.######.#..#.#.###"
    "....##.#..#.#....##..##.."
    "##...##...#.#####.##..#.."
    "....#...##.##.#.#.##.##.."
    "###..###.##..#########..#"
    "........#.#..##.#...##..."
    "#######.#.##...##.#.###.."
    "#.....#......#..#...##.##"
    "#.###.#...####.##########"
    "#.###.#..##.#...##......."
    "#.###.#.#.#.#####.#.#####"
    "#.....#..#.##.#..#.##.#.#"
    "#######.##...##.#...#####";

ModuleBits CodeBits() {
  ModuleBits bits;
  for (std::size_t i = 0; i < 625; ++i) bits.set(i, kCode[i] != '#');
  return bits;
}

// A 640 x 480 frame of a tilted code about 260 pixels wide over a noisy background, rendered
// through a pinhole camera with 2 x 2 samples per pixel.
OKAVision::GrayImage MakeFrame(const OKAVision::CameraD& camera, const ModuleBits& bits,
                               bool withCode) {
  const Eigen::Matrix3d rotation = (Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitZ()) *
                                    Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX()))
                                       .toRotationMatrix();
  const Eigen::Vector3d translation(0.1, -0.05, 2.3);
  const Eigen::Matrix3d toCode = rotation.transpose();
  const Eigen::Vector3d origin = -toCode * translation;
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> noise(-3, 3);
  OKAVision::GrayImage frame(camera.width(), camera.height(), OKAVision::PixelGray8{{0}});
  for (int v = 0; v < camera.height(); ++v) {
    for (int u = 0; u < camera.width(); ++u) {
      double sum = 0.0;
      for (int s = 0; s < 4; ++s) {
        const double x = (u - 0.25 + 0.5 * (s % 2) - camera.mPrincipalPoint.x()) / camera.mFocalLength.x();
        const double y = (v - 0.25 + 0.5 * (s / 2) - camera.mPrincipalPoint.y()) / camera.mFocalLength.y();
        const Eigen::Vector3d d = toCode * Eigen::Vector3d(x, y, 1.0);
        const Eigen::Vector3d p = origin + (-origin.z() / d.z()) * d;
        const double c = (p.x() + 0.5) * 25.0;
        const double r = (p.y() + 0.5) * 25.0;
        double value = (u * 7 + v * 13) % 97 + 80;
        if (withCode && c >= -3 && r >= -3 && c < 28 && r < 28) {
          const bool inside = c >= 0 && r >= 0 && c < 25 && r < 25;
          value = !inside || bits.test(static_cast<std::size_t>(int(r) * 25 + int(c))) ? 230 : 30;
        }
        sum += value;
      }
      frame.at(u, v)[0] = static_cast<OKAVision::uint8>(std::clamp<long>(std::lround(sum / 4.0) + noise(rng), 0, 255));
    }
  }
  return frame;
}

void BM_QRCodeDetect(benchmark::State& state) {
  const bool withCode = state.range(0) != 0;
  const double coefficients[5] = {0, 0, 0, 0, 0};
  auto camera = std::make_shared<OKAVision::CameraD>(640, 480, 600.0, 600.0, 320.0, 240.0,
                                                     coefficients);
  const ModuleBits bits = CodeBits();
  RIRERI::QRCodeTargetDetectableData data;
  data.mName = "A";
  auto model = std::make_shared<RIRERI::QRCodeTargetVer2::QRCodeTarget>(
      "A", bits, 10.0, Eigen::Vector2d(1, 1), Eigen::Vector2d(0.1, 0.1));
  data.mExpectedCrossRatio = RIRERI::QRCodeTargetVer2::MarkerCrossRatio(*model);
  data.mModel = model;
  RIRERI::QRCodeDetectorImpl detector;
  detector.setCamera(camera);
  detector.parameters().mBinaryThresholdVal = {127, 177, 77};
  detector.addTarget("A", &data);
  const OKAVision::GrayImage frame = MakeFrame(*camera, bits, withCode);
  std::int64_t found = 0;
  std::int64_t frameNumber = 0;
  for (auto _ : state) {
    found += detector.detect(frame, {}, {"A"}, RIRERI::ElementID::Frame(frameNumber++)) ? 1 : 0;
  }
  state.counters["found"] = benchmark::Counter(static_cast<double>(found),
                                               benchmark::Counter::kAvgIterations);
}
// Arg 1: a frame holding the code; arg 0: no code (every threshold is tried).
BENCHMARK(BM_QRCodeDetect)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
