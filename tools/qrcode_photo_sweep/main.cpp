// Sweeps the QR-code detector over photo-like renders: recognition rate and corner accuracy of
// registered codes, and false recognitions of near-miss codes, other codes and backgrounds.
#include <cstdio>
#include <iostream>
#include <string>

#include "support/CommandLine.h"
#include "support/QRCodePhotoSweep.h"

int main(int argc, char** argv) {
  // Options in the first list take a value, and those in the second are bare flags. Each getter
  // below supplies its own default when the option is absent.
  okaapi_test::CommandLine line({"--frames", "--false-frames", "--seed", "--min-module",
                                 "--max-tilt", "--focal-error", "--dump", "--first", "--flip"},
                                {"--help", "-h", "--verbose"});
  if (!line.parse(argc, argv)) return okaapi_test::ReportToolFailure("qrcode_photo_sweep", line.error());
  if (line.wantsHelp()) {
    std::cout << "usage: qrcode_photo_sweep [--frames N] [--false-frames N] [--seed S]\n"
                 "         [--min-module PX] [--max-tilt DEG] [--focal-error FRACTION]\n"
                 "         [--first INDEX] [--flip MODULES] [--dump FOLDER] [--verbose]\n"
                 "  --flip MODULES  show each registered code with that many data modules flipped:\n"
                 "                  every recognition in the first sweep is then false\n";
    return 0;
  }
  const auto frames = line.integer("--frames", 400);
  const auto first = line.integer("--first", 0);
  const auto falseFrames = line.integer("--false-frames", 1000);
  const auto seed = line.integer("--seed", 1);
  const auto minModule = line.number("--min-module", 3.0);
  const auto maxTilt = line.number("--max-tilt", 60.0);
  const auto focalError = line.number("--focal-error", 0.3);
  const auto flip = line.integer("--flip", 0);
  // All values are read first and then checked together. Any malformed value ends the run with the
  // parser's message.
  if (!frames || !first || !falseFrames || !seed || !minModule || !maxTilt || !focalError || !flip) {
    return okaapi_test::ReportToolFailure("qrcode_photo_sweep", line.error());
  }
  okaapi_test::QRCodeSweepSettings settings;
  // Both --frames and --false-frames end up in settings.frames, so that field is set just before
  // each sweep and not here with the rest.
  settings.seed = static_cast<std::uint32_t>(*seed);
  settings.firstFrame = static_cast<int>(*first);
  settings.minPixelsPerModule = *minModule;
  settings.maxTiltDegrees = *maxTilt;
  settings.maxFocalError = *focalError;
  settings.dumpFolder = line.text("--dump", "");
  settings.flippedModules = static_cast<int>(*flip);

  settings.frames = static_cast<int>(*frames);
  const okaapi_test::QRCodeRecognitionStats recognition =
      okaapi_test::RunQRCodeRecognitionSweep(settings);
  // With --verbose, the sweep's failure text is printed ahead of its summary line.
  if (line.has("--verbose")) std::cout << recognition.failures;
  // Each percentage divides by std::max(1, frames), so a run of zero frames prints 0.0 % instead
  // of dividing by zero. maxCornerError is printed from whatever settings holds, since no option
  // sets it.
  std::printf("recognised %d / %d (%.1f %%), with corners under %.1f px %d (%.1f %%); bent %d / %d; "
              "worst corner error %.2f px\n",
              recognition.recognised, recognition.frames,
              100.0 * recognition.recognised / std::max(1, recognition.frames),
              settings.maxCornerError, recognition.accurate,
              100.0 * recognition.accurate / std::max(1, recognition.frames),
              recognition.bentAccurate, recognition.bentFrames, recognition.worstCornerError);

  // Flat counts are the totals minus the bent ones. For example, 300 accurate of 400 frames with
  // 50 of 80 bent frames accurate prints flat 250 / 320.
  std::printf("flat %d / %d with corners under %.1f px; by tilt:", recognition.accurate - recognition.bentAccurate,
              recognition.frames - recognition.bentFrames, settings.maxCornerError);
  // Bands are 15 degrees wide: band 0 prints "0-15 deg" and band 1 "15-30 deg". The last band gets
  // an open "+" label, for example "45+ deg" when there are four bands.
  for (int b = 0; b < okaapi_test::QRCodeRecognitionStats::kTiltBands; ++b) {
    // The temporary string built from "-" + std::to_string lives until the end of the full
    // expression, so its c_str() stays valid for the whole printf call.
    std::printf(" %d%s deg %d / %d;", 15 * b,
                b + 1 < okaapi_test::QRCodeRecognitionStats::kTiltBands ? ("-" + std::to_string(15 * (b + 1))).c_str() : "+",
                recognition.bandAccurate[static_cast<std::size_t>(b)],
                recognition.bandFrames[static_cast<std::size_t>(b)]);
  }
  std::printf("\n");

  // settings is reused, so the false-recognition sweep keeps the seed, first frame, module size,
  // tilt, focal error, dump folder and flip count, and only its frame count changes.
  settings.frames = static_cast<int>(*falseFrames);
  const okaapi_test::QRCodeFalseRecognitionStats negatives =
      okaapi_test::RunQRCodeFalseRecognitionSweep(settings);
  if (line.has("--verbose")) std::cout << negatives.failures;
  // The total of false recognitions is printed beside the number of frames of each kind shown.
  std::printf("false recognitions %d in %d frames (%d near-miss codes, %d other codes, %d "
              "backgrounds)\n",
              negatives.falseRecognitions, negatives.frames, negatives.nearMissFrames,
              negatives.otherCodeFrames, negatives.backgroundFrames);
  return 0;
}
