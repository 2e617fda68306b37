/*
 * Builds and samples a float mip pyramid of a grey picture. The constructor copies the picture
 * into level 0 and halves it repeatedly down to 1 x 1. sample picks the two levels around log2 of
 * the footprint and blends them, and sampleLevel does a clamped bilinear lookup within one level.
 */
#include "support/MipTexture.h"

#include <algorithm>
#include <cmath>

namespace okaapi_test {

MipTexture::MipTexture(const OKAVision::GrayImage& picture) {
  // An empty picture leaves mLevels empty, and sample then returns 0.
  if (picture.empty()) return;
  Level base;
  base.width = picture.width();
  base.height = picture.height();
  base.values.reserve(static_cast<std::size_t>(base.width) * base.height);
  for (int y = 0; y < base.height; ++y) {
    for (int x = 0; x < base.width; ++x) base.values.push_back(picture.at(x, y)[0]);
  }
  mLevels.push_back(std::move(base));
  // Stops only when both sides are 1, so a 1 x N level still halves its height each pass.
  while (mLevels.back().width > 1 || mLevels.back().height > 1) {
    // The reference is taken afresh each pass because the push_back at the end may move the
    // vector's storage.
    const Level& fine = mLevels.back();
    Level coarse;
    // Rounds up, so width 5 gives 3; the clamp in `at` makes the third output column average
    // column 4 with itself.
    coarse.width = std::max(1, (fine.width + 1) / 2);
    coarse.height = std::max(1, (fine.height + 1) / 2);
    coarse.values.resize(static_cast<std::size_t>(coarse.width) * coarse.height);
    auto at = [&fine](int x, int y) {
      return fine.values[static_cast<std::size_t>(std::min(y, fine.height - 1)) * fine.width +
                         std::min(x, fine.width - 1)];
    };
    for (int y = 0; y < coarse.height; ++y) {
      for (int x = 0; x < coarse.width; ++x) {
        coarse.values[static_cast<std::size_t>(y) * coarse.width + x] =
            0.25f * (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                     at(2 * x + 1, 2 * y + 1));
      }
    }
    mLevels.push_back(std::move(coarse));
  }
}

double MipTexture::sampleLevel(int level, double x, double y) const {
  const Level& l = mLevels[static_cast<std::size_t>(level)];
  // Level-0 pixel centres map to (x + 0.5) / 2^level - 0.5 on that level.
  const double scale = std::ldexp(1.0, -level);
  // For level 1, x = 3 maps to 3.5 * 0.5 - 0.5 = 1.25, and x = 0 maps to -0.25, which is clamped
  // to 0.
  const double lx = std::clamp((x + 0.5) * scale - 0.5, 0.0, static_cast<double>(l.width - 1));
  const double ly = std::clamp((y + 0.5) * scale - 0.5, 0.0, static_cast<double>(l.height - 1));
  // lx and ly are clamped non-negative, so truncation equals floor here.
  const int x0 = static_cast<int>(lx);
  const int y0 = static_cast<int>(ly);
  const int x1 = std::min(x0 + 1, l.width - 1);
  const int y1 = std::min(y0 + 1, l.height - 1);
  const double fx = lx - x0;
  const double fy = ly - y0;
  auto v = [&l](int xx, int yy) {
    return static_cast<double>(l.values[static_cast<std::size_t>(yy) * l.width + xx]);
  };
  const double top = v(x0, y0) + fx * (v(x1, y0) - v(x0, y0));
  const double bottom = v(x0, y1) + fx * (v(x1, y1) - v(x0, y1));
  return top + fy * (bottom - top);
}

double MipTexture::sample(double x, double y, double footprint) const {
  if (empty()) return 0.0;
  // The negated test also sends a NaN footprint to level 0.
  if (!(footprint > 1.0)) return sampleLevel(0, x, y);
  // A footprint of 6 gives lod of about 2.58, blending levels 2 and 3 with 58% weight on 3; lod is
  // capped at the coarsest level.
  const double lod = std::min(std::log2(footprint), static_cast<double>(levelCount() - 1));
  const int lower = static_cast<int>(lod);
  const int upper = std::min(lower + 1, levelCount() - 1);
  const double blend = lod - lower;
  const double a = sampleLevel(lower, x, y);
  // Skips the second lookup when the blend is zero or there is no coarser level.
  if (blend <= 0.0 || upper == lower) return a;
  return a + blend * (sampleLevel(upper, x, y) - a);
}

}  // namespace okaapi_test
