// tracking_accuracy: renders the tracking-accuracy sequences, runs them through the exported
// interface and prints one table row per sequence.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "support/CommandLine.h"
#include "support/PhotoLikePicture.h"
#include "support/TrackingAccuracy.h"

namespace {

// Printed unchanged for --help. The values the parsing below actually falls back to are the
// defaults passed to each getter.
constexpr const char* kUsage = R"(Usage: tracking_accuracy [--size <W>x<H>] [--motion <name>[,<name>...]]
                         [--frames <n>] [--smoothing on|off|both] [--threaded]
                         [--clean] [--seed <n>] [--ransac-seed <n>] [--supersampling <1..8>]
                         [--frames-out] [--interval <ms>] [--exposure <share>]

Renders an image target (a photograph-like picture 0.28 m wide on a cluttered desk) along each
motion through a webcam lens (soft optics, read and shot noise, motion blur over half the frame
time, JPEG 80, drifting gain and gamma), runs the frames through TALVIQ::TrackingFramework and
prints per sequence:
  correct   share of the frames with the target at least half in view tracked within 5 px
  median, p90  corner error of the tracked frames (pixels)
  >=10px    tracked frames with an error of 10 px or more (count and share)
  lost      frames still reported tracked once the target is wholly out of view
  reacq     frames from wholly in view again until tracked
  jitter    RMS motion of a reported corner on the static scene (pixels)

  --motion     static, orbit, pan, sweep, zoom, occlusion, lighting, leave (default: all)
  --size       frame size (default 640x480)
  --frames     frames per motion (default 40; zoom and leave run 1.5 times as many, leave
               then holds 12 more)
  --smoothing  the interface's pose smoothing (default on; both prints two tables)
  --threaded   detector on its own thread, as the interface runs it (default: inline, so that
               the outcome does not depend on timing)
  --clean      frames without camera effects or drift (only the lens)
  --wall       a textured wall behind the target instead of the cluttered desk (quicker)
  --seed       seed of the picture, clutter and noise (default 7)
  --ransac-seed  fixed seed of the image detector's RANSAC draws (default: fresh draws, as in
               use; with the inline detector a fixed seed makes the run reproducible)
  --frames-out print every frame (visible share, tracked, error)
  --exposure   share of the frame time the shutter is open: the motion blur's length per
               image motion since the previous frame (0 to 1; default 0.5, with --clean 0)
  --interval   render every frame first, then feed them this many milliseconds apart (0: without
               pause; default: each frame as soon as it is rendered)
)";

// Every failure path returns ReportToolFailure's result as main's exit code, tagged with this
// tool's name.
int failWith(const std::string& message) {
  return okaapi_test::ReportToolFailure("tracking_accuracy", message);
}

// A negative reacquireDelay, lostDelay or jitter means no value, and that column prints "-".
// snprintf truncates to the 16-byte buffers and always adds the terminator.
void printRow(const okaapi_test::AccuracySummary& s) {
  char reacq[16] = "-";
  if (s.reacquireDelay >= 0) std::snprintf(reacq, sizeof reacq, "%d", s.reacquireDelay);
  char lost[16] = "-";
  if (s.lostDelay >= 0) std::snprintf(lost, sizeof lost, "%d", s.lostDelay);
  char jitter[16] = "-";
  if (s.jitter >= 0.0) std::snprintf(jitter, sizeof jitter, "%.3f", s.jitter);
  // Field widths line up with the header printed in main. Rates are shares from 0 to 1 scaled to
  // percent, so correctRate 0.875 prints 87.5%.
  std::printf("%-10s %6d %6d %6.1f%% %8.2f %8.2f %5d (%4.1f%%) %5s %6s %7s\n", s.name.c_str(),
              s.frames, s.tracked, 100.0 * s.correctRate, s.median, s.p90, s.over10,
              100.0 * s.over10Rate, lost, reacq, jitter);
}

}  // namespace

int main(int argc, char** argv) {
  okaapi_test::CommandLine line(
      {"--size", "--motion", "--frames", "--smoothing", "--seed", "--ransac-seed",
       "--supersampling", "--interval", "--exposure"},
      {"--help", "-h", "--threaded", "--frames-out", "--clean", "--wall"});
  if (!line.parse(argc, argv)) return failWith(line.error());
  if (line.wantsHelp()) {
    std::cout << kUsage;
    return 0;
  }
  // --ransac-seed and --interval default to -1, which stands for "not given" in the range checks
  // and settings below.
  const auto size = line.size("--size", {640, 480});
  const auto frames = line.integer("--frames", 40);
  const auto seed = line.integer("--seed", 7);
  const auto supersampling = line.integer("--supersampling", 2);
  const auto ransacSeed = line.integer("--ransac-seed", -1);
  const auto interval = line.integer("--interval", -1);
  if (!size || !frames || !seed || !supersampling || !ransacSeed || !interval) {
    return failWith(line.error());
  }
  // -1 is allowed only as the default. An explicit interval can be 0 to 10000 ms.
  if (*interval < -1 || *interval > 10000) return failWith("--interval 0 to 10000");
  // The -1 default is never applied: exposure is only copied into the effects when --exposure is
  // given. The negated form of the test also rejects a NaN value.
  const auto exposure = line.number("--exposure", -1.0);
  if (!exposure) return failWith(line.error());
  if (line.has("--exposure") && !(*exposure >= 0.0 && *exposure <= 1.0)) {
    return failWith("--exposure 0 to 1");
  }
  // 0xFFFFFFFFLL is 4294967295, so both seeds fit std::uint32_t after their casts. -1 stays
  // allowed for --ransac-seed as its default.
  if (size->first < 64 || size->second < 64 || *frames < 2 || *frames > 10000 ||
      *supersampling < 1 || *supersampling > 8 || *seed < 0 || *seed > 0xFFFFFFFFLL ||
      *ransacSeed < -1 || *ransacSeed > 0xFFFFFFFFLL) {
    return failWith(
        "--size at least 64x64, --frames 2 to 10000, --supersampling 1 to 8, --seed and "
        "--ransac-seed 0 to 4294967295");
  }
  std::vector<okaapi_test::AccuracyMotion> motions;
  const std::string list = line.text("--motion", "");
  // An empty or absent --motion runs every motion.
  if (list.empty()) {
    motions = okaapi_test::AllAccuracyMotions();
  } else {
    std::size_t start = 0;
    // The test uses <= so that the final name after the last comma is still parsed, and a trailing
    // comma yields an empty name that is checked like any other. For "orbit,pan": end is 5, giving
    // "orbit" and start 6. find then returns npos, clamped to 9, giving "pan". start becomes 10
    // and the loop ends.
    while (start <= list.size()) {
      const std::size_t end = std::min(list.find(',', start), list.size());
      const std::string name = list.substr(start, end - start);
      const auto motion = okaapi_test::ParseAccuracyMotion(name);
      if (!motion) return failWith("unknown --motion \"" + name + "\"");
      motions.push_back(*motion);
      start = end + 1;
    }
  }
  // "both" pushes true and then false, so the smoothed table prints first.
  const std::string smoothing = line.text("--smoothing", "on");
  std::vector<bool> smoothings;
  if (smoothing == "on" || smoothing == "both") smoothings.push_back(true);
  if (smoothing == "off" || smoothing == "both") smoothings.push_back(false);
  if (smoothings.empty()) return failWith("--smoothing must be on, off or both");

  const auto pictureSeed = static_cast<std::uint32_t>(*seed);
  // The bench is built once from a 640 by 480 picture 0.28 m wide and is shared by every run of
  // both tables. isValid() false is reported with bench.error().
  okaapi_test::AccuracyBench bench(okaapi_test::MakePhotoLikePicture(640, 480, pictureSeed), 0.28);
  if (!bench.isValid()) return failWith("cannot write the image target: " + bench.error());

  for (const bool smooth : smoothings) {
    okaapi_test::AccuracySetup setup;
    setup.width = size->first;
    setup.height = size->second;
    setup.frames = static_cast<int>(*frames);
    setup.smoothing = smooth;
    setup.inlineDetector = !line.has("--threaded");
    setup.supersampling = static_cast<int>(*supersampling);
    // A negative value leaves setup.ransacSeed at its default.
    if (*ransacSeed >= 0) setup.ransacSeed = static_cast<std::uint32_t>(*ransacSeed);
    // Milliseconds become seconds, so 33 gives 0.033. A negative interval is passed on as -1.0.
    setup.feedInterval = *interval < 0 ? -1.0 : static_cast<double>(*interval) / 1000.0;
    setup.deskClutter = !line.has("--wall");
    // --clean uses default-constructed effects. Otherwise the typical effects are seeded with the
    // picture seed.
    setup.effects = line.has("--clean") ? okaapi_test::CameraEffects()
                                        : okaapi_test::TypicalCameraEffects(pictureSeed);
    // Set after the choice above, so the clean effects carry the seed too.
    setup.effects.seed = pictureSeed;
    // --clean also resets the drift to a default-constructed PhotometricDrift. Without it, the
    // setup's drift is left as it is.
    if (line.has("--clean")) setup.drift = okaapi_test::PhotometricDrift();
    // Applied last, so --exposure overrides the exposure of both the clean and the typical
    // effects.
    if (line.has("--exposure")) setup.effects.exposure = *exposure;
    std::printf("%dx%d, smoothing %s, detector %s\n", setup.width, setup.height,
                smooth ? "on" : "off", setup.inlineDetector ? "inline" : "threaded");
    std::printf("%-10s %6s %6s %7s %8s %8s %13s %5s %6s %7s\n", "sequence", "frames", "tracked",
                "correct", "median", "p90", ">=10px", "lost", "reacq", "jitter");
    for (const okaapi_test::AccuracyMotion motion : motions) {
      // An empty outcome is treated as a failed run of the interface, and the whole tool stops
      // there.
      const std::vector<okaapi_test::AccuracyFrame> outcome = bench.run(motion, setup);
      if (outcome.empty()) return failWith("cannot run the interface: " + bench.error());
      if (line.has("--frames-out")) {
        for (std::size_t i = 0; i < outcome.size(); ++i) {
          std::printf("  %3zu visible %.2f %s error %.2f\n", i, outcome[i].visible,
                      outcome[i].tracked ? "tracked" : "lost   ", outcome[i].error);
        }
      }
      printRow(okaapi_test::Summarize(motion, outcome));
      // Flushing after each row shows it as soon as its sequence finishes, before the next one
      // starts rendering.
      std::fflush(stdout);
    }
  }
  return 0;
}
