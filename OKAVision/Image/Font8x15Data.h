#pragma once

#include "OKAVision/Common/Types.h"

namespace OKAVision {

// The built-in debug font: 96 glyphs (characters 32 to 127), each 8 pixels wide and 15 high,
// stored as one 1-bit image of 768 x 15 pixels with glyph g in columns 8g to 8g + 7. Rows run
// from the top, 8 pixels per byte, least significant bit leftmost: byte r * 96 + g holds row r
// of glyph g.
constexpr int32 kFontGlyphWidth = 8;
constexpr int32 kFontGlyphHeight = 15;
constexpr int32 kFontFirstCharacter = 32;
constexpr int32 kFontGlyphCount = 96;
constexpr int32 kFont8x15ByteCount = kFontGlyphCount * kFontGlyphHeight;

extern const uint8 kFont8x15Bits[kFont8x15ByteCount];

}  // namespace OKAVision
