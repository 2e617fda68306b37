#pragma once

#include <vector>

#include "OKAVision/Image/Image.h"

namespace okaapi_test {

// A grey picture as a floating-point mip pyramid for rendering: level 0 holds the pixels, each
// further level the 2 x 2 means of the one below (an odd last row or column repeats), down to
// 1 x 1. Immutable after construction; any thread may sample it.
class MipTexture {
 public:
  // Builds every level from `picture`; an empty picture gives a texture with no levels.
  explicit MipTexture(const OKAVision::GrayImage& picture);

  bool empty() const { return mLevels.empty(); }
  int width() const { return empty() ? 0 : mLevels[0].width; }
  int height() const { return empty() ? 0 : mLevels[0].height; }
  int levelCount() const { return static_cast<int>(mLevels.size()); }

  // Grey value at the level-0 pixel position (x, y) (pixel centres at whole numbers), averaged
  // over about `footprint` level-0 pixels: bilinear within the two levels around log2(footprint),
  // blended linearly between them; footprints up to 1 sample level 0. Positions past the edge
  // take the edge value. 0 for an empty texture.
  double sample(double x, double y, double footprint) const;

 private:
  struct Level {
    int width = 0;
    int height = 0;
    std::vector<float> values;  // row by row
  };

  double sampleLevel(int level, double x, double y) const;

  std::vector<Level> mLevels;
};

}  // namespace okaapi_test
