/*
 * Helpers for debug pictures: tiling colour images side by side or stacked, and mapping
 * orientation bins to colours. The two concatenate functions total their sizes in 64 bits,
 * allocate one output and copy each input into it with Place. colorizeOrientations builds a
 * 256-entry lookup of orientationColor once and maps each pixel through it. hysteresisView
 * combines both into a labelled three-panel picture.
 */
#include "OKAVision/Detection/Linemod/DebugImages.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "OKAVision/Detection/Linemod/GradientImage.h"
#include "OKAVision/Image/ColorConversion.h"
#include "OKAVision/Image/TextDrawing.h"

namespace OKAVision {
namespace Linemod {

namespace {

// Copies `image` into `out` at (x0, y0) when it fits wholly.
void Place(const RGBImage& image, int32 x0, int32 y0, RGBImage& out) {
  // An image that would cross the output's edge is skipped entirely, and its area keeps what the
  // output already held.
  if (image.empty() || x0 < 0 || y0 < 0 || x0 + image.width() > out.width() ||
      y0 + image.height() > out.height()) {
    return;
  }
  const std::size_t bytes = static_cast<std::size_t>(image.width()) * sizeof(PixelRGB8);
  for (int32 y = 0; y < image.height(); ++y) {
    // Copies whole rows with memcpy, which the fit check above keeps within the output.
    std::memcpy(out.row(y0 + y) + x0, image.row(y), bytes);
  }
}

constexpr float kRamp[9][3] = {{0.0f, 0.0f, 0.5f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.5f, 1.0f},
                               {0.0f, 1.0f, 1.0f}, {0.5f, 1.0f, 0.5f}, {1.0f, 1.0f, 0.0f},
                               {1.0f, 0.5f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.5f, 0.0f, 0.0f}};

}  // namespace

void concatenateHorizontally(const std::vector<RGBImage>& images, RGBImage& out) {
  int64 width = 0;
  int32 height = 0;
  for (const RGBImage& image : images) {
    width += image.width();
    height = std::max(height, image.height());
  }
  // The sum is kept in 64 bits so that many wide images cannot overflow; totals above 2^30, or an
  // empty list, give an empty image.
  if (width <= 0 || height <= 0 || width > int64(1) << 30) {
    out = RGBImage();
    return;
  }
  // An output of the right size is reused and only cleared.
  if (!out.storage() || out.width() != width || out.height() != height) {
    out.allocate(static_cast<int32>(width), height);
  }
  // The black fill covers the area below images that are shorter than the tallest.
  out.fill(PixelRGB8{{0, 0, 0}});
  int32 x = 0;
  for (const RGBImage& image : images) {
    Place(image, x, 0, out);
    x += image.width();
  }
}

RGBImage concatenateVertically(const std::vector<RGBImage>& images) {
  int32 width = 0;
  int64 height = 0;
  for (const RGBImage& image : images) {
    width = std::max(width, image.width());
    height += image.height();
  }
  RGBImage out;
  if (width <= 0 || height <= 0 || height > int64(1) << 30) return out;
  out.allocate(width, static_cast<int32>(height));
  int32 y = 0;
  for (const RGBImage& image : images) {
    Place(image, 0, y, out);
    y += image.height();
  }
  return out;
}

PixelRGB8 orientationColor(int32 index) {
  // 8, the no-orientation bin, and negative indices are black.
  if (index == 8 || index < 0) return PixelRGB8{{0, 0, 0}};
  // Indices 0..7 spread over ramp positions 0..8, and values above 7 clamp to the last colour.
  // Example: index 3 gives u ≈ 3.43, which blends ramp entries 3 and 4 with weight 0.43 to (54,
  // 255, 200); index 7 gives ramp entry 8, (127, 0, 0).
  const float u = std::clamp(float(index) / 7.0f, 0.0f, 1.0f) * 8.0f;
  const float low = std::floor(u);
  const float weight = u - low;
  const int32 a = static_cast<int32>(low);
  const int32 b = static_cast<int32>(std::ceil(u));
  PixelRGB8 colour{};
  for (int c = 0; c < 3; ++c) {
    const float value = kRamp[a][c] + weight * (kRamp[b][c] - kRamp[a][c]);
    colour[c] = static_cast<uint8>(value * 255.0f);
  }
  return colour;
}

RGBImage colorizeOrientations(const GrayImage& image, bool bitEncoded) {
  RGBImage out;
  if (image.empty()) return out;
  out.allocate(image.width(), image.height());
  PixelRGB8 table[256];
  // The table maps every byte value once, so the pixel loop is a plain lookup.
  for (int32 value = 0; value < 256; ++value) {
    int32 index = value;
    // A zero bit pattern means no orientation and maps to index 8, which is black.
    if (bitEncoded) index = value == 0 ? 8 : orientationBitToIndex(static_cast<uint8>(value));
    table[value] = orientationColor(index);
  }
  for (int32 y = 0; y < image.height(); ++y) {
    const PixelGray8* src = image.row(y);
    PixelRGB8* dst = out.row(y);
    for (int32 x = 0; x < image.width(); ++x) dst[x] = table[src[x][0]];
  }
  return out;
}

RGBImage hysteresisView(const Image<PixelGrayF>& magnitude, const GrayImage& bins,
                        const GrayImage& orientations) {
  std::vector<RGBImage> panels = {ConvertGrayToRGB(ConvertFloatToGray(magnitude)),
                                  colorizeOrientations(bins, false),
                                  colorizeOrientations(orientations, true)};
  const char* const labels[3] = {"Magnitude", "Orientations", "Orientations after filter"};
  // Labels are drawn in red at (4, 4) on each panel before the panels are joined.
  for (int i = 0; i < 3; ++i) DrawText(panels[i], {4, 4}, PixelRGB8{{255, 0, 0}}, labels[i]);
  RGBImage view;
  concatenateHorizontally(panels, view);
  return view;
}

}  // namespace Linemod
}  // namespace OKAVision
