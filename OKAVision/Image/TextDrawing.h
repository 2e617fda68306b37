#pragma once

#include <string>

#include "OKAVision/Image/Image.h"

// Text in the built-in 8 x 15 bitmap font (Font8x15Data.h) for debug pictures.
namespace OKAVision {

// Size of one glyph: (8, 15).
Size2i FontGlyphSize();

// The font as a grey atlas of 768 x 15 pixels (glyph g in columns 8g to 8g + 7), 255 where a
// glyph pixel is set and 0 elsewhere. Built once per process on first use (thread-safe), then
// read-only; the reference stays valid for the life of the process.
const GrayImage& FontAtlas();

// Draws the glyph of `character` with its top-left corner at `topLeft`: every set glyph pixel
// that falls inside the image takes `colour`, others are skipped one by one (text is clipped at
// the edges); glyph background leaves the image unchanged. Returns false, drawing nothing, for a
// character that is below 32 as a signed 8-bit value (control characters and 128 to 255).
// Character 127 is blank.
bool DrawCharacter(RGBImage& image, Point2i topLeft, PixelRGB8 colour, char character);

// Draws `text` from `topLeft`, advancing x by the glyph width after each drawn character, and
// stops at the first character DrawCharacter refuses (or when x would overflow). Returns the
// position after the last drawn character.
Point2i DrawText(RGBImage& image, Point2i topLeft, PixelRGB8 colour, const std::string& text);

}  // namespace OKAVision
