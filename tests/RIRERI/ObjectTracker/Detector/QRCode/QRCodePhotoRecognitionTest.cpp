// The QR-code detector on photo-like frames: codes under perspective, blur, noise, JPEG, uneven
// light and bending, seen through a camera whose focal length is only approximately known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "OKAVision/Image/Threshold.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeDetectorImpl.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeMarkerRefiner.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTargetDetectableData.h"
#include "support/QRCodePhotoKit.h"
#include "support/QRCodePhotoSweep.h"
#include "support/QRCodeTestKit.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::QRBits;
using okaapi_test::QRCodePhotoEffects;
using okaapi_test::QRCodeSheet;

constexpr double kPi = 3.14159265358979323846;

std::unique_ptr<QRCodeTargetDetectableData> MakeTarget(const std::string& name, const QRBits& bits) {
  auto data = std::make_unique<QRCodeTargetDetectableData>();
  data->mName = name;
  data->mPhysicalSize = Eigen::Vector2d(0.1, 0.1);
  auto model = std::make_shared<QRCodeTargetVer2::QRCodeTarget>(
      name, bits, 10.0, Eigen::Vector2d(1.0, 1.0), data->mPhysicalSize);
  data->mExpectedCrossRatio = QRCodeTargetVer2::MarkerCrossRatio(*model);
  data->mModel = model;
  return data;
}

OKAVision::CameraD Camera(double focal, double k1 = 0.0) {
  const double coefficients[5] = {k1, 0.0, 0.0, 0.0, 0.0};
  return OKAVision::CameraD(640, 480, focal, focal, 320.0, 240.0, coefficients);
}

class QRCodePhotoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mBits = okaapi_test::LoadQRCodeFixture("A");
    ASSERT_TRUE(mBits.any());
    mTarget = MakeTarget("A", mBits);
    mDetector.parameters().mBinaryThresholdVal = {127, 177, 77};
  }

  // Detects with a camera of focal length `focal`; the worst corner error against `truth`, or a
  // negative value when the code was not recognised.
  double detect(const OKAVision::GrayImage& frame, double focal,
                const std::array<Eigen::Vector2d, 4>& truth) {
    mDetector.setCamera(std::make_shared<OKAVision::CameraD>(Camera(focal)));
    if (!mDetector.addTarget("A", mTarget.get())) return -2.0;
    if (!mDetector.detect(frame, {}, {"A"}, ElementID::Frame(1))) return -1.0;
    double worst = 0.0;
    for (std::size_t k = 0; k < 4; ++k) {
      worst = std::max(worst, (mDetector.results().at("A").mImageCorners[k] - truth[k]).norm());
    }
    return worst;
  }

  QRBits mBits;
  std::unique_ptr<QRCodeTargetDetectableData> mTarget;
  QRCodeDetectorImpl mDetector;
};

// Cases that a fixed pose limit of 0.0035 x fx, sampling through the rigid pose, stopping at
// the first threshold with markers or one global threshold would miss.
struct PhotoCase {
  const char* what;
  double modulePixels;   // in the frame, across the tilt
  double tiltDegrees;
  double focalScale;     // detector focal length / true focal length
  double bendWidths;     // bend radius in code widths (0: flat)
  QRCodePhotoEffects effects;
  double maxCornerError;  // pixels
};

TEST_F(QRCodePhotoTest, RecognisesHardPhotoCasesWithAccurateCorners) {
  QRCodePhotoEffects camera;
  camera.camera.defocusSigma = 0.6;
  camera.camera.readNoise = 3.0;
  camera.camera.jpegQuality = 75;
  QRCodePhotoEffects gradient = camera;
  gradient.lightGradient = 0.7;
  gradient.gradientAngle = 0.3;
  QRCodePhotoEffects shadow = camera;
  shadow.shadowDepth = 0.5;
  shadow.shadowAngle = 2.0;
  const PhotoCase cases[] = {
      {"small code, fx = image width", 4.0, 10.0, 640.0 / 600.0, 0.0, camera, 2.0},
      {"3 px per module, 45 degrees", 3.0, 45.0, 1.0, 0.0, camera, 2.0},
      {"focal length 30 % short", 5.0, 50.0, 0.7, 0.0, camera, 2.0},
      {"focal length 30 % long", 5.0, 50.0, 1.3, 0.0, camera, 2.0},
      {"light gradient", 4.0, 20.0, 1.0, 0.0, gradient, 2.0},
      {"shadow edge across the code", 4.0, 30.0, 1.1, 0.0, shadow, 2.0},
      {"gently bent sheet", 5.0, 20.0, 1.0, 4.0, camera, 2.5},
      {"strongly bent sheet", 5.0, 25.0, 1.0, 2.0, camera, 2.0},
      {"bent sheet, focal length 20 % long", 4.0, 30.0, 1.2, 2.5, camera, 2.0},
      // Large, strongly bent codes seen obliquely: no single shift fits the window at the open
      // corner, so its shift has to be continued from the windows beside it.
      {"large bent sheet at 45 degrees", 8.0, 45.0, 1.0, 2.0, camera, 2.0},
      {"large bent sheet, focal length 20 % short", 8.0, 40.0, 0.8, 1.8, camera, 2.0},
      {"large sheet bent to 1.6 widths", 7.0, 35.0, 1.0, 1.6, camera, 2.0},
  };
  const OKAVision::CameraD truthCamera = Camera(600.0);
  for (const PhotoCase& c : cases) {
    QRCodeSheet sheet;
    sheet.bits = mBits;
    sheet.width = 0.1;
    sheet.bendRadius = c.bendWidths * sheet.width;
    const double tilt = c.tiltDegrees * kPi / 180.0;
    const double distance = 600.0 * sheet.width * std::cos(tilt) / (25.0 * c.modulePixels);
    sheet.T_camera_code = okaapi_test::QRCodeViewPose(distance, tilt * 0.8, tilt * 0.6, 0.7,
                                                      0.1 * distance, -0.05 * distance);
    const OKAVision::GrayImage frame =
        okaapi_test::RenderQRCodePhoto(truthCamera, {sheet}, OKAVision::GrayImage(), c.effects, 7);
    const double error =
        detect(frame, 600.0 * c.focalScale, okaapi_test::QRCodeSheetCorners(truthCamera, sheet));
    EXPECT_GE(error, 0.0) << c.what << ": not recognised";
    EXPECT_LT(error, c.maxCornerError) << c.what;
  }
}

// Dim prints: dark and light modules 50-60 grey levels apart, small modules softened by
// defocus, noise and JPEG, whose finder rows differ by far less once blurred. The finder scan's
// contrast test must keep them.
TEST_F(QRCodePhotoTest, DimSmallCodesAreRecognised) {
  struct DimCase {
    double dark, light;  // grey levels under full light
    double modulePixels, tiltDegrees;
  };
  QRCodePhotoEffects camera;
  camera.camera.defocusSigma = 0.7;
  camera.camera.readNoise = 2.0;
  camera.camera.jpegQuality = 75;
  const OKAVision::CameraD truthCamera = Camera(600.0);
  for (const DimCase& c : {DimCase{40.0, 100.0, 3.0, 0.0}, DimCase{50.0, 100.0, 3.5, 40.0},
                           DimCase{80.0, 130.0, 3.0, 30.0}, DimCase{60.0, 110.0, 4.0, 20.0}}) {
    SCOPED_TRACE(::testing::Message() << c.dark << " / " << c.light << ", " << c.modulePixels
                                      << " px per module, " << c.tiltDegrees << " deg");
    QRCodeSheet sheet;
    sheet.bits = mBits;
    sheet.dark = c.dark;
    sheet.light = c.light;
    const double tilt = c.tiltDegrees * kPi / 180.0;
    const double distance = 600.0 * sheet.width * std::cos(tilt) / (25.0 * c.modulePixels);
    sheet.T_camera_code = okaapi_test::QRCodeViewPose(distance, tilt * 0.8, tilt * 0.6, 0.7,
                                                      0.1 * distance, -0.05 * distance);
    const OKAVision::GrayImage frame =
        okaapi_test::RenderQRCodePhoto(truthCamera, {sheet}, OKAVision::GrayImage(), camera, 5);
    const double error = detect(frame, 600.0, okaapi_test::QRCodeSheetCorners(truthCamera, sheet));
    EXPECT_GE(error, 0.0) << "not recognised";
    EXPECT_LT(error, 2.0);
  }
}

TEST_F(QRCodePhotoTest, CodeCornersAreMeasuredOnFindersAndEdgesOfBentSheets) {
  // Large modules on sheets bent around the code's vertical axis: the refined module field
  // reads the code; the three corners on finder patterns come from the finders' outer rings and
  // the fourth from the code's right and bottom edges, not from extrapolating the field (which
  // missed them by up to 2.1 pixels here).
  QRCodePhotoEffects camera;
  camera.camera.defocusSigma = 0.6;
  camera.camera.readNoise = 3.0;
  const OKAVision::CameraD truthCamera = Camera(600.0);
  const double bends[] = {2.2, 2.5};
  for (const double bendWidths : bends) {
    QRCodeSheet sheet;
    sheet.bits = mBits;
    sheet.width = 0.1;
    sheet.bendRadius = bendWidths * sheet.width;
    const double tilt = 35.0 * kPi / 180.0;
    const double distance = 600.0 * sheet.width * std::cos(tilt) / (25.0 * 8.0);
    sheet.T_camera_code = okaapi_test::QRCodeViewPose(distance, tilt * 0.8, tilt * 0.6, 0.7,
                                                      0.1 * distance, -0.05 * distance);
    const OKAVision::GrayImage frame =
        okaapi_test::RenderQRCodePhoto(truthCamera, {sheet}, OKAVision::GrayImage(), camera, 7);
    const auto truth = okaapi_test::QRCodeSheetCorners(truthCamera, sheet);
    ASSERT_GE(detect(frame, 600.0, truth), 0.0) << bendWidths;
    for (std::size_t k = 0; k < 4; ++k) {
      const double error = (mDetector.results().at("A").mImageCorners[k] - truth[k]).norm();
      EXPECT_LT(error, 0.75) << bendWidths << " corner " << k;
    }
  }

  // Without pixels the open corner is not measured and stays as it was.
  const QRCodeModuleGrid grid(Eigen::Matrix3d::Identity(), truthCamera, *mTarget->mModel);
  Eigen::Vector2d corner(1.0, 2.0);
  EXPECT_FALSE(MeasureOpenCodeCorner(OKAVision::GrayImage(), grid, *mTarget->mModel, corner));
  EXPECT_EQ(corner, Eigen::Vector2d(1.0, 2.0));
}

TEST_F(QRCodePhotoTest, LaterThresholdsAreTriedWhenTheFirstYieldsMarkersButNoCode) {
  // A bright, unregistered code gives three markers at the first threshold (127); the registered
  // code is printed pale and only separates at 177.
  QRCodeSheet decoy;
  decoy.bits = okaapi_test::LoadQRCodeFixture("B");
  decoy.T_camera_code = okaapi_test::QRCodeViewPose(0.5, 0.1, 0.0, 0.2, -0.07, 0.0);
  QRCodeSheet pale;
  pale.bits = mBits;
  pale.dark = 140.0;
  pale.light = 235.0;
  pale.T_camera_code = okaapi_test::QRCodeViewPose(0.5, 0.0, 0.2, -0.3, 0.07, 0.0);
  const OKAVision::CameraD camera = Camera(600.0);
  const OKAVision::GrayImage frame = okaapi_test::RenderQRCodePhoto(
      camera, {decoy, pale}, OKAVision::GrayImage(), QRCodePhotoEffects(), 1);
  // The premise: the first threshold already yields the decoy's markers.
  OKAVision::GrayImage binary(640, 480, OKAVision::PixelGray8{{0}});
  ASSERT_TRUE(OKAVision::Threshold(frame, binary, 127));
  ASSERT_GE(mDetector.searchMarkerCandidates(binary).size(), 3u);
  EXPECT_GE(detect(frame, 600.0, okaapi_test::QRCodeSheetCorners(camera, pale)), 0.0);
  EXPECT_TRUE(mDetector.results().at("A").mFound);
}

TEST_F(QRCodePhotoTest, NearMissCodesAreNeverRecognised) {
  // The registered code is recognised in these conditions; codes that differ from it in 10 or
  // more modules never are, and neither is any other code.
  const OKAVision::CameraD camera = Camera(600.0);
  int recognised = 0;
  for (int k = 0; k < 6; ++k) {
    const QRBits nearMiss = okaapi_test::FlipDataModules(mBits, 10 + 3 * k, 100u + k);
    for (const QRBits* bits : {static_cast<const QRBits*>(&mBits), &nearMiss}) {
      QRCodeSheet sheet;
      sheet.bits = *bits;
      sheet.T_camera_code = okaapi_test::QRCodeViewPose(0.35 + 0.05 * k, 0.3 * std::sin(k), 0.3 * std::cos(k), k);
      QRCodePhotoEffects effects;
      effects.camera.defocusSigma = 0.5;
      effects.camera.readNoise = 3.0;
      effects.lightGradient = 0.3;
      const OKAVision::GrayImage frame = okaapi_test::RenderQRCodePhoto(
          camera, {sheet}, OKAVision::GrayImage(), effects, static_cast<std::uint32_t>(k));
      const bool found = detect(frame, 600.0 * (0.8 + 0.08 * k), okaapi_test::QRCodeSheetCorners(camera, sheet)) >= 0.0;
      if (bits == &mBits) {
        recognised += found ? 1 : 0;
      } else {
        EXPECT_FALSE(found) << 10 + 3 * k << " modules differ";
      }
    }
  }
  EXPECT_EQ(recognised, 6);
}

TEST_F(QRCodePhotoTest, DenseNoiseIsSearchedWithinItsWorkBoundAndFindsNothing) {
  mDetector.setCamera(std::make_shared<OKAVision::CameraD>(Camera(600.0)));
  ASSERT_TRUE(mDetector.addTarget("A", mTarget.get()));
  for (std::uint32_t seed = 0; seed < 3; ++seed) {
    EXPECT_FALSE(mDetector.detect(okaapi_test::DenseNoiseFrame(640, 480, seed), {}, {"A"},
                                  ElementID::Frame(seed)));
  }
}

// A small version of tools/qrcode_photo_sweep: random photo conditions from 3 pixels per module
// and up to 60 degrees of tilt, the detector's focal length off by up to 30 %.
TEST(QRCodePhotoSweepTest, RecognisesFlatCodesAndNothingElse) {
  okaapi_test::QRCodeSweepSettings settings;
  settings.frames = 20;
  settings.seed = 3;
  const okaapi_test::QRCodeRecognitionStats recognition =
      okaapi_test::RunQRCodeRecognitionSweep(settings);
  const int flatFrames = recognition.frames - recognition.bentFrames;
  const int flatAccurate = recognition.accurate - recognition.bentAccurate;
  // The full sweep (400 frames, seeds 1 to 6) places 98-100 % of flat codes and 93-99 % of bent
  // ones within 2 pixels, with no false recognition in 1,000 frames, nor of any of the 400 codes
  // shown with 10 modules flipped.
  EXPECT_GE(flatAccurate, flatFrames * 8 / 10) << recognition.failures;

  settings.frames = 30;
  const okaapi_test::QRCodeFalseRecognitionStats negatives =
      okaapi_test::RunQRCodeFalseRecognitionSweep(settings);
  EXPECT_EQ(negatives.falseRecognitions, 0) << negatives.failures;
  EXPECT_GT(negatives.nearMissFrames, 0);
  EXPECT_GT(negatives.backgroundFrames, 0);
}

// Sweep frames regenerated from their seed and index; each was missed or placed badly for the
// cause named and must now be recognised, flat or bent as stated, with every corner within
// `maxCornerError` pixels.
struct SweepFrame {
  const char* what;
  std::uint32_t seed;
  int index;
  bool bent;
  double maxCornerError;
};

void ExpectSweepFramesRecognised(const std::vector<SweepFrame>& frames) {
  for (const SweepFrame& f : frames) {
    okaapi_test::QRCodeSweepSettings settings;
    settings.seed = f.seed;
    settings.firstFrame = f.index;
    settings.frames = 1;
    const okaapi_test::QRCodeRecognitionStats recognition =
        okaapi_test::RunQRCodeRecognitionSweep(settings);
    ASSERT_EQ(recognition.bentFrames, f.bent ? 1 : 0) << f.what;
    ASSERT_EQ(recognition.recognised, 1) << f.what << ": " << recognition.failures;
    EXPECT_LT(recognition.worstCornerError, f.maxCornerError) << f.what << ": " << recognition.failures;
  }
}

// Whether the sweep frame, its code shown with `flipped` data modules flipped, is recognised.
bool NearMissRecognised(const SweepFrame& f, int flipped) {
  okaapi_test::QRCodeSweepSettings settings;
  settings.seed = f.seed;
  settings.firstFrame = f.index;
  settings.frames = 1;
  settings.flippedModules = flipped;
  return okaapi_test::RunQRCodeRecognitionSweep(settings).recognised != 0;
}

TEST(QRCodePhotoSweepTest, OpenCornersOfStronglyBentCodesAreMeasured) {
  // Sweep frames whose open corner lies far off the extrapolated module field.
  ExpectSweepFramesRecognised({
      // Bent to 2.2 code widths, 43 degrees, deep shadow: the refined field runs more than a
      // module past the corner, so profiles started at its module centres found too few edge
      // points (8.7 pixels off).
      {"field a module past the corner", 1, 393, true, 1.0},
      // Bent to 2.5 widths, 48 degrees: only two dark modules among the last 7 of the right
      // column (10.4 pixels off).
      {"two dark modules next to the corner", 4, 314, true, 1.0},
  });
}

TEST(QRCodePhotoSweepTest, TriplesWhoseRigidPoseMissesTheirCornersAreKeptWhenTheHomographyFits) {
  // The rigid pose's RMS corner error was over 2 % of the code's side, so the right three
  // finders were dropped before recognition.
  ExpectSweepFramesRecognised({
      // Flat, 55 degrees, the detector's focal length 29 % short: no rigid pose fits (2.8 %),
      // the homography does exactly.
      {"flat code, focal length 29 % short", 4, 315, false, 2.0},
      // Bent to 1.8 code widths at 40 degrees, focal length 25 % long: 2.4 % off a rigid pose,
      // 1.9 % off the homography.
      {"bent code, focal length 25 % long", 4, 23, true, 2.0},
  });
}

TEST(QRCodePhotoSweepTest, CornersOfLargeSteepFindersAreMovedOntoTheirOutline) {
  // A traced corner of a large finder seen at a steep angle lay more than 3 pixels inside its
  // blurred tip, so the finder kept its traced corners and the code corner on it was off.
  ExpectSweepFramesRecognised({
      // 13 pixels per module, 34 degrees: the traced corner was 5.3 pixels off (2.9 before).
      {"bottom-left finder of a flat code", 4, 55, false, 2.0},
      // 7 pixels per module, 56 degrees, shadow and clutter (3.0 before).
      {"top-left finder of a steep flat code", 6, 236, false, 2.0},
  });
}

TEST(QRCodePhotoSweepTest, StronglyBentCodesAreFollowedWhereTheSheetCurvesAway) {
  // Bent to 1.6-2.1 code widths at 35-44 degrees: no single shift fitted the 7 x 7-module window
  // at the far corner, so its shift was continued from its neighbours and 5 to 8 modules there
  // stayed misread (more than the 4 a refined reading may miss). The inner 5 x 5 modules pin it.
  const std::vector<SweepFrame> frames = {
      {"bent to 1.9 widths at 39 degrees", 4, 122, true, 2.0},
      {"bent to 1.6 widths at 35 degrees", 3, 0, true, 2.0},
      {"bent to 2.1 widths at 44 degrees, shadow", 5, 18, true, 2.0},
  };
  ExpectSweepFramesRecognised(frames);
  // The same sheets printed with near misses of the registered code are never recognised.
  for (const SweepFrame& f : frames) {
    for (const int flipped : {10, 12, 16}) {
      EXPECT_FALSE(NearMissRecognised(f, flipped)) << f.what << ", " << flipped << " modules flipped";
    }
  }
}

TEST(QRCodePhotoSweepTest, NearMissesOnBentSheetsMustHoldOnTheRefinedGrid) {
  // Small modules (4-5 pixels) on sheets bent to 1.6-1.7 code widths, 20 degrees: the plain grid
  // sits off the modules, one of the ten flipped modules read as its neighbour on the binary and
  // the grey frame alike, and the near miss passed with 9 disagreements. The grid that follows
  // the modules reads all ten.
  const SweepFrame frames[] = {
      {"bent to 1.6 widths, 5 pixels per module", 3, 137, true, 0.0},
      {"bent to 1.7 widths, 4 pixels per module, JPEG", 5, 381, true, 0.0},
  };
  for (const SweepFrame& f : frames) {
    EXPECT_FALSE(NearMissRecognised(f, 10)) << f.what;
    // The code itself is still recognised.
    ExpectSweepFramesRecognised({{f.what, f.seed, f.index, f.bent, 2.0}});
  }
}

TEST_F(QRCodePhotoTest, FindersWhoseOuterOutlineDoesNotCloseAreRebuiltFromInnerOutlines) {
  // Dark modules on the separators bridge each finder's outer ring to the data modules, as a
  // steep tilt does when the separator narrows to a pixel: no outer outline makes a marker, but
  // each finder's centre square or light ring, enclosed by the dark ring, still does.
  QRBits bridged = mBits;
  const int darkened[][2] = {{7, 2}, {8, 2}, {7, 3}, {2, 7}, {2, 8}, {3, 7},        // top left
                             {17, 2}, {16, 2}, {17, 3}, {22, 7}, {22, 8}, {21, 7},  // top right
                             {2, 17}, {2, 16}, {3, 17}, {7, 22}, {8, 22}, {7, 21}}; // bottom left
  for (const auto& cell : darkened) bridged.reset(static_cast<std::size_t>(cell[1] * 25 + cell[0]));
  mTarget = MakeTarget("A", bridged);

  QRCodeSheet sheet;
  sheet.bits = bridged;
  sheet.width = 0.1;
  const double tilt = 30.0 * kPi / 180.0;
  const double distance = 600.0 * sheet.width * std::cos(tilt) / (25.0 * 5.0);
  sheet.T_camera_code = okaapi_test::QRCodeViewPose(distance, tilt * 0.8, tilt * 0.6, 0.4);
  QRCodePhotoEffects effects;
  effects.camera.defocusSigma = 0.6;
  effects.camera.readNoise = 3.0;
  const OKAVision::CameraD camera = Camera(600.0);
  const OKAVision::GrayImage frame =
      okaapi_test::RenderQRCodePhoto(camera, {sheet}, OKAVision::GrayImage(), effects, 3);

  // The premise: the outer outlines alone give fewer than three markers at every binarisation.
  mDetector.setCamera(std::make_shared<OKAVision::CameraD>(camera));
  OKAVision::GrayImage binary(640, 480, OKAVision::PixelGray8{{0}});
  for (const int threshold : {127, 177, 77}) {
    ASSERT_TRUE(OKAVision::Threshold(frame, binary, static_cast<OKAVision::uint8>(threshold)));
    EXPECT_LT(mDetector.searchMarkerCandidates(binary).size(), 3u) << threshold;
  }
  QRCodeLocalThreshold local;
  ASSERT_TRUE(local.apply(frame, binary));
  EXPECT_LT(mDetector.searchMarkerCandidates(binary).size(), 3u) << "local";

  const double error = detect(frame, 600.0 * 1.15, okaapi_test::QRCodeSheetCorners(camera, sheet));
  EXPECT_GE(error, 0.0) << "not recognised";
  EXPECT_LT(error, 2.0);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
