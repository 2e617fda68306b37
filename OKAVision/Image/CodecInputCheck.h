#pragma once

#include <cstddef>

#include "OKAVision/Common/Types.h"

// Checks of encoded image bytes made before the image codec decodes them, for faults of the codec
// version we build against that corrupt memory or overflow on crafted input.
namespace OKAVision {

// Checks the Huffman tables of a JPEG stream (one that starts, as the codec's JPEG test asks, with
// 0xFF bytes and the start-of-image marker 0xD8) before the codec sees it: every table of every
// "define Huffman table" segment may hold at most 256 codes (more overrun the codec's fixed
// tables). Segments are walked as the codec walks them: from one 0xFF byte run and marker byte to
// the next, each segment skipped by its declared length, bytes between segments passed over.
// Returns false when a table holds more than 256 codes; true for every other input, JPEG or not
// (the codec rejects other faults itself). `data` may be null when `size` is 0.
bool JpegHuffmanTablesFit(const uint8* data, std::size_t size);

// Checks the header of a binary PNM stream ("P5" or "P6", as the codec's PNM test asks): width,
// height and largest sample value, read as the codec reads them (white space and '#' comment lines
// between them), must each fit an int, and the largest sample value must be at most 255 (the
// codec's 16-bit PNM path converts channels with the 8-bit routine and overruns its buffer).
// Returns false when a rule is broken; true for every other input, PNM or not.
bool PnmHeaderFits(const uint8* data, std::size_t size);

// Checks a PNG stream (one that starts with the PNG signature): its first image-data chunk ("IDAT")
// must not be empty (the codec then copies zero bytes to a null buffer), and no image-data chunk
// may declare more bytes than the stream still holds (the codec allocates the declared length,
// up to 4 GiB, before finding the stream short). Returns false when a rule is broken; true for
// every other input, PNG or not.
bool PngDataChunksFit(const uint8* data, std::size_t size);

// The three checks above: whether the codec may be given these bytes.
bool CodecInputFits(const uint8* data, std::size_t size);

}  // namespace OKAVision
