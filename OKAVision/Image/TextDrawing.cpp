/*
 * Draws text from a packed 1-bit font. The bits are unpacked once into a grey atlas; each
 * character is cut from the atlas as a region view, and its set pixels are written in the colour.
 * DrawText steps along a line.
 */
#include "OKAVision/Image/TextDrawing.h"

#include <limits>

#include "OKAVision/Image/Font8x15Data.h"

namespace OKAVision {

namespace {

GrayImage BuildFontAtlas() {
  const int32 width = kFontGlyphCount * kFontGlyphWidth;
  GrayImage atlas;
  atlas.allocate(width, kFontGlyphHeight);
  for (int32 y = 0; y < kFontGlyphHeight; ++y) {
    for (int32 x = 0; x < width; ++x) {
      const int32 bit = y * width + x;
      // The bits run row by row across the whole atlas width, lowest bit first: pixel (9, 0) is
      // bit 9, which is bit 1 of byte 1.
      const bool set = ((kFont8x15Bits[bit / 8] >> (bit % 8)) & 1) != 0;
      atlas.at(x, y)[0] = set ? 255 : 0;
    }
  }
  return atlas;
}

}  // namespace

Size2i FontGlyphSize() { return {kFontGlyphWidth, kFontGlyphHeight}; }

const GrayImage& FontAtlas() {
  // A function-local static is initialised once, even when the first calls are concurrent.
  static const GrayImage atlas = BuildFontAtlas();
  return atlas;
}

bool DrawCharacter(RGBImage& image, Point2i topLeft, PixelRGB8 colour, char character) {
  const GrayImage& atlas = FontAtlas();
  // Through int8, characters 128 to 255 become negative and are refused along with the control
  // characters.
  const int32 code = static_cast<int8>(character);
  if (code < kFontFirstCharacter) return false;
  const GrayImage glyph = atlas.getROI((code - kFontFirstCharacter) * kFontGlyphWidth, 0,
                                       kFontGlyphWidth, kFontGlyphHeight);
  for (int32 row = 0; row < kFontGlyphHeight; ++row) {
    // The int64 sum cannot overflow, even for a top-left corner near the int32 limit.
    const int64 y = static_cast<int64>(topLeft.y) + row;
    if (y < 0 || y >= image.height()) continue;
    for (int32 column = 0; column < kFontGlyphWidth; ++column) {
      const int64 x = static_cast<int64>(topLeft.x) + column;
      if (x < 0 || x >= image.width() || glyph.at(column, row)[0] == 0) continue;
      image.at(static_cast<int32>(x), static_cast<int32>(y)) = colour;
    }
  }
  return true;
}

Point2i DrawText(RGBImage& image, Point2i topLeft, PixelRGB8 colour, const std::string& text) {
  Point2i position = topLeft;
  for (const char character : text) {
    // Stops before x plus the glyph width would overflow int32.
    if (position.x > std::numeric_limits<int32>::max() - kFontGlyphWidth) break;
    if (!DrawCharacter(image, position, colour, character)) break;
    position.x += kFontGlyphWidth;
  }
  return position;
}

}  // namespace OKAVision
