#pragma once

#include <cstddef>

#include "OKAVision/Common/Types.h"

namespace OKAVision {

// Checks the Huffman tables of a JPEG stream (one that starts, as the codec's JPEG test asks, with
// 0xFF bytes and the start-of-image marker 0xD8) before the codec sees it: every table of every
// "define Huffman table" segment may hold at most 256 codes (more overrun the codec's fixed
// tables). Segments are found the way the codec finds them: any 0xFF byte run followed by a marker
// byte, with application and comment segments skipped by their length. Returns false when a table
// holds more than 256 codes; true for every other input, JPEG or not (the codec rejects other
// faults itself). `data` may be null when `size` is 0.
bool JpegHuffmanTablesFit(const uint8* data, std::size_t size);

}  // namespace OKAVision
