/*
 * Measures the QR-code detector on rendered photos. Each frame index gets its own seed, and the
 * code, the photo conditions and the detector's mis-set camera are all drawn from it.
 * RunQRCodeRecognitionSweep registers the code it shows and checks the detected corners against
 * the projected corners, counting results overall, for bent sheets and per tilt band.
 * RunQRCodeFalseRecognitionSweep registers four fixed codes and counts any detection in frames
 * that hold none of them. Both sweeps build a new detector per frame and write a report line, and
 * optionally a PNG, for each failing frame.
 */
#include "support/QRCodePhotoSweep.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

#include "OKAVision/Image/ImageFile.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeDetectorImpl.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTargetDetectableData.h"
#include "support/MathConstants.h"
#include "support/QRCodePhotoKit.h"
#include "support/SeededRandom.h"

namespace okaapi_test {

namespace {

// Builds the detectable data for one registered code: a 0.1 m square whose expected cross ratio
// comes from a model of the same bits. addTarget receives only the raw pointer, so the caller
// keeps this object alive while the detector uses it.
std::unique_ptr<RIRERI::QRCodeTargetDetectableData> makeTarget(const std::string& name,
                                                              const QRBits& bits) {
  auto data = std::make_unique<RIRERI::QRCodeTargetDetectableData>();
  data->mName = name;
  data->mPhysicalSize = Eigen::Vector2d(0.1, 0.1);
  auto model = std::make_shared<RIRERI::QRCodeTargetVer2::QRCodeTarget>(
      name, bits, 10.0, Eigen::Vector2d(1.0, 1.0), data->mPhysicalSize);
  data->mExpectedCrossRatio = RIRERI::QRCodeTargetVer2::MarkerCrossRatio(*model);
  data->mModel = model;
  return data;
}

// The camera that renders frames has its principal point at the image centre and a small first
// distortion coefficient that the detector's camera lacks, so detection must cope with a lens it
// does not model.
OKAVision::CameraD renderCamera(const QRCodeSweepSettings& settings) {
  const double coefficients[5] = {-0.02, 0.0, 0.0, 0.0, 0.0};
  return OKAVision::CameraD(settings.width, settings.height, settings.focalLength,
                            settings.focalLength, settings.width / 2.0, settings.height / 2.0,
                            coefficients);
}

// The camera the detector is given: the focal length off by up to the settings' fraction, the
// lens model unknown.
std::shared_ptr<OKAVision::CameraD> detectorCamera(const QRCodeSweepSettings& settings,
                                                   SeededRandom& random) {
  // The scale lies in 1 ± maxFocalError. With 0.3 and a focal length of 600, the detector sees a
  // focal length between 420 and 780.
  const double scale = 1.0 + random.uniform(-settings.maxFocalError, settings.maxFocalError);
  const double coefficients[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
  return std::make_shared<OKAVision::CameraD>(settings.width, settings.height,
                                              settings.focalLength * scale,
                                              settings.focalLength * scale, settings.width / 2.0,
                                              settings.height / 2.0, coefficients);
}

RIRERI::QRCodeDetectorParameters defaultParameters() {
  RIRERI::QRCodeDetectorParameters parameters;
  // Only the binary thresholds differ from a default-constructed parameter set.
  parameters.mBinaryThresholdVal = {127, 177, 77};
  return parameters;
}

void dump(const QRCodeSweepSettings& settings, const std::string& name,
          const OKAVision::GrayImage& frame) {
  // Dumping is off when no folder is set. Otherwise the folder is created on demand.
  if (settings.dumpFolder.empty()) return;
  std::filesystem::create_directories(settings.dumpFolder);
  OKAVision::SaveImage(frame, (settings.dumpFolder / (name + ".png")).string(), false, 90);
}

}  // namespace

QRCodeRecognitionStats RunQRCodeRecognitionSweep(const QRCodeSweepSettings& settings) {
  QRCodeRecognitionStats stats;
  const OKAVision::CameraD camera = renderCamera(settings);
  std::ostringstream failures;
  for (int i = settings.firstFrame; i < settings.firstFrame + settings.frames; ++i) {
    // The seed depends only on the frame index, not on firstFrame, so frame 37 renders the same
    // whether a run starts at 0 or at 37.
    const std::uint32_t seed = settings.seed * 7919u + static_cast<std::uint32_t>(i);
    // The detector camera's focal error draws from its own stream, derived from the frame seed.
    SeededRandom random(seed ^ 0x2545f491u);
    const QRBits bits = RandomQRCodeBits(seed);
    // The target is registered with the unflipped bits, so with flippedModules above 0 every
    // recognition accepts a near miss as the registered code.
    const QRBits shown =
        settings.flippedModules > 0 ? FlipDataModules(bits, settings.flippedModules, seed) : bits;
    const QRCodePhotoCase photo = RandomQRCodePhotoCase(
        camera, shown, settings.minPixelsPerModule, settings.maxTiltDegrees * kPi / 180.0, seed);
    const OKAVision::GrayImage frame =
        RenderQRCodePhoto(camera, {photo.sheet}, photo.background, photo.effects, seed);
    // These are the reference corners projected through the rendering camera. They are compared
    // index by index with the detector's corners.
    const auto truth = QRCodeSheetCorners(camera, photo.sheet);

    // A fresh detector per frame means nothing found in one frame carries into the next.
    RIRERI::QRCodeDetectorImpl detector;
    detector.setCamera(detectorCamera(settings, random));
    detector.parameters() = defaultParameters();
    const auto target = makeTarget("T", bits);
    detector.addTarget("T", target.get());
    const bool found = detector.detect(frame, {}, {"T"}, RIRERI::ElementID::Frame(i));

    ++stats.frames;
    // A sheet counts as bent whenever its bend radius is positive.
    const bool bent = photo.sheet.bendRadius > 0.0;
    stats.bentFrames += bent ? 1 : 0;
    // The tilt band is the truncated tilt in degrees divided by 15, clamped to 0..3. For example,
    // 20 degrees gives band 1, while 50 and 75 degrees both give band 3.
    const auto band = static_cast<std::size_t>(std::clamp(
        static_cast<int>(photo.tiltRadians * 180.0 / kPi / 15.0), 0, QRCodeRecognitionStats::kTiltBands - 1));
    ++stats.bandFrames[band];
    // This stays -1 for a missed frame, and the failure line then prints 0.
    double worst = -1.0;
    std::size_t worstCorner = 0;
    if (found) {
      ++stats.recognised;
      const RIRERI::QRCodeDetectionResult& result = detector.results().at("T");
      worst = 0.0;
      for (std::size_t k = 0; k < 4; ++k) {
        // Corners are paired by index, so a detection whose corner order differs from the
        // reference counts as inaccurate.
        const double error = (result.mImageCorners[k] - truth[k]).norm();
        if (error > worst) {
          worst = error;
          worstCorner = k;
        }
      }
      // worstCornerError covers every recognised frame, accurate or not.
      stats.worstCornerError = std::max(stats.worstCornerError, worst);
      if (worst < settings.maxCornerError) {
        ++stats.accurate;
        stats.bentAccurate += bent ? 1 : 0;
        ++stats.bandAccurate[band];
        // Accurate frames stop here. Missed and inaccurate frames fall through to the failure
        // report.
        continue;
      }
    }
    // This approximates pixels per module as the length of the first projected edge over 25
    // modules, so a 100-pixel edge gives 4.
    const double module = (truth[1] - truth[0]).norm() / 25.0;
    // inView becomes false as soon as any reference corner lies outside the image, and the failure
    // line notes this.
    bool inView = true;
    for (const Eigen::Vector2d& corner : truth) {
      inView = inView && corner.x() >= 0.0 && corner.y() >= 0.0 && corner.x() < settings.width &&
               corner.y() < settings.height;
    }
    // One line per failing frame lists the conditions drawn for it. Bend is given relative to the
    // sheet width, and clutter as 0 or 1.
    failures << "frame " << i << ": " << (found ? "corner error " : "missed") << (found ? worst : 0.0)
             << (found ? " at corner " + std::to_string(worstCorner) : std::string())
             << ", tilt " << photo.tiltRadians * 180.0 / kPi << " deg, ~" << module
             << " px/module, bend " << photo.sheet.bendRadius / photo.sheet.width << ", blur "
             << photo.effects.camera.defocusSigma << ", noise " << photo.effects.camera.readNoise
             << ", jpeg " << photo.effects.camera.jpegQuality << ", glare "
             << photo.effects.camera.highlights.size() << ", gradient " << photo.effects.lightGradient
             << ", shadow " << photo.effects.shadowDepth << ", clutter "
             << (photo.background.empty() ? 0 : 1) << (inView ? "" : ", partly out of view") << "\n";
    // The PNG name carries the frame index, so it pairs with its failure line.
    dump(settings, "missed_" + std::to_string(i), frame);
  }
  stats.failures = failures.str();
  return stats;
}

QRCodeFalseRecognitionStats RunQRCodeFalseRecognitionSweep(const QRCodeSweepSettings& settings) {
  QRCodeFalseRecognitionStats stats;
  const OKAVision::CameraD camera = renderCamera(settings);
  std::vector<std::unique_ptr<RIRERI::QRCodeTargetDetectableData>> targets;
  std::vector<QRBits> registered;
  // The four registered codes are drawn once from settings.seed and kept for every frame. targets
  // owns their data for the whole sweep because each detector holds raw pointers to it.
  const std::set<std::string> names{"R0", "R1", "R2", "R3"};
  for (int k = 0; k < 4; ++k) {
    registered.push_back(RandomQRCodeBits(1000003u * (settings.seed + 1u) + static_cast<std::uint32_t>(k)));
    targets.push_back(makeTarget("R" + std::to_string(k), registered.back()));
  }
  std::ostringstream failures;
  for (int i = settings.firstFrame; i < settings.firstFrame + settings.frames; ++i) {
    // The per-frame seed works as in the recognition sweep, but with a different multiplier.
    const std::uint32_t seed = settings.seed * 104729u + static_cast<std::uint32_t>(i);
    SeededRandom random(seed ^ 0x2545f491u);
    // kind picks the frame type: 0 to 3 give a near miss of a registered code, 4 to 6 an unrelated
    // code, 7 and 8 clutter, and 9 dense noise.
    const std::uint32_t kind = random.below(10);
    OKAVision::GrayImage frame;
    std::string what;
    if (kind < 7) {
      QRBits bits;
      if (kind < 4) {
        // This applies 10 to 40 flips to one randomly chosen registered code.
        const int flips = 10 + static_cast<int>(random.below(31));
        bits = FlipDataModules(registered[random.below(4)], flips, seed);
        what = "near miss (" + std::to_string(flips) + " modules)";
        ++stats.nearMissFrames;
      } else {
        bits = RandomQRCodeBits(seed ^ 0x5bd1e995u);
        what = "other code";
        ++stats.otherCodeFrames;
      }
      const QRCodePhotoCase photo = RandomQRCodePhotoCase(
          camera, bits, settings.minPixelsPerModule, settings.maxTiltDegrees * kPi / 180.0, seed);
      frame = RenderQRCodePhoto(camera, {photo.sheet}, photo.background, photo.effects, seed);
    } else if (kind < 9) {
      frame = QRCodeClutterBackground(settings.width, settings.height, seed);
      what = "clutter";
      ++stats.backgroundFrames;
    } else {
      frame = DenseNoiseFrame(settings.width, settings.height, seed);
      what = "dense noise";
      ++stats.backgroundFrames;
    }

    RIRERI::QRCodeDetectorImpl detector;
    detector.setCamera(detectorCamera(settings, random));
    detector.parameters() = defaultParameters();
    for (int k = 0; k < 4; ++k) detector.addTarget("R" + std::to_string(k), targets[static_cast<std::size_t>(k)].get());
    ++stats.frames;
    // All four names are requested, so detecting any of them counts as false.
    if (detector.detect(frame, {}, names, RIRERI::ElementID::Frame(i))) {
      ++stats.falseRecognitions;
      failures << "frame " << i << ": " << what << " recognised\n";
      dump(settings, "false_" + std::to_string(i), frame);
    }
  }
  stats.failures = failures.str();
  return stats;
}

}  // namespace okaapi_test
