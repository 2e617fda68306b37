#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeDetectorImpl.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

#include <Eigen/Geometry>

#include "RIRERI/ObjectTracker/Framework/QRCodeTargetDetectableData.h"
#include "support/QRCodePhotoKit.h"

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

// The detector with one registered target on a 640 x 480 frame, one core.
class DetectorFixture {
 public:
  DetectorFixture()
      : mCamera(std::make_shared<OKAVision::CameraD>(640, 480, 600.0, 600.0, 320.0, 240.0,
                                                     kNoDistortion)),
        mBits(CodeBits()) {
    mData.mName = "A";
    auto model = std::make_shared<RIRERI::QRCodeTargetVer2::QRCodeTarget>(
        "A", mBits, 10.0, Eigen::Vector2d(1, 1), Eigen::Vector2d(0.1, 0.1));
    mData.mExpectedCrossRatio = RIRERI::QRCodeTargetVer2::MarkerCrossRatio(*model);
    mData.mModel = model;
    mDetector.setCamera(mCamera);
    mDetector.parameters().mBinaryThresholdVal = {127, 177, 77};
    mDetector.addTarget("A", &mData);
  }

  // The row scan for finder candidates on (the default) or off (every binarisation searched in
  // full).
  void setFinderScan(bool on) { mDetector.parameters().mSkipWithoutFinders = on; }

  void run(benchmark::State& state, const OKAVision::GrayImage& frame) {
    std::int64_t found = 0;
    std::int64_t frameNumber = 0;
    for (auto _ : state) {
      found += mDetector.detect(frame, {}, {"A"}, RIRERI::ElementID::Frame(frameNumber++)) ? 1 : 0;
    }
    state.counters["found"] =
        benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
  }

  const OKAVision::CameraD& camera() const { return *mCamera; }
  const ModuleBits& bits() const { return mBits; }

 private:
  static constexpr double kNoDistortion[5] = {0, 0, 0, 0, 0};
  std::shared_ptr<OKAVision::CameraD> mCamera;
  ModuleBits mBits;
  RIRERI::QRCodeTargetDetectableData mData;
  RIRERI::QRCodeDetectorImpl mDetector;
};

// Each benchmark with the finder scan on and off (the "scan" argument).
void ScanOnAndOff(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"scan"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
}

// Stripes: code 1, a frame holding the code; code 0, no code (every binarisation is tried).
void BM_QRCodeDetect(benchmark::State& state) {
  DetectorFixture fixture;
  fixture.setFinderScan(state.range(1) != 0);
  fixture.run(state, MakeFrame(fixture.camera(), fixture.bits(), state.range(0) != 0));
}
BENCHMARK(BM_QRCodeDetect)
    ->ArgNames({"code", "scan"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond);

// A photo-like frame: the code (about 5 pixels per module, tilted, under a light gradient, with
// camera blur, noise and JPEG) over desk clutter.
void BM_QRCodeDetectPhotoWithCode(benchmark::State& state) {
  DetectorFixture fixture;
  fixture.setFinderScan(state.range(0) != 0);
  okaapi_test::QRCodeSheet sheet;
  sheet.bits = fixture.bits();
  sheet.T_camera_code = okaapi_test::QRCodeViewPose(0.5, 0.4, 0.2, 0.6, 0.03, -0.02);
  okaapi_test::QRCodePhotoEffects effects;
  effects.lightGradient = 0.3;
  effects.camera = okaapi_test::TypicalCameraEffects(5);
  effects.camera.exposure = 0.0;
  const OKAVision::GrayImage frame = okaapi_test::RenderQRCodePhoto(
      fixture.camera(), {sheet}, okaapi_test::QRCodeClutterBackground(640, 480, 11), effects, 5);
  fixture.run(state, frame);
}
BENCHMARK(BM_QRCodeDetectPhotoWithCode)->Apply(ScanOnAndOff);

// The same desk clutter without a code: every binarisation is tried.
void BM_QRCodeDetectPhotoWithoutCode(benchmark::State& state) {
  DetectorFixture fixture;
  fixture.setFinderScan(state.range(0) != 0);
  okaapi_test::QRCodePhotoEffects effects;
  effects.camera = okaapi_test::TypicalCameraEffects(6);
  effects.camera.exposure = 0.0;
  const OKAVision::GrayImage frame = okaapi_test::RenderQRCodePhoto(
      fixture.camera(), {}, okaapi_test::QRCodeClutterBackground(640, 480, 11), effects, 6);
  fixture.run(state, frame);
}
BENCHMARK(BM_QRCodeDetectPhotoWithoutCode)->Apply(ScanOnAndOff);

// Frames without a code over the desk clutter of several seeds (each draws its own rectangles,
// finder-like squares, stripes and speckle); 14 and 5 hold the most finder-like shapes.
void BM_QRCodeDetectClutterWithoutCode(benchmark::State& state) {
  DetectorFixture fixture;
  okaapi_test::QRCodePhotoEffects effects;
  effects.camera = okaapi_test::TypicalCameraEffects(6);
  effects.camera.exposure = 0.0;
  const auto seed = static_cast<std::uint32_t>(state.range(0));
  const OKAVision::GrayImage frame = okaapi_test::RenderQRCodePhoto(
      fixture.camera(), {}, okaapi_test::QRCodeClutterBackground(640, 480, seed), effects, 6);
  fixture.run(state, frame);
}
BENCHMARK(BM_QRCodeDetectClutterWithoutCode)
    ->ArgNames({"seed"})
    ->Arg(11)
    ->Arg(12)
    ->Arg(13)
    ->Arg(14)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond);

// Dense noise: every pixel independent, the worst case for contour tracing.
void BM_QRCodeDetectDenseNoise(benchmark::State& state) {
  DetectorFixture fixture;
  fixture.setFinderScan(state.range(0) != 0);
  fixture.run(state, okaapi_test::DenseNoiseFrame(640, 480, 9));
}
BENCHMARK(BM_QRCodeDetectDenseNoise)->Apply(ScanOnAndOff);

}  // namespace
