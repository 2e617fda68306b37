#pragma once

#include "OKAVision/Common/Types.h"

namespace RIRERI {
namespace Detail {

// AVX2 row steps of QRCodeLocalThreshold (the CPU must have AVX2: OKAVision::UseAvx2()). Each
// does the leading part of a row that its plain counterpart in QRCodeLocalThreshold.cpp would
// do, with the same result, and returns how far it got; the caller finishes the row.

// Adds the sum of each block of eight pixels of `in` to `sums[block]`, for the first blocks of
// `fullBlocks` in groups of four; returns the number of blocks done.
OKAVision::int32 AddBlockSumsRowAvx2(const OKAVision::uint8* in, OKAVision::uint32* sums,
                                     OKAVision::int32 fullBlocks);

// out[x] = 1 where in[x] > levels[x / 8], else 0, for the first blocks of `fullBlocks` in
// groups of four; returns the number of blocks done.
OKAVision::int32 LightPixelsRowAvx2(const OKAVision::uint8* in, OKAVision::uint8* out,
                                    const OKAVision::int32* levels, OKAVision::int32 fullBlocks);

// sums[x] = above[x] + here[x] + below[x] (0 / 1 each) for x in 0 .. width - 1, then from x = 1
// in steps of 32 while x + 33 <= width: out[x] = 255 where (here[x] ? light >= keep : light >=
// make) with light = sums[x - 1] + sums[x] + sums[x + 1], else 0. Returns the first x not
// written to `out` (1 when none was). `sums` holds width + 32 bytes.
OKAVision::int32 CleanSpecklesRowAvx2(const OKAVision::uint8* above, const OKAVision::uint8* here,
                                      const OKAVision::uint8* below, OKAVision::uint8* sums,
                                      OKAVision::uint8* out, OKAVision::int32 width,
                                      OKAVision::int32 keep, OKAVision::int32 make);

}  // namespace Detail
}  // namespace RIRERI
