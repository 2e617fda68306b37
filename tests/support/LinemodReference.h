#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "OKAVision/Detection/LinemodDetector.h"
#include "OKAVision/Detection/Template.h"
#include "OKAVision/Image/Image.h"

namespace okaapi_test {

// Straightforward Linemod scoring from the definitions, for checking the linear-memory matcher:
// the spread image is the OR over each pixel's window, and a response is the best of the set bits'
// responses by angular distance.
class ReferenceLevel {
 public:
  ReferenceLevel(const OKAVision::GrayImage& orientations, int T,
                 const std::array<std::uint8_t, 4>& responseValues);

  // Response of orientation `label` at pixel (x, y).
  int response(int label, int x, int y) const;
  // Raw score with the template's box top-left at pixel (x, y); features outside the box count 0.
  long score(const OKAVision::Linemod::Template& tmpl, int x, int y) const;
  // Whether the box placed at cell (cellX, cellY) lies inside the level's whole cells.
  bool fits(const OKAVision::Linemod::Template& tmpl, int cellX, int cellY) const;

  int T() const { return mT; }

 private:
  OKAVision::GrayImage mSpread;
  int mT;
  int mWholeWidth;
  int mWholeHeight;
  std::array<std::uint8_t, 4> mResponseValues;
};

// The matches of one class computed with ReferenceLevel scores, following the detector's
// coarse-to-fine search (exhaustive at the coarsest level, 16 x 16 cells per candidate below).
// levels[l] is level l's orientation image.
std::vector<OKAVision::Linemod::Match> ReferenceMatchClass(
    const OKAVision::Linemod::LinemodDetector& detector,
    const std::vector<OKAVision::GrayImage>& levels, float threshold, const std::string& classId,
    const std::vector<OKAVision::Linemod::TemplatePyramid>& pyramids);

// A random orientation image: each pixel 0 or a single bit, runs of equal bits along rows so that
// spread responses are not uniform.
OKAVision::GrayImage RandomOrientations(int width, int height, std::mt19937& rng);

// A template cut from an orientation image: up to maxFeatures non-zero pixels of the box at
// (x, y, width, height), positions relative to the box.
OKAVision::Linemod::Template TemplateFromOrientations(const OKAVision::GrayImage& orientations,
                                                      int x, int y, int width, int height,
                                                      int maxFeatures, int level);

}  // namespace okaapi_test
